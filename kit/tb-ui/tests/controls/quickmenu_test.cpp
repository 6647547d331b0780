// The quick menu without GL: its items from a text, its height and place,
// what a pick calls and sends, and what becomes of it afterwards.
#include "Fixture.h"

#include "tb-ui/controls/QuickMenu.h"
#include "tb-ui/core/Instance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tbui;
using namespace controlstest;

namespace {

// Each test gets a fresh instance with one canvas, in which the opener fills the 100 x 100 corner
// at the origin. The menus open over it, and the opener records the messages it gets.
struct Menus : ::testing::Test {
    Instance ui;
    Canvas* canvas = ui.CreateCanvas();
    Recorder* opener = nullptr;

    void SetUp() override
    {
        opener = new Recorder;
        opener->Create("opener", canvas, 0, 0, 100, 100, nullptr, 0, "");
    }
    // The point counts from the opener, not from the canvas. The result is wCreate's own, so it is
    // null when no menu opens.
    QuickMenu* open(const std::string& text, float x = 10, float y = 10, float width = 0)
    {
        float at[2] = {x, y};
        return QuickMenu::wCreate("menu", opener, at, width, "qm", text);
    }
    // One frame of the instance, as the window's GL worker runs it.
    void frame(int w = 1920, int h = 1080) { ui.Iterate(0, 0, w, h); }
    // Gives "name=text" for each child in order; a separator has no text and shows up as
    // "__separator__=".
    std::vector<std::string> itemNames(QuickMenu* m)
    {
        std::vector<std::string> out;
        for (int i = 0; i < m->dGetChildrenCount(); ++i)
            out.push_back(m->dGetChild(i)->dGetName() + "=" + m->dGetChild(i)->getText());
        return out;
    }
    // Compares addresses only and never reads through d, so it may be asked about a menu that a
    // frame has already removed.
    bool inCanvas(Div* d)
    {
        for (int i = 0; i < canvas->dGetChildrenCount(); ++i)
            if (canvas->dGetChild(i) == d)
                return true;
        return false;
    }
};

// Hands the press straight to the item, past the canvas's hit test, so the menu needs no laid out
// sizes or places for it.
void pick(Div* item)
{
    e_mtevent down = touch(0x1011, 1, 1);
    EXPECT_FALSE(item->OnMTEvent(&down)) << "a pick leaves the press unhandled";
}

} // namespace

TEST_F(Menus, ItemsFromAText)
{
    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    // Only a line ended by a line feed counts, so the unended "copy,Copy" is dropped. Empty lines
    // make no item, and the \r, the tab and the byte \xe9 vanish from names and texts, while
    // spaces stay: " x , y " gives the name " x " and the text " y ". Fields after !separator are
    // ignored.
    const Case cases[] = {
        {"cut,Cut\ncopy,Copy\n", {"cut=Cut", "copy=Copy"}},
        {"cut,Cut\ncopy,Copy", {"cut=Cut"}},
        {"a,A\r\n\n!separator\nb\t,B\xe9,icon\n", {"a=A", "__separator__=", "b=B"}},
        {"!separator,with,fields\n x , y \n", {"__separator__=", " x = y "}},
    };
    for (const Case& c : cases) {
        QuickMenu* m = open(c.text);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(itemNames(m), c.items) << c.text;
        delete m;
    }
    // The third field is kept as the icon path. A child's style is the menu's style path with the
    // kind appended, so "qm" gives "qm.item", "qm.message" and "qm.separator".
    QuickMenu* m = open("a,A,icons.cut\n");
    EXPECT_EQ(static_cast<QM_Item*>(m->dGetChild(0))->iconPath, "icons.cut");
    EXPECT_EQ(m->dGetChild(0)->stylePath, "qm.item");
    m->addMessage("note", "unused");
    m->addSeparator();
    EXPECT_EQ(m->dGetChild(1)->stylePath, "qm.message");
    EXPECT_EQ(m->dGetChild(1)->getText(), "note");
    EXPECT_EQ(m->dGetChild(2)->stylePath, "qm.separator");
}

TEST_F(Menus, HeightAndPlaceInsideTheViewport)
{
    // Padding 3 + 4 and a border of 2 on both sides make only 11, so the minimum of 20 applies.
    QuickMenu* empty = open("", 10, 10, 200);
    empty->padding[1] = 3, empty->padding[3] = 4, empty->borderSize = 2;
    frame();
    EXPECT_EQ(empty->reqSize[1], 20) << "never below 20";
    // Now 14 + 4 + 2 * 2 = 22 passes the minimum and is taken as it is.
    empty->padding[1] = 14;
    frame();
    EXPECT_EQ(empty->reqSize[1], 22);
    delete empty;

    QuickMenu* three = open("a,A\nb,B\nc,C\n", 10, 10, 200);
    for (int i = 0; i < 3; ++i)
        three->dGetChild(i)->dSetSize(200, 30);
    three->padding[1] = 5, three->borderSize = 1;
    // Sizes, then places, then the box of the placed items: three frames.
    for (int i = 0; i < 3; ++i)
        frame();
    // Three rows of 30, the top padding of 5 and the border of 1 on both sides make 97; the third
    // row starts below two others, at 60.
    EXPECT_EQ(three->reqSize[1], 90 + 5 + 2);
    EXPECT_EQ(three->dGetChild(2)->reqPos[1], 60);
    delete three;

    // From 1800 a width of 200 would reach 2000 in a viewport of 1920. The menu is moved left to
    // 1695 and ends at 1895, 25 short of the edge, while y fits and stays. The width is there at
    // once, the place only after frames.
    QuickMenu* right = open("", 1800, 10, 200);
    EXPECT_EQ(right->reqSize[0], 200);
    frame();
    frame();
    EXPECT_EQ(right->reqPos[0], 1695);
    EXPECT_EQ(right->reqPos[1], 10);
}

