// X events as window messages, without a display.
#include <gtest/gtest.h>

#include "../src/x11_events.h"

#include <X11/keysym.h>

#include <utility>
#include <vector>

namespace {

using namespace plat;

// Builds a button press by hand, by default the left button at (3, 4). The time is in
// milliseconds, as the X server counts it.
XEvent press(::Window w, Time t, unsigned button = Button1, int x = 3, int y = 4)
{
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.window = w;
    e.xbutton.time = t;
    e.xbutton.button = button;
    e.xbutton.x = x;
    e.xbutton.y = y;
    return e;
}

TEST(EventTranslator, two_left_presses_within_500_ms_on_one_window_make_a_double_click)
{
    struct Case {
        const char* what;
        std::vector<XEvent> presses;
        std::vector<uint32_t> messages;
    };
    // The limit is inclusive: 1500 - 1000 is 500 and pairs, 501 does not. A double click uses up
    // both presses, so the third starts a new pair. In the wrap case the first press is 100 before
    // the wrap and the second 99 after it, so unsigned subtraction gives 199 and they pair.
    const std::vector<Case> cases = {
        {"second press in time", {press(7, 1000), press(7, 1500)}, {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}},
        {"second press too late", {press(7, 1000), press(7, 1501)}, {WM_LBUTTONDOWN, WM_LBUTTONDOWN}},
        {"a third press starts over", {press(7, 0), press(7, 100), press(7, 200), press(7, 300)},
         {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}},
        {"presses on two windows", {press(7, 1000), press(8, 1100)}, {WM_LBUTTONDOWN, WM_LBUTTONDOWN}},
        {"across the server clock's wrap", {press(7, ~Time(0) - 100 + 1), press(7, 99)},
         {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}},
        {"right presses never pair", {press(7, 0, Button3), press(7, 10, Button3)}, {WM_RBUTTONDOWN, WM_RBUTTONDOWN}},
    };
    for (const Case& c : cases) {
        // The translator remembers the last press, so each case needs its own.
        x11::EventTranslator t;
        std::vector<uint32_t> got;
        for (const XEvent& e : c.presses) {
            Msg m;
            ASSERT_TRUE(t.translate(e, 0, &m)) << c.what;
            EXPECT_EQ(m.window, e.xbutton.window) << c.what;
            got.push_back(m.message);
        }
        EXPECT_EQ(got, c.messages) << c.what;
    }
}

TEST(EventTranslator, a_press_carries_its_point_in_the_window)
{
    x11::EventTranslator t;
    Msg m;
    ASSERT_TRUE(t.translate(press(7, 0, Button1, -2, 300), 0, &m));
    // The point is packed as x in the low 16 bits and y in the next 16. The cast to int16_t brings
    // the sign back: -2 is stored as 0xFFFE, which would otherwise read as 65534.
    EXPECT_EQ(static_cast<int16_t>(m.lParam & 0xFFFF), -2);
    EXPECT_EQ(static_cast<int16_t>((m.lParam >> 16) & 0xFFFF), 300);
}

TEST(EventTranslator, only_the_delete_protocol_closes_a_window)
{
    x11::EventTranslator t;
    // The atoms are set by hand, as there is no server to ask for them; any two different numbers
    // would do.
    t.protocols = 100;
    t.deleteWindow = 101;
    // A protocol message has the protocols atom as its type and names the protocol itself in the
    // first data item. Both have to match for a close.
    const auto client = [](Atom type, long first) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = 9;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = first;
        return e;
    };
    Msg m;
    ASSERT_TRUE(t.translate(client(100, 101), 0, &m));
    EXPECT_EQ(m.message, WM_CLOSE);
    EXPECT_EQ(m.window, 9u);
    EXPECT_FALSE(t.translate(client(100, 102), 0, &m)); // another protocol (take focus, ping)
    EXPECT_FALSE(t.translate(client(55, 101), 0, &m));  // another message type
}

TEST(EventTranslator, keys_become_virtual_keys_and_unknown_keys_nothing)
{
    struct Case {
        KeySym sym;
        uint32_t vk;
    };
    // Letters of either case give the capital's code, and function keys count up from VK_F1, so
    // F12 is VK_F1 + 11. A 0 marks a symbol for which translate must return false.
    const Case cases[] = {{XK_Pause, VK_PAUSE}, {XK_Control_R, VK_RCONTROL}, {XK_Control_L, VK_LCONTROL},
                          {XK_a, 'A'},          {XK_Q, 'Q'},                 {XK_7, '7'},
                          {XK_F12, VK_F1 + 11}, {XK_Escape, VK_ESCAPE},      {XK_eacute, 0}};
    x11::EventTranslator t;
    for (const Case& c : cases) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.window = 5;
        Msg m;
        EXPECT_EQ(t.translate(e, c.sym, &m), c.vk != 0) << c.sym;
        if (c.vk) {
            EXPECT_EQ(m.message, WM_KEYDOWN);
            EXPECT_EQ(m.wParam, c.vk);
        }
        // The key state lookup finds the key again from its code.
        KeySym back[2] = {};
        if (c.vk) {
            ASSERT_EQ(x11::keySymsOf(c.vk, back), 1) << c.sym;
            // The way back is compared as virtual keys and not as symbols, because a letter's two
            // cases share one key.
            EXPECT_EQ(x11::virtualKeyOf(back[0]), c.vk);
        }
    }
    // VK_CONTROL stands for either control key, so it gives two symbols, the left one first; the
    // array needs room for both.
    KeySym both[2];
    ASSERT_EQ(x11::keySymsOf(VK_CONTROL, both), 2);
    EXPECT_EQ(both[0], KeySym(XK_Control_L));
    EXPECT_EQ(both[1], KeySym(XK_Control_R));
}

TEST(EventTranslator, a_virtual_key_types_the_character_of_its_unshifted_symbol)
{
    // A letter gives its capital and the control characters their usual codes. A 0 means that the
    // key types nothing, as with arrows, function keys and VK_DELETE.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {'A', 'A'},       {'7', '7'},        {VK_SPACE, ' '},   {VK_RETURN, '\r'}, {VK_BACK, '\b'},
        {VK_TAB, '\t'},   {VK_ESCAPE, 0x1B}, {VK_LEFT, 0},      {VK_F1, 0},        {VK_DELETE, 0},
        {VK_CONTROL, 0},  {0xE5, 0},
    };
    for (const auto& [vk, ch] : cases)
        EXPECT_EQ(x11::characterOf(vk), ch) << "virtual key 0x" << std::hex << vk;
}

} // namespace
