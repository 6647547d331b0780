/*
 * Implements windows with a message-style interface on top of Xlib and GLX. Window::create makes
 * the X window, files a WindowRecord under its id and runs the creation messages; later calls find
 * the record by id and quietly do nothing once it is gone. readWindowEvents turns the X events of
 * the calling thread's connection into messages, postMessage puts them in the queue of the thread
 * that made the window, and dispatchMessage calls the window procedure. The records are shared by
 * all threads, while X requests go out on the caller's own connection.
 */
#include "plat/window.h"

#include "clipboard_events.h"
#include "display_events.h"
#include "glx_configs.h"
#include "menu_events.h"
#include "message_queue.h"
#include "tray_events.h"
#include "x11_connection.h"
#include "x11_events.h"
#include "x11_touch.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plat {

namespace {

// Window::create fills this by position, so a field added or moved here has to be matched there.
struct WindowRecord {
    WindowProc proc = nullptr;
    void* userData = nullptr;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int pixelFormat = 0;   // GLX_FBCONFIG_ID
    Colormap colormap = 0;
    // Where postMessage delivers, whichever thread posts. Comparing it with the caller's queue is
    // also how madeOnThisThread decides.
    std::shared_ptr<MessageQueue> queue; // of the creating thread
    // The window also wants pointer motion, and the further messages that translateAllInput
    // derives from an event.
    bool allInput = false;
    // 0 leaves the choice to the parent window, through XUndefineCursor.
    uintptr_t cursor = 0;
    // Exposures are selected at creation and reach the procedure as WM_ERASEBKGND.
    bool eraseMessages = false;
    // The main connection read an exposure or a change of visibility that a
    // drawing thread on that connection has not been told of.
    bool drawingLost = false;
    unsigned long background = 0; // the pixel of WindowDesc::background
    // The server leaves exposed parts as they are (no background) since a
    // thread said the window shows its drawing (Window::keepDrawing).
    bool keepsDrawing = false;
};

// Every window the process created. A leaf lock, held only to copy or
// change a record, never across a call into a window procedure or X.
std::mutex g_windowsMutex;
std::unordered_map<uintptr_t, WindowRecord> g_windows; // guarded by g_windowsMutex

std::atomic<int> g_cursorCount{0};

// Hands out a copy, so the caller can run the procedure or call X with the lock released. The copy
// does not follow later changes; those go through updateRecord.
std::optional<WindowRecord> findRecord(uintptr_t id)
{
    std::lock_guard lock(g_windowsMutex);
    auto it = g_windows.find(id);
    if (it == g_windows.end())
        return std::nullopt;
    return it->second;
}

// `f` runs with the lock held: it must not call X, a window procedure or findRecord, as the mutex
// is not recursive. False means that the window is unknown and `f` did not run.
template <typename F> bool updateRecord(uintptr_t id, F&& f)
{
    std::lock_guard lock(g_windowsMutex);
    auto it = g_windows.find(id);
    if (it == g_windows.end())
        return false;
    f(it->second);
    return true;
}

std::vector<uintptr_t> windowIds()
{
    std::lock_guard lock(g_windowsMutex);
    std::vector<uintptr_t> ids;
    for (const auto& [id, rec] : g_windows)
        ids.push_back(id);
    return ids;
}

Atom atom(Display* d, const char* name)
{
    return XInternAtom(d, name, False);
}

// RGBA8, depth 24, stencil 8, double-buffered; the first of the server's
// matches with exactly those sizes, preferring the screen's own depth (a
// 32-bit visual would be blended by a compositor).
GLXFBConfig choosePixelFormat(Display* d, int samples)
{
    // GLX takes the sizes given here as minimums, so the list may hold larger formats; the loop
    // below sorts those out.
    std::vector<int> attrs = {GLX_X_RENDERABLE, True,       GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                              GLX_RENDER_TYPE,  GLX_RGBA_BIT, GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR,
                              GLX_RED_SIZE,     8,          GLX_GREEN_SIZE,    8,
                              GLX_BLUE_SIZE,    8,          GLX_ALPHA_SIZE,    8,
                              GLX_DEPTH_SIZE,   24,         GLX_STENCIL_SIZE,  8,
                              GLX_DOUBLEBUFFER, True};
    if (samples > 0)
        attrs.insert(attrs.end(), {GLX_SAMPLE_BUFFERS, 1, GLX_SAMPLES, samples});
    attrs.push_back(None);
    int n = 0;
    GLXFBConfig* list = glXChooseFBConfig(d, DefaultScreen(d), attrs.data(), &n);
    GLXFBConfig best = nullptr;
    int bestScore = -1;
    for (int i = 0; list && i < n; ++i) {
        int r, g, b, a, depth, stencil;
        glXGetFBConfigAttrib(d, list[i], GLX_RED_SIZE, &r);
        glXGetFBConfigAttrib(d, list[i], GLX_GREEN_SIZE, &g);
        glXGetFBConfigAttrib(d, list[i], GLX_BLUE_SIZE, &b);
        glXGetFBConfigAttrib(d, list[i], GLX_ALPHA_SIZE, &a);
        glXGetFBConfigAttrib(d, list[i], GLX_DEPTH_SIZE, &depth);
        glXGetFBConfigAttrib(d, list[i], GLX_STENCIL_SIZE, &stencil);
        if (r != 8 || g != 8 || b != 8 || a != 8 || depth != 24 || stencil != 8)
            continue;
        int score = 1;
        // A format without an X visual cannot back a window, so it is passed over. createX11Window
        // relies on this when it uses the visual unchecked.
        if (XVisualInfo* vi = glXGetVisualFromFBConfig(d, list[i])) {
            score += vi->depth == DefaultDepth(d, DefaultScreen(d)) ? 1 : 0;
            XFree(vi);
        } else {
            continue;
        }
        // Strictly greater keeps the earlier of equals: scores 1, 2, 2 choose the second entry.
        if (score > bestScore) {
            best = list[i];
            bestScore = score;
        }
    }
    if (list)
        XFree(list);
    return best;
}

// Decorations follow the caption: a window manager draws a frame for a
// window with a caption and none for one without (Motif hints).
void applyFrame(Display* d, ::Window w, uint32_t style)
{
    // Xlib reads format 32 properties as an array of long, hence the wide fields. The five of them
    // match the count given to XChangeProperty.
    struct {
        unsigned long flags, functions, decorations;
        long inputMode;
        unsigned long status;
    } hints = {2 /* decorations */, 0, (style & WS_CAPTION) == WS_CAPTION ? 1ul : 0ul, 0, 0};
    const Atom motif = atom(d, "_MOTIF_WM_HINTS");
    XChangeProperty(d, w, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&hints), 5);
}

