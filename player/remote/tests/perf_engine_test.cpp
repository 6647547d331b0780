// The performance figures as the engine hands them to the graphs: every
// reader sees every frame period once, a first take starts at the newest
// sample, and only media that play or are paused are described.
#include "EngineTestSupport.h"

#include "engine/FrameStats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using PerfEngine = enginetest::EngineTest;

TEST_F(PerfEngine, EveryReaderSeesEachFramePeriodOnce)
{
    orx::PerfCursor a, b;
    engine.frameLoop().frameStatistics().addFramePeriod(0.5); // history before the readers came
    EXPECT_FALSE(engine.takePerformance(a).framePeriod);
    EXPECT_FALSE(engine.takePerformance(b).framePeriod);

    for (double p : {0.05, 0.02, 0.0166})
        engine.frameLoop().frameStatistics().addFramePeriod(p);
    EXPECT_EQ(engine.takePerformance(a).framePeriod, 0.05);
    EXPECT_FALSE(engine.takePerformance(a).framePeriod);
    EXPECT_EQ(engine.takePerformance(b).framePeriod, 0.05);
    engine.frameLoop().frameStatistics().addFramePeriod(0.0);
    EXPECT_EQ(engine.takePerformance(b).framePeriod, 0.0);
}

TEST_F(PerfEngine, MediaThatPlayOrArePausedGetTheirLargestValues)
{
    orx::EMedia* playing = load(addCue(0));
    orx::EMedia* stopped = load(addCue(0));
    ASSERT_TRUE(playing && stopped);
    // As a kind that fills the series makes them.
    playing->perf = std::make_unique<orx::EMedia::PerfSeries>();
    playing->play_state.store(orx::EMedia::kPlaying);
    stopped->play_state.store(orx::EMedia::kEnded);
    orx::PerfCursor reader;
    ASSERT_EQ(engine.takePerformance(reader).media.size(), 1u);

    for (double v : {3145728.0, 1048576.0})
        playing->perf->payload.Add(v, 0);
    playing->perf->read_time.Add(0.004, 0);
    const orx::PerfSample s = engine.takePerformance(reader);
    ASSERT_EQ(s.media.size(), 1u);
    EXPECT_EQ(s.media[0].fname, playing->fname);
    EXPECT_EQ(s.media[0].payload, 3145728.0);
    EXPECT_EQ(s.media[0].readTime, 0.004);
    EXPECT_EQ(s.media[0].processTime, 0.0);
    // Nothing new: 0, not the last value again.
    EXPECT_EQ(engine.takePerformance(reader).media[0].payload, 0.0);
}

// A kind that measures nothing holds no series, and a playing one is
// still listed, with zero figures.
TEST_F(PerfEngine, MediaWithoutSeriesHoldNoneAndAreListedWithZeros)
{
    orx::EMedia* m = load(addCue(0));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->perf, nullptr);
    m->play_state.store(orx::EMedia::kPlaying);
    orx::PerfCursor reader;
    for (int take = 0; take < 2; ++take) {
        const orx::PerfSample s = engine.takePerformance(reader);
        ASSERT_EQ(s.media.size(), 1u);
        EXPECT_EQ(s.media[0].fname, m->fname);
        EXPECT_EQ(s.media[0].payload, 0.0);
        EXPECT_EQ(s.media[0].uploadTime, 0.0);
    }
}

// The GL thread adds frame periods while readers take them.
TEST_F(PerfEngine, FramePeriodsAreReadWhileTheyAreWritten)
{
    std::atomic<bool> stop{false};
    std::thread gl([&] {
        while (!stop.load())
            engine.frameLoop().frameStatistics().addFramePeriod(1.0 / 60);
    });
    orx::PerfCursor reader;
    int seen = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen < 50 && std::chrono::steady_clock::now() < until)
        if (const auto p = engine.takePerformance(reader).framePeriod) {
            EXPECT_DOUBLE_EQ(*p, 1.0 / 60);
            ++seen;
        }
    stop.store(true);
    gl.join();
    EXPECT_GT(seen, 0);
}

} // namespace
