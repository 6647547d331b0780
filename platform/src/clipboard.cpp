#include "plat/clipboard.h"

#include "clipboard_events.h"
#include "x11_connection.h"

#include <X11/Xatom.h>

#include <mutex>

namespace plat {

namespace {

// The owner window lives on the main connection, whose events the main
// thread reads; it is made once and kept for the process.
struct Offer {
    std::mutex mutex;
    ::Window owner = 0;                // mutex
    Atom clipboard = 0, targets = 0;   // mutex
    std::vector<ClipboardForm> forms;  // mutex
    std::vector<Atom> types;           // mutex: the atom of each form
};

Offer& offer()
{
    static Offer o;
    return o;
}

::Window makeOwner(Display* d)
{
    XSetWindowAttributes attributes{};
    return XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
}

// The largest property one request can carry: anything longer would need
// the incremental transfer, which no picture of the kit comes near.
size_t largestProperty(Display* d)
{
    long units = XExtendedMaxRequestSize(d);
    if (units == 0)
        units = XMaxRequestSize(d);
    return static_cast<size_t>(units) * 4 - 64;
}

// Writes the asked form to the requestor's property; false when it has no
// such form (or it is too large to send at once).
bool answer(Offer& o, const XSelectionRequestEvent& r, Atom property)
{
    if (r.target == o.targets) {
        std::vector<Atom> offered{o.targets};
        offered.insert(offered.end(), o.types.begin(), o.types.end());
        XChangeProperty(r.display, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
        return true;
    }
    for (size_t i = 0; i < o.types.size(); ++i) {
        if (o.types[i] != r.target)
            continue;
        const std::vector<uint8_t>& bytes = o.forms[i].bytes;
        if (bytes.size() > largestProperty(r.display))
            return false;
        XChangeProperty(r.display, r.requestor, property, r.target, 8, PropModeReplace, bytes.data(),
                        static_cast<int>(bytes.size()));
        return true;
    }
    return false;
}

void serve(Offer& o, const XSelectionRequestEvent& r)
{
    // A client of the old conventions names no property: the target is it.
    const Atom property = r.property != None ? r.property : r.target;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = r.display;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = answer(o, r, property) ? property : None;
    XSendEvent(r.display, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(r.display);
}

} // namespace

bool setClipboard(std::vector<ClipboardForm> forms)
{
    Display* d = x11::mainDisplay();
    if (!d)
        return false;
    Offer& o = offer();
    std::lock_guard lock(o.mutex);
    if (!o.owner) {
        o.owner = makeOwner(d);
        o.clipboard = XInternAtom(d, "CLIPBOARD", False);
        o.targets = XInternAtom(d, "TARGETS", False);
    }
    o.types.clear();
    for (const ClipboardForm& f : forms)
        o.types.push_back(XInternAtom(d, f.type.c_str(), False));
    o.forms = std::move(forms);
    XSetSelectionOwner(d, o.clipboard, o.owner, CurrentTime);
    const bool owned = XGetSelectionOwner(d, o.clipboard) == o.owner;
    if (!owned) {
        o.forms.clear();
        o.types.clear();
    }
    XFlush(d);
    return owned;
}

bool x11::clipboardEvent(const XEvent& e)
{
    if (e.type != SelectionRequest && e.type != SelectionClear)
        return false;
    Offer& o = offer();
    std::lock_guard lock(o.mutex);
    if (!o.owner || e.xany.window != o.owner)
        return false;
    if (e.type == SelectionClear) {
        o.forms.clear();
        o.types.clear();
    } else if (e.xselectionrequest.selection == o.clipboard) {
        serve(o, e.xselectionrequest);
    }
    return true;
}

} // namespace plat
