// Style keys read into an element from one style source (no GL: the image
// and font keys are drawn with, and checked, in the display tests).
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Div.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/res/Instance.h"

#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tbui;

namespace {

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

struct Styled : ::testing::Test {
    orx::test::TempFolder dir;
    res::Instance* resources = nullptr;
    Instance ui;
    Canvas canvas;

    void SetUp() override
    {
        std::filesystem::create_directories(dir / "res");
        std::ofstream(dir / "res" / "main.style") << kStyle;
        resources = new res::Instance((dir / "res").string(), "");
        ASSERT_TRUE(resources->Load("main.style", false));
        ui.resources = resources;
        canvas.instance = &ui;
    }
    void TearDown() override { delete resources; }
};

} // namespace

TEST_F(Styled, KeysIntoFields)
{
    Div* d = new Div;
    ASSERT_TRUE(d->Create("d", &canvas, 0, 0, 0, 0, nullptr, 0, "a"));
    EXPECT_EQ(d->reqPos[0], 12.5f);
    EXPECT_EQ(d->posUnit & 15, 2);
    EXPECT_EQ(d->reqPos[1], 12.0f) << "pixels are whole";
    EXPECT_EQ(d->posUnit >> 4, 0);
    EXPECT_EQ(d->reqSize[0], -20.0f);
    EXPECT_EQ(d->sizeUnit, 0x20);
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
    EXPECT_EQ(std::vector<float>(d->bkColor, d->bkColor + 4), (std::vector<float>{0, 0, 0, 0}))
        << "a third level is not followed";
    EXPECT_EQ(d->borderColor[2], 1.0f);
    EXPECT_EQ(d->borderSize, 2.0f);
    EXPECT_EQ(d->borderRadius, 0.0f);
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
    EXPECT_EQ(d->imageFlags, 0);
    EXPECT_TRUE(d->wordWrap);
    EXPECT_EQ(d->getText(), "hello");

    // The same path does not restyle.
    d->setText("mine");
    d->uiSetStyle("b");
    EXPECT_EQ(d->getText(), "mine");
    EXPECT_TRUE(d->UpdateStyle());
    EXPECT_EQ(d->value1i("a.border-size", 9), 2);
    EXPECT_EQ(d->value1i("a.text", 9), 9);
    EXPECT_EQ(d->value("a.tooltip"), "tip");
    EXPECT_EQ(d->getParVec("b.align").count(), 3);
    EXPECT_EQ(d->findNode("nowhere"), nullptr);

    Div loose;
    EXPECT_FALSE(loose.UpdateStyle());
    EXPECT_EQ(loose.value1i("a.border-size", 9), 9);
    EXPECT_EQ(loose.GetStyleNode(), nullptr);
}
