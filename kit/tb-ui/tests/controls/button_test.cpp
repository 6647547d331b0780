// The button's state index, its blink phases and the press, drag and
// release messages (no GL).
#include "Fixture.h"

#include "tb-ui/controls/Button.h"

#include <gtest/gtest.h>

using namespace tbui;
using namespace controlstest;

namespace {

// A 100 x 40 button at (10, 10) of the canvas.
struct Pressable : Tree {
    // Initialised after the Tree base has built the parent. The parent sits at the canvas origin,
    // so these numbers are also canvas pixels.
    Button* button = Button::wCreate("b", parent, 10, 10, 100, 40, nullptr, nullptr, nullptr, nullptr);
    int clicks = 0;

    // The callback counts clicks apart from the messages the parent records. The frame comes last
    // because pointer events are hit-tested against geometry that only a pass provides.
    Pressable()
    {
        button->setClickCB([this] { ++clicks; });
        frame();
    }
};

struct Input {
    uint32_t type;
    float x, y;
};

} // namespace

TEST(Button, StateIndexOfEachState)
{
    struct Case {
        bool disabled, checked, highlighted, pressed;
        int index;
    };
    // Disabled wins over the rest and leaves only the check to choose between 3 and 4. When
    // enabled, checked or highlighted gives 2 even while pressed, and pressed alone gives 1.
    const Case cases[] = {
        {true, true, false, false, 4}, {true, false, false, true, 3}, {false, true, false, true, 2},
        {false, false, true, false, 2}, {false, false, false, true, 1}, {false, false, false, false, 0},
    };
    for (const Case& c : cases) {
        Button b;
        b.dEnable(!c.disabled);
        b.setCheck(c.checked);
        // The bits are set directly, since this button has no parent or canvas through which input
        // could reach it.
        if (c.highlighted)
            b.state |= Button::Highlighted;
        if (c.pressed)
            b.state |= Button::Pressed;
        EXPECT_EQ(b.stateIndexAt(0), c.index)
            << c.disabled << c.checked << c.highlighted << c.pressed;
    }
}

TEST(Button, BlinkFlipsTheShownCheckInTheSecondHalfOfEachPeriod)
{
    struct Case {
        bool checked;
        double halfPeriod, atMs;
        int index;
    };
    // With a half period of 500, times 501 and 999 show the opposite of the stored check, 1001
    // starts the next period unflipped and 1501 flips again. A half period of 0 keeps showing the
    // stored check at the tested times. The exact boundary of 500 is left untested.
    const Case cases[] = {
        {false, 500, 0, 0},    {false, 500, 499, 0},  {false, 500, 501, 2},  {false, 500, 999, 2},
        {false, 500, 1001, 0}, {false, 500, 1501, 2}, {true, 500, 100, 2},   {true, 500, 600, 0},
        {false, 0, 0, 0},      {false, 0, 600, 0},    {false, 0, 1e6 + 1, 0}, {true, 0, 600, 2},
    };
    for (const Case& c : cases) {
        Button b;
        b.setCheck(c.checked);
        b.Blink(true, c.halfPeriod);
        EXPECT_EQ(b.stateIndexAt(c.atMs), c.index) << c.checked << " " << c.halfPeriod << " " << c.atMs;
        EXPECT_TRUE(b.isBlinking());
        EXPECT_EQ(b.isChecked(), c.checked) << "the stored bit never blinks";
    }
}

TEST(Button, PressMovesAndReleaseReportAClickOnlyInside)
{
    struct Case {
        const char* what;
        std::vector<Input> events;
        std::vector<uint32_t> messages;
        int clicks;
    };
    // The button covers x 10 to 109 and y 10 to 49, so (109, 49) is its last pixel and x 110 is
    // already outside. A press sends 1010 and the release sends 1011 wherever it lands; 1000
    // follows only when it lands inside. In the last row the press misses, so the later release
    // over the button sends nothing.
    const Case cases[] = {
        {"press and release inside", {{0x1011, 15, 15}, {0x1012, 15, 15}}, {1010, 1011, 1000}, 1},
        {"drag out, release outside", {{0x1011, 15, 15}, {0x1000, 160, 15}, {0x1012, 160, 15}}, {1010, 1011}, 0},
        {"drag out and back in", {{0x1011, 15, 15}, {0x1000, 15, 60}, {0x1000, 109, 49}, {0x1012, 109, 49}},
         {1010, 1011, 1000}, 1},
        {"release on the far edge is outside", {{0x1011, 15, 15}, {0x1012, 110, 15}}, {1010, 1011}, 0},
        {"a press beside it reaches it not", {{0x1011, 5, 5}, {0x1012, 15, 15}}, {}, 0},
    };
    for (const Case& c : cases) {
        // A fresh tree for each row keeps messages and clicks of one row out of the next.
        Pressable p;
        for (const Input& e : c.events)
            p.pointer(e.type, e.x, e.y);
        EXPECT_EQ(p.parent->codes(), c.messages) << c.what;
        EXPECT_EQ(p.clicks, c.clicks) << c.what;
        EXPECT_FALSE(p.button->isPressed()) << c.what;
    }
}

TEST(Button, PressedFollowsThePointerWhileHeld)
{
    Pressable p;
    EXPECT_TRUE(p.pointer(0x1011, 15, 15)) << "the press is accepted";
    EXPECT_TRUE(p.button->isPressed());
    // One pixel left of the button. The press stays held, so coming back to the corner pixel (10,
    // 10) presses it again.
    p.pointer(0x1000, 9, 15);
    EXPECT_FALSE(p.button->isPressed());
    p.pointer(0x1000, 10, 10);
    EXPECT_TRUE(p.button->isPressed());
    // Handed straight to the button, so the check does not depend on whether the canvas still
    // routes input to a hidden element.
    e_mtevent in = touch(0x1000, 0, 0);
    p.button->dHide();
    p.button->OnMTEvent(&in);
    EXPECT_FALSE(p.button->isPressed()) << "a hidden button is never pressed";
}

TEST(Button, TheWheelAndADisabledButtonAreNotHandled)
{
    Pressable p;
    EXPECT_FALSE(p.pointer(0x1051, 15, 15, 1));
    e_mtevent wheel = touch(0x1051, 5, 5, 1);
    EXPECT_FALSE(p.button->OnMTEvent(&wheel));
    p.button->dDisable();
    EXPECT_FALSE(p.pointer(0x1011, 15, 15));
    p.pointer(0x1012, 15, 15);
    // Covers all the input above: both wheel events, the press on the disabled button and the
    // release after it.
    EXPECT_TRUE(p.parent->got.empty());
    EXPECT_FALSE(p.button->isPressed());
}
