// Thread priority: a raised thread keeps its priority to itself.
#include "plat/thread.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace {

TEST(ThreadPriority, ARaisedThreadStartsItsThreadsAtNormalPriority)
{
    // Raised on a thread of its own, so that the test's thread stays as it was.
    int raised = -1, child = -1, lowered = -1;
    bool allowed = false;
    std::thread([&] {
        allowed = plat::setCurrentThreadPriority(plat::ThreadPriority::TimeCritical);
        if (!allowed)
            return;
        raised = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        std::thread([&] { child = sched_getscheduler(0); }).join();
        plat::setCurrentThreadPriority(plat::ThreadPriority::Normal);
        lowered = sched_getscheduler(0);
    }).join();
    if (!allowed)
        GTEST_SKIP() << "the system does not let this user raise a thread's priority";
    EXPECT_EQ(raised, SCHED_FIFO);
    EXPECT_EQ(child, SCHED_OTHER) << "a thread the raised one starts must not inherit its priority";
    EXPECT_EQ(lowered, SCHED_OTHER);
}

} // namespace
