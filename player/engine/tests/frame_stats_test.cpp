// What an output counts at its swaps: every frame drawn, a swap more than
// half a period after it was due as late, and the frames the media skipped
// since its previous swap as dropped.
#include "engine/FrameStats.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(OutputFrames, CountsDrawnLateAndDroppedFramesAtEachSwap)
{
    constexpr double kPeriod = 0.020; // late beyond 30 ms after the previous swap
    struct Swap {
        const char* what;
        double at;
        uint64_t mediaDropped; // the media's running total
        uint64_t drawn, late, dropped;
    };
    const Swap swaps[] = {
        {"the first swap is never late, nor are earlier drops its", 5.000, 4, 1, 0, 0},
        {"on time", 5.020, 4, 2, 0, 0},
        {"just within half a period", 5.049, 4, 3, 0, 0},
        {"a slow frame", 5.100, 4, 4, 1, 0},
        {"two frames the media skipped", 5.120, 6, 5, 1, 2},
        {"drops already counted stay counted once", 5.140, 6, 6, 1, 2},
        {"a slow frame that also skipped", 5.400, 9, 7, 2, 5},
    };
    orx::OutputFrames frames;
    for (const Swap& s : swaps) {
        SCOPED_TRACE(s.what);
        frames.countSwap(s.at, kPeriod, s.mediaDropped);
        EXPECT_EQ(frames.drawn(), s.drawn);
        EXPECT_EQ(frames.late(), s.late);
        EXPECT_EQ(frames.dropped(), s.dropped);
    }
    EXPECT_EQ(frames.periodSeries.count, 6u) << "one interval per swap after the first";
}

TEST(FrameStats, MediaDropsAddUpFromAnyCaller)
{
    orx::FrameStats stats;
    EXPECT_EQ(stats.mediaDroppedTotal(), 0u);
    stats.addMediaDropped();
    stats.addMediaDropped(3);
    EXPECT_EQ(stats.mediaDroppedTotal(), 4u);
    EXPECT_DOUBLE_EQ(stats.period.load(), 1.0 / 60.0);
}

} // namespace
