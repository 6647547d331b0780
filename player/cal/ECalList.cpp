/*
 * Keeps pointers to the open calibrations in order and finds them by uid, path or position. Path
 * lookups go through samePath, so separators are treated alike in all of them. Nothing here
 * deletes a calibration, so its pointer must be removed before the owner deletes it.
 */
#include "cal/ECalList.h"

#include <algorithm>

namespace orx {

namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

ECalList::~ECalList() = default;

void ECalList::add(ECal* cal)
{
    cals.push_back(cal);
}

bool ECalList::remove(ECal* cal)
{
    const auto it = std::find(cals.begin(), cals.end(), cal);
    if (it == cals.end())
        return false;
    cals.erase(it);
    return true;
}

bool ECalList::samePath(const std::string& a, const std::string& b)
{
    // Walks both texts at once; a run of separators in one must meet a run
    // in the other, so a root or a trailing separator still counts.
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool sepA = isSeparator(a[i]);
        const bool sepB = isSeparator(b[j]);
        if (sepA != sepB)
            return false;
        if (sepA) {
            while (i < a.size() && isSeparator(a[i]))
                ++i;
            while (j < b.size() && isSeparator(b[j]))
                ++j;
            continue;
        }
        if (a[i] != b[j])
            return false;
        ++i;
        ++j;
    }
    // Both texts must be used up: "a//b" matches "a\b", but "a/b" against "a/b/" stops with one
    // separator left over and differs.
    return i == a.size() && j == b.size();
}

ECal* ECalList::findByPath(const std::string& path) const
{
    for (ECal* cal : cals) {
        if (samePath(cal->path, path))
            return cal;
    }
    return nullptr;
}

ECal* ECalList::find(const std::string& uid, const std::string& path, int index) const
{
    if (!uid.empty()) {
        for (ECal* cal : cals) {
            if (cal->uid == uid)
                return cal;
        }
        return nullptr;
    }
    // A negative index is turned away before the cast would make it a huge unsigned one.
    if (path.empty())
        return index >= 0 ? at(static_cast<size_t>(index)) : nullptr;
    return findByPath(path);
}

} // namespace orx
