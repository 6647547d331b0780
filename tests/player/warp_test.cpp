// The real player with a warp-and-blend calibration: a cue whose target is
// a two-channel calibration file opens out0 and out1 at the channels'
// rectangles, each showing its part of the picture bent through its control
// points and faded where the channels overlap; a damaged file and a
// library lacking an entry point are refused with a clear line while the
// player runs on, and nothing is drawn for them. Crossfades between a cue
// on that file and one on a file of one channel at the right show each
// cue only where its own file puts it, the levels adding up.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

namespace {

using namespace playertest;
using json = nlohmann::json;

// Two 640 × 480 projectors side by side; each shows a little more than half
// of the picture and fades over the tenth they share; the middle row of
// control points is pulled towards the wall's centre.
const std::string kWall = R"(hzx 1
channel left
rect 0 0 640 480
grid 3 3
point 0 0
point 0.275 0
point 0.55 0
point 0 0.5
point 0.2 0.5
point 0.55 0.5
point 0 1
point 0.275 1
point 0.55 1
blend right 0.1818 2.2
end
channel right
rect 640 0 640 480
grid 3 3
point 0.45 0
point 0.725 0
point 1 0
point 0.45 0.5
point 0.8 0.5
point 1 0.5
point 0.45 1
point 0.725 1
point 1 1
blend left 0.1818 2.2
end
)";

// One projector at the right of the wall, the whole picture on it unbent.
const std::string kRightOnly = R"(hzx 1
channel right
rect 640 0 640 480
grid 2 2
point 0 0
point 1 0
point 0 1
point 1 1
end
)";

struct Channel {
    float s[3][3]; // picture column at each control point
    int rampEdge;  // 0: fades to the left edge, 1: to the right
};
constexpr Channel kLeft = {{{0, 0.275f, 0.55f}, {0, 0.2f, 0.55f}, {0, 0.275f, 0.55f}}, 1};
constexpr Channel kRight = {{{0.45f, 0.725f, 1}, {0.45f, 0.8f, 1}, {0.45f, 0.725f, 1}}, 0};

// The red the window shows at (x, y): the picture's red rises with its
// column, read at the bent place and faded by the ramp.
double expectedRed(const Channel& c, int x, int y)
{
    const double u = (x + 0.5) / 640.0, v = (y + 0.5) / 480.0;
    const int i = std::min(static_cast<int>(u * 2), 1), j = std::min(static_cast<int>(v * 2), 1);
    const double fx = u * 2 - i, fy = v * 2 - j;
    const double top = c.s[j][i] + (c.s[j][i + 1] - c.s[j][i]) * fx;
    const double bottom = c.s[j + 1][i] + (c.s[j + 1][i + 1] - c.s[j + 1][i]) * fx;
    const double s = top + (bottom - top) * fy;
    const double d = c.rampEdge ? 1.0 - u : u;
    return 255.0 * s * std::pow(std::clamp(d / 0.1818, 0.0, 1.0), 1.0 / 2.2);
}

int red(unsigned long rgb) { return static_cast<int>((rgb >> 16) & 0xFF); }
int green(unsigned long rgb) { return static_cast<int>((rgb >> 8) & 0xFF); }
int blue(unsigned long rgb) { return static_cast<int>(rgb & 0xFF); }

json cue(const std::string& media, const std::string& target)
{
    return cueJson({"11", media, "60", target, "media", 60.0});
}

class Warp : public PlayerProcess {
protected:
    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        if (plat::searchPath("convert").empty())
            GTEST_SKIP() << "no ImageMagick";
    }
    // The wall's picture: red rising from left to right under a grid of
    // green lines, so that the bend shows on the screen.
    std::string wallPicture()
    {
        std::vector<std::string> drawing{"-size", "480x1280", "gradient:red-black", "-rotate", "90",
                                         "-fill", "none", "-stroke", "lime", "-strokewidth", "2"};
        for (int x = 40; x < 1280; x += 80)
            drawing.insert(drawing.end(), {"-draw", "line " + std::to_string(x) + ",0 " + std::to_string(x) + ",479"});
        for (int y = 40; y < 480; y += 80)
            drawing.insert(drawing.end(), {"-draw", "line 0," + std::to_string(y) + " 1279," + std::to_string(y)});
        return picture("wall.png", drawing);
    }
    plat::Pid playOn(const std::string& target)
    {
        writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
        writeFile(data / "project" / "project.kdn", projectJson(json::array({cue(wallPicture(), target)})).dump());
        return start({});
    }
    // The player's shown windows, by their rectangle.
    std::map<std::pair<int, int>, uintptr_t> shownByPlace(plat::Pid pid) const
    {
        std::map<std::pair<int, int>, uintptr_t> out;
        for (uintptr_t w : shownWindows(pid)) {
            const plat::WindowRect r = x11.geometry(w);
            out[{r.x, r.y}] = w;
        }
        return out;
    }
};

