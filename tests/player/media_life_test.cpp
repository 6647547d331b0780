// A media removed while the frame still holds what it drew last: the still
// a cue change leaves on the outputs is removed before the next cue plays,
// and the frames after its removal go on without reading it.
#include "PlayerProcess.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace playertest;
using json = nlohmann::json;

// The player reads its clips through a preloaded library that holds every
// read of a clip while the test's hold file exists, as a disk that stopped
// answering would: the test, not the machine's speed, decides how long a
// clip's first picture is on its way.
class MediaLife : public PlayerProcess {
protected:
    MediaLife() : PlayerProcess({"curl", "convert", "ffmpeg"}) {}

    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        writeConfig();
        const std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        {
            const plat_test::ScopedEnv preload("LD_PRELOAD", ORX_SLOW_SYNC);
            const plat_test::ScopedEnv options("ASAN_OPTIONS", (asan + ":verify_asan_link_order=0").c_str());
            const plat_test::ScopedEnv reads("ORX_READ_HOLD", hold.c_str());
            pid = start({});
        }
        ASSERT_TRUE(ready());
        ASSERT_TRUE(served());
    }
    void TearDown() override
    {
        // A test cut short leaves no clip's reads held as the player ends.
        std::error_code ec;
        fs::remove(hold, ec);
        PlayerProcess::TearDown();
    }

    std::string clip(const std::string& name, const std::string& colour, int seconds)
    {
        const std::string path = (data / "image" / name).string();
        fs::create_directories(data / "image");
        int code = -1;
        plat::spawn({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "color=c=" + colour + ":size=320x240:rate=25:duration=" + std::to_string(seconds), "-c:v",
                     "libx264", "-pix_fmt", "yuv420p", "-g", "25", path},
                    plat_test::spawnOptions({}, &code));
        EXPECT_EQ(code, 0) << name;
        return path;
    }
    std::string add(const std::string& path)
    {
        const Reply r = post("playlist/1", {{"cmd", "add/media"}, {"ipos", ""}, {"filepath", path}});
        EXPECT_EQ(r.status, 200) << r.body << sanitizerReport();
        return r.value().value("uid", "");
    }
    bool plays(const std::string& uid) const
    {
        return waitFor([&] {
            const json s = status();
            return s.value("cue_uid", "") == uid && s.value("status", "") == "play";
        }, 30);
    }
    // How often the player freed a media whose picture stayed on show.
    size_t freedOnShow() const
    {
        const std::vector<std::string> lines = log();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("Engine : Freed 1 media whose picture stays on show") != std::string::npos;
        }));
    }
    // What the sanitizer said of the player, empty when nothing.
    std::string sanitizerReport() const
    {
        const std::string out = readFile(fs::path(home.str()) / "player.out");
        const size_t at = out.find("ERROR: AddressSanitizer");
        return at == std::string::npos ? std::string() : out.substr(at, 2000);
    }
    // Made by the first read the hold kept waiting.
    fs::path heldMark() const { return hold.string() + ".held." + std::to_string(pid); }

    const fs::path hold = fs::path(home.str()) / "hold";
    plat::Pid pid = 0;
};

// The still's custom target makes one output, which draws the frame's
// layers itself; the clip's play is on its way when the still goes (its
// reads are held), so the frames hold the still's picture until the clip's
// first frame is up, and the still is freed while they hold it. Each round
// plays a clip of its own, opened for the first time then (as the cue after
// the still, ahead of its play): the reads of a clip opened before would
// all have been made.
TEST_F(MediaLife, AStillRemovedWhileTheNextCueIsOnItsWayIsNeverReadOnceFreed)
{
    const std::string still = picture("red.png", {"-size", "160x120", "xc:red"});
    const std::string blue = clip("blue.mp4", "blue", 20);
    std::string clipUid;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string stillUid = add(still);
        ASSERT_FALSE(stillUid.empty());
        const fs::path copy = data / "image" / ("blue" + std::to_string(round) + ".mp4");
        fs::copy_file(blue, copy, fs::copy_options::overwrite_existing);
        clipUid = add(copy.string());
        ASSERT_FALSE(clipUid.empty());
        ASSERT_EQ(post("playlist/1", {{"cmd", "update"},
                                      {"uid", stillUid},
                                      {"action", "target"},
                                      {"item", {{"target_name", "box"},
                                                {"target_path", "$[kalx]/[custom]/100,100,320,240"}}}})
                      .status,
                  200);
        std::error_code ec;
        fs::remove(heldMark(), ec);
        writeFile(hold, "");
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", stillUid}}).status, 200);
        ASSERT_TRUE(plays(stillUid)) << sanitizerReport();
        const uintptr_t out = output(pid);
        ASSERT_NE(out, 0u);
        ASSERT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == Colour::red; }, 30))
            << "the still never showed";
        const size_t freedBefore = freedOnShow();
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", clipUid}}).status, 200) << sanitizerReport();
        ASSERT_EQ(post("playlist/1", {{"cmd", "remove"}, {"uid", stillUid}}).status, 200) << sanitizerReport();
        // The still's object is freed some frames after its removal.
        EXPECT_TRUE(waitFor([&] { return freedOnShow() > freedBefore || !plat::isAlive(pid); }, 30))
            << "the still was not freed while its picture was on show";
        EXPECT_TRUE(fs::exists(heldMark())) << "no read of the clip was held";
        fs::remove(hold);
        ASSERT_TRUE(plays(clipUid)) << sanitizerReport();
        ASSERT_TRUE(plat::isAlive(pid)) << sanitizerReport();
    }
    EXPECT_EQ(status().value("cue_uid", ""), clipUid);
    EXPECT_EQ(sanitizerReport(), "");
}

} // namespace
