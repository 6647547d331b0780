#include "x11_events.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <iterator>

namespace plat::x11 {

namespace {

struct KeyName {
    KeySym sym;
    uint32_t vk;
};

constexpr KeyName kKeys[] = {
    {XK_BackSpace, VK_BACK},   {XK_Tab, VK_TAB},        {XK_Return, VK_RETURN},
    {XK_KP_Enter, VK_RETURN},  {XK_Pause, VK_PAUSE},    {XK_Escape, VK_ESCAPE},
    {XK_space, VK_SPACE},      {XK_Prior, VK_PRIOR},    {XK_Next, VK_NEXT},
    {XK_End, VK_END},          {XK_Home, VK_HOME},      {XK_Left, VK_LEFT},
    {XK_Up, VK_UP},            {XK_Right, VK_RIGHT},    {XK_Down, VK_DOWN},
    {XK_Insert, VK_INSERT},    {XK_Delete, VK_DELETE},  {XK_Shift_L, VK_LSHIFT},
    {XK_Shift_R, VK_RSHIFT},   {XK_Control_L, VK_LCONTROL}, {XK_Control_R, VK_RCONTROL},
    {XK_Alt_L, VK_LMENU},      {XK_Alt_R, VK_RMENU},
};

} // namespace

uint32_t virtualKeyOf(KeySym sym)
{
    if (sym >= XK_a && sym <= XK_z)
        return static_cast<uint32_t>(sym - XK_a + 'A');
    if ((sym >= XK_A && sym <= XK_Z) || (sym >= XK_0 && sym <= XK_9))
        return static_cast<uint32_t>(sym);
    if (sym >= XK_F1 && sym <= XK_F12)
        return static_cast<uint32_t>(VK_F1 + (sym - XK_F1));
    for (const KeyName& k : kKeys) {
        if (k.sym == sym)
            return k.vk;
    }
    return 0;
}

int keySymsOf(uint32_t vk, KeySym out[2])
{
    const auto pair = [out](KeySym a, KeySym b) {
        out[0] = a;
        out[1] = b;
        return 2;
    };
    switch (vk) {
    case VK_SHIFT: return pair(XK_Shift_L, XK_Shift_R);
    case VK_CONTROL: return pair(XK_Control_L, XK_Control_R);
    case VK_MENU: return pair(XK_Alt_L, XK_Alt_R);
    default: break;
    }
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
        out[0] = vk;
        return 1;
    }
    if (vk >= VK_F1 && vk < VK_F1 + 12) {
        out[0] = XK_F1 + (vk - VK_F1);
        return 1;
    }
    for (const KeyName& k : kKeys) {
        if (k.vk == vk) {
            out[0] = k.sym;
            return 1;
        }
    }
    return 0;
}

bool EventTranslator::translate(const XEvent& e, KeySym sym, Msg* out)
{
    *out = Msg{};
    out->window = e.xany.window;
    switch (e.type) {
    case ClientMessage:
        if (e.xclient.message_type != protocols || e.xclient.format != 32
            || static_cast<Atom>(e.xclient.data.l[0]) != deleteWindow)
            return false;
        out->message = WM_CLOSE;
        return true;
    case KeyPress:
    case KeyRelease:
        out->wParam = virtualKeyOf(sym);
        out->message = e.type == KeyPress ? WM_KEYDOWN : WM_KEYUP;
        return out->wParam != 0;
    case ButtonPress:
    case ButtonRelease: {
        const XButtonEvent& b = e.xbutton;
        out->lParam = makePointParam(b.x, b.y);
        if (b.button == Button3) {
            out->message = e.type == ButtonPress ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            return true;
        }
        if (b.button != Button1)
            return false;
        if (e.type == ButtonRelease) {
            out->message = WM_LBUTTONUP;
            return true;
        }
        const bool isDouble = !lastWasDouble_ && b.window == lastPressWindow_
                           && b.time - lastPressTime_ <= kDoubleClickMs;
        lastPressWindow_ = b.window;
        lastPressTime_ = b.time;
        lastWasDouble_ = isDouble;
        out->message = isDouble ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
        return true;
    }
    default:
        return false;
    }
}

namespace {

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
        if (standard) {
            standard->wParam = flags;
            return 0;
        }
        if (b.button == Button2) {
            out[0] = Msg{w, b.type == ButtonPress ? WM_MBUTTONDOWN : WM_MBUTTONUP, flags, makePointParam(b.x, b.y)};
            return 1;
        }
        if ((b.button == Button4 || b.button == Button5) && b.type == ButtonPress) {
            const int delta = b.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA;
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
