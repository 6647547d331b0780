// Touch input as windows deliver it: a WM_TOUCH message whose lParam is a
// handle to the touch records of one report and whose wParam's low word is
// their count. The handle is read with getTouchInputInfo and must be closed
// with closeTouchInputHandle (defWindowProc closes it for a procedure that
// leaves the message alone).
#pragma once
#include "plat/export.h"

#include <cstdint>

namespace plat {

class Window;

inline constexpr uint32_t WM_TOUCH = 0x0240;

inline constexpr uint32_t TOUCHEVENTF_MOVE = 0x0001;
inline constexpr uint32_t TOUCHEVENTF_DOWN = 0x0002;
inline constexpr uint32_t TOUCHEVENTF_UP = 0x0004;

// One touch point of a report. Positions are in hundredths of a screen
// pixel.
struct TouchInput {
    int32_t x;
    int32_t y;
    void* source;  // the device the report came from
    uint32_t id;   // the touch's id, unique while it lasts
    uint32_t flags;
    uint32_t mask;
    uint32_t time;
    uintptr_t extraInfo;
    uint32_t cxContact;
    uint32_t cyContact;
};

using TouchHandle = uintptr_t;

// The most records one report holds; more touches at one moment come as
// several reports.
inline constexpr unsigned kTouchReportMax = 64;

// Asks for the touch events of a window made by the calling thread: from
// then on the X Input touches on it arrive as WM_TOUCH messages. False,
// with the reason written to the error sink, when the window is not the
// thread's or the X server offers no X Input 2.2 (touch events).
PLAT_API bool registerTouchWindow(const Window& window);

// Copies up to `count` records of the report into `out` (`size` is the
// size of one record, as callers pass it). False for an unknown handle, a
// count of 0 or more records than the report holds, or a wrong size.
PLAT_API bool getTouchInputInfo(TouchHandle handle, unsigned count, TouchInput* out, int size);
// Frees the report; false for an unknown handle.
PLAT_API bool closeTouchInputHandle(TouchHandle handle);
// Reports not closed yet.
PLAT_API int openTouchInputHandles();

// Makes a report from records, as the touch device layer does for each
// group of touch events; the handle goes into the WM_TOUCH message.
PLAT_API TouchHandle makeTouchInputHandle(const TouchInput* records, unsigned count);

} // namespace plat
