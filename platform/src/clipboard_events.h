// The clipboard's share of the X events (internal).
#pragma once
#include <X11/Xlib.h>

namespace plat::x11 {

// Serves a request for the clipboard's forms, or lets go of them when
// another program took the clipboard; false for any other event.
bool clipboardEvent(const XEvent& e);

} // namespace plat::x11
