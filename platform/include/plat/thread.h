// Thread priority and naming, best effort.
#pragma once
#include "plat/export.h"

#include <cstdint>

namespace plat {

// Highest: above the normal threads, still time-shared with them (a lower
// nice value); TimeCritical: real-time; Low: below the normal threads (a
// higher nice value), for housekeeping that may wait.
enum class ThreadPriority { Normal, Highest, TimeCritical, Low };

// Sets the calling thread's priority. False when the system refuses it
// (an ordinary user may not raise a thread's priority); the caller logs
// that and goes on at the priority it has. A raised priority is the
// calling thread's alone: threads it starts afterwards run at normal
// priority.
PLAT_API bool setCurrentThreadPriority(ThreadPriority priority);
// Names the calling thread for debuggers and /proc (cut to 15 characters).
PLAT_API void setCurrentThreadName(const char* name);

// While it lives, the calling thread carries `name`, which the threads it
// starts meanwhile take as their own (a library's or a driver's workers,
// started by a call that cannot name them); the caller's own name comes
// back at the end.
class PLAT_API NameForStartedThreads {
public:
    explicit NameForStartedThreads(const char* name);
    ~NameForStartedThreads();
    NameForStartedThreads(const NameForStartedThreads&) = delete;
    NameForStartedThreads& operator=(const NameForStartedThreads&) = delete;

private:
    char own[16] = {};
};

// Keeps the calling thread on the processors of `mask` (bit n: processor n);
// false when the system refuses it. A zero mask changes nothing.
PLAT_API bool setCurrentThreadAffinity(uint64_t mask);

} // namespace plat
