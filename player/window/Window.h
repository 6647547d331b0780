// The player's windows: the hidden root window, which carries the tray icon
// and the engine's main GL context, and one output window per output.
#pragma once
#include "plat/gl_context.h"
#include "plat/window.h"
#include "tb/log.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orx {

class WindowManager;

// Offered every message of its window first; true when it handled it.
using WindowHandler = std::function<bool(uint32_t message, uint64_t wParam, int64_t lParam)>;

// Popup menu of a window (WM_COMMAND 100) and its one command.
inline constexpr uint64_t kWindowMenuCommand = 100;
inline constexpr uint64_t kWindowCloseCommand = 2000;

class Window : public tb::log::Obj {
public:
    Window() = default;
    // Releases the GL context; the window itself goes with Destroy.
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const char* logObjName() const override { return "Window"; }
    // Takes the window's device context.
    virtual bool OnCreate();

    // Main thread. `exstyle` is not used: every window gets
    // WS_EX_NOPARENTNOTIFY. The window joins its manager's list once it
    // exists; one that could not be made leaves the list as it was.
    bool Create(Window* parent, const char* name, int x, int y, int w, int h, uint32_t style, uint32_t exstyle,
                WindowHandler handler);
    void Destroy();
    intptr_t WndProc(plat::Window hwnd, uint32_t message, uint64_t wParam, int64_t lParam);
    // 1: borderless and topmost, cursor hidden; 2: framed, cursor shown.
    void setMode(int32_t m);
    // GL thread: a 4.5 core debug context on the window's pixel format,
    // sharing objects with `share` when given (sharing can only be set up
    // here, when the context is made). Not made current.
    plat::GLContext* createGLContext(const plat::GLContext* share = nullptr);

    uint32_t background = 0;              // 0xRRGGBB shown before the first draw; set before Create
    plat::Window hwnd;                    // set while the window is created; never cleared
    plat::DeviceContext hdc;              // set by OnCreate
    std::unique_ptr<plat::GLContext> hglrc; // set by createGLContext, on the GL thread
    std::string name;
    WindowManager* manager = nullptr;
    WindowHandler handler;
    int32_t mode = 0;
};

// Loads the GL entry points once, through a context on a hidden window of
// its own; called by the GL thread before it makes any window's context.
bool util_StartOpenGLExt();

} // namespace orx
