// The real player's system, network and media information routes and its
// performance graphs, driven by curl and Python the way a browser
// interface and a script drive them.
#include "LoopbackClient.h"
#include "PlayerProcess.h"

#include "orx/Config.h"

#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace playertest;
using json = nlohmann::json;

// Checks the player's replies against a second source where the test has one: the stored
// config.xml read back through orx::Config, the files left on disk, the output of the mediainfo
// command. The tests use `port`, `pid` and `data` without starting a player themselves, so the
// base fixture has to have one serving before a test body runs. Several replies are compared as
// whole strings, so a change of key order or spacing in them fails a test even when the values are
// right.
class SystemRoutes : public ServingPlayer {
protected:
    SystemRoutes() : ServingPlayer({"curl", "convert"}) {}
};

TEST_F(SystemRoutes, SettingsOptionsAndNetworkAnswerAsTheInterfaceExpects)
{
    // Has to come before the post below, since it expects all three options still off.
    EXPECT_EQ(curl("GET", "sys/options").body, R"({"active_display":false,"on_screen_stats":false,"sync_pattern":false})");
    // Names one option only; the next reply shows the other two unchanged, so a post merges into
    // the options instead of replacing them.
    EXPECT_EQ(post("sys/options", {{"on_screen_stats", true}}).status, 200);
    EXPECT_EQ(curl("GET", "sys/options").body, R"({"active_display":false,"on_screen_stats":true,"sync_pattern":false})");

    const std::string extra = (data / "more").string();
    EXPECT_EQ(post("sys/config/folder/media/add", {{"folder", extra}}).status, 200);
    EXPECT_EQ(post("sys/config/startup", {{"autostart", 1}, {"autostart-delay", 5}}).status, 200);
    // Read straight after the replies with no wait, so the settings must be on disk by the time
    // the player answers 200.
    orx::Config stored;
    ASSERT_TRUE(stored.LoadFromFile(data / "config.xml"));
    EXPECT_EQ(stored.findMediaFolder(extra), 1);
    EXPECT_EQ(stored.autostart, 1);
    EXPECT_EQ(stored.autostartDelay, 5);
    // With exceptions turned off, a body that is not JSON parses to a discarded value, which fails
    // the is_object check instead of throwing.
    const json config = json::parse(curl("GET", "sys/config").body, nullptr, false);
    ASSERT_TRUE(config.is_object());
    EXPECT_NE(config.dump().find(extra), std::string::npos);
    EXPECT_EQ(curl("POST", "sys/config", "{}").body, "null");
    EXPECT_EQ(curl("GET", "sys/nothing").status, 404);

    const json info = json::parse(curl("GET", "sys/info").body, nullptr, false);
    for (const char* key : {"time", "playlist_index", "playlist", "sys_message", "server_info", "show_mode", "show_stats"})
        EXPECT_TRUE(info.contains(key)) << key;

    // Whether the machine has sound or not, the answer is one of the two.
    const Reply audio = curl("GET", "sys/audio_adapters");
    if (audio.status == 200) {
        const json adapters = json::parse(audio.body, nullptr, false);
        ASSERT_TRUE(adapters.is_object()) << audio.body;
        EXPECT_EQ(adapters["adapter"][0], "Default Audio Adapter");
        EXPECT_EQ(adapters["selected"], stored.audioAdapter);
    } else {
        EXPECT_EQ(audio.status, 400);
        EXPECT_EQ(audio.body, R"({"error":"Cannot start audio"})");
    }

    // The service port is expected right after the main one: with `port` at 9000, the reply must
    // name 9001.
    const std::string p = std::to_string(port), s = std::to_string(port + 1);
    EXPECT_EQ(curl("GET", "net/info").body, R"({"config":[{"addr":"127.0.0.1","orvanta_port":)" + p +
                                                R"(,"service_port":)" + s + R"(}],"orvanta":["127.0.0.1:)" + p +
                                                R"("],"service":["127.0.0.1:)" + s + R"("]})");
    EXPECT_EQ(curl("GET", "net/").status, 404);
}

