/*
 * Carries a player window from creation through its messages and display modes to its GL context.
 * Create hands `this` to the platform as the creation parameter; WindowManager::wndProc ties the
 * handle to the object and forwards later messages to WndProc, whose WM_CREATE case takes the
 * device context. createGLContext returns null without that device context, so the window has to
 * be created first. util_StartOpenGLExt shares no state with the class and loads the GL entry
 * points through a temporary window.
 */
#include "window/Window.h"

#include "plat/menu.h"
#include "window/WindowManager.h"

#include <GL/glew.h>

namespace orx {

Window::~Window() = default;

bool Window::OnCreate()
{
    hdc = hwnd.deviceContext();
    return true;
}

bool Window::Create(Window* parent, const char* name_, int x, int y, int w, int h, uint32_t style, uint32_t,
                    WindowHandler handler_)
{
    ScopeLog scope(this, "Create(%p,%s,%d,%d,%d,%d,%u,%u)", static_cast<void*>(parent), name_ ? name_ : "", x, y, w,
                   h, style, 0u);
    name = name_ ? name_ : "";
    handler = std::move(handler_);
    // The desktop keeps every player window top-level; the parent only
    // tells which window made it.
    plat::WindowDesc desc;
    desc.proc = WindowManager::wndProc;
    desc.param = this;
    desc.title = "Orvanta";
    desc.x = x;
    desc.y = y;
    desc.w = w;
    desc.h = h;
    desc.style = style | plat::WS_CLIPCHILDREN;
    desc.exStyle = plat::WS_EX_NOPARENTNOTIFY;
    desc.background = background;
    const plat::Window made = plat::Window::create(desc);
    if (!made)
        return false;
    // WindowManager::wndProc set `manager` during the create call. Attaching only after success
    // keeps a failed window out of the list; with no manager alive the window is simply not
    // listed.
    if (manager)
        manager->attach(this);
    made.raise();
    return true;
}

void Window::Destroy()
{
    ScopeLog scope(this, "Destroy(%s)", name.c_str());
    if (hwnd)
        hwnd.destroy();
}

intptr_t Window::WndProc(plat::Window hwnd_, uint32_t message, uint64_t wParam, int64_t lParam)
{
    // The handler outranks the cases below, WM_CREATE included: if it returned true there,
    // OnCreate would not run and hdc would stay unset.
    if (handler && handler(message, wParam, lParam))
        return 1;
    switch (message) {
    case plat::WM_CREATE:
        return OnCreate() ? 1 : -1;
    case plat::WM_CLOSE:
        plat::postQuitMessage(0);
        return 0;
    case plat::WM_COMMAND:
        if (wParam == kWindowMenuCommand) {
            int cx = 0, cy = 0;
            plat::cursorPosition(&cx, &cy);
            plat::trackPopupMenu(hwnd_, cx, cy, {{static_cast<uint32_t>(kWindowCloseCommand), "Close"}});
        } else if (wParam == kWindowCloseCommand) {
            log("Close by command (%s)", name.c_str());
            // Close only hides: the window stays in the manager's list, and a show-all request
            // brings it back.
            hwnd_.show(plat::SW_HIDE);
        }
        return 1;
    case plat::WM_LBUTTONDOWN:
        hwnd_.focus();
        break;
    case plat::WM_LBUTTONDBLCLK:
        setMode(mode == 1 ? 2 : 1);
        break;
    default:
        break;
    }
    return plat::defWindowProc(hwnd_, message, wParam, lParam);
}

void Window::setMode(int32_t m)
{
    if (m == mode)
        return;
    using namespace plat;
    if (m == 1) {
        hwnd.setStyle(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, WS_EX_NOACTIVATE | WS_EX_TOPMOST | WS_EX_NOPARENTNOTIFY);
        hwnd.setTopmost(true);
        if (cursorShowing())
            showCursor(false);
    } else if (m == 2) {
        // Adds the frame to the current style, whereas mode 1 replaces the style outright. Of the
        // extended bits only topmost is dropped.
        hwnd.setStyle(hwnd.style() | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME,
                      (hwnd.exStyle() & ~WS_EX_TOPMOST) | WS_EX_NOACTIVATE);
        if (!cursorShowing())
            showCursor(true);
    }
    mode = m;
}

plat::GLContext* Window::createGLContext(const plat::GLContext* share)
{
    if (!hdc)
        return nullptr;
    plat::GLContextOptions options;
    options.debug = true;
    std::unique_ptr<plat::GLContext> context = plat::GLContext::create(hdc, options, share);
    if (!context)
        return nullptr;
    // Replaces and frees an earlier context, so pointers returned before die here; a failed
    // attempt above leaves the old one in place.
    hglrc = std::move(context);
    return hglrc.get();
}

bool util_StartOpenGLExt()
{
    log_Print("[BEGIN] Global / util_StartOpenGLExt()");
    plat::WindowDesc desc;
    desc.proc = plat::defWindowProc;
    desc.title = "aux_foo_wnd";
    plat::Window aux = plat::Window::create(desc);
    if (!aux)
        return false;
    // Any context loads the entry points; the old-style one asks the least.
    plat::GLContextOptions legacy;
    legacy.major = 1;
    legacy.minor = 0;
    legacy.core = false;
    std::unique_ptr<plat::GLContext> context = plat::GLContext::create(aux.deviceContext(), legacy);
    bool ok = context && context->makeCurrent(aux.deviceContext());
    if (ok) {
        glewExperimental = GL_TRUE;
        ok = glewInit() == GLEW_OK;
    }
    // Reached on failure too. The context is let go and freed before the window whose device
    // context it uses.
    plat::GLContext::releaseCurrent();
    context.reset();
    aux.destroy();
    if (!ok)
        return false;
    log_Print("[END] Global / util_StartOpenGLExt()");
    return true;
}

} // namespace orx
