// The GL worker of a toolkit window: its context, the UI instance and the
// frame loop, and the window messages it turns into element input.
#include "tb-ui/app/Window.h"

#include "MsgParams.h"

#include "tb-ui/app/AppDiv.h"
#include "tb-ui/app/WindowManager.h"
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/res/Instance.h"

#include "plat/messages.h"
#include "plat/thread.h"
#include "tb-gl/Lib.h"

#include <GL/glew.h>

#include <exception>
#include <unordered_map>

namespace tbui::app {

namespace {

// The canvas's event types of the pointer messages.
const std::unordered_map<uint32_t, uint32_t>& pointerTable()
{
    static const std::unordered_map<uint32_t, uint32_t> table = {
        // A quick second left press is a double click to the window, and a
        // press like any other to the elements (their own double-tap timing
        // needs it).
        {plat::WM_LBUTTONDOWN, 0x1011}, {plat::WM_LBUTTONDBLCLK, 0x1011}, {plat::WM_LBUTTONUP, 0x1012},
        {plat::WM_RBUTTONDOWN, 0x1021},
        {plat::WM_RBUTTONUP, 0x1022},   {plat::WM_MBUTTONDOWN, 0x1031}, {plat::WM_MBUTTONUP, 0x1032},
        {plat::WM_MOUSEWHEEL, 0x1051},
    };
    return table;
}

// Bit 0 Ctrl, bit 1 Shift, bit 2 Alt, as the keyboard is now.
int modifierBits()
{
    return (plat::keyDown(plat::VK_CONTROL) ? 1 : 0) | (plat::keyDown(plat::VK_SHIFT) ? 2 : 0)
         | (plat::keyDown(plat::VK_MENU) ? 4 : 0);
}

} // namespace

unsigned int Window::GL_Worker_(Window* w)
{
    return w->GL_Worker();
}

plat::GLContext* Window::glCreateContext()
{
    if (!hdc)
        return nullptr;
    // The toolkit draws with the fixed-function matrices and immediate-mode
    // rectangles: a compatibility context.
    plat::GLContextOptions options;
    options.major = 4;
    options.minor = 5;
    options.core = false;
    options.debug = true;
    glContext = plat::GLContext::create(hdc, options);
    return glContext.get();
}

bool Window::glMakeCurrent()
{
    return glContext && glContext->makeCurrent(hdc);
}

void Window::glSwap()
{
    plat::swapBuffers(hdc);
}

unsigned int Window::GL_Worker()
{
    {
        ScopeLog scope(this, "GL_Worker()");
        plat::setCurrentThreadName(kWorkerThreadName);
        // A refused raise is no reason to stay away: the window is drawn at
        // normal priority then.
        if (!raisePriority())
            error("Cannot set priority");
        pointerTable();
        uint32_t starting = GL_STARTING;
        if (glState.compare_exchange_strong(starting, GL_RUNNING)) {
            // Nothing thrown by element or application code may end the
            // process from this thread.
            try {
                WindowManager::util_StartOpenGLExt();
                if (glCreateContext()) {
                    glMakeCurrent();
                    tb::gl::initLib();
                    tbui::initLib();
                    UIEvent("gl.start");
                    if (createInstance()) {
                        while (glState.load() == GL_RUNNING)
                            drawFrame();
                        UIEvent("gl.finish");
                    }
                }
            } catch (const std::exception& e) {
                error("GL worker: %s", e.what());
            } catch (...) {
                error("GL worker: unknown exception");
            }
        }
        try {
            releaseGL();
        } catch (...) {
            error("GL worker: unknown exception while releasing");
        }
    }
    glState = GL_FINISHED;
    workerEnded();
    return 0;
}

bool Window::createInstance()
{
    log("Creating Instance...");
    // Flag 0 is folder mode: the archive on disk is neither read nor
    // removed.
    instance = tbui::CreateInstance(kResourceFolder, compile ? archivePath : std::string(), kRootSource, hwnd);
    if (!instance)
        return error("Cannot create instance [FATAL]");
    if (compile == 1 && instance->resInst())
        instance->resInst()->Compile(archivePath);
    canvas = instance->CreateCanvas();
    UIEvent("canvas.created");
    ok("Instance created, continuing with GL cycle...");
    return true;
}

void Window::drawFrame()
{
    glMakeCurrent();
    const plat::WindowRect r = hwnd.rect();
    const int width = r.w, height = r.h;
    glViewport(0, 0, width, height);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glScalef(1.0f, 1.0f, 1.0f);
    glOrtho(0, width, height, 0, -1, 1);

    UIEvent("gl.cycle.start");
    ProcessGLMsgQueue();
    if (instance) {
        instance->Iterate(0, 0, width, height);
        int x = 0, y = 0;
        hwnd.pointerPosition(&x, &y);
        if (canvas)
            canvas->ProcessMTEvent(0x1000, x, y, 0.0, modifierBits());
        instance->Draw();
    }
    UIEvent("gl.cycle.finish");
    glSwap();
}

size_t Window::ProcessGLMsgQueue()
{
    // Taken out whole, so that the window procedure never waits for the
    // elements' handlers.
    std::deque<e_wndmsg> taken;
    {
        std::lock_guard lock(queueLock);
        taken.swap(glQueue);
    }
    for (const e_wndmsg& m : taken)
        handleGLMsg(m);
    return taken.size();
}

void Window::handleGLMsg(const e_wndmsg& m)
{
    if (!canvas)
        return;
    if (m.msg >= 0x200 && m.msg <= 0x20E) {
        const auto it = pointerTable().find(m.msg);
        if (it == pointerTable().end())
            return;
        int x = lowWord(m.lParam), y = highWord(m.lParam);
        double value = 0.0;
        if (m.msg == plat::WM_MOUSEWHEEL) {
            hwnd.pointerPosition(&x, &y);
            value = highWord(static_cast<int64_t>(m.wParam));
        } else {
            // The pointer's moves reach the elements once a frame; a press
            // or release that came with moves since then first takes the
            // pointer to where it happened, so that a quick drag ends
            // where the button was let go.
            canvas->ProcessMTEvent(0x1000, x, y, 0.0, modifierBits());
        }
        canvas->ProcessMTEvent(static_cast<int>(it->second), x, y, value, modifierBits());
        return;
    }
    if (m.msg != plat::WM_KEYDOWN && m.msg != plat::WM_CHAR)
        return;
    Div* focus = canvas->focus;
    if (!focus)
        return;
    const auto key = static_cast<uint32_t>(m.wParam);
    e_keyevent e;
    e.key = static_cast<int32_t>(key);
    e.ch = m.msg == plat::WM_KEYDOWN ? static_cast<int32_t>(plat::virtualKeyChar(key)) : 0;
    e.flags = modifierBits();
    if (m.msg == plat::WM_KEYDOWN)
        focus->OnKeyEvent(&e);
    else
        focus->OnCharEvent(&e);
}

void Window::forgetRootIn(Canvas* c)
{
    std::lock_guard lock(rootLock);
    for (Div* d = root; d; d = d->dGetParent()) {
        if (d == c) {
            root = nullptr;
            return;
        }
    }
}

void Window::releaseGL()
{
    if (instance) {
        // A root attached to a canvas goes with it; the window procedure
        // must not offer it another message.
        for (Canvas* c : instance->canvases)
            forgetRootIn(c);
        // The watcher stops with its instance: a worker started again makes
        // an instance and a watcher of its own.
        delete instance;
        instance = nullptr;
        canvas = nullptr;
    }
    if (glContext) {
        Div::glReleaseBackground();
        plat::GLContext::releaseCurrent();
        glContext.reset();
    }
    std::lock_guard lock(queueLock);
    glQueue.clear();
}

} // namespace tbui::app
