/*
 * Keeps the player's windows and does the work on them in one thread's pump, while other threads
 * only queue requests and look windows up. A pass takes platform messages, reports settled display
 * changes, refreshes the topmost state, carries out the queued requests and then frees released
 * records. Records created by request are shared pointers whose last holder, on whatever thread,
 * merely puts them in `released` for the pump. The window procedure finds its Window through the
 * handle's user data, and the manager through a global set by the constructor, so the manager has
 * to exist before its windows.
 */
#include "window/WindowManager.h"

#include "plat/messages.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace orx {

namespace {

// The process's manager, which the window procedure reaches.
std::atomic<WindowManager*> g_manager{nullptr};

// Seconds between two raisings of the visible outputs over other windows.
constexpr double kTopmostRefresh = 1.0;

} // namespace

WindowManager::WindowManager()
{
    g_manager = this;
    topmostClock.Start();
    ready = 1;
}

WindowManager::~WindowManager()
{
    WindowManager* self = this;
    // Clears the global only if it still names this manager; one constructed later stays in place.
    g_manager.compare_exchange_strong(self, nullptr);
    {
        std::lock_guard lock(windowsMutex);
        // Dropping the entries can run the deleter from createOrMove, which locks releasedMutex
        // and fills `released`. This has to finish before that mutex is taken below, or the thread
        // would deadlock on itself.
        windows.clear();
    }
    // A record whose window still exists stays: its window's messages
    // still reach it.
    std::lock_guard lock(releasedMutex);
    for (Window* w : released) {
        if (!w->hwnd.exists())
            delete w;
    }
}

bool WindowManager::postRequest(int32_t code, const char* name, int32_t x, int32_t y, int32_t w, int32_t h,
                                uint32_t style, uint32_t exstyle)
{
    if (!ready)
        return false;
    {
        std::lock_guard lock(requestMutex);
        requests.push_back(WindowRequest{code, name ? name : "", x, y, w, h, style, exstyle});
    }
    // Woken after the push and outside the lock, so the pump finds the request and does not block
    // on the mutex.
    wakePump();
    return true;
}

void WindowManager::waitForWork(std::chrono::steady_clock::time_point deadline)
{
    {
        std::lock_guard lock(requestMutex);
        if (!requests.empty())
            return;
    }
    {
        std::lock_guard lock(releasedMutex);
        if (!released.empty())
            return;
    }
    // With 0.4 s on the clock the refresh is due in 0.6 s, and a later deadline is pulled in to
    // that. With 1.7 s the difference is negative, max makes it 0, and the wait is due to end at
    // once.
    const auto topmostDue = std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(std::max(0.0, kTopmostRefresh - topmostClock.Elapsed())));
    deadline = std::min(deadline, topmostDue);
    if (displaysSettleAt)
        deadline = std::min(deadline, *displaysSettleAt);
    plat::waitMessage(deadline);
}

bool WindowManager::pump()
{
    bool quit = false;
    takeMessages(&quit);
    // On quit the pass stops here: requests still queued are not carried out and released records
    // are left to the destructor.
    if (quit)
        return false;
    tellSettledDisplays();
    refreshTopmost();
    // The batch leaves the queue under the lock and is carried out outside
    // it: a thread posting meanwhile never waits for a window being made.
    std::deque<WindowRequest> batch;
    {
        std::lock_guard lock(requestMutex);
        batch.swap(requests);
    }
    for (const WindowRequest& r : batch)
        carryOut(r);
    reapReleased();
    // Runs once per batch, however many requests it held, and after the reaping, so windows
    // destroyed by this batch that nobody else holds are already gone.
    if (!batch.empty() && afterRequests)
        afterRequests();
    return true;
}

