/*
 * Checks the display list against fixed layouts set through an environment variable, and against a
 * real X display where there is one. The fixed layouts allow exact names, bounds and monitor
 * fields to be compared. The layout of a real display is not known beforehand, so that test checks
 * relations between the values instead.
 */
#include "orx/util.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

using plat_test::ScopedEnv;

namespace {

auto bounds(const DisplayList& l)
{
    return std::make_tuple(l.x, l.y, l.right, l.bottom, l.w, l.h);
}

} // namespace

TEST(DisplayList, NamesDisplaysInOrderAndBoundsThem)
{
    struct Case {
        const char* layout;
        std::tuple<int, int, int, int, int, int> bounds;
    };
    // A layout entry is width x height followed by signed x and y offsets. In the second layout
    // the edges run from -1280 to 1920 and from -56 to 1024, which makes 3200 by 1080.
    const Case cases[] = {
        {"1920x1080+0+0,1280x1024+1920+0", {0, 0, 3200, 1080, 3200, 1080}},
        {"1280x1024-1280+0,1920x1080+0-56", {-1280, -56, 1920, 1024, 3200, 1080}},
    };
    for (const Case& c : cases) {
        ScopedEnv layout("ORX_DISPLAYS", c.layout);
        DisplayList list;
        list.Fill();
        // Stops the test on a wrong count, because both entries are indexed below.
        ASSERT_EQ(list.displays.size(), 2u) << c.layout;
        EXPECT_EQ(list.displays[0].name, "DISPLAY1");
        EXPECT_EQ(list.displays[1].name, "DISPLAY2");
        EXPECT_EQ(bounds(list), c.bounds) << c.layout;
    }

    ScopedEnv layout("ORX_DISPLAYS", "1920x1080+0+0,1280x1024+1920+0");
    DisplayList list;
    list.Fill();
    const DisplayInfo& second = list.displays[1];
    EXPECT_EQ(std::tie(second.x, second.y, second.w, second.h), std::make_tuple(1920, 0, 1280, 1024));
    EXPECT_EQ(second.info.cbSize, sizeof(MONITORINFOEXA));
    // The rectangle holds edges, not sizes: right is 1920 + 1280 = 3200.
    EXPECT_EQ(std::tie(second.info.rcMonitor.left, second.info.rcMonitor.top, second.info.rcMonitor.right,
                       second.info.rcMonitor.bottom),
              std::make_tuple(1920, 0, 3200, 1024));
    EXPECT_TRUE(list.displays[0].primary);
    EXPECT_EQ(list.displays[0].info.dwFlags & MONITORINFOF_PRIMARY, MONITORINFOF_PRIMARY);
    EXPECT_FALSE(second.primary);
    EXPECT_EQ(second.info.dwFlags, 0u);
    EXPECT_NE(list.displays[0].monitor, nullptr);
    EXPECT_NE(list.displays[0].monitor, second.monitor);

    // With no displays left, recomputing must give zeros and not keep the previous bounds.
    list.displays.clear();
    list.UpdateBounds();
    EXPECT_EQ(bounds(list), std::make_tuple(0, 0, 0, 0, 0, 0));
}

TEST(DisplayList, FillsFromTheXServer)
{
    ScopedEnv noOverride("ORX_DISPLAYS", nullptr);
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    DisplayList list;
    list.Fill();
    ASSERT_FALSE(list.displays.empty());
    EXPECT_EQ(list.displays[0].name, "DISPLAY1");
    EXPECT_EQ(std::count_if(list.displays.begin(), list.displays.end(), [](const DisplayInfo& d) { return d.primary; }),
              1);
    for (const DisplayInfo& d : list.displays) {
        EXPECT_GT(d.w, 0);
        EXPECT_GT(d.h, 0);
        // Every display must lie within the bounds that Fill computed.
        EXPECT_GE(d.x, list.x);
        EXPECT_LE(d.x + d.w, list.right);
        EXPECT_NE(d.info.szDevice[0], '\0');
    }
    EXPECT_EQ(list.w, list.right - list.x);
    EXPECT_EQ(list.h, list.bottom - list.y);
}
