// The application side of the toolkit's windows: the window class every
// tbui::app::Window uses, the procedure that routes its messages to the
// window objects, the list of windows and a pump that never waits. An
// application makes one manager on its main thread before any window and
// calls `iterate` from its main loop until it returns false.
#pragma once
#include "tb-ui/api.h"

#include "plat/window.h"
#include "tb/log.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tbui::app {

class Window;

// What a window class gives the windows made with it.
struct WindowClass {
    plat::WindowProc proc = nullptr;
    uintptr_t icon = 0;
};

class TBUI_API WindowManager : public tb::log::Obj {
public:
    // `icon` (may be 0) is the window class's when this manager registers
    // it. The new manager becomes the current one.
    explicit WindowManager(uintptr_t icon = 0);
    // Frees the list only: windows are neither destroyed nor deleted. The
    // current manager leaves no pointer to itself behind: windows made
    // afterwards join no list until another manager is made.
    ~WindowManager();
    WindowManager(const WindowManager&) = default;
    WindowManager& operator=(const WindowManager&) = default;
    WindowManager(WindowManager&&) = default;
    WindowManager& operator=(WindowManager&&) = default;

    const char* logObjName() const override { return "tbui::app::WindowManager"; }

    static WindowManager* getWndMan();
    std::vector<Window*>& getWndVector() { return windows; }
    Window* getWndByName(const std::string& name);
    // Stops the window's worker, then destroys its native window (once the
    // worker has ended, when it does not end within its time-out) and takes
    // it off the list. False for null.
    bool Destroy(Window* window);
    void DestroyAll();
    void logWindows();
    // Hands every waiting message of the calling thread to its window; false
    // once the quit message was taken.
    bool iterate();

    // The one-time start of the GL entry points, run by each worker before
    // it makes its context. The first call does the work; every other call
    // waits for it to finish and gives its result.
    static bool util_StartOpenGLExt();

    // The registered window classes, by name ("tbui::app::Window" and
    // "tbui::app::AuxWnd"); null for a name never registered.
    static const WindowClass* findClass(const std::string& name);
    // False when the name is taken: a class is registered once a process.
    static bool registerClass(const std::string& name, const WindowClass& cls);

    static constexpr const char* kAuxClassName = "tbui::app::AuxWnd";

private:
    friend class Window;
    static intptr_t RegisteredWndProc(plat::Window w, uint32_t msg, uint64_t wParam, int64_t lParam);
    bool attachWindow(Window* window);
    bool detachWindow(Window* window);
    // A window object that goes away leaves the list without a word.
    void forget(Window* window);

    uintptr_t icon = 0;
    std::vector<Window*> windows;  // creation order; not owned; window's thread
};

} // namespace tbui::app
