// The system and network routes on a fake show host: the options, the
// configuration edits as config.xml keeps them, the audio devices, the
// network information, and the deletion of media files attacked from every
// side.
#include "FakeShowHost.h"
#include "ServerFixture.h"

#include "orx/net/Instance.h"
#include "orx/net/NetInfo.h"
#include "orx/net/http/Server.h"
#include "orx/test/LogLines.h"
#include "orx/test/TempFolder.h"
#include "remote/SystemRoutes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the routes behind a real HTTP server on a free local port, with a fake show host and a
// temporary folder for config.xml. A request goes through post() or getBody() to the route, which
// works on the host's show. The tests then look at the effect from up to four sides: the reply,
// the configuration in memory (read under a ShowLock), the file on disk through stored(), and the
// captured log lines. Log lines and configuration pile up within one test, so the order of its
// requests matters.
class SystemRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            // The path is set before the first request can save anything, and the lock ends with
            // this block, before the server starts to listen.
            const orx::ShowLock held(host.show);
            held.config().setPath(folder / "config.xml");
        }
        server.set("orvanta", "./", 4, {});
        server.routePrefix("GET", "sys/", [this](orx::net::http::Conn& c) { return orx::route::getSys(host, c); });
        server.routePrefix("POST", "sys/", [this](orx::net::http::Conn& c) { return orx::route::postSys(host, c); });
        server.routePrefix("GET", "net/",
                           [this](orx::net::http::Conn& c) { return orx::route::getNet(host, instance, c); });
        port = nettest::listenOnFreePort(server);
        // A fatal failure in SetUp keeps the test body from running, so no test sends requests to
        // port 0.
        ASSERT_GT(port, 0);
    }
    // The handlers reach host and instance through the fixture, so the server is stopped while
    // both still exist.
    void TearDown() override { server.stop(); }

    std::string post(const std::string& target, const std::string& body)
    {
        // Content-Length counts bytes, and size() gives bytes, so accented UTF-8 names in a body
        // are measured correctly.
        return nettest::roundTrip(port, "POST /" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // dump() throws on text that is not UTF-8 and can write only valid JSON; tests that need a
    // broken body call post() directly.
    int status(const std::string& target, const json& body) { return nettest::statusOf(post(target, body.dump())); }
    std::string getBody(const std::string& target)
    {
        const std::string reply = nettest::get(port, target);
        // EXPECT rather than ASSERT, because a fatal assertion can stand only in a function
        // returning void.
        EXPECT_EQ(nettest::statusOf(reply), 200) << target;
        return nettest::bodyOf(reply);
    }
    // config.xml as the next start of the player or the service reads it.
    orx::Config stored()
    {
        // A fresh Config filled from the file shows what was really saved, whatever the host holds
        // in memory.
        orx::Config c;
        EXPECT_TRUE(c.LoadFromFile(folder / "config.xml"));
        return c;
    }

    // Declared first, so it is built before the host and the server and destroyed after them.
    orx::test::LogLines lines;
    orx::test::TempFolder folder{"sysroutes"};
    remotetest::FakeShowHost host;
    orx::net::Instance instance;
    orx::net::http::Server server;
    int port = 0;
};

TEST_F(SystemRoutes, OptionsAreSetOneMemberAtATime)
{
    EXPECT_EQ(getBody("sys/options"), R"({"active_display":false,"on_screen_stats":false,"sync_pattern":false})");
    EXPECT_EQ(status("sys/options", {{"sync_pattern", true}}), 200);
    EXPECT_EQ(getBody("sys/options"), R"({"active_display":false,"on_screen_stats":false,"sync_pattern":true})");
    EXPECT_TRUE(lines.has("Engine : option:sync_pattern=true"));
    // A member that is no boolean refuses the request: none of the others apply.
    EXPECT_EQ(status("sys/options", {{"sync_pattern", "no"}, {"active_display", true}, {"on_screen_stats", 1}}), 400);
    EXPECT_EQ(getBody("sys/options"), R"({"active_display":false,"on_screen_stats":false,"sync_pattern":true})");
    // sync_pattern stays true from the earlier request, which shows that members left out keep
    // their value.
    EXPECT_EQ(status("sys/options", {{"active_display", true}}), 200);
    EXPECT_EQ(getBody("sys/options"), R"({"active_display":true,"on_screen_stats":false,"sync_pattern":true})");
    EXPECT_EQ(nettest::statusOf(post("sys/options", "{not json")), 400);
    // Exactly one such line: the request refused above for its member types was valid JSON and
    // logged no parse error.
    EXPECT_EQ(lines.startingWith("[ERROR] Engine : parse at byte").size(), 1u);
}

TEST_F(SystemRoutes, FolderEditsAreWrittenToTheConfigurationAtOnce)
{
    struct Step {
        std::string rest;
        json body;
        int status;
    };
    // The steps build on each other. Adding /show/a twice succeeds both times, yet one removal
    // leaves just /show/b. The target list holds a single folder: adding t2 replaces t1, so
    // removing t1 then answers 400.
    const Step steps[] = {
        {"media/add", {{"folder", "/show/a"}}, 200},
        {"media/add", {{"folder", "/show/a"}}, 200},
        {"media/add", {{"folder", "/show/b"}}, 200},
        {"media/remove", {{"folder", "/show/none"}}, 400},
        {"media/remove", {{"folder", "/show/a"}}, 200},
        {"media/add", {{"folder", 5}}, 400},
        {"target/add", {{"folder", "/show/t1"}}, 200},
        {"target/add", {{"folder", "/show/t2"}}, 200},
        {"target/remove", {{"folder", "/show/t1"}}, 400},
        {"project/add", {{"folder", "/show/p"}}, 200},
        {"project/remove", {{"folder", "/show/q"}}, 400},
        {"project/remove", json::object(), 400},
        {"nothing/add", {{"folder", "/show/x"}}, 404},
    };
    for (const Step& s : steps)
        EXPECT_EQ(status("sys/config/folder/" + s.rest, s.body), s.status) << s.rest << " " << s.body;

    const orx::Config c = stored();
    EXPECT_EQ(c.mediaFolders, (std::vector<fs::path>{"/show/b"}));
    EXPECT_EQ(c.targetFolders, (std::vector<fs::path>{"/show/t2"}));
    EXPECT_EQ(c.projectFolders, (std::vector<fs::path>{"/show/p"}));
    // The route names its folder before it acts, also when it then refuses.
    EXPECT_TRUE(lines.has("[OK] Engine : folder/media/remove (/show/none)"));
    EXPECT_TRUE(lines.has("[ERROR] Engine : Cannot find folder"));
    EXPECT_TRUE(lines.has("[ERROR] Engine : Cannot remove folder @ /show/q"));
    // Removing a project folder is logged as OK after it succeeded, unlike the media removal
    // above, which is logged even when it is refused.
    EXPECT_FALSE(lines.has("[OK] Engine : folder/project/remove (/show/q)"));

    EXPECT_EQ(status("sys/config/folder/project/remove", {{"folder", "/show/p"}}), 200);
    EXPECT_TRUE(lines.has("[OK] Engine : folder/project/remove (/show/p)"));
    EXPECT_TRUE(stored().projectFolders.empty());

    // A folder name that is not UTF-8 is refused before anything is done.
    EXPECT_EQ(nettest::statusOf(post("sys/config/folder/media/add", "{\"folder\":\"/show/\xff\"}")), 400);
    // The list on disk is still the one the steps left behind.
    EXPECT_EQ(stored().mediaFolders, (std::vector<fs::path>{"/show/b"}));
}

TEST_F(SystemRoutes, SettingsChangeOnlyTheMembersGiven)
{
    {
        // These values are set in memory without saving. They must turn up in the file later,
        // since an edit of other members writes them out too.
        const orx::ShowLock held(host.show);
        held.config().startupProject = "show.kdn";
        held.config().fullscreen = 1;
        held.config().audioLevel = "80";
    }
    // The number given for cue is of the wrong kind, so the valid autostart beside it must not be
    // applied either.
    EXPECT_EQ(status("sys/config/startup", {{"autostart", 1}, {"autostart-delay", 5.9}, {"cue", 3}}), 400);
    {
        const orx::ShowLock held(host.show);
        EXPECT_EQ(held.config().autostart, 0) << "a refused edit takes none of its members";
    }
    // The delay is kept as a whole number with its fraction cut off: 5.9 is stored as 5, not 6.
    EXPECT_EQ(status("sys/config/startup", {{"autostart", 1}, {"autostart-delay", 5.9}}), 200);
    EXPECT_EQ(status("sys/config/audio", {{"adapter", "Haut-parleurs é"}}), 200);
    EXPECT_EQ(status("sys/config/video", {{"clock", "audio"}, {"fade_in", "1.5"}}), 200);
    // A boolean is accepted for this number, and true is stored as 1.
    EXPECT_EQ(status("sys/config/misc", {{"launch_ui", true}}), 200);
    // The missing b becomes 0 and the edit still answers 200, although the log gets both a parsing
    // error and the OK line.
    EXPECT_EQ(status("sys/config/back_color", {{"r", 10}, {"g", 20}}), 200);
    EXPECT_TRUE(lines.has("[ERROR] Engine : Parsing config/back_color"));
    EXPECT_TRUE(lines.has("[OK] Engine : Back color set to 10,20,0"));

    orx::Config c = stored();
    EXPECT_EQ(c.autostart, 1);
    EXPECT_EQ(c.autostartDelay, 5);
    EXPECT_EQ(c.startupProject, "show.kdn");
    // Still empty, as the refused request was the only one to carry a cue.
    EXPECT_EQ(c.startupCue, "");
    EXPECT_EQ(c.fullscreen, 1);
    EXPECT_EQ(c.audioAdapter, "Haut-parleurs é");
    EXPECT_EQ(c.audioLevel, "80");
    EXPECT_EQ(c.videoClock, "audio");
    EXPECT_EQ(c.fadeIn, "1.5");
    EXPECT_EQ(c.launchUI, 1);
    EXPECT_EQ(c.backColor, (orx::Config::Rgb{10, 20, 0}));

    // A number out of range is clamped; a value of another kind refuses the edit.
    EXPECT_EQ(status("sys/config/back_color", {{"r", 1e300}, {"g", "x"}, {"b", 7}}), 400);
    EXPECT_EQ(stored().backColor, (orx::Config::Rgb{10, 20, 0}));
    EXPECT_EQ(status("sys/config/back_color", {{"r", 1e300}, {"b", 7}}), 200);
    // r is clamped to the largest 32-bit value, and the g left out becomes 0 instead of keeping
    // the earlier 20: a colour edit sets all three parts, unlike the other settings.
    EXPECT_EQ(stored().backColor, (orx::Config::Rgb{INT32_MAX, 0, 0}));

    // Posting to sys/config itself answers null and changes nothing; the whole configuration is
    // compared before and after to show it.
    const json before = json::parse(getBody("sys/config"));
    EXPECT_EQ(nettest::bodyOf(post("sys/config", R"({"media":[]})")), "null");
    EXPECT_EQ(json::parse(getBody("sys/config")), before);
}

TEST_F(SystemRoutes, AConfigurationThatCannotBeWrittenIsAnswered500WithWhy)
{
    // From here on the fake host refuses to write the configuration, until the flag is set back
    // below.
    host.configWritable.store(false);
    const std::pair<std::string, json> edits[] = {
        {"sys/config/misc", {{"launch_ui", 2}}},
        {"sys/config/folder/media/add", {{"folder", "/show/a"}}},
        {"sys/config/back_color", {{"r", 1}, {"g", 2}, {"b", 3}}},
    };
    for (const auto& [target, body] : edits) {
        const std::string reply = post(target, body.dump());
        EXPECT_EQ(nettest::statusOf(reply), 500) << target;
        // With exceptions turned off, a reply that is no JSON fails the comparison and is printed,
        // instead of throwing out of the test.
        EXPECT_EQ(json::parse(nettest::bodyOf(reply), nullptr, false),
                  json({{"error", remotetest::FakeShowHost::kConfigRefusal}}))
            << reply;
    }
    EXPECT_FALSE(fs::exists(folder / "config.xml"));
    {
        const orx::ShowLock held(host.show);
        // The edit stays in memory although the answer was 500: the status tells of the failed
        // save, and the change is not rolled back.
        EXPECT_EQ(held.config().launchUI, 2);
    }

    // The file's own failure: a file where its folder should be.
    host.configWritable.store(true);
    const fs::path blocked = folder / "blocked" / "config.xml";
    {
        // The temporary stream creates an empty file and closes it at the end of the statement. A
        // path that goes through a regular file then fails with "Not a directory".
        std::ofstream(folder / "blocked") << "";
        const orx::ShowLock held(host.show);
        held.config().setPath(blocked);
    }
    const std::string reply = post("sys/config/misc", json{{"launch_ui", 1}}.dump());
    EXPECT_EQ(nettest::statusOf(reply), 500);
    const json why = json::parse(nettest::bodyOf(reply), nullptr, false);
    // value() throws on anything but an object, so another kind of reply is turned into an empty
    // text that fails the checks below.
    const std::string text = why.is_object() ? why.value("error", "") : "";
    // rfind with position 0 looks at the start of the text alone, which makes this a prefix test.
    EXPECT_EQ(text.rfind("Cannot write configuration file " + blocked.string() + " (", 0), 0u) << reply;
    EXPECT_NE(text.find(": Not a directory)"), std::string::npos) << reply;
}

TEST_F(SystemRoutes, AudioDevicesKeepTheirNamesAsUtf8)
{
    // The fake host has been given no adapters yet, which stands for audio that cannot start.
    EXPECT_EQ(nettest::statusOf(nettest::get(port, "sys/audio_adapters")), 400);
    EXPECT_EQ(nettest::bodyOf(nettest::get(port, "sys/audio_adapters")), R"({"error":"Cannot start audio"})");
    {
        // The adapter list is guarded by the host's own mutex, whereas the configuration below is
        // guarded by the ShowLock.
        std::lock_guard lk(host.mutex);
        host.adapters = std::vector<std::string>{"Speakers", "Haut-parleurs (Périphérique)"};
    }
    {
        const orx::ShowLock held(host.show);
        held.config().audioAdapter = "Speakers";
    }
    // The route puts the default entry in front of the host's devices; the selected name comes
    // from the configuration.
    EXPECT_EQ(json::parse(getBody("sys/audio_adapters")),
              json({{"adapter", {"Default Audio Adapter", "Speakers", "Haut-parleurs (Périphérique)"}},
                    {"selected", "Speakers"}}));
    EXPECT_TRUE(lines.has("Engine : adding[Haut-parleurs (Périphérique)]"));
    EXPECT_TRUE(lines.has("Engine : Done adding!"));
}

TEST_F(SystemRoutes, UnknownItemsAnswer404AndInfoIsTheStatus)
{
    EXPECT_EQ(json::parse(getBody("sys/info")), host.getStatusJson());
    // An empty name, an unknown one, a trailing slash and an unknown item under config must each
    // answer 404 to GET and to POST alike.
    for (const char* rest : {"", "nothing", "options/", "config/x"}) {
        EXPECT_EQ(nettest::statusOf(nettest::get(port, std::string("sys/") + rest)), 404) << rest;
        EXPECT_EQ(status(std::string("sys/") + rest, json::object()), 404) << rest;
    }
}

// Every path a peer might use to reach a file outside the write folders
// (the media, target and project folders among them), and the files inside
// that may go.
TEST_F(SystemRoutes, DeleteFileRemovesRegularFilesInsideTheWriteFoldersOnly)
{
    const fs::path media = folder / "media", target = folder / "target", project = folder / "project";
    const fs::path outside = folder / "outside", sibling = folder / "media2";
    for (const char* f : {"media/clip.mp4", "media/sub/clip2.mp4", "media/keep.mp4", "target/wall.ect",
                          "project/old.kdn", "outside/victim", "media2/victim", "victim"})
        folder.write(f, "bytes");
    fs::create_directories(media / "empty");
    // Both links lie inside a write folder but lead out of it, one to a folder and one to a file.
    fs::create_symlink(outside, media / "out");
    fs::create_symlink(outside / "victim", media / "link");
    {
        const orx::ShowLock held(host.show);
        // With the temporary folder and even "/" as media folders, every path tried here lies in
        // some media folder. Each 403 below therefore shows that being in a media folder gives no
        // right to delete.
        held.config().mediaFolders = {media, folder.path(), fs::path("/")};
        held.config().targetFolders = {target};
        held.config().projectFolders = {project};
        // The second write folder does not exist, and must not disturb the decisions about the
        // first.
        held.config().writeFolders = {media, folder / "missing"};
    }
    const std::string m = media.string();
    struct Case {
        // Kept as json rather than a string, so that a case can send a number.
        json path;
        int status;
        fs::path gone; // the file the request may remove
    };
    // A missing file directly in the write folder counts as done (200), but one whose parent
    // folder is missing is refused: "outside/victim" means media/outside/victim, and "%2e%2e" is
    // taken as a literal name. The media2 case would pass a plain text comparison, because its
    // path begins with the characters of the media path.
    const Case cases[] = {
        {m + "/clip.mp4", 200, media / "clip.mp4"},
        {m + "/sub/../sub/clip2.mp4", 200, media / "sub/clip2.mp4"},
        {(target / "wall.ect").string(), 403, {}},
        {(project / "old.kdn").string(), 403, {}},
        {m + "/never.mp4", 200, {}},
        {m + "/../outside/victim", 403, {}},
        {m + "/sub/../../victim", 403, {}},
        {m + "/%2e%2e/outside/victim", 403, {}},
        {(outside / "victim").string(), 403, {}},
        // Relative: in the first write folder, where there is none.
        {"victim", 200, {}},
        {"outside/victim", 403, {}},
        {m + "/out/victim", 403, {}},
        {m + "/link", 403, {}},
        {(sibling / "victim").string(), 403, {}},
        {m, 403, {}},
        {m + "/", 403, {}},
        {m + "/.", 403, {}},
        {m + "/empty", 403, {}},
        {m + "/keep.mp4\n", 403, {}},
        {m + "/keep.mp4\r/../keep.mp4", 403, {}},
        {"", 403, {}},
        {5, 400, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status("sys/delete/file", {{"path", c.path}}), c.status) << c.path;
        // An empty path marks a case in which nothing may be removed; those files are checked
        // together after the loop.
        if (!c.gone.empty()) {
            EXPECT_FALSE(fs::exists(c.gone)) << c.path;
        }
    }
    // Encoded dots in the JSON text are dots all the same.
    EXPECT_EQ(nettest::statusOf(post("sys/delete/file", R"({"path":")" + m + R"(/\u002e\u002e/victim"})")), 403);
    // Text that does not parse answers 403, like an empty path, while a path of the wrong type
    // answers 400.
    EXPECT_EQ(nettest::statusOf(post("sys/delete/file", "not json")), 403);
    EXPECT_TRUE(lines.has("[ERROR] Engine : Parsing JSON"));
    EXPECT_TRUE(lines.has("[ERROR] Engine : Cannot find path"));
    for (const char* kept : {"media/keep.mp4", "target/wall.ect", "project/old.kdn", "outside/victim", "media2/victim",
                             "victim"})
        EXPECT_TRUE(fs::exists(folder / kept)) << kept;

    // symlink_status looks at the link itself. Plain exists() on the path would follow it, and
    // could not tell a deleted link from one whose target is gone.
    for (const fs::path& kept : {outside / "victim", sibling / "victim", folder / "victim", media / "keep.mp4",
                                 media / "empty", media / "out", media / "link"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
}

TEST(NetworkInformation, EachEntryIsExpandedIntoTheAddressesItStandsFor)
{
    const std::vector<orx::net::Instance::Address> host = {{2, "192.168.1.20", {}}, {2, "10.0.0.3", {}}};
    struct Case {
        std::vector<orx::Config::HttpServerAddr> entries;
        std::vector<orx::net::Instance::Address> addresses;
        std::string body;
    };
    // "*" becomes each host address in order, while a written address is passed on as it stands,
    // even when the host does not have it. A list that ends up empty is null rather than [], as in
    // the last case, where "*" finds no address.
    const Case cases[] = {
        {{}, host, R"({"config":null,"orvanta":null,"service":null})"},
        {{{"*", 80, 81}, {"172.16.0.1", 8080, 8081}},
         host,
         R"({"config":[{"addr":"*","orvanta_port":80,"service_port":81},)"
         R"({"addr":"172.16.0.1","orvanta_port":8080,"service_port":8081}],)"
         R"("orvanta":["192.168.1.20:80","10.0.0.3:80","172.16.0.1:8080"],)"
         R"("service":["192.168.1.20:81","10.0.0.3:81","172.16.0.1:8081"]})"},
        {{{"*", 80, 81}}, {}, R"({"config":[{"addr":"*","orvanta_port":80,"service_port":81}],"orvanta":null,"service":null})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orx::net::netInfoJson(c.entries, c.addresses).dump(), c.body);
}

TEST_F(SystemRoutes, NetworkInformationAnswersOnlyInfo)
{
    {
        const orx::ShowLock held(host.show);
        // A fixed address instead of "*" keeps the expected answer independent of the network
        // interfaces of the machine running the test.
        held.config().httpServer = {{"172.16.0.1", 8080, 8081}};
    }
    EXPECT_EQ(getBody("net/info"), R"({"config":[{"addr":"172.16.0.1","orvanta_port":8080,"service_port":8081}],)"
                                   R"("orvanta":["172.16.0.1:8080"],"service":["172.16.0.1:8081"]})");
    // The name has to match exactly: nothing after net/, a longer word and a trailing slash are
    // all unknown.
    for (const char* rest : {"net/", "net/infos", "net/info/"})
        EXPECT_EQ(nettest::statusOf(nettest::get(port, rest)), 404) << rest;
}

} // namespace
