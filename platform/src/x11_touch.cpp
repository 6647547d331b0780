#include "x11_touch.h"

#include <cmath>

namespace plat::x11 {

namespace {

uint32_t flagsOf(int evtype)
{
    switch (evtype) {
    case XI_TouchBegin: return TOUCHEVENTF_DOWN;
    case XI_TouchUpdate: return TOUCHEVENTF_MOVE;
    case XI_TouchEnd: return TOUCHEVENTF_UP;
    default: return 0;
    }
}

// Root coordinates, so that the receiver can subtract its window's place
// as it would from positions on the whole screen.
int32_t hundredths(double pixels)
{
    return static_cast<int32_t>(std::lround(pixels * 100.0));
}

} // namespace

bool TouchGrouper::add(const XIDeviceEvent& e)
{
    const uint32_t flags = flagsOf(e.evtype);
    if (!flags)
        return false;
    const auto id = static_cast<uint32_t>(e.detail);
    const TouchKey key{e.event, e.sourceid, id};
    if (flags == TOUCHEVENTF_DOWN)
        live_.insert(key);
    else if (!live_.count(key))
        return false;
    if (flags == TOUCHEVENTF_UP)
        live_.erase(key);

    TouchInput in{};
    in.x = hundredths(e.root_x);
    in.y = hundredths(e.root_y);
    in.source = reinterpret_cast<void*>(static_cast<uintptr_t>(e.sourceid));
    in.id = id;
    in.flags = flags;
    in.time = static_cast<uint32_t>(e.time);
    reportFor(e.event, e.sourceid, id)->records.push_back(in);
    return true;
}

TouchReport* TouchGrouper::reportFor(::Window window, int device, uint32_t id)
{
    void* const source = reinterpret_cast<void*>(static_cast<uintptr_t>(device));
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        if (it->window != window || it->records.front().source != source)
            continue;
        // Only the newest report of the pair may grow: an older one is
        // already followed by a later step of one of its touches.
        bool again = it->records.size() >= kTouchReportMax;
        for (const TouchInput& r : it->records)
            again = again || r.id == id;
        if (!again)
            return &*it;
        break;
    }
    open_.push_back(TouchReport{window, {}});
    return &open_.back();
}

std::vector<TouchReport> TouchGrouper::take()
{
    std::vector<TouchReport> out;
    out.swap(open_);
    return out;
}

} // namespace plat::x11
