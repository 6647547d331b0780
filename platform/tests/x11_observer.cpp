/*
 * Asks the X server about windows and sends them events over one Display connection, which the
 * constructor opens and the destructor closes. Test the object as a bool before use; expose, pixel
 * and cursorAt check the connection themselves. The window lists build on one another: exists and
 * ownWindows filter topLevel, and ownWindows reads each window's property. Methods that send or
 * redraw end in XSync, so the server has processed the request when they return. selection alone
 * makes a window of its own, which receives the owner's answer and is destroyed before the method
 * returns.
 */
#include "x11_observer.h"

#include "../src/x11_connection.h"
#include "orx/test/WaitUntil.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifdef PLAT_TEST_HAVE_XFIXES
#include <X11/extensions/Xfixes.h>
#endif
#include <unistd.h>

namespace plat_test {

namespace {

Display* dpy(void* d)
{
    return static_cast<Display*>(d);
}

} // namespace

X11Observer::X11Observer() : display_(plat::x11::openDisplay()) {}

X11Observer::~X11Observer()
{
    if (display_)
        XCloseDisplay(dpy(display_));
}

plat::WindowRect X11Observer::geometry(uintptr_t w) const
{
    Display* d = dpy(display_);
    ::Window root = 0, child = 0;
    // XGetGeometry gives x and y relative to the parent, which is a frame where a window manager
    // reparents. They are overwritten by translating the window's own origin to the root: a
    // borderless window at (5, 20) in a frame at (100, 100) gives (105, 120).
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth)
        || !XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child))
        return {};
    return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

bool X11Observer::mapped(uintptr_t w) const
{
    XWindowAttributes a{};
    // IsViewable also needs every ancestor mapped, so a mapped window inside an unmapped frame
    // counts as not mapped.
    return XGetWindowAttributes(dpy(display_), w, &a) && a.map_state == IsViewable;
}

std::vector<uintptr_t> X11Observer::topLevel() const
{
    Display* d = dpy(display_);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    // With no children the pointer is null and n is 0, which makes an empty range.
    std::vector<uintptr_t> out(children, children + n);
    if (children)
        XFree(children);
    return out;
}

bool X11Observer::exists(uintptr_t w) const
{
    // Looks at the root's direct children only: a window reparented into a frame is not found.
    for (uintptr_t c : topLevel()) {
        if (c == w)
            return true;
    }
    return false;
}

std::vector<uintptr_t> X11Observer::ownWindows() const
{
    std::vector<uintptr_t> out;
    for (uintptr_t w : topLevel()) {
        // The whole vector is compared, so a window without the property (an empty vector) does
        // not match.
        if (property(w, "_NET_WM_PID") == std::vector<long>{static_cast<long>(getpid())})
            out.push_back(w);
    }
    return out;
}

std::vector<long> X11Observer::property(uintptr_t w, const char* name) const
{
    Display* d = dpy(display_);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    // The length counts 32-bit units, so at most 16 items are read and a longer property is cut
    // there. A missing property comes back with format 0 and leaves the result empty.
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 16, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success && data && format == 32) {
        // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, so reading them
        // as 32-bit integers would split them.
        const long* v = reinterpret_cast<const long*>(data);
        out.assign(v, v + n);
    }
    if (data)
        XFree(data);
    return out;
}

long X11Observer::atom(const char* name) const
{
    return static_cast<long>(XInternAtom(dpy(display_), name, False));
}

bool X11Observer::unmappedSince(uintptr_t w)
{
    Display* d = dpy(display_);
    // Brings in the events the server has already sent, so that the loop below sees an unmap that
    // happened just before this call. The loop removes them all: several unmaps give one true, and
    // the next call starts afresh.
    XSync(d, False);
    bool unmapped = false;
    XEvent e;
    while (XCheckTypedWindowEvent(d, w, UnmapNotify, &e))
        unmapped = true;
    // Selected after the queue is drained, so the first call has nothing to find and returns
    // false. The sync that follows puts the watch in force before the caller can go on to unmap
    // the window.
    XSelectInput(d, w, StructureNotifyMask);
    XSync(d, False);
    return unmapped;
}