void WindowManager::takeMessages(bool* quit)
{
    plat::Msg msg;
    while (plat::peekMessage(&msg)) {
        if (msg.message == plat::WM_KEYDOWN) {
            auto handler = keyHandlers.find(1);
            if (handler != keyHandlers.end() && handler->second)
                handler->second(static_cast<int>(msg.wParam), 0);
        }
        if (msg.message == plat::WM_DISPLAYCHANGE && !msg.window) {
            const auto now = std::chrono::steady_clock::now();
            if (!displaysSettleAt)
                displaysChangeBegan = now;
            // Each notice pushes the time back, up to a cap counted from the first. Notices at 0,
            // 200 and 400 ms give 300, 500 and 700 ms; one at 1900 ms gives 2000, not 2200.
            displaysSettleAt = std::min(now + kDisplaysSettle, displaysChangeBegan + kDisplaysSettleMost);
            continue;
        }
        if (msg.message == plat::WM_QUIT) {
            log("- QUIT ---------------------------------------------------------------------------------------------");
            ready = 0;
            *quit = true;
            return;
        }
        plat::dispatchMessage(msg);
    }
}

void WindowManager::tellSettledDisplays()
{
    if (!displaysSettleAt || std::chrono::steady_clock::now() < *displaysSettleAt)
        return;
    // Cleared before the callback, so the next notice opens a new change with its own start and
    // cap.
    displaysSettleAt.reset();
    log("The displays changed");
    if (onDisplaysChanged)
        onDisplaysChanged();
}

void WindowManager::refreshTopmost()
{
    const double passed = topmostClock.Elapsed();
    if (passed < kTopmostRefresh)
        return;
    topmostInterval = passed;
    topmostClock.Start();
    // Iterates over a copy, so windowsMutex is not held while windows are touched. Framed windows
    // (mode 2) are passed over and stay below others if put there.
    for (const std::shared_ptr<Window>& w : list()) {
        if (w->name != "root" && w->mode == 1 && w->hwnd.visible())
            w->hwnd.setTopmost(true);
    }
}

void WindowManager::carryOut(const WindowRequest& r)
{
    switch (r.code) {
    case wnd_msg_create:
        createOrMove(r);
        break;
    case wnd_msg_destroy:
        destroyWindow(r.name);
        break;
    case wnd_msg_hide_all: {
        ScopeLog scope(this, "wnd_msg_hide_all");
        for (const std::shared_ptr<Window>& w : list())
            w->hwnd.show(plat::SW_HIDE);
        break;
    }
    case wnd_msg_show_all: {
        ScopeLog scope(this, "wnd_msg_show_all");
        for (const std::shared_ptr<Window>& w : list())
            w->hwnd.show(plat::SW_SHOW);
        break;
    }
    default:
        break;
    }
}

void WindowManager::createOrMove(const WindowRequest& request)
{
    // Whoever asked, a rectangle X cannot carry would wrap into another one.
    WindowRequest r = request;
    r.x = std::clamp(r.x, kMinWindowPos, kMaxWindowPos);
    r.y = std::clamp(r.y, kMinWindowPos, kMaxWindowPos);
    r.w = std::clamp(r.w, 1, kMaxWindowSide);
    r.h = std::clamp(r.h, 1, kMaxWindowSide);
    // The name is the key: a second create request for it moves the existing window and ignores
    // the request's style.
    if (std::shared_ptr<Window> w = find(r.name)) {
        // An unchanged rectangle skips the hide and show, so repeating a request does not make the
        // output blink.
        if (w->hwnd.rect() != plat::WindowRect{r.x, r.y, r.w, r.h}) {
            w->hwnd.show(plat::SW_HIDE);
            w->hwnd.move(r.x, r.y, r.w, r.h);
            w->hwnd.setTopmost(true);
            w->hwnd.show(plat::SW_SHOWNA);
        }
        w->setMode(1);
        return;
    }
    log("Creating window (%d,%d) %dx%d", r.x, r.y, r.w, r.h);
    // The record goes back to this thread once nobody holds it any more.
    creating = std::shared_ptr<Window>(new Window, [this](Window* w) {
        {
            // The last reference may be dropped on any thread, so this only queues the record;
            // destroying the window is left to the pump.
            std::lock_guard lock(releasedMutex);
            released.push_back(w);
        }
        wakePump();
    });
    // Has to precede Create, which copies the colour into the window description.
    creating->background = newWindowBackground.load();
    const std::shared_ptr<Window> parent = find("root");
    const bool made = creating->Create(parent.get(), r.name.c_str(), r.x, r.y, r.w, r.h, r.style, r.exstyle, {});
    // A record whose window could not be made is not kept anywhere.
    std::shared_ptr<Window> w = std::move(creating);
    // A failed window was never attached, so `w` is the last reference: returning queues the
    // record, and reapReleased frees it at the end of this pass.
    if (!made)
        return;
    w->hwnd.focus();
    w->setMode(1);
}

