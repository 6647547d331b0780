// The window's side of a toolkit window: creation, the window procedure and
// the start and stop of its GL worker.
#include "tb-ui/app/Window.h"

#include "MsgParams.h"

#include "tb-ui/app/AppDiv.h"
#include "tb-ui/app/WindowManager.h"

#include "plat/messages.h"
#include "plat/thread.h"
#include "plat/wincompat.h"

#include <chrono>
#include <system_error>

namespace tbui::app {

namespace {

// Posted by a worker that ends after its stop timed out: the native window
// it drew into may go now. Above the range applications post in.
constexpr uint32_t kWorkerEndedMsg = 0xC0DE;

// A quick second left press comes as a double click; it is a press all the
// same.
bool isButtonDown(uint32_t msg)
{
    return msg == plat::WM_LBUTTONDOWN || msg == plat::WM_LBUTTONDBLCLK || msg == plat::WM_RBUTTONDOWN
        || msg == plat::WM_MBUTTONDOWN;
}

bool isButtonUp(uint32_t msg)
{
    return msg == plat::WM_LBUTTONUP || msg == plat::WM_RBUTTONUP || msg == plat::WM_MBUTTONUP;
}

} // namespace

Window::Window() = default;

Window::Window(Window* parent, const std::string& name, int x, int y, int width, int height, unsigned long style,
               unsigned long exStyle, WndMsgCB onWndMsg, UIEventCB onUIEvent)
{
    Create(parent, name, x, y, width, height, style, exStyle, std::move(onWndMsg), std::move(onUIEvent));
}

Window::~Window()
{
    // A worker left running would draw into, and read, a window that is
    // gone; wait for it however long it takes.
    if (worker.joinable()) {
        Stop_GL();
        if (worker.joinable())
            worker.join();
    }
    if (closePending.exchange(false))
        hwnd.destroy();
    if (hwnd.userData() == this)
        hwnd.setUserData(nullptr);
    if (manager)
        manager->forget(this);
}

bool Window::Create(Window* parent, const std::string& n, int x, int y, int width, int height, unsigned long style,
                    unsigned long exStyle, WndMsgCB wndMsgCB, UIEventCB uiEventCB, const char* className)
{
    begin("Create(%p,%s,%d,%d,%d,%d,%lu,%lu)", static_cast<void*>(parent), n.c_str(), x, y, width, height, style,
          exStyle);
    name = n;
    onWndMsg = std::move(wndMsgCB);
    onUIEvent = std::move(uiEventCB);
    const std::string cls = className ? className : kClassName;
    const WindowClass* wc = WindowManager::findClass(cls);
    if (!wc)
        return false;
    plat::WindowDesc desc;
    desc.proc = wc->proc;
    desc.param = this;
    desc.title = name;
    desc.x = x;
    desc.y = y;
    desc.w = width;
    desc.h = height;
    desc.style = static_cast<uint32_t>(style) | plat::WS_CLIPCHILDREN;
    desc.exStyle = static_cast<uint32_t>(exStyle) | plat::WS_EX_NOPARENTNOTIFY;
    // The toolkit takes the wheel, the middle button and typed characters.
    desc.allInput = true;
    desc.className = cls;
    // Top-level windows only: X has no child windows of the toolkit's kind,
    // and a parent's handle names no owner here.
    (void)parent;
    if (!plat::Window::create(desc))
        return false;
    end("Create()");
    return true;
}

void Window::Destroy()
{
    begin("Destroy(%s)", name.c_str());
    if (hwnd.exists())
        stopAndDestroy();
}

bool Window::setHWnd(plat::Window w)
{
    hwnd = w;
    return static_cast<bool>(w);
}

void Window::UIEvent(const std::string& event)
{
    if (onUIEvent)
        onUIEvent(event);
}

bool Window::addTo_GL_MsgQueue(const e_wndmsg& m)
{
    std::lock_guard lock(queueLock);
    glQueue.push_back(m);
    return true;
}

bool Window::raisePriority()
{
    return plat::setCurrentThreadPriority(plat::ThreadPriority::Highest);
}

bool Window::Start_GL()
{
    const uint32_t state = glState.load();
    if (state == GL_STARTING || state == GL_RUNNING || state == GL_STOPPING)
        return false;
    // A finished worker is at its very end: take its thread back first.
    if (worker.joinable())
        worker.join();
    glState = GL_STARTING;
    {
        std::lock_guard lock(endLock);
        workerDone = false;
    }
    closePending = false;
    try {
        worker = std::thread(GL_Worker_, this);
    } catch (const std::system_error& e) {
        error("CreateThread failed (err=%lu)", static_cast<unsigned long>(e.code().value()));
        std::lock_guard lock(endLock);
        workerDone = true;
        glState = GL_FINISHED;
        return false;
    }
    return true;
}

bool Window::Stop_GL()
{
    ScopeLog scope(this, "Stop_GL()");
    uint32_t state = glState.load();
    // A worker still starting is stopped too: it sees the stop before it
    // makes anything.
    while (state == GL_STARTING || state == GL_RUNNING) {
        if (glState.compare_exchange_weak(state, GL_STOPPING))
            break;
    }
    if (state != GL_STARTING && state != GL_RUNNING && state != GL_STOPPING)
        return false;
    // The worker cannot wait for itself.
    if (std::this_thread::get_id() == worker.get_id())
        return false;
    std::unique_lock lock(endLock);
    if (!endSignal.wait_for(lock, std::chrono::milliseconds(stopTimeoutMs), [this] { return workerDone; })) {
        error("Stop_GL()> Reached timeout while waiting to finish");
        return false;
    }
    lock.unlock();
    if (worker.joinable())
        worker.join();
    return true;
}

bool Window::stopAndDestroy()
{
    const bool stopped = Stop_GL();
    {
        std::lock_guard lock(endLock);
        if (!workerDone) {
            // It still draws into the window: out of sight now, gone once
            // it has ended.
            closePending = true;
            hwnd.show(plat::SW_HIDE);
            return stopped;
        }
    }
    if (worker.joinable())
        worker.join();
    hwnd.destroy();
    return stopped;
}

void Window::destroyWhenStopped()
{
    if (!closePending.exchange(false))
        return;
    if (worker.joinable())
        worker.join();
    hwnd.destroy();
}

intptr_t Window::WndProc(plat::Window w, uint32_t msg, uint64_t wParam, int64_t lParam)
{
    e_wndmsg rec{w, msg, wParam, lParam, 0};
    {
        std::lock_guard lock(rootLock);
        if (root && root->dIsBaseClass("tbui::app::AppDiv") && root->OnWndMsg(rec))
            return rec.result;
    }
    if (onWndMsg && onWndMsg(rec))
        return rec.result;

    if (msg == plat::WM_NCHITTEST || msg == plat::WM_GETMINMAXINFO) {
        std::lock_guard lock(rootLock);
        if (root && msg == plat::WM_NCHITTEST) {
            const plat::WindowRect r = w.rect();
            const long long hit = root->OnNCHitTest(lowWord(lParam) - r.x, highWord(lParam) - r.y, r.w, r.h);
            if (hit != -2)
                return static_cast<intptr_t>(hit);
        }
        if (root && msg == plat::WM_GETMINMAXINFO
            && root->OnWndGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(static_cast<intptr_t>(lParam))))
            return 1;
    }
    if (isButtonDown(msg)) {
        w.focus();
        w.raise();
        mouseCaptured = 1;
        w.grabPointer();
    } else if (isButtonUp(msg)) {
        if (mouseCaptured == 1)
            plat::releasePointer();
        mouseCaptured = 0;
    }
    if (msg == plat::WM_KEYDOWN && wParam == plat::VK_ESCAPE) {
        plat::postMessage(w, plat::WM_CLOSE, 0, 0);
        return 1;
    }
    if (msg != kWorkerEndedMsg)
        addTo_GL_MsgQueue(rec);

    switch (msg) {
    case plat::WM_CREATE:
        hdc = w.deviceContext();
        Start_GL();
        return 1;
    case plat::WM_DESTROY:
        plat::postQuitMessage(0);
        return 0;
    case plat::WM_CLOSE: {
        ScopeLog scope(this, "WM_CLOSE");
        if (stopAndDestroy())
            log("Stop_GL: Done");
        else
            log("Stop_GL: ERROR");
        return 0;
    }
    case kWorkerEndedMsg:
        destroyWhenStopped();
        return 0;
    default:
        return plat::defWindowProc(w, msg, wParam, lParam);
    }
}

void Window::workerEnded()
{
    std::lock_guard lock(endLock);
    workerDone = true;
    if (closePending)
        plat::postMessage(hwnd, kWorkerEndedMsg, 0, 0);
    endSignal.notify_all();
}

} // namespace tbui::app
