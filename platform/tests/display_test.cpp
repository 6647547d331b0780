/*
 * Checks plat::monitors() against its two sources, the ORX_DISPLAYS list and the X server.
 * ScopedEnv sets or clears the variables that choose between them. The server test needs a display
 * and is skipped without one; it measures the screen over a connection of its own and compares the
 * monitors' outer edges with it.
 */
#include "plat/display.h"
#include "test_support.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool...) clash with its names.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <tuple>

using plat_test::ScopedEnv;

TEST(Monitors, OverrideGivesItsLayoutSkipsBadEntriesAndMakesTheFirstPrimary)
{
    // Only the first and last of the seven entries are good. The others lack a position, have a
    // zero width, are too wide, end in junk or have no numbers.
    ScopedEnv layout("ORX_DISPLAYS",
                     "1920x1080+0+0,1920x1080,0x10+0+0,40000x10+0+0,1280x1024+1920+0junk,x+0+0,1280x1024-1280+10");
    std::vector<plat::Monitor> m = plat::monitors();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].name, "virtual1");
    EXPECT_EQ(std::tie(m[0].x, m[0].y, m[0].w, m[0].h), std::make_tuple(0, 0, 1920, 1080));
    EXPECT_EQ(std::tie(m[1].x, m[1].y, m[1].w, m[1].h), std::make_tuple(-1280, 10, 1280, 1024));
    EXPECT_TRUE(m[0].primary);
    EXPECT_FALSE(m[1].primary);
    EXPECT_NE(m[0].handle, 0u);
    EXPECT_NE(m[0].handle, m[1].handle);
}

TEST(Monitors, ReadsTheXServerAndNothingWithoutOne)
{
    ScopedEnv noOverride("ORX_DISPLAYS", nullptr);
    const char* name = std::getenv("DISPLAY");
    if (!name)
        GTEST_SKIP() << "no X display";
    // A busy server turns some connections away, so ask more than once.
    Display* d = nullptr;
    // Up to 50 tries, 20 ms apart: about a second.
    for (int i = 0; i < 50 && !d; ++i)
        if (!(d = XOpenDisplay(nullptr)))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(d, nullptr);
    const int screenW = DisplayWidth(d, DefaultScreen(d));
    const int screenH = DisplayHeight(d, DefaultScreen(d));
    XCloseDisplay(d);

    std::vector<plat::Monitor> m = plat::monitors();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(std::count_if(m.begin(), m.end(), [](const plat::Monitor& x) { return x.primary; }), 1);
    // Two monitors of 1920 side by side must reach 3840, the width of the whole screen.
    int right = 0, bottom = 0;
    for (const plat::Monitor& x : m) {
        EXPECT_FALSE(x.name.empty());
        EXPECT_GT(x.w, 0);
        EXPECT_GT(x.h, 0);
        right = std::max(right, x.x + x.w);
        bottom = std::max(bottom, x.y + x.h);
    }
    EXPECT_EQ(right, screenW);
    EXPECT_EQ(bottom, screenH);

    // With the display gone too, the answer is an empty list.
    ScopedEnv noDisplay("DISPLAY", nullptr);
    EXPECT_TRUE(plat::monitors().empty());
}
