// The real player keeps the user's data through what happens to it in the
// field: an edit that comes in while the player starts, a damaged project
// or config.xml, a data folder restored without its uid file, the leftovers
// of a killed save, a start without a display, and a first start.
#include "PlayerProcess.h"

#include "orx/Config.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

namespace {

using namespace playertest;
using json = nlohmann::json;

json pauseCue(const std::string& uid)
{
    return {{"audio_decoder", ""}, {"audio_level", "100"}, {"audio_name", ""}, {"audio_path", ""},
            {"dict", nullptr},     {"fps", 60.0},          {"height", 0},      {"label", ""},
            {"length", "10"},      {"loop", false},        {"media_decoder", ""}, {"media_name", ""},
            {"media_path", "$[proc]/blank"}, {"next_label", ""}, {"options", ""}, {"subtype", ""},
            {"target_name", ""},   {"target_path", ""},    {"trans", ""},      {"type", "pause"},
            {"uid", uid},          {"width", 0}};
}

// A show of one playlist holding a pause cue per uid.
json show(const std::string& playlistUid, const std::vector<std::string>& cueUids)
{
    json cues = json::array();
    for (const std::string& uid : cueUids)
        cues.push_back(pauseCue(uid));
    return {{"audio_level", "100"},
            {"dict", nullptr},
            {"folders", {{"media", nullptr}, {"target", {"$[kalx]", "$[custom_targets]"}}}},
            {"name", "project.kdn"},
            {"path", ""},
            {"playlist",
             {{{"audio_level", ""}, {"dict", nullptr}, {"items", cues}, {"name", "main"}, {"target_name", ""},
               {"target_path", ""}, {"uid", playlistUid}}}},
            {"target_name", ""},
            {"target_path", ""}};
}

class DataSafety : public PlayerProcess {
protected:
    DataSafety() : PlayerProcess({"curl"}) {}

    Reply addPause() const { return post("playlist/1", {{"cmd", "add/pause"}, {"ipos", -1}, {"filepath", ""}}); }

    fs::path projectFile() const { return data / "project" / "project.kdn"; }
    // The uids of the stored project's first playlist, in order.
    std::vector<std::string> storedCues() const
    {
        std::vector<std::string> uids;
        const json p = json::parse(readFile(projectFile()), nullptr, false);
        if (!p.is_object() || !p.contains("playlist") || !p["playlist"].is_array() || p["playlist"].empty())
            return uids;
        const json& items = p["playlist"][0]["items"];
        if (items.is_array()) {
            for (const json& cue : items)
                uids.push_back(cue.value("uid", ""));
        }
        return uids;
    }
    std::vector<std::string> errorLines() const
    {
        std::vector<std::string> out;
        for (const std::string& l : log()) {
            if (l.find("[ERROR]") != std::string::npos)
                out.push_back(l);
        }
        return out;
    }
    bool logHas(const std::string& part) const
    {
        const std::vector<std::string> lines = log();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // The start-up's project load is done once the GL thread ends it.
    bool projectLoadEnded() const
    {
        return waitFor([this] { return logHas("[END  ] Engine : msg_project_op::load("); });
    }
    void stop(plat::Pid pid)
    {
        ASSERT_TRUE(plat::terminate(pid));
        EXPECT_EQ(exitCode(pid), 0);
    }

    // A program folder of the test's own: a copy of the player beside a
    // deploy folder whose config.xml serves a free port, so that the
    // shipped defaults can be seen in use without meeting other listeners.
    void makeProgramFolder()
    {
        programFolder = fs::path(home.str()) / "program";
        fs::create_directories(programFolder / "deploy");
        fs::copy_file(program(), programFolder / "Orvanta");
        // The libraries the player loads by name travel with it.
        fs::create_directories(programFolder.parent_path() / "lib");
        fs::copy_file(plat::programFolder() + "/../lib/libmfx.so", programFolder.parent_path() / "lib" / "libmfx.so");
        fs::copy_file(plat::programFolder() + "/deploy/default_thumbnail.jpg",
                      programFolder / "deploy" / "default_thumbnail.jpg");
        port = freePort();
        writeFile(programFolder / "deploy" / "config.xml",
                  "<orx>\n    <http_server>\n        <addr ip=\"127.0.0.1\" orvanta_port=\"" + std::to_string(port) +
                      "\" service_port=\"" + std::to_string(port + 1) + "\"/>\n    </http_server>\n</orx>\n");
    }
    plat::Pid startCopy()
    {
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" >>\"$ORX_TEST_OUT\" 2>&1",
                                      (programFolder / "Orvanta").string()};
        const plat::Pid pid = plat::spawn(argv);
        if (pid)
            started.push_back(pid);
        return pid;
    }

