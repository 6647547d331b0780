#include "engine/AutoplayThreads.h"

namespace orx {

bool AutoplayThreads::enter()
{
    std::lock_guard lk(mutex);
    if (stopped)
        return false;
    ++threads;
    return true;
}

void AutoplayThreads::leave()
{
    // Notified under the lock: the engine waiting for the last thread may
    // destroy this object as soon as it sees the count at 0, so the leaving
    // thread must be done with it before the waiter can look.
    std::lock_guard lk(mutex);
    --threads;
    changed.notify_all();
}

void AutoplayThreads::stop()
{
    {
        std::lock_guard lk(mutex);
        stopped = true;
    }
    changed.notify_all();
}

bool AutoplayThreads::waitEnded(std::chrono::milliseconds limit)
{
    std::unique_lock lk(mutex);
    return changed.wait_for(lk, limit, [this] { return threads == 0; });
}

void AutoplayThreads::waitEnded()
{
    std::unique_lock lk(mutex);
    changed.wait(lk, [this] { return threads == 0; });
}

bool AutoplayThreads::sleep(std::chrono::milliseconds time)
{
    std::unique_lock lk(mutex);
    return !changed.wait_for(lk, time, [this] { return stopped; });
}

} // namespace orx
