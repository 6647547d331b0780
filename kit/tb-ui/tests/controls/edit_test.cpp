// The text entry without GL: validation, keys, characters, touches, the
// scroll that keeps the caret in view, and the caret blink origin per
// thread. Glyph positions are written by hand where a layout is needed.
#include "Fixture.h"

#include "tb-ui/controls/Edit.h"
#include "tbx_64/appmsg.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace tbui;
using namespace controlstest;

namespace {

enum { Back = 8, Tab = 9, Enter = 13, Esc = 27, End = 35, Home = 36, Left = 37, Right = 39, Del = 46 };
// Single bits, so they can be combined in one flags value.
enum { Ctrl = 1, Shift = 2 };

struct Editing : Tree {
    Edit* edit;

    // The edit shares its origin with the parent and canvas, so pointer positions are also
    // positions in the edit. It is focused because keys reach only the focused edit, and the text
    // is set first so that SelectOnFocus has something to select.
    explicit Editing(unsigned opt = 0, const std::string& t = "")
    {
        edit = Edit::wCreate("e", parent, 0, 0, 200, 30, opt, nullptr);
        edit->setText(t);
        edit->dSetFocus();
        frame();
    }
    void type(const std::string& chars)
    {
        // Each character must be reported as handled, even one that the number modes then refuse
        // to insert.
        for (char c : chars)
            EXPECT_TRUE(typeChar(c));
    }
    bool press(int code, int flags = 0) { return keyDown(code, flags); }
};

// Glyphs 10 pixels wide, one per byte of the text.
void layOut(Edit& e, int count)
{
    // Fills the glyph list directly, so glyph i spans 10i to 10i + 10. It does not touch the text,
    // so the caller picks a count that matches it.
    e.glyphs.glyphs.assign(size_t(count), {});
    for (int i = 0; i < count; ++i) {
        e.glyphs.glyphs[size_t(i)].x = float(10 * i);
        e.glyphs.glyphs[size_t(i)].w = 10;
    }
}

} // namespace

TEST(Edit, NumberModesAcceptOnlyWhatCanGrowIntoANumber)
{
    struct Case {
        unsigned opt;
        const char* typed;
        const char* kept;
    };
    // A refused character is dropped and typing goes on, so "1.5" as an integer becomes "15" and
    // "1.2.3" as a decimal becomes "1.23". A sign counts only at the start, a lone sign or a
    // trailing point is kept as an unfinished number, and Integer wins when both modes are set.
    const Case cases[] = {
        {Edit::Integer, "-", "-"},        {Edit::Integer, "+", "+"},       {Edit::Integer, "-12", "-12"},
        {Edit::Integer, "+7", "+7"},      {Edit::Integer, "1-", "1"},      {Edit::Integer, "1.5", "15"},
        {Edit::Integer, "12a", "12"},     {Edit::Decimal, "-", "-"},       {Edit::Decimal, "3.", "3."},
        {Edit::Decimal, ".5", ".5"},      {Edit::Decimal, "12.75", "12.75"}, {Edit::Decimal, "1.2.3", "1.23"},
        {Edit::Decimal, "4x", "4"},       {Edit::Integer | Edit::Decimal, "1.5", "15"},
        {0, "a.-", "a.-"},
    };
    for (const Case& c : cases) {
        Editing e(c.opt);
        e.type(c.typed);
        EXPECT_EQ(e.edit->getText(), c.kept) << c.typed;
    }
}

