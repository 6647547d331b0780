// Counting semaphores and manual/auto-reset events.
//
// Both have a "closed" state standing in for a closed handle: once closed,
// every wait (current and future) fails at once with WaitResult::Failed,
// and releases or signals are refused.
#pragma once
#include "plat/export.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace plat {

enum class WaitResult { Signaled, Timeout, Failed };

// Wait without a time limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class PLAT_API Semaphore {
public:
    Semaphore(uint64_t initial, uint64_t maximum);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds `count` units; false (and nothing added) when that would pass the
    // maximum or the semaphore is closed.
    bool release(uint64_t count = 1);
    // Takes one unit, waiting up to `ms` milliseconds (kInfinite: no limit).
    WaitResult wait(uint32_t ms);
    // Fails every waiter now and every wait from now on.
    void close();
    bool closed() const;
    uint64_t count() const;

private:
    mutable std::mutex m_;      // guards everything below
    std::condition_variable cv_;
    uint64_t count_;
    uint64_t max_;
    bool closed_ = false;
};

class PLAT_API Event {
public:
    explicit Event(bool manualReset, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool set();
    bool reset();
    // An auto-reset event is reset by the wait that sees it set.
    WaitResult wait(uint32_t ms);
    void close();
    bool closed() const;
    bool isSet() const;

    // Waits until every event is set (manual-reset events are left set);
    // Failed as soon as one of them is closed.
    static WaitResult waitAll(const std::vector<Event*>& events, uint32_t ms);

private:
    mutable std::mutex m_;      // guards everything below
    std::condition_variable cv_;
    bool manual_;
    bool set_;
    bool closed_ = false;
};

} // namespace plat
