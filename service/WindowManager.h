// The service's windows: one hidden root window that owns the tray icon,
// receives its clicks and turns a close into the end of the program. A
// slimmer relative of the player's manager: plain windows without GL
// contexts and a main-thread step without re-raising or focus handling.
//
// Everything here runs on the main thread, except postRequest. Locks:
// `requestMutex` guards the request queue; it is a leaf.
#pragma once
#include "plat/resources.h"
#include "plat/window.h"
#include "tb/log.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orx::wd {

class WindowManager;

// Offered every message of its window first; true when it handled it.
using WindowHandler = std::function<bool(uint32_t message, uint64_t wParam, int64_t lParam)>;

class Window : public tb::log::Obj {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const char* logObjName() const override { return "Window"; }
    // Takes the window's device context; false would cancel the creation.
    virtual bool OnCreate();

    // Every window of the service bears the title "Orvanta Service"; the
    // window joins its manager's list once it exists. True when it exists.
    bool Create(Window* parent, const char* name, int x, int y, int w, int h, uint32_t style, uint32_t exstyle,
                WindowHandler handler);
    // "Destroy(name)" on the window's log, then the window goes.
    void Destroy();

    plat::Window hwnd;
    plat::DeviceContext hdc;
    std::string name;
    WindowManager* manager = nullptr;
    WindowHandler handler;
};

struct WindowRequest {
    int32_t code = 0;
    std::string name;
};

class WindowManager : public tb::log::Obj {
public:
    // Becomes the process's manager, which the window procedure reaches.
    explicit WindowManager(plat::Resource icon = {});
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    const char* logObjName() const override { return "WindowManager"; }

    // One main-thread step: a 16 ms sleep, then every waiting message is
    // dispatched. False once the quit message was taken ("- QUIT ---..."
    // on the manager's log).
    bool pump();
    // The first window of that name, or null.
    Window* find(const std::string& name) const;
    // The windows in creation order.
    const std::vector<Window*>& list() const { return windows; }

    // Any thread; false once the quit message was taken. The service posts
    // none, so the queue stays empty.
    bool postRequest(int32_t code, const std::string& name);

    // The class procedure of every service window.
    static intptr_t wndProc(plat::Window hwnd, uint32_t message, uint64_t wParam, int64_t lParam);

    plat::Resource icon;
    std::atomic<bool> ready{false};
    // Virtual-key code → handler, called on WM_KEYDOWN; the service binds none.
    std::map<uint32_t, std::function<void()>> keyHandlers;

private:
    friend class Window;
    std::vector<Window*> windows; // main thread only; the records are not owned
    std::mutex requestMutex;
    std::deque<WindowRequest> requests; // guarded by requestMutex
};

} // namespace orx::wd
