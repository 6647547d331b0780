/*
 * Checks the counting semaphore and the two kinds of event through the result of each wait:
 * signaled, timed out or failed. A wait of 0 only asks for the present state, and kInfinite waits
 * without a limit. Closing an object makes waits on it fail, which is how blocked threads get
 * released.
 */
#include "plat/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using plat::Event;
using plat::Semaphore;
using plat::WaitResult;

TEST(Semaphore, ReleaseIsBoundedByItsMaximum)
{
    Semaphore s(0, 2);
    EXPECT_TRUE(s.release());
    EXPECT_TRUE(s.release());
    EXPECT_FALSE(s.release());
    EXPECT_EQ(s.wait(0), WaitResult::Signaled);
    EXPECT_EQ(s.wait(0), WaitResult::Signaled);
    EXPECT_EQ(s.wait(10), WaitResult::Timeout);
}

TEST(Semaphore, CloseFailsEveryWaiterAndEveryLaterWait)
{
    Semaphore s(0, 4);
    std::atomic<int> failed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (s.wait(plat::kInfinite) == WaitResult::Failed)
                ++failed;
        });
    // The pause gives the three threads time to block, so that close has waiters to wake; a thread
    // that comes late fails as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.close();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(failed, 3);
    EXPECT_EQ(s.wait(0), WaitResult::Failed);
    EXPECT_FALSE(s.release());
}

TEST(Event, ManualStaysSetAutoResetsOnWait)
{
    Event manual(true), automatic(false);
    manual.set();
    automatic.set();
    EXPECT_EQ(manual.wait(0), WaitResult::Signaled);
    EXPECT_EQ(manual.wait(0), WaitResult::Signaled);
    EXPECT_EQ(automatic.wait(0), WaitResult::Signaled);
    EXPECT_EQ(automatic.wait(0), WaitResult::Timeout);
}

TEST(Event, WaitAllNeedsEveryEventAndFailsOnAClosedOne)
{
    Event a(true), b(true);
    a.set();
    EXPECT_EQ(Event::waitAll({&a, &b}, 20), WaitResult::Timeout);
    // Only b is still missing, so setting it from another thread completes the wait.
    std::thread t([&] { b.set(); });
    EXPECT_EQ(Event::waitAll({&a, &b}, plat::kInfinite), WaitResult::Signaled);
    t.join();
    b.close();
    EXPECT_EQ(Event::waitAll({&a, &b}, plat::kInfinite), WaitResult::Failed);
}
