// The real player driven over HTTP the way a script drives it: curl builds
// a playlist and steps through its cues, edits on a full disk are refused
// without losing the saved project, and the command route ends or restarts
// the program.
#include "PlayerProcess.h"

#include <nlohmann/json.hpp>

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using namespace playertest;
using json = nlohmann::json;

class Remote : public PlayerProcess {
protected:
    Remote() : PlayerProcess({"curl", "convert"}) {}

    json cueStatus() const { return curl("GET", "playlist/1/info").value(); }
    bool cueIs(const std::string& uid, const std::string& status) const
    {
        return waitFor([&] {
            const json s = cueStatus();
            return s.value("cue_uid", "") == uid && s.value("status", "") == status;
        }, 15);
    }
    std::string projectText() const { return readFile(data / "project" / "project.kdn"); }
    // The project file's cues of the first playlist, once it was written.
    size_t savedCues() const
    {
        const json p = json::parse(projectText(), nullptr, false);
        if (!p.is_object() || !p.contains("playlist") || p["playlist"].empty())
            return 0;
        return p["playlist"][0]["items"].size();
    }

    plat::Pid startServing()
    {
        writeConfig();
        const plat::Pid pid = start({});
        EXPECT_TRUE(ready());
        EXPECT_TRUE(served());
        return pid;
    }
};

TEST_F(Remote, ACurlScriptBuildsAPlaylistAndStepsThroughItsCues)
{
    const plat::Pid pid = startServing();
    ASSERT_NE(pid, 0);
    const std::string red = picture("red.png", {"-size", "160x120", "xc:red"});

    // Every edit answers and rewrites the project file.
    const Reply added = curl("POST", "playlist/add");
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string playlistUid = added.value().value("uid", "");
    EXPECT_NE(projectText().find(playlistUid), std::string::npos);

    std::string before = projectText();
    ASSERT_EQ(post("playlist/1/update", {{"action", "target"},
                                         {"target_name", "box"},
                                         {"target_path", "$[kalx]\\[custom]\\100,100,320,240"}})
                  .status,
              200);
    EXPECT_NE(projectText(), before);
    EXPECT_NE(projectText().find("$[kalx]/[custom]/100,100,320,240"), std::string::npos);

    const Reply still = post("playlist/1", {{"cmd", "add/media"}, {"ipos", ""}, {"filepath", red}});
    ASSERT_EQ(still.status, 200) << still.body;
    const std::string stillUid = still.value().value("uid", "");
    EXPECT_EQ(savedCues(), 1u);

    before = projectText();
    const Reply longer = post("playlist/1", {{"cmd", "update"},
                                             {"uid", stillUid},
                                             {"action", "length"},
                                             {"item", {{"length", "60"}}}});
    ASSERT_EQ(longer.status, 200) << longer.body;
    EXPECT_EQ(longer.value().value("length", ""), "60");
    EXPECT_NE(projectText(), before);

    const Reply pause = post("playlist/1", {{"cmd", "add/pause"}, {"ipos", -1}, {"filepath", ""}});
    ASSERT_EQ(pause.status, 200) << pause.body;
    const std::string pauseUid = pause.value().value("uid", "");
    EXPECT_EQ(savedCues(), 2u);

    // Play shows the still in the playlist's target rectangle.
    const Reply played = post("playlist/1/cue", {{"cmd", "play"}, {"uid", stillUid}});
    EXPECT_EQ(played.status, 200);
    EXPECT_EQ(played.body, "null");
    ASSERT_TRUE(cueIs(stillUid, "play"));
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    EXPECT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == Colour::red; }, 15));
    screenshot("remote_still");

    // Seek and the master level show in the cue status.
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "seek"}, {"cue_time", 30.5}}).status, 200);
    EXPECT_TRUE(waitFor([&] { return cueStatus().value("cue_time", 0.0) >= 30.5; }, 10));
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "audio_level"}, {"audio_level", 40}}).status, 200);
    EXPECT_TRUE(waitFor([&] { return cueStatus().value("audio_level", -1.0) == 40.0; }, 10)); // from the next frame on

    // Next goes to the pause, previous back to the still.
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "next"}}).status, 200);
    EXPECT_TRUE(cueIs(pauseUid, "play"));
    EXPECT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == Colour::black; }, 15));
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "prev"}}).status, 200);
    EXPECT_TRUE(cueIs(stillUid, "play"));
    EXPECT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == Colour::red; }, 15));

    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// The project folder is a small tmpfs, mounted in a mount namespace of the
