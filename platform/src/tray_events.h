// The tray's share of the X events (internal).
#pragma once
#include <X11/Xlib.h>

namespace plat::x11 {

// Handles a scripted tray click; false for any other event.
bool trayEvent(const XEvent& e);

} // namespace plat::x11
