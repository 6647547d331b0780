// The desktop's displays.
//
// The list comes from the X server's RandR monitors on the default display.
// For tests that need a given layout, the environment variable ORX_DISPLAYS
// replaces it: a comma-separated list of WIDTHxHEIGHT followed by the signed
// left and top offsets, X-geometry style, e.g.
//     ORX_DISPLAYS=1920x1080+0+0,1280x1024+1920+0
// (1280x1024-1280+0 would sit left of the origin). The first entry is the
// primary display; entries that do not parse or leave X's coordinate
// range (±32767) are left out.
#pragma once
#include "plat/export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct Monitor {
    // The server's name of the monitor; "virtualN" (from 1) for the override.
    std::string name;
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    bool primary = false;
    // Non-zero, distinct within one list (its position + 1).
    uintptr_t handle = 0;
};

// The monitors in the server's order, but for those wholly off the screen
// (a monitor set by hand stays listed when the screen shrinks from under
// it); exactly one is primary (the first, when the server names none). Empty when there is no X display and no
// override. Asked on the thread that owns the main connection, on that
// connection; any other thread opens one for the question.
PLAT_API std::vector<Monitor> monitors();

// From now on, the calling thread (the one that reads its windows' events)
// gets WM_DISPLAYCHANGE in its queue for each notice of the X server that
// the screen or its monitors changed: a resize, a mode set, a monitor added
// or taken away, by an output or set by hand. One change may come as
// several notices. False without a display or RandR (the ORX_DISPLAYS
// override never changes).
PLAT_API bool watchDisplayChanges();

} // namespace plat
