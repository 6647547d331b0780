/*
 * Builds the list of displays from the platform's monitors and derives the rectangle that encloses
 * them. Fill appends an entry per monitor, names the entries by their place in the list and ends
 * by calling UpdateBounds. UpdateBounds works from the list alone, so it must be called again
 * after the list is changed by hand.
 */
#include "orx/util.h"

#include "plat/display.h"

#include <algorithm>
#include <cstring>

void DisplayList::Fill()
{
    for (const plat::Monitor& m : plat::monitors()) {
        DisplayInfo d;
        d.monitorName = m.name;
        d.x = m.x;
        d.y = m.y;
        d.w = m.w;
        d.h = m.h;
        d.monitor = reinterpret_cast<HMONITOR>(m.handle);
        d.info.cbSize = sizeof d.info;
        d.info.rcMonitor = RECT{m.x, m.y, m.x + m.w, m.y + m.h};
        // X keeps no work area per monitor; panels are the window manager's
        // business, so the whole monitor is the work area.
        d.info.rcWork = d.info.rcMonitor;
        d.info.dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
        std::strncpy(d.info.szDevice, m.name.c_str(), sizeof d.info.szDevice - 1);
        d.primary = (d.info.dwFlags & MONITORINFOF_PRIMARY) != 0;
        displays.push_back(std::move(d));
    }
    for (size_t i = 0; i < displays.size(); ++i)
        displays[i].name = "DISPLAY" + std::to_string(i + 1);
    UpdateBounds();
}

void DisplayList::UpdateBounds()
{
    x = y = right = bottom = w = h = 0;
    if (displays.empty())
        return;
    const DisplayInfo& first = displays.front();
    // Starts from a real display rather than from zero, so a layout lying wholly right of or below
    // the origin keeps its true left and top edges.
    x = first.x;
    y = first.y;
    right = first.x + first.w;
    bottom = first.y + first.h;
    for (const DisplayInfo& d : displays) {
        x = std::min(x, d.x);
        y = std::min(y, d.y);
        right = std::max(right, d.x + d.w);
        bottom = std::max(bottom, d.y + d.h);
    }
    w = right - x;
    h = bottom - y;
}
