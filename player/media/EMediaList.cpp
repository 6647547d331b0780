#include "media/EMediaList.h"

#include "orx/PathCompare.h"

#include <algorithm>

namespace orx {

void EMediaList::add(EMedia* m)
{
    std::lock_guard lk(mtx);
    items.push_back(m);
}

bool EMediaList::remove(EMedia* m)
{
    std::lock_guard lk(mtx);
    const auto it = std::find(items.begin(), items.end(), m);
    if (it == items.end())
        return false;
    items.erase(it);
    return true;
}

size_t EMediaList::size() const
{
    std::lock_guard lk(mtx);
    return items.size();
}

EMedia* EMediaList::at(size_t index) const
{
    std::lock_guard lk(mtx);
    return index < items.size() ? items[index] : nullptr;
}

EMedia* EMediaList::FindByUID(const std::string& uid) const
{
    std::lock_guard lk(mtx);
    for (EMedia* m : items) {
        if (m->uid == uid)
            return m;
    }
    return nullptr;
}

EMedia* EMediaList::Find(const std::string& uid, const std::string& path, long long index) const
{
    if (!uid.empty())
        return FindByUID(uid);
    std::lock_guard lk(mtx);
    if (!path.empty()) {
        const std::filesystem::path wanted(path);
        for (EMedia* m : items) {
            if (pathsEqual(m->path, wanted))
                return m;
        }
        return nullptr;
    }
    if (index < 0 || static_cast<unsigned long long>(index) >= items.size())
        return nullptr;
    return items[static_cast<size_t>(index)];
}

} // namespace orx
