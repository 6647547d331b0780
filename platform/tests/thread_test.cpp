// Thread priority: a raised thread keeps its priority to itself.
#include "plat/thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace {

TEST(ThreadPriority, ARaisedThreadStartsItsThreadsAtNormalPriority)
{
    // Raised on a thread of its own, so that the test's thread stays as it was.
    int raised = -1, child = -1, lowered = -1;
    // Raising a priority needs a right the user may lack. A refusal ends the thread early and the
    // test is skipped, since the start values would fail the checks.
    bool allowed = false;
    std::thread([&] {
        allowed = plat::setCurrentThreadPriority(plat::ThreadPriority::TimeCritical);
        if (!allowed)
            return;
        // The kernel reports the reset-on-fork flag together with the policy, so it is masked out
        // before the comparison with SCHED_FIFO.
        raised = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        // The child's value is not masked: it must have the normal policy and no flag left over
        // from its parent.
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

TEST(ThreadPriority, TheHighestNormalLevelStaysTimeSharedAndIsNotInherited)
{
    int raisedPolicy = -1, raisedNice = 0, childNice = 1, loweredNice = 1;
    bool allowed = false;
    // Linux keeps a nice value for each thread, so asking with the thread's own id gives its value
    // and not that of the whole process.
    const auto nice = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); };
    const int normalNice = nice();
    std::thread([&] {
        allowed = plat::setCurrentThreadPriority(plat::ThreadPriority::Highest);
        if (!allowed)
            return;
        raisedPolicy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        raisedNice = nice();
        std::thread([&] { childNice = nice(); }).join();
        EXPECT_TRUE(plat::setCurrentThreadPriority(plat::ThreadPriority::Normal));
        loweredNice = nice();
    }).join();
    if (!allowed)
        GTEST_SKIP() << "the system does not let this user raise a thread's priority";
    EXPECT_EQ(raisedPolicy, SCHED_OTHER);
    // A lower nice value means a higher priority, so the raised thread must be below the normal
    // value.
    EXPECT_LT(raisedNice, normalNice);
    EXPECT_EQ(childNice, normalNice) << "a thread the raised one starts must not inherit its priority";
    EXPECT_EQ(loweredNice, normalNice);
}

} // namespace
