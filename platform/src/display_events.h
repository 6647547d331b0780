// The displays' share of the X events (internal).
#pragma once
#include <X11/Xlib.h>

namespace plat::x11 {

// Takes in a RandR notification the watching thread asked for
// (watchDisplayChanges) and posts it WM_DISPLAYCHANGE; false for any other
// event.
bool displayChangeEvent(const XEvent& e);

} // namespace plat::x11