bool mapped(Display* d, ::Window w)
{
    XWindowAttributes a{};
    x11::ErrorTrap trap;
    // A window that is mapped under an unmapped ancestor counts as mapped too. One that no longer
    // exists gives false.
    return XGetWindowAttributes(d, w, &a) && a.map_state != IsUnmapped;
}

void applyTopmost(Display* d, ::Window w, bool on)
{
    const Atom state = atom(d, "_NET_WM_STATE");
    const Atom above = atom(d, "_NET_WM_STATE_ABOVE");
    if (mapped(d, w)) {
        // A mapped window's state belongs to the window manager: ask it.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = state;
        e.xclient.format = 32;
        e.xclient.data.l[0] = on ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
        e.xclient.data.l[1] = static_cast<long>(above);
        e.xclient.data.l[3] = 1;          // a normal application
        // Sent to the root window with the redirect mask, which is how a request reaches the
        // window manager.
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else if (on) {
        // Before mapping there is no manager to ask: the property is written directly and read
        // when the window is mapped.
        XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&above),
                        1);
    } else {
        XDeleteProperty(d, w, state);
    }
    if (on)
        XRaiseWindow(d, w);
}

Cursor blankCursor(Display* d)
{
    // Made once, by the first caller. Cursor ids are valid across the whole server, so callers on
    // other connections can use the same one.
    static Cursor cursor = [d] {
        char bits[1] = {0};
        Pixmap p = XCreateBitmapFromData(d, DefaultRootWindow(d), bits, 1, 1);
        XColor black{};
        // The all-zero bitmap serves as shape and as mask, and a zero mask draws no pixel.
        Cursor c = XCreatePixmapCursor(d, p, p, &black, &black, 0, 0);
        XFreePixmap(d, p);
        return c;
    }();
    return cursor;
}