// test's own (so it needs root); the test fills it. Every edit then answers
// 500 and the project file on disk stays as it was; once there is room
// again, the next save holds every edit the show took meanwhile.
TEST_F(Remote, EditsOnAFullDiskAnswer500AndLoseNothingOnDisk)
{
    const fs::path folder = data / "project";
    fs::create_directories(folder);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=128k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs for the project folder (" << std::strerror(errno)
                     << "): run this test as root";
    struct Unmount {
        fs::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};

    const plat::Pid pid = startServing();
    ASSERT_NE(pid, 0);
    std::vector<std::string> pauses;
    for (int i = 0; i < 3; ++i) {
        const Reply r = post("playlist/1", {{"cmd", "add/pause"}});
        ASSERT_EQ(r.status, 200) << r.body;
        pauses.push_back(r.value().value("uid", ""));
    }
    ASSERT_EQ(savedCues(), 3u);
    const std::string onDisk = projectText();

    const fs::path filler = folder / "filler";
    {
        std::FILE* f = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }

    struct Edit {
        std::string path;
        json body; // null: none
    };
    const Edit edits[] = {
        {"playlist/add", nullptr},
        {"playlist/1/update", {{"action", "name"}, {"name", "while full"}}},
        {"playlist/1", {{"cmd", "add/pause"}}},
        {"playlist/1", {{"cmd", "add/jump"}, {"ipos", "0"}}},
        {"playlist/1", {{"cmd", "remove"}, {"uid", pauses[0]}}},
        {"playlist/1", {{"cmd", "update"}, {"uid", pauses[1]}, {"action", "label"}, {"item", {{"label", "kept"}}}}},
    };
    for (const Edit& e : edits) {
        const Reply r = e.body.is_null() ? curl("POST", e.path) : post(e.path, e.body);
        EXPECT_EQ(r.status, 500) << e.path << " " << e.body;
        EXPECT_EQ(projectText(), onDisk) << e.path << " " << e.body;
    }
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_TRUE(entry.path() == filler || entry.path().filename() == "project.kdn") << entry.path();
    EXPECT_TRUE(waitFor([this] {
        const std::vector<std::string> lines = log();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("[ERROR] ") != std::string::npos && l.find("Cannot write project file") != std::string::npos;
        });
    }));

    fs::remove(filler);
    ASSERT_EQ(post("playlist/1/update", {{"action", "name"}, {"name", "room again"}}).status, 200);
    const json saved = json::parse(projectText(), nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["playlist"].size(), 2u);
    const json items = saved["playlist"][0]["items"];
    EXPECT_EQ(saved["playlist"][0]["name"], "room again");
    ASSERT_EQ(items.size(), 4u); // a jump, two of the first pauses, the pause added while full
    EXPECT_EQ(items[0]["type"], "jump");
    EXPECT_EQ(items[1]["uid"], pauses[1]);
    EXPECT_EQ(items[1]["label"], "kept");
    EXPECT_EQ(items[2]["uid"], pauses[2]);

    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

TEST_F(Remote, SysRestartComesBackOnTheSamePortAndSysTerminateEndsIt)
{
    const plat::Pid first = startServing();
    ASSERT_NE(first, 0);

    const Reply restart = post("op", {{"command", "sys:restart"}});
    EXPECT_EQ(restart.status, 200);
    EXPECT_EQ(restart.body, "null");
    EXPECT_EQ(exitCode(first), 0);

    // The new player waits two seconds, then serves the same port.
    EXPECT_TRUE(waitFor([&] { return post("op", {{"command", "info"}}).value().value("name", "") == "info"; }, 30));
    plat::Pid second = 0;
    ASSERT_TRUE(plat::findProcess("Orvanta", &second));
    EXPECT_NE(second, first);

    const Reply terminate = post("op", {{"command", "sys:terminate"}});
    EXPECT_EQ(terminate.body, "null");
    EXPECT_TRUE(waitFor([&] { return !plat::isAlive(second); }, 20));
    const std::vector<std::string> lines = log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "------------------------------- [ END ] -------------------------------");
    EXPECT_EQ(indexOf(lines, "--------- PENDING RESTART ------------"), lines.size());
}

} // namespace