TEST_F(SystemRoutes, DeleteFileStaysInsideTheShowFolders)
{
    writeFile(data / "image" / "old.png", "png");
    writeFile(data / "orvanta_uid.txt.keep", "keep");
    EXPECT_EQ(post("sys/delete/file", {{"path", (data / "image" / "old.png").string()}}).status, 200);
    EXPECT_FALSE(fs::exists(data / "image" / "old.png"));
    // The first path begins with the image folder but climbs out through "..", so comparing
    // prefixes alone would let it pass; the other two lie directly in the data folder.
    for (const std::string& attack : {(data / "image" / ".." / "config.xml").string(), (data / "config.xml").string(),
                                      (data / "orvanta_uid.txt.keep").string()})
        EXPECT_EQ(post("sys/delete/file", {{"path", attack}}).status, 403) << attack;
    // A bare name is one in the first write folder, where there is none.
    EXPECT_EQ(post("sys/delete/file", {{"path", "config.xml"}}).status, 200);
    // The 200 above does not tell whether a file went, so the data folder's config.xml is looked
    // for on disk.
    EXPECT_TRUE(fs::exists(data / "config.xml"));
    EXPECT_TRUE(fs::exists(data / "orvanta_uid.txt.keep"));
    EXPECT_TRUE(plat::isAlive(pid));
}

TEST_F(SystemRoutes, MediaInformationIsTheLibrarysReport)
{
    if (plat::searchPath("mediainfo").empty())
        GTEST_SKIP() << "mediainfo is missing";
    // The space in the name makes the route decode %20 before it looks for the file.
    const std::string still = picture("still image.png", {"-size", "32x16", "xc:red"});
    const Reply r = curl("GET", "op/mediainfo?" + (data / "image").string() + "/still%20image.png");
    EXPECT_EQ(r.status, 200);
    const nettest::RunResult cli = nettest::run({"mediainfo", "--Output=JSON", still});
    // The command ends its report with a newline that the route's body lacks.
    EXPECT_EQ(r.body + "\n", cli.output);
    // An existing folder is answered like a missing file.
    EXPECT_EQ(curl("GET", "op/mediainfo?" + data.string()).status, 404);
}

TEST_F(SystemRoutes, PerformanceGraphsStreamToTwoBrowsers)
{
    const std::string python = nettest::pythonWith("websockets");
    if (python.empty())
        GTEST_SKIP() << "python3-websockets is missing";
    // Two clients at once, six messages each: the time the six took and the
    // output frequency each message reported.
    const std::string script = R"(
import asyncio, json, sys, time, websockets
async def follow(url):
    async with websockets.connect(url) as ws:
        times, hz = [], []
        while len(times) < 6:
            m = json.loads(await asyncio.wait_for(ws.recv(), 10))
            times.append(time.monotonic())
            hz += [g["data"][0] for g in m.get("graphs", []) if g["name"] == "mainGLperiod"]
        return {"span": times[-1] - times[0], "hz": hz}
async def main():
    url = "ws://127.0.0.1:" + sys.argv[1] + "/performance-graphs"
    print(json.dumps(await asyncio.gather(follow(url), follow(url))))
asyncio.run(main())
)";
    const nettest::RunResult run = nettest::run({python, "-c", script, std::to_string(port)});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const json clients = json::parse(run.output, nullptr, false);
    ASSERT_TRUE(clients.is_array()) << run.output;
    ASSERT_EQ(clients.size(), 2u);
    // The span runs from the first message to the sixth, so it holds five gaps, 1.25 s in all; the
    // bounds accept 1.10 s to 2.75 s. A stream that shared its messages out between the clients
    // would take too long for each.
    for (const json& c : clients) {
        // Five intervals of a quarter second.
        EXPECT_GE(c["span"].get<double>(), 5 * 0.25 - 0.15) << c;
        EXPECT_LE(c["span"].get<double>(), 5 * 0.25 + 1.5) << c;
        // The frames are paced to 60 Hz under the virtual display.
        ASSERT_GE(c["hz"].size(), 3u) << c;
        // Accepts 45 to 75.
        for (const json& hz : c["hz"])
            EXPECT_NEAR(hz.get<double>(), 60.0, 15.0) << c;
    }
}

} // namespace
