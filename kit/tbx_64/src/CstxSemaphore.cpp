/*
 * Implements a counting semaphore with an upper limit on a mutex and a condition variable, plus an
 * optional worker thread that turns releases into callbacks. Release raises the count; Wait and
 * the worker compete to lower it, one unit at a time. The mutex guards the count, the limit and
 * the stop flag.
 */
#include "tbx_64/CstxSemaphore.h"
#include "KitFail.h"
#include "plat/thread.h"

#include <chrono>

namespace {

using tbx64_internal::kFail;

} // namespace

int CstxSemaphore::Create(int initial, int maximum, const char*)
{
    // Stops a running worker before the limits change, even if the new arguments are then refused.
    Destroy();
    if (maximum <= 0 || initial < 0 || initial > maximum)
        return kFail;
    std::lock_guard lock(m_);
    count_ = initial;
    max_ = maximum;
    return 0;
}

void CstxSemaphore::Destroy()
{
    StopWorker();
    std::lock_guard lock(m_);
    count_ = 0;
    max_ = 0;
}

int CstxSemaphore::Release(int n)
{
    {
        std::lock_guard lock(m_);
        // Written as a subtraction so that count_ + n cannot overflow. With a limit of 5 and a
        // count of 4, releasing 2 tests 4 > 3 and fails with the count unchanged.
        if (n <= 0 || count_ > max_ - n)
            return kFail;
        count_ += n;
    }
    // One release may add several units, so all waiters wake and each checks the count again.
    cv_.notify_all();
    return 0;
}

// The value 0xFFFFFFFF waits without a time limit; 0 only tests the count.
int CstxSemaphore::Wait(uint32_t ms)
{
    std::unique_lock lock(m_);
    auto ready = [&] { return count_ > 0 || stop_; };
    if (ms == 0xFFFFFFFF)
        cv_.wait(lock, ready);
    else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), ready))
        return kFail;
    // A stop request also ends the wait, so a wake-up does not prove that a unit is there to take.
    if (count_ <= 0)
        return kFail;
    --count_;
    return 0;
}

int CstxSemaphore::StartWorker(CstxSemaphoreCallBack cb, uint32_t a, uint32_t b)
{
    if (!cb || worker_.joinable())
        return kFail;
    {
        std::lock_guard lock(m_);
        stop_ = false;
    }
    worker_ = std::thread(&CstxSemaphore::run, this, cb, a, b);
    return 0;
}

// Joins the worker, so it must be called from another thread than the callback's. The flag is
// cleared afterwards so that later waits block again.
void CstxSemaphore::StopWorker()
{
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable())
        worker_.join();
    std::lock_guard lock(m_);
    stop_ = false;
}

void CstxSemaphore::run(CstxSemaphoreCallBack cb, uint32_t a, uint32_t b)
{
    plat::setCurrentThreadName("sem-callback");
    for (;;) {
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [&] { return count_ > 0 || stop_; });
            // Stopping comes before pending units: those still counted are left and bring no
            // callback.
            if (stop_)
                return;
            --count_;
        }
        // Called without the lock, so the callback may itself use Release or Wait.
        cb(this, kCstxSemaphore_RELEASED, a, b);
    }
}
