#include "engine/ProjectOpens.h"

#include <algorithm>

namespace orx {

void ProjectOpens::done(int count)
{
    {
        std::lock_guard lk(mutex);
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
    std::lock_guard lk(mutex);
    ++pending;
    if (!loaded)
        return 0;
    read[++last] = std::move(loaded);
    return last;
}

std::unique_ptr<Project> ProjectOpens::take(int number)
{
    std::lock_guard lk(mutex);
    const auto it = read.find(number);
    if (it == read.end())
        return nullptr;
    std::unique_ptr<Project> taken = std::move(it->second);
    read.erase(it);
    return taken;
}

} // namespace orx