void applyCursor(Display* d, ::Window w, uintptr_t cursor)
{
    // A negative show count hides the pointer whatever cursor the window has. The window's own
    // comes back when this runs again with the count at 0 or above.
    if (g_cursorCount.load() < 0)
        XDefineCursor(d, w, blankCursor(d));
    else if (cursor)
        XDefineCursor(d, w, static_cast<Cursor>(cursor));
    else
        XUndefineCursor(d, w);
}

void setProperties(Display* d, ::Window w, const WindowDesc& desc)
{
    Atom del = atom(d, "WM_DELETE_WINDOW");
    // With this protocol announced, a window manager asks for the close with a client message
    // instead of cutting the connection.
    XSetWMProtocols(d, w, &del, 1);
    XStoreName(d, w, desc.title.c_str());
    // XStoreName writes the old-style title; this one is declared as UTF-8, and current window
    // managers prefer it.
    XChangeProperty(d, w, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(desc.title.data()), static_cast<int>(desc.title.size()));
    // Lets another program find and close our windows by process.
    const long pid = getpid();
    XChangeProperty(d, w, atom(d, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSizeHints size{};
    // Without position flags many window managers choose a place themselves and ignore x and y.
    size.flags = USPosition | PPosition;
    size.x = desc.x;
    size.y = desc.y;
    XSetWMNormalHints(d, w, &size);
    XWMHints wm{};
    wm.flags = InputHint;
    // Tells the window manager not to give keyboard focus to a window that must not be activated.
    wm.input = (desc.exStyle & WS_EX_NOACTIVATE) ? False : True;
    XSetWMHints(d, w, &wm);
    if (!desc.className.empty()) {
        // XClassHint wants writable strings, so copies are made that live until the call returns.
        std::string name = desc.title, cls = desc.className;
        XClassHint hint{name.data(), cls.data()};
        XSetClassHint(d, w, &hint);
    }
    applyFrame(d, w, desc.style);
    if (desc.exStyle & WS_EX_TOPMOST)
        applyTopmost(d, w, true);
    applyCursor(d, w, desc.cursor);
}

// The pixel of `rgb` (0xRRGGBB) in a true-colour visual: each 8-bit part
// scaled into its mask.
unsigned long pixelOf(const XVisualInfo& vi, uint32_t rgb)
{
    const auto part = [](unsigned long mask, uint32_t value) -> unsigned long {
        // A zero mask would keep the search for its lowest bit from ending.
        if (mask == 0)
            return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        const unsigned long top = mask >> shift;
        // Adding 127 rounds to the nearest step. For mask 0xF800 and value 128, shift is 11 and
        // top 31: (128 * 31 + 127) / 255 = 16, placed as 0x8000. The & 0xFF matters because the
        // red and green arguments arrive with higher bits still attached.
        return ((static_cast<unsigned long>(value & 0xFF) * top + 127) / 255) << shift;
    };
    return part(vi.red_mask, rgb >> 16) | part(vi.green_mask, rgb >> 8) | part(vi.blue_mask, rgb);
}

// What createX11Window made; id 0 means that it failed and that there is nothing to free.
struct Created {
    ::Window id = 0;
    Colormap colormap = 0;
    int pixelFormat = 0;
    unsigned long background = 0;
};

Created createX11Window(Display* d, const WindowDesc& desc)
{
    Created out;
    GLXFBConfig config = choosePixelFormat(d, desc.samples);
    if (!config) {
        x11::reportError("glXChooseFBConfig: no RGBA8 depth 24 stencil 8 double-buffered format (%d samples)",
                         desc.samples);
        return out;
    }
    XVisualInfo* vi = glXGetVisualFromFBConfig(d, config);
    glXGetFBConfigAttrib(d, config, GLX_FBCONFIG_ID, &out.pixelFormat);
    x11::ErrorTrap trap;
    const ::Window root = DefaultRootWindow(d);
    // The chosen visual may differ from the root's, and then the server refuses a window without a
    // colormap made for that visual.
    out.colormap = XCreateColormap(d, root, vi->visual, AllocNone);
    XSetWindowAttributes a{};
    a.colormap = out.colormap;
    a.background_pixel = vi->c_class == TrueColor ? pixelOf(*vi, desc.background) : BlackPixel(d, DefaultScreen(d));
    out.background = a.background_pixel;
    // Given for the same reason: the default border is copied from the parent, which fails when
    // the depths differ.
    a.border_pixel = 0;
    a.event_mask = StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask
                 | FocusChangeMask;
    if (desc.allInput)
        a.event_mask |= PointerMotionMask;
    if (desc.eraseMessages)
        a.event_mask |= ExposureMask;
    // X refuses a width or height of 0, so sizes are raised to at least 1.
    out.id = XCreateWindow(d, root, desc.x, desc.y, static_cast<unsigned>(std::max(1, desc.w)),
                           static_cast<unsigned>(std::max(1, desc.h)), 0, vi->depth, InputOutput, vi->visual,
                           CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &a);
    XFree(vi);
    setProperties(d, out.id, desc);
    // Errors arrive asynchronously; this round trip brings in those of the requests above before
    // the trap is asked.
    XSync(d, False);
    // Any error undoes the whole creation, one from setting a property included.
    if (trap.errors()) {
        XDestroyWindow(d, out.id);
        XFreeColormap(d, out.colormap);
        out = Created{};
    }
    return out;
}

} // namespace

Window Window::create(const WindowDesc& desc)
{
    // The first thread to make a window owns the main connection.
    x11::mainDisplay();
    Display* d = x11::threadDisplay();
    if (!d || !desc.proc)
        return Window();
    const Created x = createX11Window(d, desc);
    if (!x.id)
        return Window();
    {
        std::lock_guard lock(g_windowsMutex);
        // Filed before the first message, so that the procedure can already call setUserData, post
        // messages and use other methods that look the record up.
        g_windows[x.id] = WindowRecord{desc.proc,   nullptr,         desc.style,    desc.exStyle,
                                       x.pixelFormat, x.colormap,   threadQueue(), desc.allInput,
                                       desc.cursor, desc.eraseMessages, false,        x.background};
    }
    const Window w(x.id);
    // Lives on this stack frame: the procedure may read it during the two creation messages but
    // must not keep the pointer.
    CreateStruct cs{desc.param, desc.style, desc.exStyle};
    const auto csParam = static_cast<int64_t>(reinterpret_cast<intptr_t>(&cs));
    // The procedure can refuse with 0 from WM_NCCREATE or -1 from WM_CREATE. destroy() then still
    // sends both destruction messages, so they can arrive at a procedure that never saw WM_CREATE.
    if (desc.proc(w, WM_NCCREATE, 0, csParam) == 0 || desc.proc(w, WM_CREATE, 0, csParam) == -1) {
        w.destroy();
        return Window();
    }
    // Mapped last, so a window that was refused does not flash up on the screen.
    if (desc.style & WS_VISIBLE)
        XMapWindow(d, x.id);
    XSync(d, False);
    return w;
}

void Window::destroy() const
{
    Display* d = x11::threadDisplay();
    const std::optional<WindowRecord> rec = findRecord(id_);
    if (!d || !rec)
        return;
    // The record is still in place for both messages, so handlers can reach the user data and free
    // it.
    rec->proc(*this, WM_DESTROY, 0, 0);
    rec->proc(*this, WM_NCDESTROY, 0, 0);
    {
        std::lock_guard lock(g_windowsMutex);
        // Removed before the X window goes, so that other threads stop finding the id before it
        // becomes invalid.
        g_windows.erase(id_);
    }
    XDestroyWindow(d, id_);
    XFreeColormap(d, rec->colormap);
    XSync(d, False);
}

// Asks the process's own records, not the server; windows of other programs do not exist in this
// sense.
bool Window::exists() const
{
    return findRecord(id_).has_value();
}

void* Window::userData() const
{
    const std::optional<WindowRecord> rec = findRecord(id_);
    return rec ? rec->userData : nullptr;
}

void Window::setUserData(void* data) const
{
    updateRecord(id_, [data](WindowRecord& r) { r.userData = data; });
}

namespace {

// Selected by watchLosses and drained by drawingLost; both use this constant so that what is asked
// for is also collected.
constexpr long kLossMask = ExposureMask | VisibilityChangeMask;

// Has the connection hear of the window's exposures and changes of
// visibility too; on the main connection the window's other events stay
// selected. False when the window is gone.
bool watchLosses(Display* d, uintptr_t id)
{
    x11::ErrorTrap trap;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, id, &attributes))
        return false;
    // Replaces the connection's mask for the window, so the events selected earlier have to be
    // included.
    XSelectInput(d, id, attributes.your_event_mask | kLossMask);
    XSync(d, False);
    return trap.errors() == 0;
}

} // namespace