    fs::path programFolder;
};

TEST_F(DataSafety, AnEditAsSoonAsThePortAnswersNeverLosesTheStoredProject)
{
    writeConfig();
    const std::vector<std::string> stored{"11", "12", "13"};
    writeFile(projectFile(), show("10", stored).dump());
    const plat::Pid pid = start({});
    ASSERT_NE(pid, 0);

    // The first request the port answers is an edit.
    Reply added;
    ASSERT_TRUE(waitFor([&] { return (added = addPause()).status != 0; }));
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string newUid = added.value().value("uid", "");

    std::vector<std::string> expected = stored;
    expected.push_back(newUid);
    EXPECT_EQ(storedCues(), expected);
    ASSERT_TRUE(projectLoadEnded());
    EXPECT_EQ(storedCues(), expected);
    EXPECT_FALSE(logHas("Project already loaded"));
    stop(pid);
}

TEST_F(DataSafety, APlayAsSoonAsThePortAnswersPlaysTheCue)
{
    writeConfig();
    writeFile(projectFile(), show("10", {"11", "12", "13"}).dump());
    const plat::Pid pid = start({});
    ASSERT_NE(pid, 0);

    // The first request the port answers plays the second cue, while the
    // GL thread may still be starting.
    Reply played;
    ASSERT_TRUE(waitFor([&] { return (played = post("playlist/1/cue", {{"cmd", "play"}, {"uid", "12"}})).status != 0; }));
    ASSERT_EQ(played.status, 200) << played.body;
    json info;
    EXPECT_TRUE(waitFor([&] {
        info = json::parse(curl("GET", "playlist/1/info").body, nullptr, false);
        return info.is_object() && info.value("cue_uid", "") == "12" && info.value("status", "") == "play";
    }, 15.0)) << info;
    stop(pid);
}

TEST_F(DataSafety, AProjectFileThatCannotBeLoadedIsKeptAsideAndReported)
{
    const std::string whole = show("10", {"11", "12", "13"}).dump();
    json wrongType = show("10", {"11", "12", "13"});
    wrongType["playlist"][0]["items"][1]["width"] = "wide";
    std::string garbage(4096, '\0');
    std::mt19937 rng(7);
    std::generate(garbage.begin(), garbage.end(), [&] { return static_cast<char>(rng()); });
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"truncated", whole.substr(0, whole.size() / 2)},
        {"a cue with a wrong type", wrongType.dump()},
        {"garbage", garbage},
        // Files that parse but hold no project would load as an empty show.
        {"an empty object", "{}"},
        {"a playlist that is a text", R"({"folders":{},"playlist":"x"})"},
        {"a list of numbers", "[1,2]"},
        {"cues that are a text", R"({"playlist":[{"uid":"10","items":"x"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        writeConfig();
        writeFile(projectFile(), c.bytes);
        const plat::Pid pid = start({});
        ASSERT_NE(pid, 0);
        ASSERT_TRUE(ready());
        ASSERT_TRUE(served());

        const fs::path bad = data / "project" / "project.kdn.bad";
        EXPECT_TRUE(readFile(bad) == c.bytes);
        EXPECT_TRUE(logHas("[ERROR] Engine : The project file (" + projectFile().string() +
                           ") cannot be loaded; it is kept as (" + bad.string() + ")"));
        EXPECT_NE(curl("GET", "playlist/1/info").value().value("sys_message", "").find(bad.string()),
                  std::string::npos);

        // The first edit writes a new project file; the kept one stays.
        const Reply added = addPause();
        ASSERT_EQ(added.status, 200) << added.body;
        EXPECT_EQ(storedCues(), std::vector<std::string>{added.value().value("uid", "")});
        EXPECT_TRUE(readFile(bad) == c.bytes);
        stop(pid);
    }
}

