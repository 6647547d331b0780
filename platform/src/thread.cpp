#include "plat/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

// Nice values are per thread on Linux; the process's (its first thread's)
// is where a thread at normal priority stands.
constexpr int kHighestNiceStep = 5;
// Not the lowest there is: housekeeping may hold a lock (the heap's) that a
// normal thread waits for, and must still get its turn on a busy machine.
constexpr int kLowNiceStep = 5;

int processNice()
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return errno ? 0 : nice;
}

int threadNice()
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return errno ? 0 : nice;
}

} // namespace

bool setCurrentThreadPriority(ThreadPriority priority)
{
    sched_param sp{};
    if (priority == ThreadPriority::Normal) {
        if (sched_setscheduler(0, SCHED_OTHER, &sp) != 0)
            return false;
        if (threadNice() < processNice())
            return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), processNice()) == 0;
        return true;
    }
    if (priority == ThreadPriority::Low) {
        if (sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &sp) != 0)
            return false;
        return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), processNice() + kLowNiceStep) == 0;
    }
    if (priority == ThreadPriority::Highest) {
        // Reset-on-fork gives the threads it starts the normal nice value.
        if (sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &sp) != 0)
            return false;
        return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), processNice() - kHighestNiceStep) == 0;
    }
    // Threads are cloned with their creator's policy: without the reset,
    // every thread a raised thread starts (the GL driver's workers, decode
    // and play workers) would run real-time too and take the processors
    // from the network and the rest of the process.
    sp.sched_priority = sched_get_priority_max(SCHED_FIFO);
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &sp) == 0;
}

void setCurrentThreadName(const char* name)
{
    char buf[16] = {};
    if (name)
        std::strncpy(buf, name, sizeof buf - 1);
    pthread_setname_np(pthread_self(), buf);
}

NameForStartedThreads::NameForStartedThreads(const char* name)
{
    pthread_getname_np(pthread_self(), own, sizeof own);
    setCurrentThreadName(name);
}

NameForStartedThreads::~NameForStartedThreads()
{
    pthread_setname_np(pthread_self(), own);
}

bool setCurrentThreadAffinity(uint64_t mask)
{
    if (!mask)
        return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64 && i < CPU_SETSIZE; ++i)
        if (mask & (uint64_t(1) << i))
            CPU_SET(i, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

} // namespace plat
