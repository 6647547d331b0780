// A state byte that threads change by exchange and another thread may wait
// to see leave a value, rather than look at it again and again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orx {

class WatchedState {
public:
    explicit WatchedState(uint8_t value) : value_(value) {}
    WatchedState(const WatchedState&) = delete;
    WatchedState& operator=(const WatchedState&) = delete;

    uint8_t load() const { return value_.load(); }
    uint8_t exchange(uint8_t value)
    {
        const uint8_t old = value_.exchange(value);
        notify();
        return old;
    }
    bool compare_exchange_strong(uint8_t& expected, uint8_t value)
    {
        if (!value_.compare_exchange_strong(expected, value))
            return false;
        notify();
        return true;
    }
    WatchedState& operator=(uint8_t value)
    {
        exchange(value);
        return *this;
    }
    // Until the state is no longer `value`, at most `limit`; whether it left.
    bool waitWhile(uint8_t value, std::chrono::milliseconds limit)
    {
        std::unique_lock lk(mutex_);
        return changed_.wait_for(lk, limit, [&] { return value_.load() != value; });
    }

private:
    // The waiter looks at the value with the mutex held: a change made
    // between its look and its wait is notified only once it waits.
    void notify()
    {
        { std::lock_guard lk(mutex_); }
        changed_.notify_all();
    }

    std::atomic<uint8_t> value_;
    std::mutex mutex_; // leaf; orders a change's notice after a waiter's look
    std::condition_variable changed_;
};

} // namespace orx