TEST_F(DataSafety, ADamagedConfigIsKeptAsideAndTheShippedDefaultsServe)
{
    makeProgramFolder();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    };
    const std::string good = "<orx><http_server><addr ip=\"127.0.0.1\" orvanta_port=\"1\"/></http_server></orx>";
    const Case cases[] = {
        {"empty", [](const fs::path& f) { writeFile(f, ""); }},
        {"truncated", [&](const fs::path& f) { writeFile(f, good.substr(0, good.size() / 2)); }},
        {"random", [](const fs::path& f) {
             std::string bytes(2048, '\0');
             std::mt19937 rng(3);
             std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<char>(rng()); });
             writeFile(f, bytes);
         }},
        {"without its root", [](const fs::path& f) { writeFile(f, "<config/>"); }},
        {"huge", [](const fs::path& f) { writeFile(f, "<orx>" + std::string(17u << 20, ' ') + "</orx>"); }},
        {"a folder", [](const fs::path& f) {
             fs::create_directories(f);
             writeFile(f / "inside", "kept");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        fs::remove(home / "player.out");
        const fs::path config = data / "config.xml";
        c.damage(config);
        const bool folder = fs::is_directory(config);
        const std::string before = folder ? "" : readFile(config);

        const plat::Pid pid = startCopy();
        ASSERT_NE(pid, 0);
        ASSERT_TRUE(ready());
        EXPECT_TRUE(served());
        EXPECT_EQ(post("op", {{"command", "info"}}).value().value("name", ""), "info");

        const fs::path bad = data / "config.xml.bad";
        if (folder)
            EXPECT_EQ(readFile(bad / "inside"), "kept");
        else
            EXPECT_TRUE(readFile(bad) == before);
        const std::string said = config.string() + " is damaged";
        EXPECT_TRUE(logHas(said));
        EXPECT_NE(readFile(home / "player.out").find("Orvanta: " + said), std::string::npos);
        // The next start finds a whole configuration.
        orx::Config written;
        ASSERT_TRUE(written.LoadFromFile(config));
        ASSERT_EQ(written.httpServer.size(), 1u);
        EXPECT_EQ(written.httpServer[0].orvanta_port, port);
        EXPECT_EQ(written.targetFolders, std::vector<fs::path>{data / "target"});
        stop(pid);
    }
}

TEST_F(DataSafety, AShowRestoredWithoutItsUidFileGetsNoUidTwice)
{
    // Uids just above what the start-up itself draws from a new counter.
    const std::vector<std::string> stored{"7", "8", "9"};
    writeConfig();
    writeFile(projectFile(), show("6", stored).dump());
    const plat::Pid pid = start({});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(projectLoadEnded());

    std::set<std::string> taken{"6", "7", "8", "9"};
    std::vector<std::string> added;
    for (int i = 0; i < 3; ++i) {
        const Reply r = addPause();
        ASSERT_EQ(r.status, 200) << r.body;
        const std::string uid = r.value().value("uid", "");
        EXPECT_TRUE(taken.insert(uid).second) << uid;
        added.push_back(uid);
    }
    // Removing the added cues leaves the restored ones.
    for (const std::string& uid : added)
        ASSERT_EQ(post("playlist/1", {{"cmd", "remove"}, {"uid", uid}}).status, 200);
    EXPECT_EQ(storedCues(), stored);
    stop(pid);
}

