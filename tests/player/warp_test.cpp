// The real player with a warp-and-blend calibration: a cue whose target is
// a two-channel calibration file opens out0 and out1 at the channels'
// rectangles, each showing its part of the picture bent through its control
// points and faded where the channels overlap; a damaged file and a
// library lacking an entry point are refused with a clear line while the
// player runs on, and nothing is drawn for them.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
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

} // namespace