TEST(Edit, KeysMoveTheCaretAndTheSelection)
{
    struct Case {
        const char* what;
        int caret;
        int selStart, selEnd;
        int code, flags;
        const char* text;
        int wantCaret;
        int wantLo, wantHi;  // equal: no selection
    };
    // Caret and selection are independent, and selStart may lie after selEnd, as in the reversed
    // row. Shift+Left from 3 moves the caret to 2 and selects 2 to 3, while plain Left drops the
    // selection and moves one back from the caret. Keys with nothing to do, such as Backspace at
    // 0, still count as handled.
    const Case cases[] = {
        {"Shift+Home selects to the start", 3, 0, 0, Home, Shift, "hello", 0, 0, 3},
        {"Shift+End selects to the end", 2, 0, 0, End, Shift, "hello", 5, 2, 5},
        {"Shift+Left grows from the caret", 3, 0, 0, Left, Shift, "hello", 2, 2, 3},
        {"Shift+Right at the end does nothing", 5, 0, 0, Right, Shift, "hello", 5, 0, 0},
        {"Ctrl+A selects all, caret kept", 2, 0, 0, 'A', Ctrl, "hello", 2, 0, 5},
        {"Backspace", 3, 0, 0, Back, 0, "helo", 2, 0, 0},
        {"Backspace at 0", 0, 0, 0, Back, 0, "hello", 0, 0, 0},
        {"Delete", 0, 0, 0, Del, 0, "ello", 0, 0, 0},
        {"Delete at the end", 5, 0, 0, Del, 0, "hello", 5, 0, 0},
        {"Delete erases the selection", 4, 1, 4, Del, 0, "ho", 1, 0, 0},
        {"Backspace erases a reversed selection", 1, 4, 1, Back, 0, "ho", 1, 0, 0},
        {"Left ends the selection", 4, 1, 4, Left, 0, "hello", 3, 0, 0},
        {"Home", 4, 0, 0, Home, 0, "hello", 0, 0, 0},
        {"End", 1, 0, 0, End, 0, "hello", 5, 0, 0},
    };
    for (const Case& c : cases) {
        Editing e(0, "hello");
        // Written after the constructor, because setText moves the caret to the end of the text.
        e.edit->caret = c.caret;
        e.edit->selStart = c.selStart;
        e.edit->selEnd = c.selEnd;
        EXPECT_TRUE(e.press(c.code, c.flags)) << c.what;
        EXPECT_EQ(e.edit->getText(), c.text) << c.what;
        EXPECT_EQ(e.edit->caret, c.wantCaret) << c.what;
        int range[2];
        // The range is filled in even when the result is false, reading 0, 0 here, and it comes
        // back in ascending order for a reversed selection.
        EXPECT_EQ(e.edit->getSelRange(range), c.wantLo != c.wantHi) << c.what;
        EXPECT_EQ(range[0], c.wantLo) << c.what;
        EXPECT_EQ(range[1], c.wantHi) << c.what;
    }
}

TEST(Edit, KeysReportToTheParentOnlyWithoutASelection)
{
    struct Case {
        int code;
        bool selection;
        std::vector<uint32_t> messages;
    };
    // Enter, Esc and Tab each send a message of their own, then the general 2003 that every key
    // sends here. With a selection, none of the tested keys sends either.
    const Case cases[] = {
        {Enter, false, {2000, 2003}}, {Esc, false, {2001, 2003}}, {Tab, false, {2002, 2003}},
        {Left, false, {2003}},        {'X', false, {2003}},       {Enter, true, {}},
        {Esc, true, {}},              {Tab, true, {}},            {Del, true, {}},
    };
    for (const Case& c : cases) {
        Editing e(0, "hello");
        if (c.selection)
            e.edit->setSelRange(1, 3);
        e.press(c.code);
        EXPECT_EQ(e.parent->codes(), c.messages) << c.code << " " << c.selection;
        if (!c.messages.empty()) {
            // The last message is the general one and carries the key code in n1. The check above
            // keeps back() off an empty list.
            EXPECT_EQ(e.parent->got.back().n1, uint32_t(c.code));
        }
    }
}

TEST(Edit, TabMovesTheFocusToTheNamedSibling)
{
    Editing e(0, "x");
    // Both are children of the same parent, which is where the names given below are looked up.
    Edit* next = Edit::wCreate("next", e.parent, 0, 40, 200, 30, 0, nullptr);
    Edit* prev = Edit::wCreate("prev", e.parent, 0, 80, 200, 30, 0, nullptr);
    e.edit->setNextNode("next");
    e.edit->setPrevNode("prev");
    e.press(Tab);
    EXPECT_TRUE(next->dHasFocus());
    // The focus has moved on, so it must come back before the next Tab can reach this edit.
    e.edit->dSetFocus();
    e.press(Tab, Shift);
    EXPECT_TRUE(prev->dHasFocus());
    e.edit->dSetFocus();
    // A name that matches no sibling leaves the focus where it is.
    e.edit->setNextNode("nobody");
    e.press(Tab);
    EXPECT_TRUE(e.edit->dHasFocus());
}