TEST_F(DataSafety, EditsFromFourDesksAtOnceAreInTheFileWhenAnsweredAndAKillLosesNone)
{
    writeConfig();
    constexpr int kDesks = 4;
    constexpr int kEach = 5;
    std::vector<std::string> uids;
    for (int i = 0; i < kDesks * kEach; ++i)
        uids.push_back(std::to_string(11 + i));
    writeFile(projectFile(), show("10", uids).dump());
    const plat::Pid pid = start({});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(projectLoadEnded());

    // Each desk edits the labels of cues of its own, one edit after the
    // other; every answered edit must already be in the file.
    const auto labelsInFile = [this] {
        std::map<std::string, std::string> labels;
        const json p = json::parse(readFile(projectFile()), nullptr, false);
        if (p.is_object() && p.contains("playlist") && p["playlist"].is_array() && !p["playlist"].empty() &&
            p["playlist"][0]["items"].is_array()) {
            for (const json& cue : p["playlist"][0]["items"])
                labels[cue.value("uid", "")] = cue.value("label", "");
        }
        return labels;
    };
    std::mutex answeredMutex;
    std::map<std::string, std::string> answered; // uid → label, of edits answered 200
    std::map<std::string, std::string> sent;     // uid → label, of the last edit sent
    std::vector<std::string> faults;
    std::atomic<bool> killed{false};
    const auto desk = [&](int d, int round) {
        for (int i = 0; i < kEach && !killed; ++i) {
            const std::string& uid = uids[static_cast<size_t>(d * kEach + i)];
            const std::string label = "desk " + std::to_string(d) + " round " + std::to_string(round);
            {
                std::lock_guard lk(answeredMutex);
                sent[uid] = label;
            }
            const Reply r = post("playlist/1",
                                 {{"cmd", "update"}, {"uid", uid}, {"action", "label"}, {"item", {{"label", label}}}},
                                 "desk" + std::to_string(d));
            if (r.status != 200)
                continue;
            const std::string inFile = killed ? label : labelsInFile()[uid];
            std::lock_guard lk(answeredMutex);
            answered[uid] = label;
            if (inFile != label)
                faults.push_back("cue " + uid + " answered with \"" + label + "\" but the file has \"" + inFile + "\"");
        }
    };
    const auto allDesks = [&](int round, const std::function<void()>& meanwhile) {
        std::vector<std::thread> desks;
        for (int d = 0; d < kDesks; ++d)
            desks.emplace_back(desk, d, round);
        meanwhile();
        for (std::thread& t : desks)
            t.join();
    };
    allDesks(1, [] {});
    EXPECT_EQ(faults, std::vector<std::string>());
    ASSERT_EQ(answered.size(), uids.size());
    EXPECT_EQ(labelsInFile(), answered);

    // A kill -9 as soon as any edit of the next round is answered: what was
    // answered is in the file, whole.
    allDesks(2, [&] {
        waitFor([&] {
            std::lock_guard lk(answeredMutex);
            return std::any_of(answered.begin(), answered.end(),
                               [](const auto& a) { return a.second.ends_with("round 2"); });
        });
        kill(pid, SIGKILL);
        killed = true;
    });
    plat::waitForExit(pid, 20000);
    const std::map<std::string, std::string> stored = labelsInFile();
    ASSERT_EQ(stored.size(), uids.size()) << "the file reads whole";
    // An edit the kill left unanswered may have been written too.
    for (const auto& [uid, label] : answered) {
        if (stored.at(uid) != label) {
            EXPECT_EQ(stored.at(uid), sent.at(uid)) << "cue " << uid << " answered with \"" << label << "\"";
        }
    }
}

TEST_F(DataSafety, TheTemporaryFilesOfKilledSavesAreRemovedAtStart)
{
    writeConfig();
    const std::vector<fs::path> ours{data / "config.xml.0123456789abcdef.tmp", data / "uid.fedcba9876543210.tmp",
                                     data / "project" / "project.kdn.00000000deadbeef.tmp",
                                     data / "target" / "wall.ect.0000000000000001.tmp"};
    const std::vector<fs::path> others{data / "notes.0123456789abcdef.tmp", data / "project" / "project.kdn.tmp",
                                       data / "project" / "project.kdn.0123456789ABCDEF.tmp",
                                       data / "image" / "clip.kdn.0123456789abcdef.tmp"};
    for (const auto* list : {&ours, &others}) {
        for (const fs::path& f : *list)
            writeFile(f, "left");
    }
    const plat::Pid pid = start({});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(ready());
    for (const fs::path& f : ours) {
        EXPECT_FALSE(fs::exists(f)) << f;
        EXPECT_TRUE(loggedSoon("Removed the temporary file of an unfinished save (" + f.string() + ")")) << f;
    }
    for (const fs::path& f : others)
        EXPECT_EQ(readFile(f), "left") << f;
    stop(pid);
}

// What one thread's system calls (one strace file) show of each save of
// project.kdn: the positions of the folder's opening, the temporary file's
// creation, its first write, its sync, its rename onto project.kdn and the
// folder's sync after it; -1 for a step not seen.
struct SaveSteps {
    std::string folder;
    long open = -1, create = -1, write = -1, sync = -1, rename = -1, folderSync = -1;
};

