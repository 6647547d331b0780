// What the X server says about windows, asked through a connection of the
// test's own so that nothing the process's connections hold back can hide
// a fault. For the window tests here and beyond platform/.
#pragma once
#include "plat/window.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plat_test {

class X11Observer {
public:
    X11Observer();
    ~X11Observer();
    X11Observer(const X11Observer&) = delete;
    X11Observer& operator=(const X11Observer&) = delete;

    explicit operator bool() const { return display_ != nullptr; }

    // Position on the root window and size.
    plat::WindowRect geometry(uintptr_t window) const;
    bool mapped(uintptr_t window) const;
    // The root window's children, bottom to top.
    std::vector<uintptr_t> topLevel() const;
    bool exists(uintptr_t window) const;
    // The top-level windows of this process (by their _NET_WM_PID), bottom
    // to top: other tests may make windows on the same server meanwhile.
    std::vector<uintptr_t> ownWindows() const;
    // A property of 32-bit items (empty when missing).
    std::vector<long> property(uintptr_t window, const char* name) const;
    long atom(const char* name) const;
    // Whether the window was unmapped since the last call; the first call
    // starts the watch.
    bool unmappedSince(uintptr_t window);
    // A window manager's close (WM_DELETE_WINDOW).
    void sendClose(uintptr_t window) const;
    // A press of the left button at (x, y) of the window.
    void sendClick(uintptr_t window, int x, int y) const;
    // What the owner of the selection (e.g. "CLIPBOARD") gives for the
    // target (a MIME type, or "TARGETS" for the atoms' names, one per
    // line), asked as another program asks; empty when it refuses or
    // answers nothing within the time. Blocks: the owner must read its
    // events meanwhile on another thread.
    std::string selection(const char* name, const char* target, int timeoutMs) const;
    // What the server does to a window when a part of it comes back into
    // view: fills the whole window with its background (unless it has
    // none) and tells its clients to draw it again.
    void expose(uintptr_t window) const;
    // The colour the server shows at (x, y) of the window, as 0xRRGGBB.
    unsigned long pixel(uintptr_t window, int x, int y) const;

    struct ShownCursor {
        int width = 0;
        int height = 0;
        int hotX = 0;
        int hotY = 0;
        std::vector<uint32_t> argb;  // premultiplied, top row first
    };
    // Moves the pointer to (x, y) of the window and reads the cursor the
    // server shows there; false when the server cannot tell (no XFixes).
    bool cursorAt(uintptr_t window, int x, int y, ShownCursor* out) const;

private:
    void* display_;
};

} // namespace plat_test
