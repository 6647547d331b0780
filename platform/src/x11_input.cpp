// The fuller input of windows made with allInput (internal).
#include "x11_events.h"

#include <X11/Xutil.h>

namespace plat::x11 {

namespace {

// X numbers the middle button 2 and the right button 3, so Button3Mask becomes MK_RBUTTON and
// Button2Mask becomes MK_MBUTTON.
uint64_t keyFlags(unsigned state)
{
    uint64_t f = 0;
    f |= (state & Button1Mask) ? MK_LBUTTON : 0;
    f |= (state & Button3Mask) ? MK_RBUTTON : 0;
    f |= (state & Button2Mask) ? MK_MBUTTON : 0;
    f |= (state & ShiftMask) ? MK_SHIFT : 0;
    f |= (state & ControlMask) ? MK_CONTROL : 0;
    return f;
}

// The flags as they are after the event: X reports the state before it.
uint64_t flagsAfter(const XButtonEvent& b)
{
    uint64_t f = keyFlags(b.state);
    // A left press with Shift held arrives with ShiftMask alone and gives MK_SHIFT | MK_LBUTTON;
    // its release arrives with both and gives MK_SHIFT. Other buttons, the wheel's among them, add
    // and clear nothing.
    const uint64_t button = b.button == Button1 ? MK_LBUTTON : b.button == Button3 ? MK_RBUTTON
                          : b.button == Button2 ? MK_MBUTTON : 0;
    return b.type == ButtonPress ? f | button : f & ~button;
}

} // namespace

int translateAllInput(const XEvent& e, Msg* standard, Msg out[2])
{
    const ::Window w = e.xany.window;
    switch (e.type) {
    case MotionNotify:
        out[0] = Msg{w, WM_MOUSEMOVE, keyFlags(e.xmotion.state), makePointParam(e.xmotion.x, e.xmotion.y)};
        return 1;
    case ButtonPress:
    case ButtonRelease: {
        const XButtonEvent& b = e.xbutton;
        const uint64_t flags = flagsAfter(b);
        // The caller already has a message for this event, so only its flags are replaced and
        // nothing is added to `out`.
        if (standard) {
            standard->wParam = flags;
            return 0;
        }
        if (b.button == Button2) {
            out[0] = Msg{w, b.type == ButtonPress ? WM_MBUTTONDOWN : WM_MBUTTONUP, flags, makePointParam(b.x, b.y)};
            return 1;
        }
        // One wheel step is a press and a release of button 4 or 5; counting the release too would
        // scroll twice.
        if ((b.button == Button4 || b.button == Button5) && b.type == ButtonPress) {
            const int delta = b.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA;
            // The cast to 16 bits keeps a negative delta from filling the upper half of wParam
            // with ones: -120 becomes 0xFF88 and lands in bits 16 to 31.
            const uint64_t wParam = flags | (static_cast<uint64_t>(static_cast<uint16_t>(delta)) << 16);
            out[0] = Msg{w, WM_MOUSEWHEEL, wParam, makePointParam(b.x_root, b.y_root)};
            return 1;
        }
        return 0;
    }
    case KeyPress: {
        XKeyEvent k = e.xkey;
        char text[8] = {};
        KeySym sym = 0;
        // Keys that type nothing, such as the arrows, give a count of 0 and no message.
        if (XLookupString(&k, text, sizeof text, &sym, nullptr) != 1)
            return 0;
        out[0] = Msg{w, WM_CHAR, static_cast<uint8_t>(text[0]), 1};
        return 1;
    }
    case ConfigureNotify:
        out[0] = Msg{w, WM_SIZE, 0, makePointParam(e.xconfigure.width, e.xconfigure.height)};
        return 1;
    default:
        return 0;
    }
}

} // namespace plat::x11
