// A counting semaphore with an optional worker thread that is called back
// once per release.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class CstxSemaphore;
// Code 3: one release to serve. The two words are StartWorker's.
using CstxSemaphoreCallBack = int (*)(CstxSemaphore* sem, uint32_t code, uint32_t a, uint32_t b);
inline constexpr uint32_t kCstxSemaphore_RELEASED = 3;

class TBX64_API CstxSemaphore {
public:
    CstxSemaphore() = default;
    ~CstxSemaphore() { Destroy(); }
    CstxSemaphore(const CstxSemaphore&) = delete;
    CstxSemaphore& operator=(const CstxSemaphore&) = delete;

    // The name is not used (no other process shares it). 0 / 0x10000000.
    int Create(int initial, int maximum, const char* name);
    // Stops the worker; pending releases are dropped.
    void Destroy();
    // Adds `n`; a count that would pass the maximum is refused (0x10000000).
    int Release(int n = 1);
    // Takes one; waits up to `ms` (0xFFFFFFFF: no limit). 0 / 0x10000000.
    int Wait(uint32_t ms);
    int StartWorker(CstxSemaphoreCallBack cb, uint32_t a, uint32_t b);
    // Returns once the worker has left its callback and ended.
    void StopWorker();

    void* owner = nullptr;

private:
    void run(CstxSemaphoreCallBack cb, uint32_t a, uint32_t b);

    std::mutex m_;  // guards count_, max_, stop_
    std::condition_variable cv_;
    int count_ = 0;
    int max_ = 0;
    bool stop_ = false;
    std::thread worker_;
};
