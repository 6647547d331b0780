// The label without GL: the legacy font text's options, the anchor and the
// styled text's position, and the icon keys of a style source.
#include "Fixture.h"

#include "controls/Layout.h"
#include "tb-ui/controls/Static.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/res/Instance.h"

#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tbui;
using namespace controlstest;

// Starting from 7, a value no alignment word gives, tells a field that was left alone from one set
// to 0.
TEST(Static, LegacyFontTextOptions)
{
    struct Case {
        const char* text;
        Align want;  // from a start of all 7
    };
    // An empty field ends its option: "!align,10,,right" sets offsetX to 10 and never gets to
    // "right". An unknown word such as "nowhere" skips only its own field, so the "T" after it
    // still sets textY to 0. Option names match in either case.
    const Case cases[] = {
        {"F,!align,10,,right", {7, 7, 10, 7, 7, 7}},
        {"F,!align,3,4,r,vc", {2, 1, 3, 4, 7, 7}},
        {"F,!ALIGN,1,2,nowhere,T", {7, 0, 1, 2, 7, 7}},
        {"F,!from,c,b", {7, 7, 7, 7, 1, 2}},
        {"F,!from,,b", {7, 7, 7, 7, 7, 7}},
        {",!from,r", {7, 7, 7, 7, 2, 7}},
        {"!from,r", {7, 7, 7, 7, 7, 7}},  // parameter 0 is the font name
        {"F,x,!from,l,t,!align,-5", {7, 7, -5, 7, 0, 0}},
        {"", {7, 7, 7, 7, 7, 7}},
    };
    for (const Case& c : cases) {
        Static s;
        Align a{7, 7, 7, 7, 7, 7};
        std::string text = c.text;
        // The null result concerns the font alone; the alignment is filled in all the same.
        EXPECT_EQ(s.getFontFromRes(a, text, 0), nullptr) << "no legacy manager";
        EXPECT_EQ((std::vector<int>{a.textX, a.textY, a.offsetX, a.offsetY, a.anchorX, a.anchorY}),
                  (std::vector<int>{c.want.textX, c.want.textY, c.want.offsetX, c.want.offsetY, c.want.anchorX,
                                    c.want.anchorY}))
            << c.text;
    }
}

TEST(Static, LegacyTextAnchor)
{
    struct Case {
        int anchorX, anchorY, x, y;
    };
    // Left and top start at an inset of 5 and 2, the middle is half the size and the far side the
    // full size, each plus the offset. The division is whole: 101 / 2 + 3 = 53.
    for (const Case c : {Case{0, 0, 5 + 3, 2 - 1}, Case{1, 2, 101 / 2 + 3, 40 - 1}, Case{2, 1, 101 + 3, 20 - 1}}) {
        Align a;
        a.anchorX = c.anchorX, a.anchorY = c.anchorY, a.offsetX = 3, a.offsetY = -1;
        EXPECT_EQ(legacyAnchor(a, 101, 40), glm::ivec2(c.x, c.y)) << c.anchorX << c.anchorY;
    }
}

TEST(Static, StyledTextPosition)
{
    // A box 40 x 10 whose top is at -8 in a 101 x 30 area.
    const glm::vec4 box{2, -8, 42, 2};
    struct Case {
        int alignX, alignY;
        bool wrap;
        glm::vec2 at;
    };
    // Only the box's size counts, not its origin at (2, -8). Centred, (101 - 40) / 2 is rounded
    // down to 30; right-aligned it is 101 - 40 = 61. With wrapping x stays 0 whatever the
    // alignment, while y is still aligned.
    const Case cases[] = {
        {0, 0, false, {0, 0}},  {1, 1, false, {30, 10}}, {2, 2, false, {61, 20}},
        {1, 0, true, {0, 0}},   {2, 1, true, {0, 10}},
    };
    for (const Case& c : cases) {
        const int32_t align[2] = {c.alignX, c.alignY};
        EXPECT_EQ(styleTextPosition(box, 101, 30, align, c.wrap), c.at) << c.alignX << c.alignY << c.wrap;
    }
}

TEST(Static, IconKeysOfTheStyle)
{
    orx::test::TempFolder dir;
    std::filesystem::create_directories(dir / "res");
    // The blank in "fill, int" and the surplus "left" in icon-align are deliberate input for the
    // cases below.
    std::ofstream(dir / "res" / "main.style") << R"(a {
  icon: pic.png
  icon-flags: fill, int
  icon-align: right,bottom,left
  icon-offset: 3.5
  icon-scale: 2
}
b {
  icon-flags: fill,int,hflip,scale,vflip,Fill
  icon-align: top
}
c {
  padding: 1
}
)";
    Instance ui;  // owns the resources
    ui.resources = new res::Instance((dir / "res").string(), "");
    ASSERT_TRUE(ui.resources->Load("main.style", false));
    Canvas& canvas = *ui.CreateCanvas();
    struct Case {
        const char* style;
        std::string iconPath;
        int flags, alignX, alignY;
        float offX, offY, scale;
    };
    // iconPath holds the path of the style key, not the file name. In "a" the later "left"
    // overrides "right", and a single offset number sets x only. In "b" the five flags add up to
    // 31, and "top" leaves the horizontal alignment at 1. "c" shows the defaults.
    const Case cases[] = {
        {"a", "a.icon", 1, 0, 2, 3.5f, 0, 2},
        {"b", "", 31, 1, 0, 0, 0, 1},
        {"c", "", 0, 1, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        Static* s = Static::wCreate("s", &canvas, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        s->uiSetStyle(c.style);
        EXPECT_EQ(s->iconPath, c.iconPath) << c.style;
        EXPECT_EQ(s->iconFlags, c.flags) << c.style;
        EXPECT_EQ(s->iconAlignX, c.alignX) << c.style;
        EXPECT_EQ(s->iconAlignY, c.alignY) << c.style;
        EXPECT_EQ(s->iconOffset[0], c.offX) << c.style;
        EXPECT_EQ(s->iconOffset[1], c.offY) << c.style;
        EXPECT_EQ(s->iconScale, c.scale) << c.style;
    }
    // "fill" is 1 and "int" is 16. A word with a leading blank is not recognised, so the second
    // text yields 1.
    EXPECT_EQ(iconFlagsOf("fill,int"), 17);
    EXPECT_EQ(iconFlagsOf("fill, int"), 1);
}

TEST(Static, AnImageWithoutItsImageAsksForNoSize)
{
    Tree t;
    Static* s = Static::wCreateImage("img", t.parent, 4, 5, "nothing.here");
    // Values other than 0 beforehand show that OnIterate resets them. It gets a null argument
    // here, so this path must do without it.
    s->reqSize[0] = 30, s->reqSize[1] = 20, s->sizeUnit = 0x11;
    s->OnIterate(nullptr);
    EXPECT_EQ(s->reqSize[0], 0);
    EXPECT_EQ(s->reqSize[1], 0);
    EXPECT_EQ(s->sizeUnit, 0);
}