// Tells a drawing thread whether the window's content has to be drawn again, and resets the
// answer. It joins two sources: events on this thread's connection and the flag that
// readWindowEvents sets in the record.
bool Window::drawingLost() const
{
    // The windows this thread's connection watches. A destroyed window's id
    // goes once another is added, so the set holds no more than the
    // windows that exist and the one being added.
    thread_local std::unordered_set<uintptr_t> watched;
    Display* d = x11::threadDisplay();
    if (!d || !exists())
        return false;
    bool lost = false;
    if (!watched.contains(id_)) {
        std::erase_if(watched, [](uintptr_t id) { return !findRecord(id); });
        if (!watchLosses(d, id_))
            return false;
        watched.insert(id_);
        // Losses before this point could not have been noticed on this connection, so the first
        // call for a window reports one.
        lost = true;
    }
    XEvent e;
    // Takes out the matching events without blocking. All are drained, so ten exposures lead to a
    // single redraw.
    while (XCheckWindowEvent(d, id_, kLossMask, &e))
        lost = true;
    // What the main connection's reading took first.
    updateRecord(id_, [&lost](WindowRecord& r) {
        // Read and cleared under one lock, so a loss recorded in between is not wiped out unseen.
        lost = lost || r.drawingLost;
        r.drawingLost = false;
    });
    return lost;
}