std::vector<SaveSteps> projectSaves(const std::vector<std::string>& calls)
{
    static const std::regex folderOpen(R"re(^openat\(AT_FDCWD, "([^"]*)", O_RDONLY\|[^)]*O_DIRECTORY[^)]*\)\s+= (\d+)$)re");
    static const std::regex tempCreate(
        R"re(^openat\((\d+), "(project\.kdn\.[0-9a-f]{16}\.tmp)", [^)]*O_CREAT[^)]*\)\s+= (\d+)$)re");
    std::vector<SaveSteps> saves;
    std::map<std::string, std::pair<std::string, long>> folders; // descriptor → name, position
    std::smatch m;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (std::regex_match(calls[i], m, folderOpen)) {
            folders[m[2]] = {m[1], static_cast<long>(i)};
            continue;
        }
        if (!std::regex_match(calls[i], m, tempCreate))
            continue;
        const std::string dir = m[1], temp = m[2], fd = m[3];
        SaveSteps save;
        save.create = static_cast<long>(i);
        if (const auto f = folders.find(dir); f != folders.end())
            std::tie(save.folder, save.open) = f->second;
        const std::regex rename("^renameat2?\\(" + dir + ", \"" + temp + "\", " + dir +
                                ", \"project\\.kdn\"(, 0)?\\)\\s+= 0$");
        for (size_t j = i + 1; j < calls.size(); ++j) {
            const std::string& c = calls[j];
            if (save.write < 0 && c.starts_with("write(" + fd + ", "))
                save.write = static_cast<long>(j);
            else if (save.sync < 0 && std::regex_match(c, std::regex("^f(data)?sync\\(" + fd + "\\)\\s+= 0$")))
                save.sync = static_cast<long>(j);
            else if (save.rename < 0 && std::regex_match(c, rename))
                save.rename = static_cast<long>(j);
            else if (save.rename >= 0 && std::regex_match(c, std::regex("^f(data)?sync\\(" + dir + "\\)\\s+= 0$"))) {
                save.folderSync = static_cast<long>(j);
                break;
            }
        }
        saves.push_back(save);
    }
    return saves;
}

// A save survives a power cut at any moment: the new project.kdn is written
// under its temporary name and synced, renamed, and its folder synced after
// the rename, in that order, as the player's system calls show.
TEST_F(DataSafety, AProjectSaveSyncsTheFileBeforeItsRenameAndTheFolderAfterIt)
{
    if (plat::searchPath("strace").empty())
        GTEST_SKIP() << "strace is missing";
    writeConfig();
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    // Traced from now on, each thread's calls in a file of its own; the
    // service the player started is not.
    const fs::path traces = fs::path(home.str()) / "traces";
    fs::create_directories(traces);
    const plat::Pid tracer = plat::spawn({"strace", "-q", "-ff", "-s", "256", "-e",
                                          "trace=openat,write,fsync,fdatasync,rename,renameat,renameat2", "-o",
                                          (traces / "call").string(), "-p", std::to_string(pid)});
    ASSERT_TRUE(tracer);
    started.push_back(tracer);
    ASSERT_TRUE(waitFor([&] { return tracedThreads(pid); }));
    ASSERT_EQ(addPause().status, 200);
    // The tracer lets the player go and ends.
    ASSERT_TRUE(plat::terminate(tracer));
    EXPECT_GE(exitCode(tracer), 0);

    std::vector<SaveSteps> saves;
    for (const auto& e : fs::directory_iterator(traces)) {
        const std::vector<SaveSteps> thread = projectSaves(splitLines(readFile(e.path())));
        saves.insert(saves.end(), thread.begin(), thread.end());
    }
    ASSERT_FALSE(saves.empty());
    for (const SaveSteps& s : saves) {
        EXPECT_EQ(s.folder, (data / "project").string());
        EXPECT_TRUE(s.open >= 0 && s.open < s.create && s.create < s.write && s.write < s.sync &&
                    s.sync < s.rename && s.rename < s.folderSync)
            << "folder open " << s.open << ", create " << s.create << ", write " << s.write << ", sync " << s.sync
            << ", rename " << s.rename << ", folder sync " << s.folderSync;
    }
}