TEST_F(Warp, TwoChannelFileOpensOut0AndOut1BentAndBlended)
{
    plat_test::ScopedEnv displays("ORX_DISPLAYS", "640x480+0+0,640x480+640+0");
    const std::string file = (data / "target" / "wall.hzx").string();
    writeFile(file, kWall);
    const plat::Pid pid = playOn(file);

    std::map<std::pair<int, int>, uintptr_t> shown;
    ASSERT_TRUE(waitFor([&] {
        shown = shownByPlace(pid);
        return shown.size() == 2 && shown.count({0, 0}) && shown.count({640, 0});
    })) << shown.size() << " windows";
    const uintptr_t out0 = shown[{0, 0}];
    const uintptr_t out1 = shown[{640, 0}];
    EXPECT_EQ(x11.geometry(out0), (plat::WindowRect{0, 0, 640, 480}));
    EXPECT_EQ(x11.geometry(out1), (plat::WindowRect{640, 0, 640, 480}));
    EXPECT_TRUE(loggedSoon("[OK] ECalManager : CalHandler is Dravik HZX"));

    // Away from the grid lines: the bend (the middle of out0 reads further
    // left than its top), the ramps at the shared edges, the far sides.
    struct Place {
        uintptr_t window;
        const Channel& channel;
        int x, y;
    };
    const Place places[] = {
        {out0, kLeft, 320, 250}, {out0, kLeft, 320, 10},  {out0, kLeft, 630, 100}, {out0, kLeft, 100, 100},
        {out1, kRight, 320, 250}, {out1, kRight, 320, 10}, {out1, kRight, 10, 100}, {out1, kRight, 560, 100},
    };
    auto matches = [&] {
        for (const Place& p : places)
            if (std::abs(red(x11.pixel(p.window, p.x, p.y)) - expectedRed(p.channel, p.x, p.y)) > 14)
                return false;
        return true;
    };
    const bool allMatch = waitFor(matches, 20);
    screenshot("warp_two_channels");
    EXPECT_TRUE(allMatch);
    for (const Place& p : places)
        EXPECT_NEAR(red(x11.pixel(p.window, p.x, p.y)), expectedRed(p.channel, p.x, p.y), 14)
            << (p.window == out0 ? "out0" : "out1") << " at " << p.x << "," << p.y;
    // Unbent, the middle of out0 would read 0.275 of the picture.
    EXPECT_LT(red(x11.pixel(out0, 320, 250)), 255 * 0.24);

    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

TEST_F(Warp, DamagedFileIsRefusedAndNothingIsDrawnForIt)
{
    const std::string file = (data / "target" / "damaged.hzx").string();
    writeFile(file, "hzx 1\nchannel left\nrect 0 0 640\n");
    const plat::Pid pid = playOn(file);
    ASSERT_TRUE(waitFor([&] { return logged("[ERROR] HZX_ECalHandler : HZX has no outputs"); }));
    EXPECT_TRUE(loggedSoon("[ERROR] HZX_ECalHandler : Cannot read HZX (" + file + "): not a valid calibration file"));
    ASSERT_TRUE(ready());
    EXPECT_TRUE(plat::isAlive(pid)) << "the player runs on";
    EXPECT_TRUE(shownByPlace(pid).empty());
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

TEST_F(Warp, LibraryLackingAnEntryPointIsRefusedAndThePlayerRunsOn)
{
    plat_test::ScopedEnv library("LD_LIBRARY_PATH", DWB_INCOMPLETE_DIR);
    const std::string file = (data / "target" / "wall.hzx").string();
    writeFile(file, kWall);
    const plat::Pid pid = playOn(file);
    ASSERT_TRUE(waitFor([&] { return logged("[ERROR] HZX_ECalHandler : HZX has no outputs"); }));
    EXPECT_TRUE(loggedSoon(
        "[ERROR] HZX_ECalHandler : Cannot load DravikWarpBlend64: DWB_ERROR -1, no entry point DWB_getVersion"));
    ASSERT_TRUE(ready());
    EXPECT_TRUE(plat::isAlive(pid)) << "the player runs on";
    EXPECT_TRUE(shownByPlace(pid).empty());
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// A red still on the two-channel file crossfades (2 s) into a blue still on
// the right-only file, which crossfades back into the red one, over a green
// background. Both outputs sampled all along: the right one, which both
// files drive, never goes away, never shows black nor the background, and
// mixes red into blue and back; the left one, which only the two-channel
// file drives, fades the red into the background rather than going black
// at once, shows the background rather than black as its window comes back,
// and never shows the blue, which its file never puts there.
TEST_F(Warp, CrossfadesBetweenCuesOnTwoFilesShowEachCueWhereItsFilePutsIt)
{
    using namespace std::chrono_literals;
    plat_test::ScopedEnv displays("ORX_DISPLAYS", "640x480+0+0,640x480+640+0");
    const std::string wall = (data / "target" / "wall.hzx").string();
    const std::string right = (data / "target" / "right.hzx").string();
    writeFile(wall, kWall);
    writeFile(right, kRightOnly);
    const std::string redStill = picture("red.png", {"-size", "160x120", "xc:red"});
    const std::string blueStill = picture("blue.png", {"-size", "160x120", "xc:blue"});
    const auto crossfading = [](json c) {
        c["opt"] = {{"buffer_size", ""}, {"fade_type", "crossfade"}, {"fade_in", "0"}, {"fade_out", "2"}};
        return c;
    };
    writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>"
                "<options><back_color r=\"0\" g=\"255\" b=\"0\"/></options>");
    writeFile(data / "project" / "project.kdn",
              projectJson(json::array({crossfading(cueJson({"11", redStill, "5", wall})),
                                       crossfading(cueJson({"12", blueStill, "5", right})),
                                       cueJson({"13", redStill, "60", wall})}))
                  .dump());
    const plat::Pid pid = start({});

    struct Sample {
        bool left = false, right = false;
        unsigned long l = 0, r = 0;
    };
    const auto sample = [&] {
        Sample s;
        const auto shown = shownByPlace(pid);
        for (const auto& [place, w] : shown) {
            if (place == std::pair{0, 0}) {
                s.left = true;
                s.l = x11.pixel(w, 200, 100);
            } else if (place == std::pair{640, 0}) {
                s.right = true;
                s.r = x11.pixel(w, 400, 240);
            }
        }
        // A window taken away between the look and the read (the left one
        // at the end of the fade out) gave no pixel: it was not shown.
        const auto still = shownByPlace(pid);
        const auto kept = [&](std::pair<int, int> place) {
            const auto before = shown.find(place);
            const auto after = still.find(place);
            return before != shown.end() && after != still.end() && after->second == before->second;
        };
        s.left = s.left && kept({0, 0});
        s.right = s.right && kept({640, 0});
        return s;
    };
    ASSERT_TRUE(waitFor([&] {
        const Sample s = sample();
        return s.right && red(s.r) > 240 && s.left && red(s.l) > 240;
    })) << "the red cue never showed on both outputs";

    // Until the red cue is back alone on the right after the blue one.
    std::vector<Sample> samples;
    bool blueSeen = false;
    const auto limit = std::chrono::steady_clock::now() + 40s;
    while (std::chrono::steady_clock::now() < limit) {
        const Sample s = sample();
        samples.push_back(s);
        blueSeen = blueSeen || (s.right && blue(s.r) > 240);
        if (blueSeen && s.right && red(s.r) > 245)
            break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(blueSeen) << "the blue cue never showed alone";
    int rightMixes = 0, leftFades = 0, rightWorst = 255 * 2, rightGreenWorst = 0, leftBlueWorst = 0;
    size_t rightMissing = 0;
    bool blueAlone = false;
    for (const Sample& s : samples) {
        if (!s.right) {
            ++rightMissing;
        } else {
            rightWorst = std::min(rightWorst, red(s.r) + blue(s.r));
            rightGreenWorst = std::max(rightGreenWorst, green(s.r));
            rightMixes += red(s.r) > 30 && blue(s.r) > 30;
        }
        blueAlone = blueAlone || (s.right && blue(s.r) > 240);
        if (!s.left)
            continue;
        leftBlueWorst = std::max(leftBlueWorst, blue(s.l));
        // Going out of the red cue, the left output fades it into the
        // background, and coming back, its new window shows the background
        // until red fades in over it: every sample there is red and green
        // adding up.
        EXPECT_GE(red(s.l) + green(s.l), 225) << "the left output lost the picture: " << std::hex << s.l
                                               << (blueAlone ? " coming back" : " going out");
        if (!blueAlone)
            leftFades += red(s.l) > 30 && green(s.l) > 30;
    }
    EXPECT_EQ(rightMissing, 0u) << "the right output's window went away";
    EXPECT_GE(rightWorst, 225) << "the right output lost some of the picture";
    EXPECT_LE(rightGreenWorst, 30) << "the background showed on the right output";
    EXPECT_GT(rightMixes, 20) << "the crossfades were cut short on the right";
    EXPECT_GT(leftFades, 10) << "the red cue did not fade out on the left";
    EXPECT_LE(leftBlueWorst, 30) << "the blue cue showed on the left, where its file never puts it";
    if (HasFailure())
        screenshot("warp_two_files_crossfades");
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// The moving bars show on every output while cues on two files mix, as
// they do over one: a red still on the two-channel file crossfades into a
// blue one on the right-only file, and across the right output, in the
// middle of the mix, some points show the bars' own red.
TEST_F(Warp, TheMovingBarsShowWhileCuesOnTwoFilesMix)
{
    using namespace std::chrono_literals;
    if (plat::searchPath("curl").empty())
        GTEST_SKIP() << "no curl";
    plat_test::ScopedEnv displays("ORX_DISPLAYS", "640x480+0+0,640x480+640+0");
    const std::string wall = (data / "target" / "wall.hzx").string();
    const std::string right = (data / "target" / "right.hzx").string();
    writeFile(wall, kWall);
    writeFile(right, kRightOnly);
    json redCue = cueJson({"11", picture("red.png", {"-size", "160x120", "xc:red"}), "600", wall});
    redCue["opt"] = {{"buffer_size", ""}, {"fade_type", "crossfade"}, {"fade_in", "0"}, {"fade_out", "4"}};
    const json blueCue = cueJson({"12", picture("blue.png", {"-size", "160x120", "xc:blue"}), "600", right});
    writeConfig("<options><back_color r=\"0\" g=\"255\" b=\"0\"/></options>");
    writeFile(data / "project" / "project.kdn", projectJson(json::array({redCue, blueCue})).dump());
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    ASSERT_EQ(curl("GET", "verbose?showstats=on").status, 200);
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
    uintptr_t out = 0;
    ASSERT_TRUE(waitFor([&] {
        const auto shown = shownByPlace(pid);
        const auto it = shown.find({640, 0});
        out = it == shown.end() ? 0 : it->second;
        return out && red(x11.pixel(out, 320, 240)) > 200;
    })) << "the red cue never showed on the right";
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "12"}}).status, 200);

    int mixes = 0, withBars = 0;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < limit) {
        int mixed = 0, bar = 0, blueAlone = 0;
        for (int x = 40; x < 640; x += 80) {
            const unsigned long px = x11.pixel(out, x, 240);
            mixed += red(px) > 60 && blue(px) > 60;
            bar += red(px) > 220 && blue(px) < 40 && green(px) < 40;
            blueAlone += blue(px) > 220 && red(px) < 40;
        }
        if (mixed >= 4) {
            ++mixes;
            withBars += bar > 0;
        }
        if (blueAlone >= 4)
            break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(mixes, 10) << "the crossfade was cut short";
    EXPECT_GT(withBars, 0) << "no bars over the mix";
    if (HasFailure())
        screenshot("warp_two_files_bars");
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

} // namespace
