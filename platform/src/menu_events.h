// The open popup menu's share of the X events (internal).
#pragma once
#include <X11/Xlib.h>

namespace plat::x11 {

// Handles an event of the open menu's window; false for any other event.
bool menuEvent(const XEvent& e);

} // namespace plat::x11
