// The kit's lock: a mutex whose Lock may give up after a time.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <cstdint>
#include <mutex>

class TBX64_API CstMutex {
public:
    CstMutex() = default;
    CstMutex(const CstMutex&) = delete;
    CstMutex& operator=(const CstMutex&) = delete;

    // Waits up to `ms` milliseconds (0xFFFFFFFF: no limit); 0 when held,
    // 0x10000000 on time-out. Not recursive.
    int Lock(uint32_t ms = 0xFFFFFFFF);
    int Unlock();
    // Takes the mutex only when it is free at once: 0 when held, else
    // 0x10000000. For threads that must never wait.
    int TryLock();

private:
    std::timed_mutex m_;
};