WindowRect Window::rect() const
{
    Display* d = x11::threadDisplay();
    if (!d || !exists())
        return {};
    x11::ErrorTrap trap;
    ::Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // XGetGeometry gives a position relative to the parent, which may be the window manager's
    // frame. Translating the window's corner to the root overwrites x and y with screen
    // coordinates.
    if (!XGetGeometry(d, id_, &root, &x, &y, &w, &h, &border, &depth)
        || !XTranslateCoordinates(d, id_, root, 0, 0, &x, &y, &child))
        return {};
    return WindowRect{x, y, static_cast<int>(w), static_cast<int>(h)};
}

void Window::move(int x, int y, int w, int h) const
{
    Display* d = x11::threadDisplay();
    if (!d || !exists())
        return;
    XMoveResizeWindow(d, id_, x, y, static_cast<unsigned>(std::max(1, w)), static_cast<unsigned>(std::max(1, h)));
    XSync(d, False);
}

void Window::show(int command) const
{
    Display* d = x11::threadDisplay();
    if (!d || !exists())
        return;
    if (command == SW_HIDE) {
        XUnmapWindow(d, id_);
    } else {
        // Unmapped, the window lost what was drawn in it: until it is drawn
        // again it shows its background colour, not what lay beneath it.
        if (!mapped(d, id_)) {
            std::optional<unsigned long> background;
            updateRecord(id_, [&background](WindowRecord& r) {
                // Clearing the flag together with restoring the background makes the next
                // keepDrawing take the background away again.
                if (r.keepsDrawing)
                    background = r.background;
                r.keepsDrawing = false;
            });
            if (background)
                XSetWindowBackground(d, id_, *background);
        }
        XMapWindow(d, id_);
    }
    XSync(d, False);
}

void Window::keepDrawing() const
{
    bool first = false;
    // Only the call that changes the flag goes on to X, so a drawing thread can repeat this
    // cheaply. An unknown window leaves `first` false.
    updateRecord(id_, [&first](WindowRecord& r) {
        first = !r.keepsDrawing;
        r.keepsDrawing = true;
    });
    Display* d = x11::threadDisplay();
    if (!first || !d)
        return;
    // The window may be destroyed by the main thread meanwhile.
    x11::ErrorTrap trap;
    // With None as its background, the server does not paint exposed parts, and the old picture
    // stays until the next one.
    XSetWindowBackgroundPixmap(d, id_, None);
    XSync(d, False);
}

// True for a mapped window even if others cover it.
bool Window::visible() const
{
    Display* d = x11::threadDisplay();
    return d && exists() && mapped(d, id_);
}

void Window::raise() const
{
    Display* d = x11::threadDisplay();
    if (!d || !exists())
        return;
    XRaiseWindow(d, id_);
    XSync(d, False);
}

