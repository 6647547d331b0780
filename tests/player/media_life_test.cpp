// A media removed while the frame still holds what it drew last: the still
// a cue change leaves on the outputs is removed before the next cue plays,
// and the frames after its removal go on without reading it.
#include "PlayerProcess.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace playertest;
using json = nlohmann::json;

class MediaLife : public ServingPlayer {
protected:
    MediaLife() : ServingPlayer({"curl", "convert", "ffmpeg"}) {}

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
};

// The still's custom target makes one output, which draws the frame's
// layers itself; the clip's play is on its way when the still goes, so the
// frames hold the still's picture until the clip's first frame is up, and
// the still is freed while they hold it.
TEST_F(MediaLife, AStillRemovedWhileTheNextCueIsOnItsWayIsNeverReadOnceFreed)
{
    const std::string still = picture("red.png", {"-size", "160x120", "xc:red"});
    const std::string blue = clip("blue.mp4", "blue", 20);
    const std::string clipUid = add(blue);
    ASSERT_FALSE(clipUid.empty());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string stillUid = add(still);
        ASSERT_FALSE(stillUid.empty());
        ASSERT_EQ(post("playlist/1", {{"cmd", "update"},
                                      {"uid", stillUid},
                                      {"action", "target"},
                                      {"item", {{"target_name", "box"},
                                                {"target_path", "$[kalx]/[custom]/100,100,320,240"}}}})
                      .status,
                  200);
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", stillUid}}).status, 200);
        ASSERT_TRUE(plays(stillUid)) << sanitizerReport();
        const uintptr_t out = output(pid);
        ASSERT_NE(out, 0u);
        ASSERT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == Colour::red; }, 30))
            << "the still never showed";
        const size_t freedBefore = freedOnShow();
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", clipUid}}).status, 200) << sanitizerReport();
        ASSERT_EQ(post("playlist/1", {{"cmd", "remove"}, {"uid", stillUid}}).status, 200) << sanitizerReport();
        ASSERT_TRUE(plays(clipUid)) << sanitizerReport();
        // The still's object is freed some frames after its removal.
        EXPECT_TRUE(waitFor([&] { return freedOnShow() > freedBefore || !plat::isAlive(pid); }, 30))
            << "the still was not freed while its picture was on show";
        ASSERT_TRUE(plat::isAlive(pid)) << sanitizerReport();
    }
    EXPECT_EQ(status().value("cue_uid", ""), clipUid);
    EXPECT_EQ(sanitizerReport(), "");
}

} // namespace
