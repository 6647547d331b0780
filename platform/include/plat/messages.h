// Window messages and the thread message queue.
//
// The numbers of messages, virtual keys, show commands and window styles are
// the Win32 ones, kept as our own constants: the window code of the player
// and the service was written against them, and with them its window
// procedures can be driven by synthetic messages in tests without a display.
//
// Every thread has its own message queue. Messages posted to a window go to
// the queue of the thread that created it; the quit message goes to the
// queue of the thread that posts it. X events of the windows a thread
// created join that thread's queue when it peeks.
#pragma once
#include "plat/export.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace plat {

class Window;
class MessageQueue;

// Messages.
inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_CREATE = 0x0001;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_ERASEBKGND = 0x0014;
inline constexpr uint32_t WM_GETMINMAXINFO = 0x0024;
// A thread message: the displays changed (plat::watchDisplayChanges).
inline constexpr uint32_t WM_DISPLAYCHANGE = 0x007E;
inline constexpr uint32_t WM_NCCREATE = 0x0081;
inline constexpr uint32_t WM_NCDESTROY = 0x0082;
inline constexpr uint32_t WM_NCHITTEST = 0x0084;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_CHAR = 0x0102;
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_INITMENUPOPUP = 0x0117;
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
// Key flags of mouse messages' wParam (windows made with allInput).
inline constexpr uint64_t MK_LBUTTON = 0x0001;
inline constexpr uint64_t MK_RBUTTON = 0x0002;
inline constexpr uint64_t MK_SHIFT = 0x0004;
inline constexpr uint64_t MK_CONTROL = 0x0008;
inline constexpr uint64_t MK_MBUTTON = 0x0010;
// One notch of a wheel, in the high word of WM_MOUSEWHEEL's wParam (signed).
inline constexpr int WHEEL_DELTA = 120;
inline constexpr uint32_t WM_USER = 0x0400;

// Virtual keys (the letters and digits are their ASCII capitals).
inline constexpr uint32_t VK_BACK = 0x08;
inline constexpr uint32_t VK_TAB = 0x09;
inline constexpr uint32_t VK_RETURN = 0x0D;
inline constexpr uint32_t VK_SHIFT = 0x10;
inline constexpr uint32_t VK_CONTROL = 0x11;
inline constexpr uint32_t VK_MENU = 0x12;
inline constexpr uint32_t VK_PAUSE = 0x13;
inline constexpr uint32_t VK_ESCAPE = 0x1B;
inline constexpr uint32_t VK_SPACE = 0x20;
inline constexpr uint32_t VK_PRIOR = 0x21;
inline constexpr uint32_t VK_NEXT = 0x22;
inline constexpr uint32_t VK_END = 0x23;
inline constexpr uint32_t VK_HOME = 0x24;
inline constexpr uint32_t VK_LEFT = 0x25;
inline constexpr uint32_t VK_UP = 0x26;
inline constexpr uint32_t VK_RIGHT = 0x27;
inline constexpr uint32_t VK_DOWN = 0x28;
inline constexpr uint32_t VK_INSERT = 0x2D;
inline constexpr uint32_t VK_DELETE = 0x2E;
inline constexpr uint32_t VK_F1 = 0x70; // VK_F1 + n - 1 is Fn, up to F12
inline constexpr uint32_t VK_LSHIFT = 0xA0;
inline constexpr uint32_t VK_RSHIFT = 0xA1;
inline constexpr uint32_t VK_LCONTROL = 0xA2;
inline constexpr uint32_t VK_RCONTROL = 0xA3;
inline constexpr uint32_t VK_LMENU = 0xA4;
inline constexpr uint32_t VK_RMENU = 0xA5;

// Show commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_SHOWNA = 8;

// Window styles.
inline constexpr uint32_t WS_OVERLAPPED = 0x00000000;
inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr uint32_t WS_CAPTION = 0x00C00000;
inline constexpr uint32_t WS_SYSMENU = 0x00080000;
inline constexpr uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
inline constexpr uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// Extended window styles.
inline constexpr uint32_t WS_EX_NOPARENTNOTIFY = 0x00000004;
inline constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
inline constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;
inline constexpr uint32_t WS_EX_NOACTIVATE = 0x08000000;

// Pointer coordinates in a mouse message's lParam, as on the desktop the
// code was written for: x in the low word, y in the high word, both signed.
constexpr int64_t makePointParam(int x, int y)
{
    return static_cast<int64_t>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}

struct Msg {
    uintptr_t window = 0; // the plat::Window id; 0 for a thread message
    uint32_t message = WM_NULL;
    uint64_t wParam = 0;
    int64_t lParam = 0;
};

// Posts WM_QUIT with `exitCode` as wParam to the calling thread's queue.
PLAT_API void postQuitMessage(int exitCode);
// Posts a message to a window, into the queue of the thread that created
// it. False when the window does not exist.
PLAT_API bool postMessage(const Window& window, uint32_t message, uint64_t wParam, int64_t lParam);
// Takes the calling thread's oldest message, X events of its windows
// included; false when there is none. Never waits.
PLAT_API bool peekMessage(Msg* msg);
// Waits until the calling thread has something to take or to look at: a
// message posted to its queue, X events on its connection, a terminate
// request it answers (quitOnTerminate), or a wake given through its
// ThreadWaker since the last wait; or until `deadline`. True when woken
// before the deadline. Takes nothing: peekMessage does.
PLAT_API bool waitMessage(std::chrono::steady_clock::time_point deadline);

// What another thread holds to wake a thread from waitMessage without
// posting it a message: for a thread that sleeps until there is work, the
// work's giver wakes it once the work is there.
class PLAT_API ThreadWaker {
public:
    ThreadWaker() = default; // wakes no thread
    // The calling thread's.
    static ThreadWaker ofThisThread();
    // Any thread. A wake given while the thread is not waiting ends its
    // next wait at once.
    void wake() const;
    explicit operator bool() const { return queue_ != nullptr; }

private:
    explicit ThreadWaker(std::shared_ptr<MessageQueue> queue);
    std::shared_ptr<MessageQueue> queue_;
};

// Hands a message to its window's procedure and returns the result; 0 for
// thread messages and windows that no longer exist.
PLAT_API intptr_t dispatchMessage(const Msg& msg);

} // namespace plat
