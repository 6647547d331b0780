/*
 * Translates X key symbols and events into Windows-style virtual keys and messages. One table
 * serves both directions of key lookup, after letters, digits and function keys have been handled
 * by arithmetic. Events pass through the translator one at a time, and it remembers the last left
 * press so that it can recognise a double click.
 */
#include "x11_events.h"

#include <X11/keysym.h>

#include <iterator>

namespace plat::x11 {

namespace {

struct KeyName {
    KeySym sym;
    uint32_t vk;
};

// Order matters where two symbols share a key: keySymsOf takes the first match, so VK_RETURN gives
// XK_Return and not XK_KP_Enter. characterOf relies on this, as its switch knows only XK_Return.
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
    // Both cases of a letter give one key: XK_a (0x61) becomes 'A' (0x41).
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

// Returns how many symbols it wrote to out. A modifier without a side gives two, left then right;
// an unknown key gives 0 and leaves out untouched.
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

uint32_t characterOf(uint32_t vk)
{
    KeySym syms[2];
    // Modifiers without a side give two symbols and so have no character.
    if (keySymsOf(vk, syms) != 1)
        return 0;
    const KeySym sym = syms[0];
    // Latin-1 symbols are their characters; the keys of the TTY functions
    // carry their control character in the low byte.
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF))
        return static_cast<uint32_t>(sym);
    switch (sym) {
    case XK_BackSpace:
    case XK_Tab:
    case XK_Return:
    case XK_Escape:
        return static_cast<uint32_t>(sym & 0xFF);
    default:
        return 0;
    }
}

// The caller looks up sym, which matters only for key events. On false, out has still been
// overwritten and may be partly filled, so it must not be used as a message.
bool EventTranslator::translate(const XEvent& e, KeySym sym, Msg* out)
{
    *out = Msg{};
    out->window = e.xany.window;
    switch (e.type) {
    case ClientMessage:
        // The data.l view of the payload holds only for format 32, so the format is tested before
        // the atom is read.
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
        // A press that completed a double click cannot start another: three quick left presses in
        // one window, the first of them single, give down, double click, down. Right presses
        // return earlier and leave this state alone.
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

} // namespace plat::x11
