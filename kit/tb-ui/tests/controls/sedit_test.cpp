// The simple edit without GL: the first key after focusing clears, Tab is
// reported, the text stays inside its buffer and a copy owns its own.
#include "Fixture.h"

#include "tb-ui/controls/SEdit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace tbui;
using namespace controlstest;

namespace {

// The edit fills 100 x 20 at its parent's origin. The constructor runs one frame so that its place
// is resolved before a touch at (3, 3) has to find it.
struct Simple : Tree {
    SEdit* edit = SEdit::wCreate("s", parent, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);

    Simple() { frame(); }
    bool press(int code) { return keyDown(code); }
};

} // namespace

TEST(SEdit, TheFirstKeyAfterATouchClearsTheText)
{
    Simple s;
    // The text is a printf format, so a literal percent sign has to be doubled.
    s.edit->SetText("%d%%", 42);
    EXPECT_STREQ(s.edit->GetText(), "42%");
    EXPECT_TRUE(s.pointer(0x1011, 3, 3));
    s.pointer(0x1012, 3, 3);
    EXPECT_TRUE(s.edit->dHasFocus());

    EXPECT_FALSE(s.press(9)) << "every key is left unhandled";
    EXPECT_STREQ(s.edit->GetText(), "42%") << "Tab neither clears nor counts";
    EXPECT_EQ(s.parent->codes(), (std::vector<uint32_t>{1000, 2002}));

    // Writes into the edit's own buffer, standing in for typed text. 'A' is the first key that
    // counts after the touch, so it clears this and inserts nothing itself; 'B' is the second and
    // leaves the text alone.
    std::strcpy(s.edit->GetText(), "typed");
    EXPECT_FALSE(s.press('A'));
    EXPECT_STREQ(s.edit->GetText(), "");
    std::strcpy(s.edit->GetText(), "kept");
    s.press('B');
    EXPECT_STREQ(s.edit->GetText(), "kept");

    // The edit already has the focus here; setting it again is enough to make the next key clear.
    s.edit->setFocus();
    s.press('C');
    EXPECT_STREQ(s.edit->GetText(), "") << "setFocus restarts the count";
}

TEST(SEdit, SetTextIfNotFocusedRefusesWhileTheUserIsOnIt)
{
    Simple s;
    EXPECT_TRUE(s.edit->SetText_IfNotFocused("%s", "a"));
    s.edit->setFocus();
    EXPECT_FALSE(s.edit->SetText_IfNotFocused("%s", "b"));
    EXPECT_STREQ(s.edit->GetText(), "a");
}

TEST(SEdit, ALongFormattedTextIsCutToTheBuffer)
{
    Simple s;
    // 5000 characters too many: the text ends one short of the buffer size, which leaves room for
    // the terminator, and SetText still returns true.
    const std::string longText(SEdit::kBufferSize + 5000, 'x');
    EXPECT_TRUE(s.edit->SetText("%s", longText.c_str()));
    EXPECT_EQ(std::strlen(s.edit->GetText()), SEdit::kBufferSize - 1);
    // Taking and losing the focus must leave the edit writable again for the next call.
    s.edit->setFocus();
    s.edit->dKillFocus();
    EXPECT_TRUE(s.edit->SetText_IfNotFocused("%s%s", longText.c_str(), "y"));
    EXPECT_EQ(std::strlen(s.edit->GetText()), SEdit::kBufferSize - 1);
}

TEST(SEdit, ACopyOwnsItsBuffer)
{
    SEdit a;
    a.SetText("original");
    // Copying and assigning must both give a separate buffer, so a later change to the source
    // reaches neither copy.
    SEdit b(a);
    SEdit c;
    c = a;
    EXPECT_NE(b.GetText(), a.GetText());
    EXPECT_NE(c.GetText(), a.GetText());
    a.SetText("changed");
    EXPECT_STREQ(b.GetText(), "original");
    EXPECT_STREQ(c.GetText(), "original");
}

TEST(SEdit, ADisabledEditIgnoresTouches)
{
    Simple s;
    s.edit->dDisable();
    EXPECT_FALSE(s.pointer(0x1011, 3, 3));
    EXPECT_FALSE(s.edit->dHasFocus());
    EXPECT_TRUE(s.parent->got.empty());
}
