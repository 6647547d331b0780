/*
 * Finds the windows of a process through the X server and asks a single window to close. Each
 * public function opens its own display connection, held by OwnDisplay, and then sets an
 * ErrorTrap, so the trap is gone before the connection closes. The search reads the pid property
 * of the root's children, and of their children where a top window has none. The ids it returns
 * are what requestWindowClose takes; a window may vanish between the two calls, which then shows
 * as an X error and a false result.
 */
#include "plat/process_windows.h"

#include "x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <memory>

namespace plat {

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using OwnDisplay = std::unique_ptr<Display, DisplayCloser>;

// The property as 32-bit items; empty when the window has none of that type.
std::vector<long> cardinals(Display* d, ::Window w, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, so they must not be
    // read as uint32_t. At most 16 items are asked for.
    if (XGetWindowProperty(d, w, property, 0, 16, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<const long*>(data);
        out.assign(items, items + count);
    }
    if (data)
        XFree(data);
    return out;
}

std::string title(Display* d, ::Window w)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    // The length counts 32-bit units, so a title is cut at 4096 bytes.
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, XInternAtom(d, "UTF8_STRING", False), &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 8)
        out.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    // Windows without a UTF-8 title, or with an empty one, fall back to the older WM_NAME.
    if (!out.empty())
        return out;
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

std::vector<::Window> children(Display* d, ::Window parent)
{
    ::Window root = 0, up = 0;
    ::Window* list = nullptr;
    unsigned int count = 0;
    std::vector<::Window> out;
    if (XQueryTree(d, parent, &root, &up, &list, &count) && list)
        out.assign(list, list + count);
    if (list)
        XFree(list);
    return out;
}

} // namespace

std::vector<ProcessWindow> processWindows(Pid pid)
{
    OwnDisplay d(x11::openDisplay());
    if (!d || pid <= 0)
        return {};
    x11::ErrorTrap trap; // windows may go while we look at them
    const Atom pidAtom = XInternAtom(d.get(), "_NET_WM_PID", False);
    std::vector<ProcessWindow> out;
    // Returns whether the window carries a pid at all, not whether it matched: a window of another
    // process also gives true, and its children are not searched.
    const auto take = [&](::Window w) {
        const std::vector<long> owner = cardinals(d.get(), w, pidAtom);
        if (owner.empty())
            return false;
        if (owner[0] == pid)
            out.push_back({static_cast<uintptr_t>(w), title(d.get(), w)});
        return true;
    };
    for (::Window top : children(d.get(), DefaultRootWindow(d.get()))) {
        // A window manager's frame carries no pid; its client is inside.
        if (take(top))
            continue;
        for (::Window inner : children(d.get(), top))
            take(inner);
    }
    XSync(d.get(), False);
    return out;
}

bool requestWindowClose(uintptr_t window)
{
    OwnDisplay d(x11::openDisplay());
    if (!d || window == 0)
        return false;
    x11::ErrorTrap trap;
    const ::Window w = static_cast<::Window>(window);
    const Atom del = XInternAtom(d.get(), "WM_DELETE_WINDOW", False);
    Atom* protocols = nullptr;
    int count = 0;
    bool takesIt = false;
    if (XGetWMProtocols(d.get(), w, &protocols, &count) && protocols) {
        for (int i = 0; i < count; ++i)
            takesIt = takesIt || protocols[i] == del;
        XFree(protocols);
    }
    // Without WM_DELETE_WINDOW among its protocols the window gets no message.
    if (!takesIt)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(del);
    e.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(d.get(), w, False, NoEventMask, &e);
    // XSendEvent only queues the request; the sync brings back an error such as a vanished window
    // before the trap is read. True means the request went out, not that the window has closed.
    XSync(d.get(), False);
    return sent != 0 && trap.errors() == 0;
}

} // namespace plat