TEST(Edit, WithoutTheFocusKeysAndCharactersAreNotHandled)
{
    Editing e(0, "abc");
    Edit* other = Edit::wCreate("other", e.parent, 0, 40, 200, 30, 0, nullptr);
    other->dSetFocus();
    // Passed straight to the edit, since the canvas would send them to the focused one and the
    // edit's own refusal would go untested.
    e_keyevent k = key(Back);
    e_charevent ch = key('z');
    EXPECT_FALSE(e.edit->OnKeyEvent(&k));
    EXPECT_FALSE(e.edit->OnCharEvent(&ch));
    // Through the canvas the key goes to the other, empty edit and leaves this text alone.
    e.press(Back);
    EXPECT_EQ(e.edit->getText(), "abc");
}

TEST(Edit, TypingReplacesTheSelectionAndSkipsControlCharacters)
{
    Editing e(0, "hello");
    e.edit->setSelRange(1, 4);
    // The selection 1 to 4 covers "ell", so typing "i" leaves "h" + "i" + "o".
    e.edit->caret = 4;
    e.type("i");
    EXPECT_EQ(e.edit->getText(), "hio");
    // Characters with these flags, and control codes such as 7, are reported as handled but insert
    // nothing.
    EXPECT_TRUE(e.typeChar('q', Ctrl));
    EXPECT_TRUE(e.typeChar('q', 4));
    EXPECT_TRUE(e.typeChar(7));
    EXPECT_EQ(e.edit->getText(), "hio");
}

TEST(Edit, ADoubleTapSelectsEverything)
{
    Editing e(0, "hello");
    layOut(*e.edit, 5);
    // Puts the previous touch a full second back, so the first press cannot count as the second
    // half of a double tap.
    e.edit->lastTouchTime = appGetTime() - 1.0;
    EXPECT_TRUE(e.pointer(0x1011, 25, 5));
    // x 25 falls in the glyph from 20 to 30, so the caret goes before that glyph, at 2.
    EXPECT_EQ(e.edit->caret, 2);
    EXPECT_FALSE(e.edit->hasSelection());
    EXPECT_EQ(e.edit->dragging, 1);
    EXPECT_EQ(e.parent->codes(), std::vector<uint32_t>{1000});
    e.pointer(0x1012, 25, 5);

    // Follows at once and at the same place, so it is a double tap. It selects all, puts the caret
    // at the end and starts no drag, so later moves cannot shrink the selection.
    EXPECT_TRUE(e.pointer(0x1011, 25, 5));
    int range[2];
    EXPECT_TRUE(e.edit->getSelRange(range));
    EXPECT_EQ(range[1], 5);
    EXPECT_EQ(e.edit->caret, 5);
    EXPECT_EQ(e.edit->dragging, 0);
}

TEST(Edit, DraggingMovesTheSelectionEnd)
{
    Editing e(0, "hello");
    layOut(*e.edit, 5);
    e.edit->lastTouchTime = appGetTime() - 1.0;
    e.pointer(0x1011, 5, 5);
    // The press at x 5 anchors the selection at 0. The move to 35 lies in glyph 3, so the end
    // becomes 3 and "hel" is selected.
    e.pointer(0x1000, 35, 5);
    e.pointer(0x1012, 35, 5);
    EXPECT_EQ(e.edit->selStart, 0);
    EXPECT_EQ(e.edit->selEnd, 3);
    EXPECT_EQ(e.edit->dragging, 0);
}

TEST(Edit, TheCaretStaysInsideTheTextAreaWhileScrolling)
{
    Editing e(0, std::string(30, 'x'));
    layOut(*e.edit, 30);  // 300 pixels of text in a 100-pixel area
    // The scroll carries over from one position to the next, so the order matters: it goes to the
    // end, back to the start and forward again, pushing the caret against both sides.
    for (int caret : {30, 29, 15, 0, 3, 12, 30}) {
        e.edit->caret = caret;
        const int scroll = e.edit->updateScroll(100);
        EXPECT_LE(scroll, 0);
        // The caret stands at 10 times its index. At 30 that is x 300, so the scroll must lie
        // between -300 and -200 to keep it inside the 100 pixels.
        EXPECT_GE(scroll + 10 * caret, 0) << caret;
        EXPECT_LE(scroll + 10 * caret, 100) << caret;
    }
    // A leftover scroll from a longer text: five glyphs take 50 of the 100 pixels, so it must go
    // back to 0.
    e.edit->scroll = -120;
    layOut(*e.edit, 5);
    EXPECT_EQ(e.edit->updateScroll(100), 0) << "a text that fits never scrolls";
}

