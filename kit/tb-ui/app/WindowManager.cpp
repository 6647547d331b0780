// The window manager: window classes, the procedure that finds the window
// object of a native window, the window list, the message pump and the
// one-time start of the GL entry points.
#include "tb-ui/app/WindowManager.h"

#include "tb-ui/app/Window.h"

#include "plat/gl_context.h"
#include "plat/messages.h"

#include <GL/glew.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace tbui::app {

namespace {

WindowManager* g_current = nullptr;  // window's thread

// Registered once per name for the process, from any thread.
std::mutex g_classLock;
std::map<std::string, WindowClass>& classes()  // guarded by g_classLock
{
    static std::map<std::string, WindowClass> all;
    return all;
}

// What the first worker does for all: GLEW's entry points, loaded on a
// throwaway context that draws into a 1 × 1 off-screen buffer.
bool startOpenGLExt()
{
    log_Print("Global / [BEGIN] util_StartOpenGLExt()");
    WindowClass aux;
    aux.proc = plat::defWindowProc;
    if (!WindowManager::registerClass(WindowManager::kAuxClassName, aux))
        return false;
    const plat::DeviceContext dc = plat::createPbuffer(plat::findPixelFormat(0));
    if (!dc)
        return false;
    plat::GLContextOptions options;
    options.core = false;
    std::unique_ptr<plat::GLContext> context = plat::GLContext::create(dc, options);
    bool ok = context && context->makeCurrent(dc);
    if (ok) {
        glewExperimental = GL_TRUE;
        ok = glewInit() == GLEW_OK;
        // GLEW's probe may leave an error behind for the first real context.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    plat::GLContext::releaseCurrent();
    context.reset();
    plat::destroyPbuffer(dc);
    if (!ok)
        return false;
    log_Print("Global / [END  ] util_StartOpenGLExt()");
    return true;
}

} // namespace

WindowManager::WindowManager(uintptr_t iconHandle) : icon(iconHandle)
{
    g_current = this;
    WindowClass cls;
    cls.proc = RegisteredWndProc;
    cls.icon = icon;
    registerClass(Window::kClassName, cls);
}

WindowManager::~WindowManager()
{
    if (g_current == this)
        g_current = nullptr;
}

WindowManager* WindowManager::getWndMan()
{
    return g_current;
}

bool WindowManager::registerClass(const std::string& name, const WindowClass& cls)
{
    std::lock_guard lock(g_classLock);
    return classes().emplace(name, cls).second;
}

const WindowClass* WindowManager::findClass(const std::string& name)
{
    std::lock_guard lock(g_classLock);
    auto it = classes().find(name);
    // Entries are never removed: the pointer stays good.
    return it == classes().end() ? nullptr : &it->second;
}

intptr_t WindowManager::RegisteredWndProc(plat::Window w, uint32_t msg, uint64_t wParam, int64_t lParam)
{
    if (auto* window = static_cast<Window*>(w.userData()))
        return window->WndProc(w, msg, wParam, lParam);
    if (msg == plat::WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const plat::CreateStruct*>(static_cast<intptr_t>(lParam));
        if (auto* window = cs ? static_cast<Window*>(cs->param) : nullptr) {
            w.setUserData(window);
            if (g_current)
                g_current->attachWindow(window);
            window->setHWnd(w);
        }
    }
    return plat::defWindowProc(w, msg, wParam, lParam);
}

Window* WindowManager::getWndByName(const std::string& name)
{
    for (Window* w : windows)
        if (w->isName(name))
            return w;
    return nullptr;
}

bool WindowManager::attachWindow(Window* window)
{
    if (!window)
        return false;
    window->setWindowManager(this);
    windows.push_back(window);
    return true;
}

bool WindowManager::detachWindow(Window* window)
{
    if (!window)
        return false;
    auto it = std::find(windows.begin(), windows.end(), window);
    if (it == windows.end())
        return error("Detach(%p) - Not found", static_cast<void*>(window));
    windows.erase(it);
    return true;
}

void WindowManager::forget(Window* window)
{
    auto it = std::find(windows.begin(), windows.end(), window);
    if (it != windows.end())
        windows.erase(it);
}

bool WindowManager::Destroy(Window* window)
{
    if (!window)
        return false;
    // Window::Destroy stops the worker before the native window goes.
    window->Destroy();
    detachWindow(window);
    return true;
}

void WindowManager::DestroyAll()
{
    for (Window* w : std::vector<Window*>(windows))
        w->Destroy();
}

void WindowManager::logWindows()
{
    int i = 0;
    for (Window* w : windows) {
        log("%2d : ptr=%p name=\"%s\"", i, static_cast<void*>(w), w->getName().c_str());
        ++i;
    }
    log("%d Windows", static_cast<int>(windows.size()));
}

bool WindowManager::iterate()
{
    plat::Msg msg;
    while (plat::peekMessage(&msg)) {
        if (msg.message == plat::WM_QUIT) {
            log("- QUIT %s", std::string(93, '-').c_str());
            return false;
        }
        plat::dispatchMessage(msg);
    }
    return true;
}

bool WindowManager::util_StartOpenGLExt()
{
    // Every later worker waits here until the first has loaded the entry
    // points its context needs.
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = startOpenGLExt(); });
    return started;
}

} // namespace tbui::app