void Window::setTopmost(bool on) const
{
    Display* d = x11::threadDisplay();
    if (!d || !updateRecord(id_, [on](WindowRecord& r) {
            // The record is changed along with the X state, so that exStyle() reports the same as
            // what was asked for.
            r.exStyle = on ? (r.exStyle | WS_EX_TOPMOST) : (r.exStyle & ~WS_EX_TOPMOST);
        }))
        return;
    applyTopmost(d, id_, on);
    XSync(d, False);
}

void Window::setStyle(uint32_t style, uint32_t exStyle) const
{
    Display* d = x11::threadDisplay();
    if (!d || !updateRecord(id_, [&](WindowRecord& r) {
            r.style = style;
            r.exStyle = exStyle;
        }))
        return;
    applyFrame(d, id_, style);
    // Called for both cases: a style without the topmost bit takes the state away.
    applyTopmost(d, id_, exStyle & WS_EX_TOPMOST);
    // Only maps. A style without WS_VISIBLE leaves a shown window on the screen; hiding is done by
    // show(SW_HIDE).
    if ((style & WS_VISIBLE) && !mapped(d, id_))
        XMapWindow(d, id_);
    XSync(d, False);
}

uint32_t Window::style() const
{
    const std::optional<WindowRecord> rec = findRecord(id_);
    return rec ? rec->style : 0;
}

uint32_t Window::exStyle() const
{
    const std::optional<WindowRecord> rec = findRecord(id_);
    return rec ? rec->exStyle : 0;
}

void Window::focus() const
{
    Display* d = x11::threadDisplay();
    XWindowAttributes a{};
    x11::ErrorTrap trap;
    // Focus on a window that is not on screen is a protocol error.
    if (!d || !exists() || !XGetWindowAttributes(d, id_, &a) || a.map_state != IsViewable)
        return;
    XSetInputFocus(d, id_, RevertToParent, CurrentTime);
    XSync(d, False);
}

DeviceContext Window::deviceContext() const
{
    const std::optional<WindowRecord> rec = findRecord(id_);
    return rec ? DeviceContext{id_, rec->pixelFormat} : DeviceContext{};
}

