// The one window manager of the process: it keeps the player's windows and
// carries out, on the main thread, the window requests other threads post.
//
// Locks: `requestMutex` guards the request queue, `windowsMutex` the window
// list and `releasedMutex` the records to free; all are leaves (show → request, never the reverse) and
// neither is held while a window is created, changed or destroyed, so a
// thread posting a request or looking a window up never waits for one.
#pragma once
#include "tb/log.h"
#include "tb/syo/Stopwatch.h"
#include "window/Window.h"

#include "plat/messages.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orx {

// Request codes.
inline constexpr int32_t wnd_msg_create = 200;    // create the window, or move it; then mode 1
inline constexpr int32_t wnd_msg_destroy = 210;   // destroy the window and free its record
inline constexpr int32_t wnd_msg_hide_all = 300;
inline constexpr int32_t wnd_msg_show_all = 301;

// What the X protocol carries for a window: positions are signed and sizes
// unsigned 16-bit numbers, and a larger value would silently wrap. Sides
// stay at most kMaxWindowSide so that x + w still fits a position.
inline constexpr int32_t kMinWindowPos = plat::kMinWindowPos;
inline constexpr int32_t kMaxWindowPos = plat::kMaxWindowPos;
inline constexpr int32_t kMaxWindowSide = 32767;

// One change of the displays comes as several notices (the screen, each
// monitor's mode and output), and a look taken between two of them may find
// a display missing that the change keeps: the displays are looked at once
// the notices have stopped for this long; notices that never stop (a
// flapping cable) are looked at after kDisplaysSettleMost all the same.
inline constexpr std::chrono::milliseconds kDisplaysSettle{300};
inline constexpr std::chrono::milliseconds kDisplaysSettleMost{2000};

struct WindowRequest {
    int32_t code = 0;
    std::string name;
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    uint32_t style = 0;
    uint32_t exstyle = 0;
};

class WindowManager : public tb::log::Obj {
public:
    // Becomes the process's manager, which the window procedure reaches.
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    const char* logObjName() const override { return "WindowManager"; }

    // Any thread; false (nothing queued) once the quit message was seen.
    bool postRequest(int32_t code, const char* name, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t style,
                     uint32_t exstyle);
    // Main thread, once per main-loop pass; false when the quit message
    // was seen.
    bool pump();
    // Main thread, before a pass: sleeps until there is something to carry
    // out or take (a request, a record let go of, a message or X event, a
    // wake) or until `deadline`, whichever comes first; never past the
    // next refresh of the outputs' topmost state.
    void waitForWork(std::chrono::steady_clock::time_point deadline);
    // Any thread: the main thread's wait ends.
    void wakePump() const { pumpWaker.wake(); }
    // Called on the main thread after a pass carried requests out, whose
    // windows the frames then look at.
    std::function<void()> afterRequests;
    // Called on the main thread when the X server said the displays
    // changed (WM_DISPLAYCHANGE, once plat::watchDisplayChanges is on):
    // once per change, when its notices have stopped for kDisplaysSettle.
    std::function<void()> onDisplaysChanged;
    // Any thread. The record stays valid while the caller holds it, even
    // when a request 210 removes it meanwhile: the GL thread holds it for
    // the frame it draws into the window.
    std::shared_ptr<Window> find(const std::string& name) const;
    // The windows in creation order, as they are now.
    std::vector<std::shared_ptr<Window>> list() const;
    // Main thread, at shutdown: every window destroyed, the records kept.
    void destroyAll();

    // The procedure of every player window.
    static intptr_t wndProc(plat::Window hwnd, uint32_t message, uint64_t wParam, int64_t lParam);

    // Main thread: the list takes a window that now exists, or lets go of
    // one; false when it is not there.
    void attach(Window* window);
    bool detach(Window* window);

    std::atomic<uint8_t> ready{0};
    // Any thread: the colour (0xRRGGBB) a window made from now on shows
    // until its first draw, the show's background rather than black.
    std::atomic<uint32_t> newWindowBackground{0};
    // Entry 1, when set, sees every key-down message as (virtual key, 0).
    std::map<int, std::function<void(int, int)>> keyHandlers;
    tb::syo::Stopwatch topmostClock;
    double topmostInterval = 0.0;

private:
    void takeMessages(bool* quit);
    void refreshTopmost();
    void tellSettledDisplays();
    void carryOut(const WindowRequest& r);
    void createOrMove(const WindowRequest& r);
    void destroyWindow(const std::string& name);
    void reapReleased();

    // The thread that made the manager: the one that pumps.
    const plat::ThreadWaker pumpWaker = plat::ThreadWaker::ofThisThread();
    mutable std::mutex windowsMutex;
    std::vector<std::shared_ptr<Window>> windows; // guarded by windowsMutex
    std::mutex requestMutex;
    std::deque<WindowRequest> requests;           // guarded by requestMutex
    // Main thread: when the displays' notices will have settled, and the
    // first notice of the change; none while no change is under way.
    std::optional<std::chrono::steady_clock::time_point> displaysSettleAt;
    std::chrono::steady_clock::time_point displaysChangeBegan;
    // Main thread: the record a request 200 is creating.
    std::shared_ptr<Window> creating;
    // The records of requests 200 that nobody holds any more (the last
    // holder may be the GL thread); the pump destroys their windows and
    // frees them. A leaf lock.
    std::mutex releasedMutex;
    std::vector<Window*> released; // guarded by releasedMutex
};

} // namespace orx
