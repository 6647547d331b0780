// Waiting for a thread's messages: a thread that sleeps until there is work
// wakes for each kind of work, and only for it.
#include "plat/messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Outcome {
    bool woken = false;
    Clock::duration waited{};
    bool messageLeft = false;
};

// On a thread of its own (a queue of its own): `before` runs on it, then
// it waits at most `limit` while `during` runs on another thread.
Outcome waitOnNewThread(const std::function<void(const plat::ThreadWaker&)>& before,
                        const std::function<void(const plat::ThreadWaker&)>& during, Clock::duration limit)
{
    Outcome out;
    plat::ThreadWaker waker;
    std::thread giver;
    std::thread([&] {
        waker = plat::ThreadWaker::ofThisThread();
        before(waker);
        giver = std::thread([&] {
            std::this_thread::sleep_for(100ms);
            during(waker);
        });
        const Clock::time_point start = Clock::now();
        out.woken = plat::waitMessage(start + limit);
        out.waited = Clock::now() - start;
        plat::Msg msg;
        out.messageLeft = plat::peekMessage(&msg);
    }).join();
    giver.join();
    return out;
}

TEST(WaitMessage, EndsAtAWakeOrAMessageGivenBeforeOrDuringItAndOtherwiseAtItsDeadline)
{
    const auto nothing = [](const plat::ThreadWaker&) {};
    const auto wake = [](const plat::ThreadWaker& w) { w.wake(); };
    const auto quit = [](const plat::ThreadWaker&) { plat::postQuitMessage(0); };
    struct Case {
        const char* what;
        std::function<void(const plat::ThreadWaker&)> before, during;
        bool woken;
        bool messageLeft;
    };
    const std::vector<Case> cases = {
        {"nothing comes", nothing, nothing, false, false},
        {"a wake given before the wait", wake, nothing, true, false},
        {"a wake given by another thread during it", nothing, wake, true, false},
        {"a message posted before it", quit, nothing, true, true},
        {"wakes given many times over", [](const plat::ThreadWaker& w) { w.wake(); w.wake(); w.wake(); }, nothing,
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = waitOnNewThread(c.before, c.during, 3s);
        EXPECT_EQ(out.woken, c.woken);
        if (c.woken) {
            EXPECT_LT(out.waited, 2s) << "woken, not timed out";
        } else {
            EXPECT_GE(out.waited, 3s - 20ms) << "slept to the deadline";
        }
        EXPECT_EQ(out.messageLeft, c.messageLeft) << "the wait takes no message";
    }
}

TEST(WaitMessage, AWakeEndsOneWaitOnly)
{
    // The wakes before the first wait are all spent by it: the second sleeps.
    const Outcome out = waitOnNewThread(
        [](const plat::ThreadWaker& w) {
            w.wake();
            w.wake();
            ASSERT_TRUE(plat::waitMessage(Clock::now() + 3s));
        },
        [](const plat::ThreadWaker&) {}, 300ms);
    EXPECT_FALSE(out.woken);
    EXPECT_GE(out.waited, 300ms - 20ms);
}

} // namespace
