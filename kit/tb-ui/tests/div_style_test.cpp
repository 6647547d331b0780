// Style keys read into an element from one style source, and the lookups
// into the legacy resource manager (no GL).
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Div.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/legacy/RM.h"
#include "tb-ui/legacy/RMImg.h"
#include "tb-ui/res/Instance.h"

#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tbui;

namespace {

// Sections a and b are applied one after the other to the same element, so a key that b leaves
// out, such as text, shows what survives a second style.
const char* kStyle = R"(colors {
  red: #f00
  alias: colors.red
  alias2: colors.alias
}
a {
  x: 12.5%
  y: 12.5
  width: -20
  height: 50%
  padding: 5,10
  align: center
  font-align: right
  image-align: bottom
  image-flags: fill,hflip
  color: colors.alias
  bkcolor: colors.alias2
  border-color: #00f
  border-size: 2
  border-radius: x
  font-wordwrap: True
  font-offset: 3
  font-sc: 2
  text: hello
  tooltip: tip
  image-scale: none
  !ui-arrange {
    commands: "off,h0 x"
  }
}
b {
  padding: 5
  align: right,bottom,left
  image-flags: nothing
  font-wordwrap: true
}
)";

// The order of the members matters: they are destroyed in reverse, so the canvas goes before the
// instance it points to, and the folder goes last.
struct Styled : ::testing::Test {
    orx::test::TempFolder dir;
    res::Instance* resources = nullptr;
    Instance ui;
    Canvas canvas;

    void SetUp() override
    {
        std::filesystem::create_directories(dir / "res");
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before Load reads it.
        std::ofstream(dir / "res" / "main.style") << kStyle;
        resources = new res::Instance((dir / "res").string(), "");
        ui.resources = resources;  // the UI instance owns it
        ASSERT_TRUE(resources->Load("main.style", false));
        canvas.instance = &ui;
    }
};

} // namespace

TEST_F(Styled, KeysIntoFields)
{
    Div* d = new Div;
    ASSERT_TRUE(d->Create("d", &canvas, 0, 0, 0, 0, nullptr, 0, "a"));
    EXPECT_EQ(d->reqPos[0], 12.5f);
    // The low four bits hold the unit of x and the high four that of y: 2 is per cent, 0 is
    // pixels. Sizes are packed the same way, so a pixel width with a height in per cent gives
    // 0x20.
    EXPECT_EQ(d->posUnit & 15, 2);
    EXPECT_EQ(d->reqPos[1], 12.0f) << "pixels are whole";
    EXPECT_EQ(d->posUnit >> 4, 0);
    EXPECT_EQ(d->reqSize[0], -20.0f);
    EXPECT_EQ(d->sizeUnit, 0x20);
    // The first value fills the four entries and the second replaces its own alone: 5,10 gives
    // 5,10,5,5, not the mirrored 5,10,5,10 of CSS.
    EXPECT_EQ(std::vector<float>(d->padding, d->padding + 4), (std::vector<float>{5, 10, 5, 5}));
    EXPECT_EQ(d->hAlign, 1);
    EXPECT_EQ(d->vAlign, 0);
    EXPECT_EQ(d->fontAlign[0], 2);
    EXPECT_EQ(d->fontAlign[1], 1);
    EXPECT_EQ(d->imageAlign[0], 1);
    EXPECT_EQ(d->imageAlign[1], 2);
    EXPECT_EQ(d->imageFlags, 5);
    EXPECT_EQ(std::vector<float>(d->textColor, d->textColor + 4), (std::vector<float>{1, 0, 0, 1}))
        << "two levels of aliases";
    // bkcolor goes through alias2, alias and red before it meets a colour, one step more than
    // color does, so it stays transparent black.
    EXPECT_EQ(std::vector<float>(d->bkColor, d->bkColor + 4), (std::vector<float>{0, 0, 0, 0}))
        << "a third level is not followed";
    EXPECT_EQ(d->borderColor[2], 1.0f);
    EXPECT_EQ(d->borderSize, 2.0f);
    EXPECT_EQ(d->borderRadius, 0.0f);
    // The case of the word counts: True leaves wrapping off here, while the true in b turns it on.
    EXPECT_FALSE(d->wordWrap);
    EXPECT_EQ(d->fontOffset[0], 3);
    EXPECT_EQ(d->fontOffset[1], 0);
    EXPECT_EQ(d->fontScale[1], 1.0f);
    EXPECT_EQ(d->getText(), "hello");
    EXPECT_EQ(d->tooltip, "tip");
    EXPECT_EQ(d->imageScale, 1.0f);
    EXPECT_EQ(d->arrangeScript, "off,h0 x");

    // The width resolves against the parent's content.
    canvas.dSetSize(300, 200);
    // This pass runs before the real sizes are read. A negative width counts back from the parent,
    // 300 - 20 = 280, and 50% of 200 is 100.
    e_iterate it;
    canvas.Iterate(&it, glm::mat4(1.0f));
    EXPECT_EQ(d->dGetRealPixCX(), 280);
    EXPECT_EQ(d->dGetRealPixCY(), 100);

    // A second style leaves what it does not name.
    d->dSetOpt(0);
    EXPECT_EQ(d->uiSetStyle("b"), "b");
    EXPECT_EQ(std::vector<float>(d->padding, d->padding + 4), (std::vector<float>{5, 5, 5, 5}));
    EXPECT_EQ(d->hAlign, 0) << "the last of a group wins";
    EXPECT_EQ(d->vAlign, 2);
    // An unknown flag name still counts as a value for the key, so the earlier 5 is cleared, not
    // kept.
    EXPECT_EQ(d->imageFlags, 0);
    EXPECT_TRUE(d->wordWrap);
    EXPECT_EQ(d->getText(), "hello");

    // The same path does not restyle.
    d->setText("mine");
    d->uiSetStyle("b");
    EXPECT_EQ(d->getText(), "mine");
    EXPECT_TRUE(d->UpdateStyle());
    EXPECT_EQ(d->value1i("a.border-size", 9), 2);
    // The key exists, but hello is not a number, so the caller's default comes back.
    EXPECT_EQ(d->value1i("a.text", 9), 9);
    EXPECT_EQ(d->value("a.tooltip"), "tip");
    EXPECT_EQ(d->getParVec("b.align").count(), 3);
    EXPECT_EQ(d->findNode("nowhere"), nullptr);

    // Without a canvas there is no instance to ask, so the lookups give the caller's default or
    // null.
    Div loose;
    EXPECT_FALSE(loose.UpdateStyle());
    EXPECT_EQ(loose.value1i("a.border-size", 9), 9);
    EXPECT_EQ(loose.GetStyleNode(), nullptr);
}

