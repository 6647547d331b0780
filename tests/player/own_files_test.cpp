// The real player's own files and its clips may be replaced on disk by
// FIFOs, folders or links: nothing of it waits for a writer or reader that
// never comes, nothing is written through a link or lost from a folder,
// the logs say what was moved, the program's own folder is never written,
// and a SIGTERM ends it wherever its start is.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace playertest;
using json = nlohmann::json;

const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";

bool isFifo(const fs::path& p)
{
    std::error_code ec;
    return fs::is_fifo(fs::symlink_status(p, ec));
}

bool isRegular(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec));
}

class OwnFiles : public PlayerProcess {
protected:
    OwnFiles() : PlayerProcess({"convert"}) {}

    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        // The lock files go here, not where other players of the machine
        // keep theirs.
        fs::create_directories(runtime);
        env.push_back(std::make_unique<plat_test::ScopedEnv>("XDG_RUNTIME_DIR", runtime.c_str()));
    }
    void TearDown() override
    {
        // A FIFO left where the log was would hold the failure report.
        for (const fs::path& p : {data / "orvanta.log", data / "orvanta_service.log", data / "url"}) {
            std::error_code ec;
            if (isFifo(p))
                fs::remove(p, ec);
        }
        PlayerProcess::TearDown();
    }

    // A show whose first cue, a red still, the start plays; `more` follow.
    void writeShow(const json& more = json::array())
    {
        const std::string red = picture("red.png", {"-size", "64x48", "xc:red"});
        json cues = json::array({cueJson({"11", red, "600", kTarget})});
        for (const json& c : more)
            cues.push_back(c);
        writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
        writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
    }
    // Serving, as the url file (written last at the start) says.
    bool serving() const
    {
        return waitFor([&] { return isRegular(data / "url") && isRegular(data / "orvanta.log"); }, 60) && served();
    }
    bool showsRed(plat::Pid pid)
    {
        const uintptr_t out = output(pid);
        return out != 0 && waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == Colour::red; }, 30);
    }

    // Both programs' logs, waited for (they write in batches) until `text`
    // is in one of them.
    bool toldSoon(const std::string& text) const
    {
        return waitFor(
            [&] {
                return (readFile(data / "orvanta.log") + readFile(data / "orvanta_service.log")).find(text) !=
                       std::string::npos;
            },
            30);
    }
    void endService()
    {
        plat::Pid service = 0;
        while (plat::findProcess("Orvanta_Service", &service))
            end(service);
    }

    fs::path runtime = fs::path(home.str()) / "run";
};

// Each file the player keeps for itself made a FIFO before it starts: it
// starts, serves, shows its still and ends on either request to end, with
// a regular file where the FIFO was.
TEST_F(OwnFiles, FifosWhereThePlayerKeepsItsFilesHoldNothingUp)
{
    struct Case {
        const char* what;
        std::vector<fs::path> fifos;
        bool bySigterm;
        bool folders = false; // folders, each holding one, rather than FIFOs
    };
    const std::vector<Case> cases = {
        {"log", {data / "orvanta.log"}, true},
        {"log", {data / "orvanta.log"}, false},
        {"url", {data / "url"}, true},
        {"url", {data / "url"}, false},
        {"locks", {runtime / "Orvanta.lock", runtime / "OrvantaServing.lock", runtime / "OrvantaService.lock"}, true},
        {"locks", {runtime / "Orvanta.lock", runtime / "OrvantaServing.lock", runtime / "OrvantaService.lock"},
         false},
        {"folders",
         {data / "orvanta.log", data / "orvanta_service.log", data / "url", runtime / "Orvanta.lock",
          runtime / "OrvantaServing.lock", runtime / "OrvantaService.lock"},
         false,
         true},
    };
    writeShow();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.bySigterm ? " / SIGTERM" : " / sys:terminate"));
        for (const fs::path& f : {data / "orvanta.log", data / "url"})
            fs::remove(f);
        for (const fs::path& f : c.fifos) {
            fs::remove(f);
            if (c.folders) {
                fs::create_directories(f / "inside");
            } else {
                ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0) << f;
            }
        }
        const plat::Pid pid = start({});
        if (!serving()) {
            ADD_FAILURE() << "not serving";
            end(pid);
            for (const fs::path& f : c.fifos)
                fs::remove(f);
            continue;
        }
        EXPECT_TRUE(showsRed(pid));
        // The player starts the watchdog when none runs: it runs, whatever
        // stood where its lock goes.
        if (c.folders) {
            EXPECT_TRUE(waitFor([] { return plat::findProcess("Orvanta_Service"); }, 30));
        }
        if (c.bySigterm) {
            ASSERT_TRUE(plat::terminate(pid));
        } else {
            const Reply ended = post("op", {{"command", "sys:terminate"}});
            EXPECT_EQ(ended.body, "null");
        }
        EXPECT_EQ(exitCode(pid, 20), 0);
        for (const fs::path& f : c.fifos) {
            EXPECT_TRUE(isRegular(f)) << f;
            // What a folder held is moved aside, not deleted; either way the
            // log of the program that made the file says so.
            if (c.folders) {
                EXPECT_TRUE(fs::is_directory(f.string() + ".aside-1/inside")) << f;
                EXPECT_TRUE(toldSoon("Found a folder at " + f.string() + ": moved it aside to " + f.string() +
                                     ".aside-1"))
                    << f;
            } else {
                EXPECT_TRUE(toldSoon("Found a FIFO at " + f.string() + ", which held nothing: removed it")) << f;
            }
        }
        endService();
    }
}

