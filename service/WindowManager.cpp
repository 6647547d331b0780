/*
 * Runs the service's windows on a message loop. Each pump() drains the queue and dispatches to the
 * static wndProc, which finds the Window object through the handle's user data and offers the
 * message to its handler before the defaults. That link is made while the window is being created,
 * so a WindowManager must exist before the first Create() for the window to be listed.
 */
#include "WindowManager.h"

#include "plat/messages.h"

#include <chrono>
#include <thread>

namespace orx::wd {

namespace {

// The static wndProc has no manager argument and finds the current one here.
std::atomic<WindowManager*> g_manager{nullptr};

constexpr char kTitle[] = "Orvanta Service";

// The mouse and keyboard message ranges, which go straight to the default
// handling once the window's handler has passed them.
constexpr uint32_t kMouseFirst = 0x0200, kMouseLast = 0x020E;
constexpr uint32_t kKeyFirst = 0x0100, kKeyLast = 0x0109;
constexpr uint32_t kPaint = 0x000F, kEraseBackground = 0x0014;

} // namespace

bool Window::OnCreate()
{
    hdc = hwnd.deviceContext();
    return true;
}

bool Window::Create(Window* parent, const char* name_, int x, int y, int w, int h, uint32_t style, uint32_t exstyle,
                    WindowHandler handler_)
{
    begin("Create(%p,%s,%d,%d,%d,%d,%u,%u)", static_cast<void*>(parent), name_ ? name_ : "", x, y, w, h, style,
          exstyle);
    name = name_ ? name_ : "";
    // Set before the window is made, because creation itself already sends messages to wndProc,
    // which calls the handler.
    handler = std::move(handler_);
    plat::WindowDesc desc;
    desc.proc = WindowManager::wndProc;
    // wndProc gets this pointer back at WM_NCCREATE, stores it as user data and fills in hwnd, so
    // the object must stay at its address while the window lives.
    desc.param = this;
    desc.title = kTitle;
    desc.x = x;
    desc.y = y;
    desc.w = w;
    desc.h = h;
    // Without WS_VISIBLE the window is never mapped: it only carries the
    // tray icon and takes messages.
    desc.style = style | plat::WS_CLIPCHILDREN;
    desc.exStyle = exstyle | plat::WS_EX_NOPARENTNOTIFY;
    const plat::Window made = plat::Window::create(desc);
    if (!made)
        return false;
    made.raise();
    end("Create()");
    return true;
}

void Window::Destroy()
{
    begin("Destroy(%s)", name.c_str());
    if (hwnd)
        hwnd.destroy();
}

WindowManager::WindowManager(plat::Resource icon_) : icon(icon_)
{
    g_manager = this;
    ready = true;
}

WindowManager::~WindowManager()
{
    WindowManager* self = this;
    // Clears the slot only if it still holds this manager; a newer one that has taken it stays.
    // The local copy is needed because a failed exchange writes the found value into it.
    g_manager.compare_exchange_strong(self, nullptr);
}

bool WindowManager::pump()
{
    // Keeps an idle loop from spinning; with the main loop's own 30 ms, one round takes at least
    // 46 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    plat::Msg msg;
    while (plat::peekMessage(&msg)) {
        if (msg.message == plat::WM_KEYDOWN) {
            const auto handler = keyHandlers.find(static_cast<uint32_t>(msg.wParam));
            // The key's handler comes in addition to the dispatch below, so the window still gets
            // the message.
            if (handler != keyHandlers.end() && handler->second)
                handler->second();
        }
        if (msg.message == plat::WM_QUIT) {
            log("- QUIT ---------------------------------------------------------------------------------------------");
            // From here postRequest() refuses, and messages still queued behind the quit are not
            // dispatched.
            ready = false;
            return false;
        }
        plat::dispatchMessage(msg);
    }
    std::lock_guard lock(requestMutex);
    requests.clear();
    return true;
}

Window* WindowManager::find(const std::string& name) const
{
    for (Window* w : windows) {
        // Names need not be unique: the first match in the order of creation wins.
        if (w->name == name)
            return w;
    }
    return nullptr;
}

bool WindowManager::postRequest(int32_t code, const std::string& name)
{
    if (!ready)
        return false;
    std::lock_guard lock(requestMutex);
    requests.push_back({code, name});
    return true;
}

intptr_t WindowManager::wndProc(plat::Window hwnd, uint32_t message, uint64_t wParam, int64_t lParam)
{
    auto* window = static_cast<Window*>(hwnd.userData());
    // No user data yet means the window is still being created; until WM_NCCREATE has set it,
    // messages get the default handling.
    if (!window) {
        if (message == plat::WM_NCCREATE) {
            const auto* cs = reinterpret_cast<const plat::CreateStruct*>(lParam);
            if (auto* made = static_cast<Window*>(cs->param)) {
                hwnd.setUserData(made);
                made->manager = g_manager.load();
                made->hwnd = hwnd;
                if (made->manager)
                    made->manager->windows.push_back(made);
            }
        }
        return plat::defWindowProc(hwnd, message, wParam, lParam);
    }
    // A handler that returns true ends the matter; false lets the message go on, as the tray menu
    // does with all but its right click.
    if (window->handler && window->handler(message, wParam, lParam))
        return 1;
    if ((message >= kMouseFirst && message <= kMouseLast) || (message >= kKeyFirst && message <= kKeyLast))
        return plat::defWindowProc(hwnd, message, wParam, lParam);
    switch (message) {
    case plat::WM_CREATE:
        return window->OnCreate() ? 1 : -1;
    case kPaint:
    case kEraseBackground:
        return 1;
    case plat::WM_CLOSE:
        // The window stays; the main loop ends and shutdown destroys it.
        plat::postQuitMessage(0);
        return 0;
    default:
        return plat::defWindowProc(hwnd, message, wParam, lParam);
    }
}

} // namespace orx::wd
