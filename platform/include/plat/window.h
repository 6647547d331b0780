// Top-level windows on the X server of $DISPLAY.
//
// A plat::Window is a handle, copied freely like the window handles the
// system's code was written against: it names a window and never dangles;
// operations on a destroyed window do nothing (and report false or an
// empty result). Every call goes through the calling thread's X connection
// and is done when it returns. The system's windows are created, moved,
// shown, hidden and destroyed on the main thread (the first thread to make
// a window, whose connection their events arrive on); other threads read
// their rectangles and draw into them through connections of their own.
//
// Each window gets, at creation, the GL pixel format every context of the
// system draws with: RGBA8, depth 24, stencil 8, double-buffered, with
// multisampling when asked.
#pragma once
#include "plat/export.h"
#include "plat/messages.h"

#include <cstdint>
#include <string>

namespace plat {

// What the X protocol carries for a window's corner: signed 16-bit numbers.
// A position beyond them would silently wrap into another one.
inline constexpr int32_t kMinWindowPos = -32768;
inline constexpr int32_t kMaxWindowPos = 32767;
constexpr bool windowPositionFits(int32_t x, int32_t y)
{
    return x >= kMinWindowPos && x <= kMaxWindowPos && y >= kMinWindowPos && y <= kMaxWindowPos;
}

// The window procedure: every message of a window goes through it.
using WindowProc = intptr_t (*)(Window window, uint32_t message, uint64_t wParam, int64_t lParam);

// What WM_NCCREATE and WM_CREATE carry in their lParam; `param` comes first
// so that a procedure can read it as the first member.
struct CreateStruct {
    void* param = nullptr;
    uint32_t style = 0;
    uint32_t exStyle = 0;
};

struct WindowDesc {
    WindowProc proc = nullptr;
    void* param = nullptr;    // CreateStruct::param of WM_NCCREATE and WM_CREATE
    std::string title;
    int x = 0;
    int y = 0;
    int w = 0;                // X refuses empty windows: sizes below 1 become 1
    int h = 0;
    uint32_t style = 0;       // WS_*; WS_VISIBLE shows the window once created
    uint32_t exStyle = 0;     // WS_EX_*
    int samples = 0;          // multisampling of the GL pixel format; 0 for none
    // The cursor over the window (from loadCursor); 0: the standard arrow.
    uintptr_t cursor = 0;
    // WM_ERASEBKGND each time the server has exposed parts of the window
    // (and filled them with its background colour), for a procedure that
    // paints its own background. Off: no such message.
    bool eraseMessages = false;
    // The colour (0xRRGGBB) the server fills the window with where nothing
    // has been drawn yet: as it is shown, and where it is exposed.
    uint32_t background = 0;
    // Also the pointer's moves (WM_MOUSEMOVE), the middle button, the wheel
    // (WM_MOUSEWHEEL, desktop coordinates), typed characters (WM_CHAR after
    // WM_KEYDOWN) and size changes (WM_SIZE), with key flags (MK_*) in the
    // mouse messages' wParam. Off: a window gets what it always got.
    bool allInput = false;
    // The class the window's WM_CLASS hint names (none when empty), by
    // which tools and window managers find the windows of a kind.
    std::string className;
};

struct WindowRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const WindowRect&) const = default;
};

// What GL draws into: the window's drawable and its pixel format.
struct DeviceContext {
    uintptr_t drawable = 0;
    int pixelFormat = 0;
    explicit operator bool() const { return drawable != 0; }
};

class PLAT_API Window {
public:
    Window() = default;
    explicit Window(uintptr_t id) : id_(id) {}

    // Creates the window: WM_NCCREATE (a zero result fails the creation),
    // then WM_CREATE (-1 fails it) go to `desc.proc` before this returns. A
    // null handle when there is no display, no pixel format or the
    // procedure refused.
    static Window create(const WindowDesc& desc);
    // WM_DESTROY and WM_NCDESTROY go to the procedure, then the window goes.
    void destroy() const;

    uintptr_t id() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    bool operator==(const Window&) const = default;
    // True while the window exists (it was created and not destroyed).
    bool exists() const;

