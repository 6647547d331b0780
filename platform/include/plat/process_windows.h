// The top-level windows of other programs on the X server of $DISPLAY,
// found by the process that made them (their _NET_WM_PID), and the close
// request a window manager's close button sends them.
//
// Each call opens a connection of its own and closes it before it returns,
// so any thread may call them, also one that never made a window.
#pragma once
#include "plat/export.h"
#include "plat/process.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct ProcessWindow {
    uintptr_t id = 0;
    std::string title; // _NET_WM_NAME, else WM_NAME; empty when it has none
};

// The top-level windows of process `pid`, bottom to top, mapped or not
// (under a window manager, the client windows inside its frames). Empty
// without a display.
PLAT_API std::vector<ProcessWindow> processWindows(Pid pid);

// Sends WM_DELETE_WINDOW to a window of any program; its program sees the
// close of its window (WM_CLOSE for the system's own windows). False
// without a display or when the window does not take that request.
PLAT_API bool requestWindowClose(uintptr_t window);

} // namespace plat
