// X events as window messages (internal).
#pragma once
#include "plat/messages.h"

#include <X11/Xlib.h>

namespace plat::x11 {

// The virtual-key code of a key symbol; 0 for keys the system has no use for.
uint32_t virtualKeyOf(KeySym sym);
// The symbols that make up a virtual key (a side-less modifier has both
// sides); the count, at most 2.
int keySymsOf(uint32_t virtualKey, KeySym out[2]);
// What plat::virtualKeyChar answers (no display needed).
uint32_t characterOf(uint32_t virtualKey);

// Turns the events of the windows into their messages. Two presses of the
// left button on one window within 500 ms make a double click, as they do
// for a window class with double clicks on the desktop the code was written
// for; a third press starts over.
class EventTranslator {
public:
    static constexpr Time kDoubleClickMs = 500;

    Atom protocols = 0;     // WM_PROTOCOLS
    Atom deleteWindow = 0;  // WM_DELETE_WINDOW

    // `sym` is the key symbol of a key event (unused for others). False when
    // the event means nothing to a window procedure.
    bool translate(const XEvent& e, KeySym sym, Msg* out);

private:
    ::Window lastPressWindow_ = 0;
    Time lastPressTime_ = 0;
    bool lastWasDouble_ = true;
};

// For windows made with allInput: key flags (MK_*) on the standard button
// message `standard` (when given), and the messages the standard
// translation leaves out: pointer moves, the middle button, the wheel, the
// typed character of a key press (after its WM_KEYDOWN) and size changes.
// Writes at most two messages to `out` and returns their count.
int translateAllInput(const XEvent& e, Msg* standard, Msg out[2]);

} // namespace plat::x11