    // The value a window procedure keeps with its window (null at first).
    void* userData() const;
    void setUserData(void* data) const;

    // Position and size on the desktop; any thread. Empty when the window
    // does not exist.
    WindowRect rect() const;
    void move(int x, int y, int w, int h) const;
    // SW_HIDE unmaps the window; any other command maps it.
    void show(int command) const;
    bool visible() const;
    // Whether what the calling thread drew in the window may be gone from
    // the screen: true the first time a thread asks (from then on its own
    // connection hears of the window's exposures and changes of visibility),
    // and whenever the server has exposed parts of the window or changed how
    // much of it shows since the thread last asked. For a thread that draws
    // only when its picture changes, without waiting for the main thread to
    // read its events: it takes those events from its own connection without
    // blocking and leaves every other event queued. False for no window.
    bool drawingLost() const;
    // For a thread that has drawn the window's picture and redraws it when
    // drawingLost says so: from now on the server leaves the parts it
    // exposes as they are, rather than filling them with the background
    // colour until the redraw comes (a flash of it at each exposure). The
    // window shows its background colour again when it is next mapped,
    // until this is said again. Cheap to call at every draw.
    void keepDrawing() const;
    void raise() const;
    // Keeps the window above the others (a window manager honours it
    // through the EWMH "above" state; without one raising is what counts).
    void setTopmost(bool on) const;
    // Applies the frame of a new style: no decorations without WS_CAPTION
    // (Motif hints), WS_EX_TOPMOST as setTopmost, and WS_VISIBLE shows a
    // hidden window (it never hides one).
    void setStyle(uint32_t style, uint32_t exStyle) const;
    uint32_t style() const;
    uint32_t exStyle() const;
    // Gives the keyboard focus to the window when it is on screen.
    void focus() const;
    DeviceContext deviceContext() const;
    // Sends every pointer event to this window until releasePointer, wherever
    // the pointer goes (what a press does by itself until its release).
    // False when the server refuses (another client holds the pointer).
    bool grabPointer() const;
    // Where the pointer is, in the window's own coordinates (its client
    // area); false, with 0, 0, when the window does not exist.
    bool pointerPosition(int* x, int* y) const;
    // Paints a rectangle of the window (window coordinates) in one colour,
    // 0xRRGGBB, with the server's own drawing: what GDI's FillRect on the
    // window's device context does.
    void fill(const WindowRect& area, uint32_t rgb) const;

private:
    uintptr_t id_ = 0;
};

// The id of a pixel format like the windows' own with at least `samples`
// samples (0: none), or 0 when the server has none. Nothing is created.
PLAT_API int findPixelFormat(int samples);
// A 1 × 1 (or w × h) off-screen drawable of a pixel format, made on the
// calling thread's connection, for a context that draws no window (a
// worker's). An empty result when the format offers none.
PLAT_API DeviceContext createPbuffer(int pixelFormat, int w = 1, int h = 1);
PLAT_API void destroyPbuffer(const DeviceContext& dc);

// The procedure's answers for messages it does not handle: WM_NCCREATE 1,
// everything else 0 (WM_CLOSE does not destroy the window here: the
// system's windows handle it themselves).
PLAT_API intptr_t defWindowProc(Window window, uint32_t message, uint64_t wParam, int64_t lParam);

// The display counter of the mouse cursor: the cursor shows over the
// process's windows while it is 0 or more. Returns the new count.
PLAT_API int showCursor(bool show);
PLAT_API bool cursorShowing();

// Whether the key of a virtual-key code is down now, on the keyboard of the
// X server (false without a display).
PLAT_API bool keyDown(uint32_t virtualKey);

// Ends the calling thread's pointer grab (Window::grabPointer).
PLAT_API void releasePointer();

// The character a virtual key types without modifiers, taken from its key
// symbol: capitals for the letters, the control characters of Backspace,
// Tab, Enter and Escape; 0 for a key that types none.
PLAT_API uint32_t virtualKeyChar(uint32_t virtualKey);

// Where the mouse pointer is on the desktop (0, 0 without a display).
PLAT_API void cursorPosition(int* x, int* y);

} // namespace plat