bool Window::grabPointer() const
{
    Display* d = x11::threadDisplay();
    const std::optional<WindowRecord> rec = findRecord(id_);
    if (!d || !rec)
        return false;
    // Motion is grabbed only for windows that asked for it, in line with their event mask.
    const unsigned mask = ButtonPressMask | ButtonReleaseMask | (rec->allInput ? PointerMotionMask : 0);
    x11::ErrorTrap trap;
    // The False makes events report relative to this window wherever the pointer is, so a drag can
    // leave the window and still be followed.
    const int result = XGrabPointer(d, id_, False, mask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XSync(d, False);
    return result == GrabSuccess && !trap.errors();
}

// X releases only a grab held by the same connection, so this belongs on the thread that called
// grabPointer.
void releasePointer()
{
    Display* d = x11::threadDisplay();
    if (!d)
        return;
    XUngrabPointer(d, CurrentTime);
    XSync(d, False);
}

// Relative to the window's top left corner, so the values can be negative or beyond its size. On
// failure both are 0.
bool Window::pointerPosition(int* x, int* y) const
{
    *x = *y = 0;
    Display* d = x11::threadDisplay();
    if (!d || !exists())
        return false;
    x11::ErrorTrap trap;
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0;
    unsigned mask = 0;
    // The pointer on another screen gives False, with coordinates of no use.
    if (!XQueryPointer(d, id_, &root, &child, &rx, &ry, x, y, &mask)) {
        *x = *y = 0;
        return false;
    }
    return true;
}

void Window::fill(const WindowRect& area, uint32_t rgb) const
{
    Display* d = x11::threadDisplay();
    XWindowAttributes a{};
    x11::ErrorTrap trap;
    // Empty areas are turned away here, since negative sizes would become huge once cast to
    // unsigned.
    if (!d || !exists() || area.w <= 0 || area.h <= 0 || !XGetWindowAttributes(d, id_, &a) || !a.visual)
        return;
    // The colour as a pixel of the window's own (true-colour) visual.
    auto channel = [](unsigned long mask, uint32_t value) {
        if (!mask)
            return 0ul;
        int shift = 0, bits = 0;
        while (!(mask >> shift & 1))
            ++shift;
        while (mask >> (shift + bits) & 1)
            ++bits;
        // Scales to the width of the mask, rounded: for 0x07E0 with 6 bits and shift 5, value 255
        // gives (255 * 63 + 127) / 255 = 63, placed as 0x07E0.
        return ((static_cast<unsigned long>(value) * ((1ul << bits) - 1) + 127) / 255) << shift;
    };
    const unsigned long pixel = channel(a.visual->red_mask, rgb >> 16 & 0xFF) |
                                channel(a.visual->green_mask, rgb >> 8 & 0xFF) | channel(a.visual->blue_mask, rgb & 0xFF);
    const GC gc = XCreateGC(d, id_, 0, nullptr);
    XSetForeground(d, gc, pixel);
    XFillRectangle(d, id_, gc, area.x, area.y, static_cast<unsigned>(area.w), static_cast<unsigned>(area.h));
    XFreeGC(d, gc);
    XSync(d, False);
}

intptr_t defWindowProc(Window, uint32_t message, uint64_t, int64_t lParam)
{
    // A touch report nobody reads would stay open for good.
    if (message == WM_TOUCH)
        closeTouchInputHandle(static_cast<TouchHandle>(lParam));
    // WM_NCCREATE needs a non-zero answer, or Window::create would destroy the new window.
    return message == WM_NCCREATE ? 1 : 0;
}

bool madeOnThisThread(uintptr_t window)
{
    const std::optional<WindowRecord> rec = findRecord(window);
    return rec && rec->queue == threadQueue();
}

bool postMessage(const Window& window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    const std::optional<WindowRecord> rec = findRecord(window.id());
    if (!rec)
        return false;
    // The copied record shares ownership of the queue, so the queue is still there even if the
    // window is destroyed meanwhile. The message then finds no record in dispatchMessage and is
    // dropped.
    rec->queue->post(Msg{window.id(), message, wParam, lParam});
    return true;
}

intptr_t dispatchMessage(const Msg& msg)
{
    const std::optional<WindowRecord> rec = msg.window ? findRecord(msg.window) : std::nullopt;
    if (!rec) {
        // A touch report for a window that went before it was read.
        if (msg.message == WM_TOUCH)
            closeTouchInputHandle(static_cast<TouchHandle>(msg.lParam));
        return 0;
    }
    // Runs on the calling thread with no lock held, so the procedure is free to create, change or
    // destroy windows.
    return rec->proc(Window(msg.window), msg.message, msg.wParam, msg.lParam);
}

void readWindowEvents()
{
    Display* d = x11::threadDisplay();
    if (!d)
        return;
    // One per thread, set up on its first call, so the atoms are not requested from the server
    // each time.
    thread_local x11::EventTranslator translator = [d] {
        x11::EventTranslator t;
        t.protocols = atom(d, "WM_PROTOCOLS");
        t.deleteWindow = atom(d, "WM_DELETE_WINDOW");
        return t;
    }();
    thread_local x11::TouchGrouper touches;
    // XPending does not block; with nothing waiting the loop ends and the touches collected so far
    // are posted.
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        // Asked in turn, and the first to return true claims the event; it then becomes no
        // ordinary window message.
        if (x11::menuEvent(e) || x11::trayEvent(e) || x11::clipboardEvent(e) || x11::displayChangeEvent(e)
            || x11::readTouchEvent(d, e, touches))
            continue;
        if (e.type == VisibilityNotify) {
            updateRecord(e.xvisibility.window, [](WindowRecord& r) { r.drawingLost = true; });
            continue;
        }
        if (e.type == Expose) {
            bool erase = false;
            updateRecord(e.xexpose.window, [&erase](WindowRecord& r) {
                r.drawingLost = true;
                erase = r.eraseMessages;
            });
            // An exposure comes as a run of rectangles: one message, after the last.
            if (erase && e.xexpose.count == 0)
                postMessage(Window(e.xexpose.window), WM_ERASEBKGND, 0, 0);
            continue;
        }
        KeySym sym = 0;
        // Index 0 is the key's unshifted symbol, so Shift does not change which key is reported.
        if (e.type == KeyPress || e.type == KeyRelease)
            sym = XLookupKeysym(&e.xkey, 0);
        Msg msg;
        const bool standard = translator.translate(e, sym, &msg);
        const std::optional<WindowRecord> rec = findRecord(e.xany.window);
        Msg extra[2];
        // Works on the raw event, and on the standard message if there was one. The standard
        // message is posted first, then up to two extra ones.
        const int n = rec && rec->allInput ? x11::translateAllInput(e, standard ? &msg : nullptr, extra) : 0;
        if (standard)
            postMessage(Window(msg.window), msg.message, msg.wParam, msg.lParam);
        for (int i = 0; i < n; ++i)
            postMessage(Window(extra[i].window), extra[i].message, extra[i].wParam, extra[i].lParam);
    }
    // The touches of one read are one moment of the screen.
    x11::postTouchReports(touches);
}

