/*
 * Checks the stopwatch against real sleeps and the TimeSeries ring against its sample slots. Add
 * stamps a value with the current time, and refuses it when the newest sample is younger than the
 * spacing passed in.
 */
#include "tb/syo/Stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using tb::syo::TimeSeries;

TEST(Stopwatch, ElapsedCountsFromStart)
{
    tb::syo::Stopwatch sw;
    const double t0 = sw.Start();
    EXPECT_EQ(sw.start, t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(sw.Elapsed(), 0.010);
}

TEST(TimeSeries, SpacingZeroStoresEverySampleAndTheRingWrapsAt3000)
{
    auto s = std::make_unique<TimeSeries>();
    ASSERT_EQ(s->size, 3000u);
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(s->Add(i, 0.0));
    EXPECT_EQ(s->count, 3000u);
    EXPECT_EQ(s->samples[0].value, 0.0);
    EXPECT_EQ(s->samples[2999].value, 2999.0);
    EXPECT_EQ(s->last_time, s->samples[2999].time);
    for (int i = 1; i < 3000; ++i)
        ASSERT_GE(s->samples[size_t(i)].time, s->samples[size_t(i) - 1].time);

    // `count` keeps growing past the ring's size and the slot is its remainder: sample 3000 goes
    // to slot 0 and 3001 to slot 1, while slot 2 still holds 2.
    ASSERT_TRUE(s->Add(3000, 0.0));
    ASSERT_TRUE(s->Add(3001, 0.0));
    EXPECT_EQ(s->count, 3002u);
    EXPECT_EQ(s->samples[0].value, 3000.0);
    EXPECT_EQ(s->samples[1].value, 3001.0);
    EXPECT_EQ(s->samples[2].value, 2.0);
    EXPECT_EQ(s->last_time, s->samples[1].time);
}

TEST(TimeSeries, SampleYoungerThanTheSpacingIsRefused)
{
    auto s = std::make_unique<TimeSeries>();
    EXPECT_TRUE(s->Add(1.0, 3600.0)); // nothing stored yet: always taken
    EXPECT_FALSE(s->Add(2.0, 3600.0));
    EXPECT_EQ(s->count, 1u);
    // A refused sample leaves the next slot untouched.
    EXPECT_EQ(s->samples[1].value, 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(s->Add(3.0, 0.001));
    EXPECT_EQ(s->samples[1].value, 3.0);
}