void WindowManager::destroyWindow(const std::string& name)
{
    std::shared_ptr<Window> w = find(name);
    if (!w) {
        error("Destroying Window (%s) - Not Found", name.c_str());
        return;
    }
    log("Destroying Window (%s)", name.c_str());
    if (!detach(w.get()))
        error("Detach(%p) - Not found", static_cast<void*>(w.get()));
    // The GL thread may hold the record for the frame it is drawing into
    // the window: window and record go at the end of the pump that follows
    // its letting go (this one when nobody holds it).
}

void WindowManager::reapReleased()
{
    std::vector<Window*> batch;
    {
        std::lock_guard lock(releasedMutex);
        // Swapped out so that windows are destroyed without the lock, which a deleter on another
        // thread may need.
        batch.swap(released);
    }
    for (Window* w : batch) {
        // No window exists if creation failed or destroyAll came first. Otherwise it goes before
        // its record, because its user data points at the record and destruction may still send
        // messages.
        if (w->hwnd.exists())
            w->Destroy();
        delete w;
    }
}

std::shared_ptr<Window> WindowManager::find(const std::string& name) const
{
    std::lock_guard lock(windowsMutex);
    for (const std::shared_ptr<Window>& w : windows) {
        if (w->name == name)
            return w;
    }
    return nullptr;
}

std::vector<std::shared_ptr<Window>> WindowManager::list() const
{
    std::lock_guard lock(windowsMutex);
    return windows;
}

void WindowManager::destroyAll()
{
    for (const std::shared_ptr<Window>& w : list())
        w->Destroy();
}

// Window::Create calls this while `creating` still holds a requested record, which is how the two
// are matched. For other windows the entry has an empty deleter, so the owner must keep the object
// alive while it is listed.
void WindowManager::attach(Window* window)
{
    // A request 200's record is shared with the threads that find it; any
    // other (the root window's) belongs to whoever made it.
    std::shared_ptr<Window> entry =
        creating.get() == window ? creating : std::shared_ptr<Window>(window, [](Window*) {});
    std::lock_guard lock(windowsMutex);
    windows.push_back(std::move(entry));
}

bool WindowManager::detach(Window* window)
{
    std::lock_guard lock(windowsMutex);
    auto it = std::find_if(windows.begin(), windows.end(),
                           [window](const std::shared_ptr<Window>& w) { return w.get() == window; });
    if (it == windows.end())
        return false;
    // Drops only the list's reference. destroyWindow holds its own, so the record's deleter does
    // not run under windowsMutex.
    windows.erase(it);
    return true;
}

intptr_t WindowManager::wndProc(plat::Window hwnd, uint32_t message, uint64_t wParam, int64_t lParam)
{
    // User data is empty until WM_NCCREATE stores the Window below; from then on messages,
    // WM_CREATE among them, go to the object.
    if (auto* window = static_cast<Window*>(hwnd.userData()))
        return window->WndProc(hwnd, message, wParam, lParam);
    if (message == plat::WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const plat::CreateStruct*>(lParam);
        if (auto* window = static_cast<Window*>(cs->param)) {
            hwnd.setUserData(window);
            window->manager = g_manager.load();
            window->hwnd = hwnd;
        }
    }
    return plat::defWindowProc(hwnd, message, wParam, lParam);
}

} // namespace orx