int showCursor(bool show)
{
    // The atomic update returns the new value, so concurrent callers each act on the count they
    // produced. From 0, two hides give -1 and -2, and two shows are needed to bring the cursor
    // back.
    const int count = (g_cursorCount += show ? 1 : -1);
    // The cursor changes only when the count crosses from -1 to 0 or back.
    if (count == 0 || count == -1) {
        if (Display* d = x11::threadDisplay()) {
            // Works from a snapshot of the ids; a window destroyed since then has no record and is
            // skipped.
            for (uintptr_t id : windowIds())
                if (const std::optional<WindowRecord> rec = findRecord(id))
                    applyCursor(d, id, rec->cursor);
            XSync(d, False);
        }
    }
    return count;
}

bool cursorShowing()
{
    return g_cursorCount.load() >= 0;
}

bool keyDown(uint32_t virtualKey)
{
    Display* d = x11::threadDisplay();
    // A virtual key can stand for two key symbols; it counts as down when either is.
    KeySym syms[2];
    const int n = x11::keySymsOf(virtualKey, syms);
    if (!d || n == 0)
        return false;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (int i = 0; i < n; ++i) {
        const KeyCode code = XKeysymToKeycode(d, syms[i]);
        // The server reports 256 keys as bits: keycode 38 is bit 6 of byte 4. Code 0 means that no
        // key on this keyboard has the symbol.
        if (code && (keys[code / 8] & (1 << (code % 8))))
            return true;
    }
    return false;
}

uint32_t virtualKeyChar(uint32_t virtualKey)
{
    return x11::characterOf(virtualKey);
}

// In screen coordinates, unlike Window::pointerPosition. Both are 0 without a display.
void cursorPosition(int* x, int* y)
{
    *x = *y = 0;
    Display* d = x11::threadDisplay();
    if (!d)
        return;
    ::Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, x, y, &wx, &wy, &mask);
}

int findPixelFormat(int samples)
{
    Display* d = x11::threadDisplay();
    if (!d)
        return 0;
    // The chooser that Window::create uses, so the id matches the format of a window made with the
    // same sample count. 0 means that none fits.
    GLXFBConfig config = choosePixelFormat(d, samples);
    int id = 0;
    if (config)
        glXGetFBConfigAttrib(d, config, GLX_FBCONFIG_ID, &id);
    return id;
}

DeviceContext createPbuffer(int pixelFormat, int w, int h)
{
    Display* d = x11::threadDisplay();
    if (!d)
        return {};
    GLXFBConfig config = x11::configById(d, pixelFormat);
    // Checked separately because choosePixelFormat asks only for formats that can draw to windows.
    if (!x11::offersPbuffers(d, config)) {
        x11::reportError("glXCreatePbuffer: pixel format 0x%x offers no off-screen buffers", pixelFormat);
        return {};
    }
    const GLXPbuffer pb = x11::createPbuffer(d, config, w, h);
    if (!pb) {
        x11::reportError("glXCreatePbuffer: refused for pixel format 0x%x", pixelFormat);
        return {};
    }
    // The buffer now belongs to the caller, who gives it back through destroyPbuffer.
    DeviceContext dc;
    dc.drawable = pb;
    dc.pixelFormat = pixelFormat;
    return dc;
}

void destroyPbuffer(const DeviceContext& dc)
{
    Display* d = x11::threadDisplay();
    if (!d || !dc)
        return;
    glXDestroyPbuffer(d, dc.drawable);
    XSync(d, False);
}

} // namespace plat
