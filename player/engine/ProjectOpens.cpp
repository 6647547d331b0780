/*
 * Counts loads from add to done, so that wait can sleep until none is pending; the projects
 * themselves lie in Handoffs under its own mutex.
 */
#include "engine/ProjectOpens.h"

#include <algorithm>

namespace orx {

void ProjectOpens::done(int count)
{
    {
        std::lock_guard lk(mutex);
        // Never below zero: with 2 pending, done(3) leaves 0, the value wait tests for.
        pending = count < 0 ? 0 : std::max(0, pending - count);
    }
    changed.notify_all();
}

bool ProjectOpens::wait(std::chrono::milliseconds limit)
{
    std::unique_lock lk(mutex);
    return changed.wait_for(lk, limit, [this] { return pending == 0; });
}

int ProjectOpens::add(std::unique_ptr<Project> loaded)
{
    {
        std::lock_guard lk(mutex);
        ++pending;
    }
    return loaded ? read.add(std::move(loaded)) : 0;
}

} // namespace orx
