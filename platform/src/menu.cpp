/*
 * Shows a popup menu as a bare X window and reports the chosen item to its owner. trackPopupMenu
 * creates the window and returns at once; drawing and choosing happen later, as menuEvent is
 * handed that window's events. The choice reaches the owner as a posted WM_COMMAND. A single
 * global menu, guarded by a mutex, links the two, so opening another closes the first.
 */
#include "plat/menu.h"

#include "menu_events.h"
#include "x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace plat {

namespace {

// Window height, text position and hit test all use this, so a row is pressed where it is drawn.
constexpr int kItemHeight = 20;
constexpr int kMargin = 8;

// The open menu: drawn and driven on the thread that opened it.
struct OpenMenu {
    Display* display = nullptr;
    ::Window window = 0;
    Window owner;
    std::vector<MenuItem> items;
    int width = 0;
};

std::mutex g_menuMutex;
OpenMenu g_menu; // guarded by g_menuMutex

// The caller holds g_menuMutex. Clearing the whole struct sets `window` to 0, which is how the
// rest knows that no menu is open.
void closeLocked()
{
    if (!g_menu.window)
        return;
    XUngrabPointer(g_menu.display, CurrentTime);
    XDestroyWindow(g_menu.display, g_menu.window);
    XSync(g_menu.display, False);
    g_menu = OpenMenu{};
}

void drawLocked()
{
    Display* d = g_menu.display;
    GC gc = DefaultGC(d, DefaultScreen(d));
    XSetForeground(d, gc, BlackPixel(d, DefaultScreen(d)));
    for (size_t i = 0; i < g_menu.items.size(); ++i) {
        const std::string& text = g_menu.items[i].text;
        // The y is the text's baseline, 14 pixels into the row: item 2 is drawn at 2 * 20 + 14 =
        // 54.
        XDrawString(d, g_menu.window, gc, kMargin, static_cast<int>(i) * kItemHeight + 14, text.c_str(),
                    static_cast<int>(text.size()));
    }
    XFlush(d);
}

} // namespace

bool trackPopupMenu(const Window& owner, int x, int y, const std::vector<MenuItem>& items)
{
    Display* d = x11::threadDisplay();
    if (!d || items.empty())
        return false;
    std::lock_guard lock(g_menuMutex);
    closeLocked();
    size_t longest = 0;
    for (const MenuItem& item : items)
        longest = std::max(longest, item.text.size());
    g_menu.display = d;
    g_menu.owner = owner;
    g_menu.items = items;
    // An estimate of 6 pixels a byte, not a measured width: a longest text of 10 bytes gives 60 +
    // 16 + 40 = 116.
    g_menu.width = static_cast<int>(longest) * 6 + 2 * kMargin + 40;
    XSetWindowAttributes a{};
    // A menu is placed by us, not by a window manager.
    a.override_redirect = True;
    a.background_pixel = WhitePixel(d, DefaultScreen(d));
    a.border_pixel = BlackPixel(d, DefaultScreen(d));
    a.event_mask = ExposureMask | ButtonPressMask;
    g_menu.window = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(g_menu.width),
                                  static_cast<unsigned>(items.size()) * kItemHeight, 1, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &a);
    // Named for what it is, and whose it is, for whoever lists windows.
    const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    XChangeProperty(d, g_menu.window, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
    // Xlib reads format 32 properties as an array of long, even where long has 64 bits, so the pid
    // is widened first.
    const long pid = getpid();
    XChangeProperty(d, g_menu.window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapRaised(d, g_menu.window);
    XSync(d, False);
    // With the pointer grabbed, a press anywhere reaches the menu and closes it.
    XGrabPointer(d, g_menu.window, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XSync(d, False);
    return true;
}

bool x11::menuEvent(const XEvent& e)
{
    std::lock_guard lock(g_menuMutex);
    if (!g_menu.window || e.xany.window != g_menu.window)
        return false;
    // Exposures come in runs; a count of 0 marks the last, and one drawing of all items serves the
    // run.
    if (e.type == Expose && e.xexpose.count == 0) {
        drawLocked();
    } else if (e.type == ButtonPress) {
        const XButtonEvent& b = e.xbutton;
        // A press at y 45 is row 2. Division rounds towards zero, so y -5 would also give row 0;
        // hence the separate test of b.y, as the grab reports presses outside the window too.
        const int row = b.y / kItemHeight;
        if (b.button == Button1 && b.x >= 0 && b.x < g_menu.width && b.y >= 0
            && row < static_cast<int>(g_menu.items.size()))
            postMessage(g_menu.owner, WM_COMMAND, g_menu.items[static_cast<size_t>(row)].command, 0);
        // Any press closes the menu, whatever the button or place. It comes after the post because
        // closing clears the owner and items.
        closeLocked();
    }
    return true;
}

} // namespace plat
