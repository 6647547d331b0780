/*
 * Keeps media objects in load order, with a hash from uid to the first object holding it and a
 * side list of those without a handler. Both are derived from `items`, so adding and removing
 * update them under the same lock. Look-ups by uid use the hash; those by path walk the list.
 */
#include "media/EMediaList.h"

#include "orx/PathCompare.h"

#include <algorithm>

namespace orx {

void EMediaList::add(EMedia* m)
{
    std::lock_guard lk(mtx);
    addLocked(m);
}

void EMediaList::addAll(const std::vector<EMedia*>& fresh)
{
    std::lock_guard lk(mtx);
    for (EMedia* m : fresh)
        addLocked(m);
}

void EMediaList::addLocked(EMedia* m)
{
    items.push_back(m);
    byUid.try_emplace(m->uid, m);
    // Counts from 1, as 0 marks an object off the list; numbers are not reused, so they still rise
    // along the list after removals.
    m->list_order.store(++added);
    if (!m->handler)
        unowned.push_back(m);
}

bool EMediaList::remove(EMedia* m)
{
    std::lock_guard lk(mtx);
    const auto it = std::find(items.begin(), items.end(), m);
    if (it == items.end())
        return false;
    items.erase(it);
    m->list_order.store(0);
    std::erase(unowned, m);
    const auto entry = byUid.find(m->uid);
    // The entry may be an earlier object's: with A then B sharing a uid, removing B leaves A
    // found, removing A passes the uid to B.
    if (entry != byUid.end() && entry->second == m) {
        // Another object of the same uid, later in the list, comes first now.
        const auto next = std::find_if(items.begin(), items.end(), [m](const EMedia* o) { return o->uid == m->uid; });
        if (next != items.end())
            entry->second = *next;
        else
            byUid.erase(entry);
    }
    return true;
}

void EMediaList::reindex()
{
    byUid.clear();
    unowned.clear();
    for (EMedia* m : items) {
        byUid.try_emplace(m->uid, m);
        if (!m->handler)
            unowned.push_back(m);
    }
}

void EMediaList::appendUnowned(std::vector<EMedia*>& out) const
{
    std::lock_guard lk(mtx);
    out.insert(out.end(), unowned.begin(), unowned.end());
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
    const auto it = byUid.find(uid);
    return it != byUid.end() ? it->second : nullptr;
}

EMedia* EMediaList::Find(const std::string& uid, const std::string& path, long long index) const
{
    // A uid that matches nothing gives null, without trying path or index. FindByUID locks `mtx`
    // itself, so this comes before the lock.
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