TEST_F(Menus, APickCallsTheItemTheMenuAndThenTheOpener)
{
    std::vector<std::string> order;
    QuickMenu* m = open("");
    m->addItem("copy", "Copy", "", [&] { order.push_back("item"); });
    m->setSelectCB([&](std::string name) { order.push_back("select " + name); });
    // Drops whatever opening the menu may have sent, so that got[0] can only come from the pick.
    opener->got.clear();
    frame();
    pick(m->dGetChild(0));
    order.push_back(opener->got.empty() ? "no message" : std::to_string(opener->got[0].msg) + " " + opener->got[0].str);
    EXPECT_EQ(order, (std::vector<std::string>{"item", "select copy", "20 copy"}));
    EXPECT_TRUE(inCanvas(m)) << "gone only at the next iteration";
    // The pick only marks the end of the menu: this iteration takes it out of the canvas and
    // leaves the canvas without a modal element.
    frame();
    EXPECT_FALSE(inCanvas(m));
    EXPECT_EQ(canvas->getModal(), nullptr);
}

TEST_F(Menus, SeparatorsAndMessagesArePickedLikeItems)
{
    // Nothing filters these two kinds out: a pick reports their fixed name, whatever text the
    // message shows, and closes the menu as well.
    for (const char* kind : {"__separator__", "__message__"}) {
        QuickMenu* m = open("");
        std::string picked;
        m->setSelectCB([&](std::string name) { picked = name; });
        if (std::string(kind) == "__separator__")
            m->addSeparator();
        else
            m->addMessage("hello", "");
        pick(m->dGetChild(0));
        EXPECT_EQ(picked, kind);
        frame();
        EXPECT_FALSE(inCanvas(m));
    }
}

TEST_F(Menus, AnOpenerDestroyedWhileTheMenuIsOpenGetsNoMessage)
{
    QuickMenu* m = open("a,A\n");
    std::string picked;
    m->setSelectCB([&](std::string name) { picked = name; });
    // The menu is a child of the canvas, not of the opener, so it survives this and must still
    // call its own callback.
    delete opener;
    opener = nullptr;
    pick(m->dGetChild(0));  // ASan reports a message to the freed opener
    EXPECT_EQ(picked, "a");
    frame();
    EXPECT_FALSE(inCanvas(m));
}

TEST_F(Menus, AnOpenerInNoCanvasOpensNothing)
{
    // Without a canvas there is nowhere to put a menu; such an opener and a null one both give
    // null.
    Recorder loose;
    float at[2] = {1, 1};
    EXPECT_EQ(QuickMenu::wCreate("m", &loose, at, 100, "qm", "a,A\n"), nullptr);
    EXPECT_EQ(QuickMenu::wCreate("m", nullptr, at, 100, "qm", "a,A\n"), nullptr);
}

TEST_F(Menus, OpenAtTheOpenersPointInCanvasCoordinates)
{
    opener->dSetPos(300, 200);
    // Resolves the opener's new position before the menu converts its point: 300 + 15 = 315 and
    // 200 + 25 = 225.
    frame();
    QuickMenu* m = open("", 15, 25);
    EXPECT_EQ(m->reqPos[0], 315);
    EXPECT_EQ(m->reqPos[1], 225);
    EXPECT_EQ(canvas->getModal(), m);
    EXPECT_TRUE(m->dHasOpt(DIV_CLOSE_OUTSIDE));
}

TEST_F(Menus, APressOutsideClosesItAndAPressInsidePicks)
{
    QuickMenu* m = open("a,A\nb,B\n", 10, 10, 100);
    for (int i = 0; i < 2; ++i)
        m->dGetChild(i)->dSetSize(100, 20);
    std::string picked;
    m->setSelectCB([&](std::string name) { picked = name; });
    // These presses go through the canvas's hit test, so the rows must be placed first: "a" covers
    // y 10 to 30 and "b" 30 to 50, which puts (50, 35) on "b".
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_FALSE(canvas->ProcessMTEvent(0x1011, 50, 35, 0, 0)) << "a pick leaves the press unhandled";
    EXPECT_EQ(picked, "b");
    frame();
    EXPECT_FALSE(inCanvas(m));

    QuickMenu* other = open("a,A\n", 10, 10, 100);
    opener->got.clear();
    frame();
    frame();
    // (500, 500) lies outside both the menu and the opener. As after a pick, the menu stays in the
    // canvas until the next frame.
    canvas->ProcessMTEvent(0x1011, 500, 500, 0, 0);
    canvas->ProcessMTEvent(0x1012, 500, 500, 0, 0);
    EXPECT_TRUE(inCanvas(other));
    frame();
    EXPECT_FALSE(inCanvas(other));
    EXPECT_TRUE(opener->got.empty()) << "closing is no pick";
}