// Every file either program keeps made a link to someone else's file
// before they start: the links are moved aside whole, each log says so,
// and not one byte of the files they led to changes.
TEST_F(OwnFiles, LinksWhereTheProgramsKeepTheirFilesAreMovedAsideNotWrittenThrough)
{
    writeShow();
    const fs::path theirs = fs::path(home.str()) / "theirs";
    fs::create_directories(theirs);
    std::vector<std::pair<fs::path, fs::path>> links; // name, the file it leads to
    for (const fs::path& name : {data / "orvanta.log", data / "orvanta_service.log", data / "url", data / "uid",
                                 data / "project" / "project.kdn", runtime / "Orvanta.lock",
                                 runtime / "OrvantaServing.lock", runtime / "OrvantaService.lock"}) {
        const fs::path target = theirs / name.filename();
        if (name.filename() == "project.kdn")
            fs::rename(name, target); // the show is read through the link
        else
            writeFile(target, "theirs: " + name.filename().string() + "\n");
        fs::create_symlink(target, name);
        links.emplace_back(name, target);
    }
    std::vector<std::string> before;
    for (const auto& [name, target] : links)
        before.push_back(readFile(target));

    const plat::Pid pid = start({});
    // Read as the log says, whatever stands at its name.
    ASSERT_TRUE(waitFor([&] { return served(); }, 60));
    EXPECT_TRUE(showsRed(pid));
    ASSERT_TRUE(waitFor([] { return plat::findProcess("Orvanta_Service"); }, 30));
    // An edit saves the project and draws a uid.
    const std::string blue = picture("blue.png", {"-size", "64x48", "xc:blue"});
    const Reply added = post("playlist/1", {{"cmd", "add/media"}, {"filepath", blue}});
    EXPECT_EQ(added.status, 200) << added.body;
    for (const auto& [name, target] : links) {
        SCOPED_TRACE(name.string());
        EXPECT_TRUE(toldSoon("Found a link to " + target.string() + " at " + name.string() + ": moved it aside to " +
                             name.string() + ".aside-1"));
    }
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid, 20), 0);
    endService();
    for (size_t i = 0; i < links.size(); ++i) {
        const auto& [name, target] = links[i];
        SCOPED_TRACE(name.string());
        EXPECT_TRUE(readFile(target) == before[i]) << "written through";
        EXPECT_TRUE(isRegular(name));
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(name.string() + ".aside-1", ec), target);
    }
    // The saved project holds the cue added; the uid file its uid.
    EXPECT_NE(readFile(data / "project" / "project.kdn").find("blue.png"), std::string::npos);
    EXPECT_EQ(fs::file_size(data / "uid"), 8u);
}

