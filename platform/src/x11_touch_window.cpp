// The X Input side of touch: which windows get touches, and reading them.
#include "message_queue.h"
#include "plat/window.h"
#include "x11_connection.h"
#include "x11_touch.h"

namespace plat {

namespace {

// The server's number of X Input, or 0 without it; the same on every
// connection to one server.
int inputOpcode(Display* d)
{
    // X Input 2 events all arrive as GenericEvent, so this number, not the event base, tells them
    // from other extensions' events.
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ? opcode : 0;
}

} // namespace

// Without a display or an existing window the answer is a silent false; every later refusal is
// reported first.
bool registerTouchWindow(const Window& window)
{
    Display* d = x11::threadDisplay();
    if (!d || !window.exists())
        return false;
    // Events go to the connection that asked for them, and a window's
    // events are read on its creator's.
    if (!madeOnThisThread(window.id())) {
        x11::reportError("registerTouchWindow: window 0x%lx was made by another thread", window.id());
        return false;
    }
    if (!inputOpcode(d)) {
        x11::reportError("registerTouchWindow: the X server has no X Input extension; no touch input");
        return false;
    }
    x11::ErrorTrap trap;
    // The call takes the version the client wants and overwrites it with what the server offers.
    int major = 2, minor = 2;
    const Status version = XIQueryVersion(d, &major, &minor);
    if (version != Success) {
        x11::reportError("registerTouchWindow: the X server offers no X Input 2, touch needs 2.2; no touch input");
        return false;
    }
    // 2.1 is refused, while 2.2 and a later major version pass.
    if (major < 2 || (major == 2 && minor < 2)) {
        x11::reportError("registerTouchWindow: the X server offers X Input %d.%d, touch needs 2.2; no touch input",
                         major, minor);
        return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_TouchBegin);
    XISetMask(bits, XI_TouchUpdate);
    XISetMask(bits, XI_TouchEnd);
    // Listening on the master devices brings each touch once, not again from the physical device
    // behind it; `sourceid` still names that device.
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(d, window.id(), &mask, 1);
    // Selecting events has no reply, so a refusal would turn up later; the sync waits for it
    // before the trap is asked.
    XSync(d, False);
    if (trap.errors()) {
        x11::reportError("registerTouchWindow: the X server refused touch events for window 0x%lx", window.id());
        return false;
    }
    return true;
}

namespace x11 {

bool readTouchEvent(Display* d, XEvent& e, TouchGrouper& touches)
{
    // Asking the server costs a round trip, so each thread does it once, on its first event.
    thread_local const int opcode = inputOpcode(d);
    if (e.type != GenericEvent || !opcode || e.xcookie.extension != opcode)
        return false;
    // The event's data must be fetched before it is read and freed after. The grouper copies the
    // fields it keeps, so nothing points into the freed data. If the fetch fails the event still
    // counts as X Input's and the answer stays true.
    if (XGetEventData(d, &e.xcookie)) {
        const auto* any = static_cast<const XIEvent*>(e.xcookie.data);
        if (any->evtype == XI_TouchBegin || any->evtype == XI_TouchUpdate || any->evtype == XI_TouchEnd)
            touches.add(*reinterpret_cast<const XIDeviceEvent*>(any));
        XFreeEventData(d, &e.xcookie);
    }
    return true;
}

// Taking the reports empties the grouper, so none is posted twice. A posted handle belongs to the
// message from then on; only one that could not be posted is closed here.
void postTouchReports(TouchGrouper& touches)
{
    for (const TouchReport& r : touches.take()) {
        const auto n = static_cast<unsigned>(r.records.size());
        const TouchHandle h = makeTouchInputHandle(r.records.data(), n);
        if (h && !postMessage(Window(r.window), WM_TOUCH, n, static_cast<int64_t>(h)))
            closeTouchInputHandle(h);
    }
}

} // namespace x11

} // namespace plat
