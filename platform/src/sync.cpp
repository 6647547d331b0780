/*
 * Builds a counting semaphore and an event, both closable, on a mutex and a condition variable.
 * Waits go through waitFor, which returns with the lock still held, so the waiter takes its unit
 * or clears the flag before another thread can see it. Closing wakes the waiters, and their waits
 * then fail.
 */
#include "plat/sync.h"

#include <chrono>

namespace plat {

namespace {

// Waits on `cv` until `ready` holds, the object is closed or `ms` pass.
template <class Ready, class Closed>
WaitResult waitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint32_t ms,
                   Ready ready, Closed closed)
{
    auto done = [&] { return closed() || ready(); };
    if (ms == kInfinite)
        cv.wait(lk, done);
    else if (!cv.wait_for(lk, std::chrono::milliseconds(ms), done))
        return WaitResult::Timeout;
    // Closed wins over ready: a closed object fails a wait even if units are left or the flag is
    // set.
    return closed() ? WaitResult::Failed : WaitResult::Signaled;
}

} // namespace

Semaphore::Semaphore(uint64_t initial, uint64_t maximum) : count_(initial), max_(maximum) {}

bool Semaphore::release(uint64_t count)
{
    {
        std::lock_guard lk(m_);
        // Compared by subtraction because count_ + count could wrap. With a maximum of 10 and 8
        // held, releasing 3 is refused whole, since 3 > 2; nothing is added in part.
        if (closed_ || count > max_ - count_)
            return false;
        count_ += count;
    }
    if (count == 1)
        cv_.notify_one();
    else
        cv_.notify_all();
    return true;
}

WaitResult Semaphore::wait(uint32_t ms)
{
    std::unique_lock lk(m_);
    WaitResult r = waitFor(lk, cv_, ms, [&] { return count_ > 0; }, [&] { return closed_; });
    if (r == WaitResult::Signaled)
        --count_;
    return r;
}

void Semaphore::close()
{
    {
        std::lock_guard lk(m_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool Semaphore::closed() const
{
    std::lock_guard lk(m_);
    return closed_;
}

uint64_t Semaphore::count() const
{
    std::lock_guard lk(m_);
    return count_;
}

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

bool Event::set()
{
    {
        std::lock_guard lk(m_);
        if (closed_)
            return false;
        set_ = true;
    }
    // Wakes all waiters even on an auto-reset event: the first to get the lock clears the flag,
    // and the others find it unset and sleep on.
    cv_.notify_all();
    return true;
}

bool Event::reset()
{
    std::lock_guard lk(m_);
    if (closed_)
        return false;
    set_ = false;
    return true;
}

WaitResult Event::wait(uint32_t ms)
{
    std::unique_lock lk(m_);
    WaitResult r = waitFor(lk, cv_, ms, [&] { return set_; }, [&] { return closed_; });
    if (r == WaitResult::Signaled && !manual_)
        set_ = false;
    return r;
}

void Event::close()
{
    {
        std::lock_guard lk(m_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool Event::closed() const
{
    std::lock_guard lk(m_);
    return closed_;
}

bool Event::isSet() const
{
    std::lock_guard lk(m_);
    return set_;
}

WaitResult Event::waitAll(const std::vector<Event*>& events, uint32_t ms)
{
    // Waiting on each event in turn is enough: the callers (a pool joining
    // its workers, a batch waiting for its parked workers) wait on
    // manual-reset events, which stay set once set.
    using clock = std::chrono::steady_clock;
    // One deadline for the whole list: with 100 ms given and 30 spent on the first event, the
    // second gets at most 70. It goes unused when ms is kInfinite.
    const auto deadline = clock::now() + std::chrono::milliseconds(ms);
    for (Event* e : events) {
        uint32_t left = kInfinite;
        if (ms != kInfinite) {
            auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            // Past the deadline the wait is 0, which still accepts an event that is already set.
            left = rest > 0 ? static_cast<uint32_t>(rest) : 0;
        }
        WaitResult r = e->wait(left);
        if (r != WaitResult::Signaled)
            return r;
    }
    return WaitResult::Signaled;
}

} // namespace plat