TEST(Edit, CaretFromAPixel)
{
    Edit e;
    // Without glyphs there is no position to give, so callers must expect -1.
    EXPECT_EQ(e.getCaretByPixPos(10), -1);
    layOut(e, 1);
    // With a single glyph, a touch in its middle already puts the caret after it.
    EXPECT_EQ(e.getCaretByPixPos(5), 1);
    layOut(e, 4);
    struct Case {
        int px, scroll, caret;
    };
    // Inside the text the caret goes before the touched glyph, but on the last one it goes after
    // it, so 31 gives 4. A pixel left of the text gives 0. The scroll is subtracted first: 15 with
    // a scroll of -10 is x 25 of the text, which gives 2.
    for (const Case c : {Case{-3, 0, 0}, Case{0, 0, 0}, Case{15, 0, 1}, Case{29, 0, 2}, Case{31, 0, 4},
                         Case{15, -10, 2}})
    {
        e.scroll = c.scroll;
        EXPECT_EQ(e.getCaretByPixPos(c.px), c.caret) << c.px << " " << c.scroll;
    }
}

TEST(Edit, SetTextKeepsTheMaximumLengthAndPutsTheCaretAfterIt)
{
    Editing e;
    e.edit->maxLength = 4;
    e.edit->setSelRange(0, 0);
    // The result is the text as kept, not as passed in, so a caller can see the cut.
    EXPECT_EQ(e.edit->setText(std::string("abcdef")), "abcd");
    EXPECT_EQ(e.edit->caret, 4);
    // The limit applies after formatting: "12-xyz" is cut to "12-x".
    EXPECT_EQ(e.edit->setFormatText("%d-%s", 12, "xyz"), "12-x");
    e.edit->maxLength = 10000;
    EXPECT_EQ(e.edit->setFormatText("%s", std::string(5000, 'q').c_str()).size(), 5000u)
        << "a formatted text is not cut below the maximum length";
}

TEST(Edit, SelectionRanges)
{
    Edit e;
    e.setText(std::string("hello"));
    // A reversed range is refused here, whereas one that is merely too wide is clamped: -5 to 99
    // becomes 0 to 5.
    EXPECT_FALSE(e.setSelRange(4, 2));
    EXPECT_TRUE(e.setSelRange(-5, 99));
    int range[2];
    EXPECT_TRUE(e.getSelRange(range));
    EXPECT_EQ(range[0], 0);
    EXPECT_EQ(range[1], 5);
    EXPECT_FALSE(e.eraseContent(3, 1));
    // The start is clamped to 0, so the first two characters go and "llo" is left.
    EXPECT_TRUE(e.eraseContent(-2, 2));
    EXPECT_EQ(e.getText(), "llo");
}

TEST(Edit, FocusKeepsThePreviousTextAndMaySelectAll)
{
    Editing e(Edit::SelectOnFocus, "abc");
    e.edit->dKillFocus();
    EXPECT_FALSE(e.edit->hasSelection());
    // Changed while unfocused. The previous text is captured when the focus arrives, so it reads
    // "new" and not the "abc" of the first focus.
    e.edit->setText(std::string("new"));
    e.edit->dSetFocus();
    EXPECT_EQ(e.edit->getPreviousText(), "new");
    EXPECT_EQ(e.edit->selEnd, 3);
}

TEST(Edit, TheCaretBlinkOriginIsPerThread)
{
    Editing e(0, "abc");
    // The function returns a reference, so the origin can be cleared here and the key press must
    // set it again.
    Edit::caretBlinkRefTime() = 0;
    e.press(Left);
    const double here = Edit::caretBlinkRefTime();
    EXPECT_GT(here, 0);
    // Starts at a value the thread cannot leave behind by accident, so reading 0 proves that it
    // ran. The join completes the write before the value is checked.
    double there = -1;
    std::thread([&] { there = Edit::caretBlinkRefTime(); }).join();
    EXPECT_EQ(there, 0) << "another window's GL worker has its own blink origin";
    EXPECT_EQ(Edit::caretBlinkRefTime(), here);
}