TEST_F(DataSafety, WithoutAWorkingDisplayThePlayerSaysWhyAndFails)
{
    // A display whose server takes the connection and never answers.
    int silentDisplay = -1;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (int n = 50; n < 200 && silentDisplay < 0; ++n) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(6000 + n));
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 4) == 0)
            silentDisplay = n;
    }
    struct Case {
        const char* name;
        std::optional<std::string> display; // none: unset
        std::string said;
    };
    std::vector<Case> cases{{"unset", std::nullopt, "No X display: DISPLAY is not set"},
                            {"no server", ":99999", "Cannot open the X display :99999"}};
    if (silentDisplay >= 0) {
        const std::string name = "127.0.0.1:" + std::to_string(silentDisplay);
        cases.push_back({"a server that does not answer", name, "The X display " + name + " does not answer"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data);
        fs::remove(home / "player.out");
        plat_test::ScopedEnv display("DISPLAY", c.display ? c.display->c_str() : nullptr);
        const plat::Pid pid = start({});
        ASSERT_NE(pid, 0);
        const int code = exitCode(pid, 60);
        EXPECT_NE(code, 0);
        EXPECT_NE(code, -1);
        EXPECT_TRUE(logHas("[ERROR] " + c.said)) << c.said;
        EXPECT_NE(readFile(home / "player.out").find("Orvanta: " + c.said), std::string::npos);
    }
    close(listener);
}

TEST_F(DataSafety, AFirstStartLogsNoErrorBeyondTheHandlersThisBuildLacks)
{
    // The start-up names each handler kind; those this build does not have
    // stay error lines, and they are the only ones.
    const std::vector<std::string> lacking{};
    makeProgramFolder();
    plat::Pid pid = startCopy();
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    EXPECT_EQ(errorLines(), lacking);
    stop(pid);

    // A configuration naming folders that are not there yet, and the first
    // edits of a show: the folders are made, and the first save is not
    // taken for a stored project to load.
    fs::remove_all(data);
    writeConfig();
    pid = start({});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(ready());
    for (const char* folder : {"image", "target", "project"})
        EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
    ASSERT_EQ(curl("POST", "playlist/add").status, 200);
    ASSERT_EQ(post("playlist/1/update", {{"action", "target"},
                                         {"target_name", "box"},
                                         {"target_path", "$[kalx]\\[custom]\\100,100,320,240"}})
                  .status,
              200);
    const Reply pause = addPause();
    ASSERT_EQ(pause.status, 200) << pause.body;
    const std::string uid = pause.value().value("uid", "");
    // Once its media is open the cue plays; half a second of it is more than
    // the frames any load of the saved file would have waited for.
    ASSERT_TRUE(waitFor([&] { return logHas("Engine : LoadMedia($[proc]/blank)"); }));
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", uid}}).status, 200);
    EXPECT_TRUE(waitFor([&] {
        const json s = curl("GET", "playlist/1/info").value();
        return s.value("cue_uid", "") == uid && s.value("cue_time", 0.0) >= 0.5;
    }));
    EXPECT_EQ(errorLines(), lacking);
    stop(pid);
}

} // namespace

TEST_F(DataSafety, ALoadedShowIsTheOneTheNextStartOpensWithoutAnEdit)
{
    // The uids of the first playlist of the show the player has.
    const auto showCues = [this] {
        std::vector<std::string> uids;
        const json project = json::parse(curl("GET", "project").body, nullptr, false);
        if (!project.is_object() || !project.contains("playlist") || !project["playlist"].is_array() ||
            project["playlist"].empty())
            return uids;
        for (const json& cue : project["playlist"][0].value("items", json::array()))
            uids.push_back(cue.value("uid", ""));
        return uids;
    };
    const std::vector<std::string> saved{"7", "8"};
    writeConfig();
    writeFile(projectFile(), show("6", saved).dump());
    plat::Pid pid = start({});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(projectLoadEnded());
    ASSERT_EQ(post("project/save", {{"path", "a.kdn"}}).status, 200);
    const Reply added = addPause();
    ASSERT_EQ(added.status, 200) << added.body;
    ASSERT_EQ(storedCues().size(), 3u);

    ASSERT_EQ(post("project/load", {{"path", "a.kdn"}}).status, 200);
    ASSERT_TRUE(waitFor([&] { return showCues() == saved; }, 60));
    stop(pid);
    EXPECT_EQ(storedCues(), saved);

    fs::remove(data / "url");
    pid = start({});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(ready());
    EXPECT_EQ(showCues(), saved);
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "8"}}).status, 200);
    EXPECT_TRUE(waitFor([&] { return curl("GET", "playlist/1/info").value().value("cue_uid", "") == "8"; }, 30));
    stop(pid);
}
