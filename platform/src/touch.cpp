/*
 * Stores copies of touch records under numeric handles until they are closed. A handle can travel
 * in a message's lParam, and the reader fetches the records with it and then closes it; unclosed
 * reports stay in the map.
 */
#include "plat/touch.h"

#include <map>
#include <mutex>
#include <vector>

namespace plat {

namespace {

struct Reports {
    std::mutex m;  // guards everything below
    std::map<TouchHandle, std::vector<TouchInput>> open;
    TouchHandle next = 1;
};

Reports& reports()
{
    static Reports* r = new Reports;  // lives past static destruction: reports may close late
    return *r;
}

} // namespace

TouchHandle makeTouchInputHandle(const TouchInput* records, unsigned count)
{
    if (!records || count == 0)
        return 0;
    Reports& r = reports();
    std::lock_guard lock(r.m);
    // Counting starts at 1, which leaves 0 free to mean failure.
    TouchHandle h = r.next++;
    r.open.emplace(h, std::vector<TouchInput>(records, records + count));
    return h;
}

bool getTouchInputInfo(TouchHandle handle, unsigned count, TouchInput* out, int size)
{
    if (!out || count == 0 || size != static_cast<int>(sizeof(TouchInput)))
        return false;
    Reports& r = reports();
    std::lock_guard lock(r.m);
    auto it = r.open.find(handle);
    // Asking for more records than the report holds fails with nothing written; asking for fewer
    // gives the first ones.
    if (it == r.open.end() || count > it->second.size())
        return false;
    for (unsigned i = 0; i < count; ++i)
        out[i] = it->second[i];
    return true;
}

bool closeTouchInputHandle(TouchHandle handle)
{
    Reports& r = reports();
    std::lock_guard lock(r.m);
    // False for an unknown handle or one closed before.
    return r.open.erase(handle) == 1;
}

int openTouchInputHandles()
{
    Reports& r = reports();
    std::lock_guard lock(r.m);
    return static_cast<int>(r.open.size());
}

} // namespace plat
