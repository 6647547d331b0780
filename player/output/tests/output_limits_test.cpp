// Output rectangles against what X and the GL driver accept.
#include "output/EOut.h"
#include "window/WindowManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using orx::OutputFit;

// Runs each row through fitOutputRect under the same limits and checks both the verdict and the
// four values the call leaves behind.
TEST(OutputLimits, RectanglesAreCutToXAndTheViewportAndRefusedBeyondThePixelBudgetOrXsPositions)
{
    orx::OutputLimits limits;
    limits.maxViewportW = 16384;
    limits.maxViewportH = 8192;
    // 67,108,864 pixels, half of a full 16384x8192 viewport, so a rectangle can fit the viewport
    // and still be refused.
    limits.maxPixels = int64_t{8192} * 8192;
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* name;
        int32_t x, y, w, h;
        OutputFit fit;
        int32_t fx, fy, fw, fh; // as fitted
    };
    // Positions pass from -32768 to 32767, the signed 16-bit range; beyond it a row expects its
    // rectangle back unchanged. Sizes are cut to the viewport: 20000x100 becomes 16384x100.
    // 16384x40000 becomes 16384x8192, 134,217,728 pixels, and is refused, yet with the cut size
    // written back. Exactly 8192x8192 passes, so the budget is inclusive.
    const Case cases[] = {
        {"a display", 1920, 0, 1920, 1080, OutputFit::kAsIs, 1920, 0, 1920, 1080},
        {"no size draws nothing, and is no fault", 10, 20, 0, -5, OutputFit::kAsIs, 10, 20, 0, -5},
        {"wider than the viewport", 0, 0, 20000, 100, OutputFit::kCut, 0, 0, 16384, 100},
        {"a position X would wrap", -50000, 40000, 64, 48, OutputFit::kOffDesktop, -50000, 40000, 64, 48},
        {"one past X's last position", 32768, 0, 64, 48, OutputFit::kOffDesktop, 32768, 0, 64, 48},
        {"one before X's first position", 0, -32769, 64, 48, OutputFit::kOffDesktop, 0, -32769, 64, 48},
        {"X's outermost positions", 32767, -32768, 64, 48, OutputFit::kAsIs, 32767, -32768, 64, 48},
        {"the largest X window", 0, 0, 32767, 32767, OutputFit::kRefused, 0, 0, 16384, 8192},
        {"beyond X", 0, 0, 100000, 100000, OutputFit::kRefused, 0, 0, 16384, 8192},
        {"beyond int", 0, 0, kMax, kMax, OutputFit::kRefused, 0, 0, 16384, 8192},
        {"a position beyond int", kMax, 0, 64, 48, OutputFit::kOffDesktop, kMax, 0, 64, 48},
        {"still beyond the budget once cut", 0, 0, 16384, 40000, OutputFit::kRefused, 0, 0, 16384, 8192},
        {"the budget itself", 0, 0, 8192, 8192, OutputFit::kAsIs, 0, 0, 8192, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies, since the call rewrites its arguments in place and the row is const.
        int32_t x = c.x, y = c.y, w = c.w, h = c.h;
        EXPECT_EQ(orx::fitOutputRect(x, y, w, h, limits), c.fit);
        EXPECT_EQ(x, c.fx);
        EXPECT_EQ(y, c.fy);
        EXPECT_EQ(w, c.fw);
        EXPECT_EQ(h, c.fh);
    }
}

} // namespace