// The program folder made read-only for the player and the service (they
// are started from it, as an installation for a venue would have it): the
// uid counter lives in the data folder, and nothing either program does
// tries to write where it runs from.
TEST_F(OwnFiles, AReadOnlyProgramFolderIsNeverWrittenAndTheUidLivesInTheDataFolder)
{
    // Read-only for this thread and what it starts: root ignores the
    // permission bits, not a read-only mount.
    const int back = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(back, 0);
    const std::string bin = plat::programFolder();
    if (::unshare(CLONE_NEWNS) != 0) {
        ::close(back);
        GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
    }
    const auto restore = [back] {
        ::setns(back, CLONE_NEWNS);
        ::close(back);
    };
    const bool readOnly = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                          ::mount(bin.c_str(), bin.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                          ::mount(nullptr, bin.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    if (!readOnly || ::access(bin.c_str(), W_OK) == 0 || errno != EROFS) {
        restore();
        GTEST_SKIP() << "cannot make " << bin << " read-only";
    }
    writeShow();
    const plat::Pid pid = start({});
    const bool up = serving();
    const std::string blue = picture("blue.png", {"-size", "64x48", "xc:blue"});
    const Reply added = post("playlist/1", {{"cmd", "add/media"}, {"filepath", blue}});
    ASSERT_TRUE(waitFor([] { return plat::findProcess("Orvanta_Service"); }, 30));
    EXPECT_TRUE(toldSoon("Orvanta Service"));
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid, 20), 0);
    endService();
    restore();
    ASSERT_TRUE(up);
    for (const fs::path& log : {data / "orvanta.log", data / "orvanta_service.log"})
        for (const std::string& line : logLines(readFile(log))) {
            EXPECT_EQ(line.find("Read-only file system"), std::string::npos) << line;
            EXPECT_EQ(line.find("Cannot write"), std::string::npos) << line;
        }
    ASSERT_EQ(added.status, 200) << added.body;
    const uint64_t uid = std::strtoull(added.value().value("uid", "0").c_str(), nullptr, 10);
    EXPECT_GT(uid, 0u) << added.body;
    // 8 bytes, little-endian: the last uid handed out or a batch above it.
    const std::string stored = readFile(data / "uid");
    ASSERT_EQ(stored.size(), 8u);
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(stored[static_cast<size_t>(i)]);
    EXPECT_GE(value, uid);
}

// A SIGTERM while the start waits (here on its "-w" argument, as it may on
// a display that does not answer or a slow disk) ends the player at once.
TEST_F(OwnFiles, ASigtermDuringTheStartEndsThePlayerAtOnce)
{
    writeShow();
    const plat::Pid pid = start({"-w", "60000"});
    // The instance's lock file is made once SIGTERM is taken care of, just
    // before the wait.
    ASSERT_TRUE(waitFor([&] { return fs::exists(runtime / "Orvanta.lock"); }, 30));
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid, 15), 0);
    EXPECT_NE(readFile(fs::path(home.str()) / "player.out").find("SIGTERM during the start"), std::string::npos);
}

// A clip replaced by a FIFO, or by a link to one, after it was added: its
// play fails at once with the message of media that cannot be loaded, and
// the next cue shows.
TEST_F(OwnFiles, AClipSwappedForAFifoFailsItsPlayAndTheNextCueShows)
{
    if (plat::searchPath("ffmpeg").empty())
        GTEST_SKIP() << "no ffmpeg";
    struct Clip {
        const char* uid;
        std::string path;
        bool viaLink;
    };
    // The kinds that open their file at each play (the GPU kinds keep it
    // open from the add on).
    const auto clip = [&](const std::string& name) {
        return encoded(name, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30", "-t", "2", "-c:v", "mpeg4"});
    };
    const std::vector<Clip> clips = {{"12", clip("fifo.mp4"), false}, {"13", clip("link.mp4"), true}};
    // The cue after the one playing is opened ahead: a second still comes
    // first, so that the clips are opened after they were swapped.
    json more = json::array({cueJson({"14", picture("red2.png", {"-size", "64x48", "xc:red"}), "600", kTarget})});
    for (const Clip& c : clips)
        more.push_back(cueJson({c.uid, c.path, "10", kTarget}));
    writeShow(more);
    const plat::Pid pid = start({});
    ASSERT_TRUE(serving());
    ASSERT_TRUE(showsRed(pid));
    for (const Clip& c : clips) {
        fs::remove(c.path);
        if (c.viaLink) {
            const fs::path fifo = fs::path(home.str()) / "swapped.fifo";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            fs::create_symlink(fifo, c.path);
        } else {
            ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0);
        }
    }
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.path);
        // The show going on from the first clip by itself plays the second
        // as well: its play's own line is the one after those.
        const std::string fault = "Engine : msg_cb_media_fault(" + std::string(c.uid) + ") Cannot open media (" +
                                  c.path + "): it is not a regular file now";
        const auto faults = [&] {
            const std::vector<std::string> lines = log();
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(fault) != std::string::npos; });
        };
        const auto before = faults();
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", c.uid}}).status, 200);
        // What the operator reads in the status, kept while the show goes
        // on (to the other clip, which fails the same way).
        EXPECT_TRUE(waitFor([&] { return faults() > before; }, 15));
        const std::string said = status().value("sys_message", "");
        EXPECT_NE(said.find("): it is not a regular file now"), std::string::npos) << said;
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
        EXPECT_TRUE(statusIs("11", "play", 10)) << status().dump();
        EXPECT_TRUE(showsRed(pid));
    }
    for (const std::string& line : log())
        EXPECT_EQ(line.find("Cannot stop"), std::string::npos) << line;
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid, 20), 0);
}

} // namespace