void X11Observer::sendClose(uintptr_t w) const
{
    Display* d = dpy(display_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever that client has selected.
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
}

void X11Observer::sendClick(uintptr_t w, int x, int y) const
{
    Display* d = dpy(display_);
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.window = w;
    e.xbutton.button = Button1;
    e.xbutton.x = x;
    e.xbutton.y = y;
    // Reaches the clients that selected ButtonPress on this very window; with propagation False it
    // does not climb to a parent. No release follows.
    XSendEvent(d, w, False, ButtonPressMask, &e);
    XSync(d, False);
}

namespace {

// The requestor's property once its SelectionNotify came; false at the
// time-out or a refusal.
bool awaitSelection(Display* d, ::Window w, int timeoutMs)
{
    XEvent e;
    const bool came = orx::test::waitUntil([&] { return XCheckTypedWindowEvent(d, w, SelectionNotify, &e) != False; },
                                           std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(10));
    // The event is filled in only when one came, so that must be tested first.
    return came && e.xselection.property != None;
}

std::string readProperty(Display* d, ::Window w, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length is in 4-byte units, 256 MiB in all. True deletes the property once it has been
    // read to its end.
    if (XGetWindowProperty(d, w, property, 0, 1L << 26, True, AnyPropertyType, &type, &format, &count, &after, &data)
            != Success
        || !data)
        return out;
    if (format == 32) {
        // Atoms come as longs on the client side.
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(d, atoms[i]);
            // Each name ends in a newline, the last one too: two atoms give two complete lines.
            out += std::string(name ? name : "") + "\n";
            XFree(name);
        }
    } else {
        // The count is in items, not bytes: 3 items of format 16 make 6 bytes.
        out.assign(reinterpret_cast<const char*>(data), count * static_cast<unsigned long>(format / 8));
    }
    XFree(data);
    return out;
}

} // namespace

std::string X11Observer::selection(const char* name, const char* target, int timeoutMs) const
{
    Display* d = dpy(display_);
    // Never mapped: it exists to be named as requestor and to carry the property the owner writes.
    // Destroying it below discards that property too.
    const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(d, "PLAT_TEST_SELECTION", False);
    XConvertSelection(d, XInternAtom(d, name, False), XInternAtom(d, target, False), property, w, CurrentTime);
    XFlush(d);
    const std::string out = awaitSelection(d, w, timeoutMs) ? readProperty(d, w, property) : std::string();
    XDestroyWindow(d, w);
    XFlush(d);
    return out;
}

void X11Observer::expose(uintptr_t w) const
{
    if (!display_)
        return;
    // A width and height of 0 reach to the window's far edges, and True asks for the Expose
    // events.
    XClearArea(dpy(display_), w, 0, 0, 0, 0, True);
    XSync(dpy(display_), False);
}

unsigned long X11Observer::pixel(uintptr_t w, int x, int y) const
{
    XImage* image = display_ ? XGetImage(dpy(display_), w, x, y, 1, 1, AllPlanes, ZPixmap) : nullptr;
    // Keeps the low 24 bits, so 0xFF102030 becomes 0x102030. A failed read gives 0, the same as
    // black.
    const unsigned long px = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0;
    if (image)
        XDestroyImage(image);
    return px;
}

bool X11Observer::cursorAt(uintptr_t w, int x, int y, ShownCursor* out) const
{
#ifdef PLAT_TEST_HAVE_XFIXES
    Display* d = dpy(display_);
    int event = 0, error = 0;
    if (!d || !XFixesQueryExtension(d, &event, &error))
        return false;
    // Moves the server's real pointer, from wherever it is. The sync makes the move take effect
    // before the cursor image is asked for.
    XWarpPointer(d, None, w, 0, 0, 0, 0, x, y);
    XSync(d, False);
    XFixesCursorImage* image = XFixesGetCursorImage(d);
    if (!image)
        return false;
    out->width = image->width, out->height = image->height;
    out->hotX = image->xhot, out->hotY = image->yhot;
    // XFixes stores each 32-bit pixel in an unsigned long, so the pixels are converted one by one
    // rather than copied as a block.
    out->argb.assign(image->pixels, image->pixels + size_t(image->width) * image->height);
    XFree(image);
    return true;
#else
    (void)w, (void)x, (void)y, (void)out;
    return false;
#endif
}

} // namespace plat_test
