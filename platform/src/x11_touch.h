// X Input touch events as touch reports (internal).
#pragma once
#include "plat/touch.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <set>
#include <tuple>
#include <vector>

namespace plat::x11 {

// The touch records one WM_TOUCH message carries: touches of one window
// from one device.
struct TouchReport {
    ::Window window = 0;
    std::vector<TouchInput> records;
};

// Gathers the touch events of a run of X events (what one pass of a
// thread's event loop reads) into reports, one per window and device, the
// way the desktop the code was written for hands over a frame of touches.
// A report holds each touch at most once: a second event of a touch in the
// same run starts a new report behind the first, so no step of a touch is
// merged away.
class TouchGrouper {
public:
    // Takes an XI_TouchBegin, XI_TouchUpdate or XI_TouchEnd event. False
    // when it adds nothing: another event type, or a touch that is not live
    // (never begun, or ended already).
    bool add(const XIDeviceEvent& e);
    // The reports gathered since the last call, in the order of their
    // first events.
    std::vector<TouchReport> take();

private:
    TouchReport* reportFor(::Window window, int device, uint32_t id);

    using TouchKey = std::tuple<::Window, int, uint32_t>; // window, source device, touch id
    std::set<TouchKey> live_;
    std::vector<TouchReport> open_;
};

// Whether `e` is an event of X Input (on the calling thread's connection
// `d`); its touch events join `touches`.
bool readTouchEvent(Display* d, XEvent& e, TouchGrouper& touches);
// Posts each gathered report to its window as WM_TOUCH; the report of a
// window that is gone is freed.
void postTouchReports(TouchGrouper& touches);

} // namespace plat::x11
