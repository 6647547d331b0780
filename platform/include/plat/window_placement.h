// A window's placement in the terms of the Win32 record: its normal
// rectangle and how it is shown.
#pragma once
#include "plat/export.h"
#include "plat/wincompat.h"
#include "plat/window.h"

namespace plat {

// Fills `out` for `window`: rcNormalPosition from its desktop rectangle,
// showCmd SW_SHOWMAXIMIZED when the window manager keeps it maximised both
// ways, SW_SHOWMINIMIZED when it is iconified, SW_HIDE when it is not on
// screen, else SW_SHOWNORMAL. False (and `out` zeroed) when the window does
// not exist or there is no display.
PLAT_API bool getWindowPlacement(Window window, WINDOWPLACEMENT* out);

} // namespace plat