TEST(DivLegacy, LookupsThroughTheInstancesManager)
{
    orx::test::TempFolder dir;
    // The image is a single letter, not a decodable picture; the lookups below work from the
    // definition text.
    dir.write("img/ui.png", "x");
    const std::string def = "#source,!file,img/ui.png,!id,ui,!grid,16,16\r\n"
                            "knob,#01,2,0,16,16\r\n"
                            "#colors\r\n"
                            "red,#FF0000\r\n";
    Instance ui;
    RM& rm = *ui.GetResMan();
    const std::string folder = dir.path().string() + "/";
    rm.CreateFromBuffer(def.data(), int(def.size()), folder.c_str());
    Canvas canvas;

    // Outside a UI instance every lookup finds nothing.
    Div* d = new Div;
    d->Create("d", &canvas, 0, 0, 5, 5, "knob", 0, "");
    EXPECT_EQ(d->legacyImgSet, nullptr);
    EXPECT_EQ(d->rmimgset("knob"), nullptr);
    EXPECT_EQ(d->rmimg("knob", 0, 0), nullptr);
    EXPECT_EQ(d->rmimgDraw("knob", 0, 1, 1, 1, 1, 0), kDivNoOut);
    EXPECT_EQ(d->rmimgDrawRect("knob", 0, 4, 4, 1, 1, 1, 1, 0), kDivNoOut);
    // A missing colour still gives four readable zeros. The address is kept for the comparison
    // further down.
    float* none = d->rmcolorf("red");
    EXPECT_EQ(std::vector<float>(none, none + 4), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(d->rmcolord("red")[3], 0.0);

    // The instance is found through the canvas at the time of the call, so the element made
    // earlier finds its resources without being created again.
    canvas.instance = &ui;
    EXPECT_EQ(d->rmcolorf("red")[0], 1.0f);
    EXPECT_EQ(d->rmcolord("red")[3], 1.0);
    EXPECT_EQ(d->rmcolorf("nothing"), none) << "the shared zero colour, not null";
    EXPECT_EQ(d->rmcolor(nullptr), nullptr);
    EXPECT_NE(d->rmcimg("ui"), nullptr);

    // A part set gives the element its size at creation; a later id is
    // only stored.
    Div* knob = new Div;
    // The 5 by 5 passed here gives way to the 16 by 16 of the part.
    knob->Create("k", &canvas, 0, 0, 5, 5, "knob", 0, "");
    ASSERT_NE(knob->legacyImgSet, nullptr);
    EXPECT_EQ(knob->reqSize[0], 16.0f);
    EXPECT_EQ(knob->reqSize[1], 16.0f);
    EXPECT_STREQ(knob->uiSetResID("other"), "other");
    // Changing the id does not look up a new set, so the one found at creation stays.
    EXPECT_EQ(knob->legacyImgSet, rm.rmimgset("knob"));
    EXPECT_STREQ(knob->uiSetResID(nullptr), "");
}
