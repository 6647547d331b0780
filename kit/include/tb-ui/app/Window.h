// A native window whose client area the toolkit draws. Each window has a GL
// worker thread of its own: it makes the window's GL context, the UI
// instance and its canvas, and then draws one frame per pass (the window's
// queued messages, the instance's iterate pass, the pointer position, the
// draw pass, the swap). The window procedure runs on the thread that made
// the window (the window manager's pump); it answers what must be answered
// at once and queues everything else for the worker, so that all element
// code runs on the worker.
#pragma once
#include "tb-ui/api.h"

#include "plat/gl_context.h"
#include "plat/window.h"
#include "tb/log.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tbui {
class Instance;
class Canvas;
}

namespace tbui::app {

class AppDiv;
class WindowManager;

// One window message as the window procedure received it.
struct e_wndmsg {
    plat::Window hwnd;
    uint32_t msg = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    // A hook that handles the message sets what the procedure returns.
    intptr_t result = 0;
};

class TBUI_API Window : public tb::log::Obj {
public:
    // The worker's GL state.
    enum : uint32_t { GL_IDLE = 0, GL_STARTING = 1, GL_RUNNING = 2, GL_STOPPING = 3, GL_FINISHED = 100 };

    using WndMsgCB = std::function<bool(e_wndmsg&)>;
    using UIEventCB = std::function<void(const std::string&)>;

    Window();
    Window(Window* parent, const std::string& name, int x, int y, int width, int height, unsigned long style,
           unsigned long exStyle, WndMsgCB onWndMsg, UIEventCB onUIEvent);
    // Stops the worker and waits for it: it draws into this window and
    // reads its members. A native window left behind no longer reaches this
    // object, and the manager forgets it.
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const char* logObjName() const override { return "tbui::app::Window"; }

    // The native window exists once this returns true; its creation starts
    // the worker, which reads the root, the compile flag and the archive
    // path at once. A null class name is the toolkit's own class.
    bool Create(Window* parent, const std::string& name, int x, int y, int width, int height, unsigned long style,
                unsigned long exStyle, WndMsgCB onWndMsg, UIEventCB onUIEvent, const char* className = nullptr);
    void Destroy();

    plat::Window getHWnd() const { return hwnd; }
    plat::DeviceContext getDC() const { return hdc; }
    plat::GLContext* glGetContext() const { return glContext.get(); }
    const std::string& getName() const { return name; }
    bool isName(const std::string& n) const { return name == n; }
    Canvas* getCanvas() const { return canvas; }
    Instance* getInstance() const { return instance; }
    AppDiv* getAppDiv() const { return root; }
    WindowManager* getWindowManager() const { return manager; }
    void setWindowManager(WindowManager* m) { manager = m; }
    uint32_t getGLState() const { return glState.load(); }

    // Worker thread.
    plat::GLContext* glCreateContext();
    bool glMakeCurrent();
    void glSwap();
    void UIEvent(const std::string& event);

    // Any thread.
    bool addTo_GL_MsgQueue(const e_wndmsg& m);
    // Window's thread. Start_GL refuses while a worker starts, runs or
    // stops. Stop_GL is false when no worker runs, or when it has not ended
    // within the stop time-out (it then ends on its own at its next frame).
    bool Start_GL();
    bool Stop_GL();

    // The worker's body and its thread entry.
    unsigned int GL_Worker();
    static unsigned int GL_Worker_(Window* w);

    // Takes every queued window message and hands each to the canvas; the
    // number taken. Worker thread.
    size_t ProcessGLMsgQueue();

    // Public settings, filled before the native window is made. A root
    // attached to the canvas goes with the canvas when the worker ends.
    AppDiv* root = nullptr;
    // 1: the archive is compiled from the resource folder after the load
    // when the instance did not run from it; 0: the resources come from the
    // folder and an archive file on disk is left alone.
    uint8_t compile = 0;
    std::string archivePath = "res.tbc";

    static constexpr const char* kClassName = "tbui::app::Window";
    static constexpr const char* kResourceFolder = "resdata";
    static constexpr const char* kRootSource = "res.tbr";
    // The worker's thread name, which the threads it starts inherit.
    static constexpr const char* kWorkerThreadName = "tbui GL";

protected:
    bool setHWnd(plat::Window w);
    intptr_t WndProc(plat::Window w, uint32_t msg, uint64_t wParam, int64_t lParam);
    // The worker asks for the highest normal priority; false when the system
    // refuses, and the worker then runs at normal priority.
    virtual bool raisePriority();

    // How long Stop_GL waits for the worker.
    int stopTimeoutMs = 30000;

private:
    friend class WindowManager;

    void handleGLMsg(const e_wndmsg& m);
    void drawFrame();
    bool createInstance();
    void releaseGL();
    void workerEnded();
    // Stops the worker, then destroys the native window, or hides it and
    // leaves it to destroyWhenStopped while the worker still runs; Stop_GL's
    // result.
    bool stopAndDestroy();
    // The window's thread, after a close whose stop timed out: the native
    // window goes once the worker has ended.
    void destroyWhenStopped();
    // Removes a root attached to `c` before the canvas goes.
    void forgetRootIn(Canvas* c);

    Instance* instance = nullptr;  // worker thread
    Canvas* canvas = nullptr;      // worker thread
    UIEventCB onUIEvent;
    std::mutex queueLock;          // guards glQueue; a leaf
    std::deque<e_wndmsg> glQueue;  // guarded by queueLock
    std::thread worker;            // window's thread
    std::atomic<uint32_t> glState{GL_IDLE};
    // The worker's end: set under endLock, waited for by Stop_GL.
    std::mutex endLock;
    std::condition_variable endSignal;
    bool workerDone = true;        // guarded by endLock
    // A close whose stop timed out: the worker asks the window's thread to
    // destroy the native window when it ends.
    std::atomic<bool> closePending{false};
    plat::Window hwnd;
    plat::DeviceContext hdc;
    std::unique_ptr<plat::GLContext> glContext;  // worker thread
    std::string name;
    WindowManager* manager = nullptr;
    WndMsgCB onWndMsg;
    int32_t mouseCaptured = 0;
    // Guards `root` against the worker's removing it while the window
    // procedure offers it a message. Never held with queueLock.
    std::mutex rootLock;
};

} // namespace tbui::app
