/*
 * Fills a WINDOWPLACEMENT from the current state of an X window. The rectangle comes from the
 * window object, and the show command from properties read on the calling thread's connection.
 * WM_STATE tells minimized from hidden when the window is not visible; otherwise _NET_WM_STATE
 * must list both maximized atoms, so a window maximized along one axis counts as normal.
 */
#include "plat/window_placement.h"

#include "plat/messages.h"
#include "x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstring>

namespace plat {

namespace {

bool hasAtoms(Display* d, ::Window w, Atom property, Atom a, Atom b)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    x11::ErrorTrap trap;
    if (XGetWindowProperty(d, w, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) != Success
        || !data)
        return false;
    bool foundA = false, foundB = false;
    if (format == 32) {
        // Xlib returns format 32 items as an array of longs, even where a long has 64 bits, so
        // they are read as Atom and not as a 32-bit type.
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            foundA = foundA || atoms[i] == a;
            foundB = foundB || atoms[i] == b;
        }
    }
    XFree(data);
    return foundA && foundB;
}

bool iconic(Display* d, ::Window w)
{
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    x11::ErrorTrap trap;
    if (XGetWindowProperty(d, w, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) != Success
        || !data)
        return false;
    const bool result = format == 32 && count >= 1 && reinterpret_cast<const long*>(data)[0] == IconicState;
    XFree(data);
    return result;
}

} // namespace

bool getWindowPlacement(Window window, WINDOWPLACEMENT* out)
{
    if (!out)
        return false;
    // Cleared before the display and window checks, so when those fail the caller finds length set
    // and the other fields zero.
    std::memset(out, 0, sizeof(*out));
    out->length = sizeof(*out);
    Display* d = x11::threadDisplay();
    if (!d || !window.exists())
        return false;
    const WindowRect r = window.rect();
    out->rcNormalPosition = RECT{r.x, r.y, r.x + r.w, r.y + r.h};
    const auto w = static_cast<::Window>(window.id());
    if (!window.visible())
        out->showCmd = iconic(d, w) ? SW_SHOWMINIMIZED : SW_HIDE;
    else if (hasAtoms(d, w, XInternAtom(d, "_NET_WM_STATE", False),
                      XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                      XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False)))
        out->showCmd = SW_SHOWMAXIMIZED;
    else
        out->showCmd = SW_SHOWNORMAL;
    return true;
}

} // namespace plat
