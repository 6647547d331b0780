// The controls' drawing in a 4.5 compatibility context, read back from a
// framebuffer (pictures kept): the drawn container's frame buffer, scroll and
// pointer, the image mode's size, the password layout and the disabled text.
#include "Fixture.h"

#include "tb-ui/controls/Button.h"
#include "tb-ui/controls/Container.h"
#include "tb-ui/controls/Edit.h"
#include "tb-ui/controls/SEdit.h"
#include "tb-ui/controls/Static.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/legacy/RM.h"
#include "tb-ui/res/Instance.h"

#include "EarlierGL.h"
#include "../UiResFolder.h"
#include "tbxMM/tbxGL_FBO.h"
#include "tbxMM/tbxGL_Font.h"
#include "tbxMM/tbxGL_Helpers.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace tbui;
using namespace earliertest;
namespace fs = std::filesystem;

namespace {

// The pic entry gives the image-mode test its picture, and label gives the password and
// disabled-text tests their font and white colour.
const char* kStyle = R"(pic {
  imgsrc: quad.png
}
label {
  font-type {
    font: Fonts/verdana.ttf
    size: 30
  }
  font-align: left,top
  color: #ffffff
}
)";

class ControlsGL : public EarlierGL {
protected:
    void SetUp() override
    {
        EarlierGL::SetUp();
        // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
        // checked here before anything needs the context.
        if (IsSkipped() || HasFatalFailure())
            return;
        // A fatal assertion inside the helper would leave only the helper. The wrapper stops SetUp
        // as well, before ui is used.
        ASSERT_NO_FATAL_FAILURE(tbui_test::openStyledUi(dir / "res", kStyle, ui));
        root = ui->CreateCanvas();
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when there may be no context. Otherwise the
        // instance goes first, then the shared image and background resources, all before the
        // base's TearDown.
        if (context) {
            ui.reset();
            res::Img::glRelease();
            Div::glReleaseBackground();
        }
        EarlierGL::TearDown();
    }

    // One frame of the instance into the test's framebuffer. A drawn
    // container renders while it iterates and binds the window's frame
    // buffer after, so the test's is bound again before drawing.
    void frame(int w, int h)
    {
        clear(w, h);
        // Blending as a window's GL worker sets it up.
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        ui->Iterate(0, 0, w, h);
        canvas.Bind();
        ui->Draw();
        // Drawing may leave the scissor test on, and glClear obeys it, so a later clear could miss
        // part of the picture.
        glDisable(GL_SCISSOR_TEST);
    }

    // Turns the byte colour into floats from 0 to 1, 255 becoming 1.0. The loop steps from fr
    // through the three floats after it, so those four members must stay adjacent and in RGBA
    // order.
    Div* box(Div* parent, int x, int y, int cx, int cy, const RGBA& fill)
    {
        Div* d = Div::wCreate(parent, x, y, cx, cy);
        for (int k = 0; k < 4; ++k)
            (&d->legacyColors.c[0].fr)[k] = float(fill[size_t(k)]) / 255.0f;
        return d;
    }

    // The largest value of one channel inside a rectangle of the last read.
    int maxOf(size_t channel, int x0, int y0, int x1, int y1)
    {
        // The right and bottom edges are exclusive, and an empty rectangle gives 0, the same as
        // one where nothing was drawn.
        int best = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                best = std::max(best, at(x, y)[channel]);
        return best;
    }

    // Declared before ui, so it is destroyed after it and the resource folder outlasts the
    // instance that was opened on it.
    orx::test::TempFolder dir{"tbui_controls"};
    std::unique_ptr<Instance> ui;
    // Comes from ui and must not be used once ui is reset.
    Canvas* root = nullptr;
};

} // namespace

TEST_F(ControlsGL, TheDrawnContainersFrameBufferIsMadeOnceAResize)
{
    auto* drawn = new DContainer;
    drawn->Create("drawn", root, 0, 0, 300, 200, nullptr, 0, "");
    frame(400, 240);
    // The second frame at an unchanged size must reuse the frame buffer, so the count stays at 1.
    // The same pair of frames after the resize brings it to 2, not 3.
    frame(400, 240);
    EXPECT_EQ(drawn->fboCreations(), 1);
    ASSERT_NE(drawn->fbo, nullptr);
    EXPECT_EQ(drawn->fbo->width, 300);
    drawn->dSetSize(400, 200);
    frame(400, 240);
    frame(400, 240);
    EXPECT_EQ(drawn->fboCreations(), 2);
    EXPECT_EQ(drawn->fbo->width, 400);
    read("dcontainer_grey");
    EXPECT_TRUE(near(at(200, 100), RGBA{38, 38, 38, 255}, 2)) << "the cleared frame buffer: " << text(at(200, 100));
    // Row 220 lies below the 200-pixel-high container, so it must still show the test's clear
    // colour.
    EXPECT_TRUE(near(at(200, 220), kClear)) << text(at(200, 220));
}

TEST_F(ControlsGL, AnEmptyDrawnContainerDrawsNothing)
{
    auto* drawn = new DContainer;
    drawn->Create("drawn", root, 10, 10, 0, 0, nullptr, 0, "");
    // The inner canvas has something to draw, so an empty picture can only come from the
    // container's zero size.
    box(drawn->getInnerCanvas(), 0, 0, 50, 50, kRed);
    frame(100, 100);
    frame(100, 100);
    read();
    EXPECT_EQ(drawn->fboCreations(), 0);
    // Channel 3 is alpha: nothing may have been written anywhere in the picture.
    EXPECT_EQ(maxOf(3, 0, 0, 100, 100), 0);
}

TEST_F(ControlsGL, TheWheelScrollsWhatTheDrawnContainerShowsAndWherePressesLand)
{
    auto* drawn = new DContainer;
    drawn->Create("drawn", root, 0, 0, 100, 100, nullptr, 0, "");
    Canvas* inner = drawn->getInnerCanvas();
    box(inner, 0, 0, 100, 100, kRed);
    // The two boxes make the content 200 pixels high in a container of 100, so the scroll can go
    // no lower than -100.
    box(inner, 0, 100, 100, 100, kGreen);
    // At y 110 of the content, the button starts out of view and only comes under the pointer
    // after scrolling.
    Button* below = Button::wCreate("below", inner, 10, 110, 20, 20, nullptr, nullptr, nullptr, nullptr);
    frame(100, 100);
    read("dcontainer_top");
    EXPECT_TRUE(near(at(50, 50), kRed)) << text(at(50, 50));

    EXPECT_FALSE(root->ProcessMTEvent(0x1051, 50, 50, -1, 0));
    // The wheel sets the full step at once. The limit is applied during the frames that follow,
    // which pull the target back to -100.
    EXPECT_EQ(drawn->targetScrollY, -200);
    // The shown scroll approaches its target over several frames. The cap of 200 makes a scroll
    // that never settles fail the checks below instead of looping forever.
    for (int i = 0; i < 200 && drawn->scrollY != drawn->targetScrollY; ++i)
        frame(100, 100);
    EXPECT_EQ(drawn->targetScrollY, -100) << "held at the content's bottom";
    EXPECT_EQ(drawn->scrollY, -100);
    read("dcontainer_scrolled");
    EXPECT_TRUE(near(at(50, 50), kGreen)) << text(at(50, 50));

    // Goes from the root canvas through the container into the inner one. With the scroll at -100,
    // y 15 on screen is y 115 of the content, inside the button's 110 to 129.
    EXPECT_TRUE(root->ProcessMTEvent(0x1011, 15, 15, 0, 0)) << "the inner canvas's button takes the press";
    EXPECT_TRUE(below->isPressed());
    root->ProcessMTEvent(0x1012, 15, 15, 0, 0);
    EXPECT_FALSE(below->isPressed());
}

TEST_F(ControlsGL, AnImageModeStaticTakesTheImagesSize)
{
    Static* pic = Static::wCreateImage("pic", root, 5, 5, "pic");
    // No such entry exists in the style, so this one has no image to take a size from and must
    // report a width of 0.
    Static* none = Static::wCreateImage("none", root, 5, 80, "nothing.here");
    frame(120, 100);
    EXPECT_EQ(pic->reqSize[0], 100);
    EXPECT_EQ(pic->reqSize[1], 50);
    EXPECT_EQ(none->reqSize[0], 0);
    frame(120, 100);
    read("static_image");
    // At (5, 5) the 100 x 50 image covers x 5 to 104 and y 5 to 54. The two samples lie near its
    // opposite corners, so a wrong size or a flipped picture would show.
    EXPECT_TRUE(near(at(10, 10), kRed)) << text(at(10, 10));
    EXPECT_TRUE(near(at(100, 50), kWhite)) << text(at(100, 50));
}

TEST_F(ControlsGL, ADisabledLabelWritesItsTextAtThreeTenthsOfItsAlpha)
{
    Static* on = Static::wCreate("on", root, 0, 0, 200, 40, nullptr, nullptr, nullptr, nullptr);
    Static* off = Static::wCreate("off", root, 0, 50, 200, 40, nullptr, nullptr, nullptr, nullptr);
    for (Static* s : {on, off}) {
        s->uiSetStyle("label");
        // Both labels get the same text and style, so their brightest pixels differ only through
        // the disabled state.
        s->setText("100%");
    }
    off->dDisable();
    frame(200, 100);
    read("static_disabled");
    // White text blended over nothing: its red is its alpha.
    EXPECT_GT(maxOf(0, 0, 0, 200, 40), 240);
    // About 76 of 255, with some room for rounding and glyph edges.
    EXPECT_NEAR(maxOf(0, 0, 50, 200, 90), 0.3 * 255, 6);
}

TEST_F(ControlsGL, APasswordEditLaysOutOneAsteriskPerByte)
{
    Edit* e = Edit::wCreate("pw", root, 0, 0, 200, 40, Edit::Password, "label");
    e->setText(std::string("abcd"));
    frame(200, 50);
    EXPECT_EQ(e->displayText, "****");
    // Fatal, because the loop below indexes the first four glyphs.
    ASSERT_GE(e->glyphs.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(e->glyphs[i].code, '*');
    // Only the displayed copy is masked; the stored text stays readable to the caller.
    EXPECT_EQ(e->getText(), "abcd");
}

TEST_F(ControlsGL, ASimpleEditWithoutALegacyFontShowsOnlyItsBackgroundAndAFlash)
{
    SEdit* e = SEdit::wCreate("s", root, 10, 10, 100, 20, nullptr, nullptr, nullptr, nullptr);
    e->SetText("%s", "hidden");
    // Opaque blue, copied over the four adjacent floats that start at fr. Any text drawn on top
    // would have to keep green at 0 to go unnoticed.
    const float blue[4] = {0, 0, 1, 1};
    std::copy_n(blue, 4, &e->legacyColors.c[0].fr);
    for (bool focused : {false, true}) {
        if (focused)
            e->setFocus();
        frame(120, 40);
        read(focused ? "sedit_focused" : "sedit");
        // Inside the frame's outline: the blue background under at most a
        // faint red, whichever phase of the flash the frame fell on.
        for (int y = 12; y < 28; ++y)
            for (int x = 12; x < 108; ++x) {
                // A red of strength a over blue gives about 255a red and 255(1 - a) blue. At the
                // limit of 28 red, a is about 0.11 and blue is still about 227, which is why the
                // two bounds go together.
                const RGBA c = at(x, y);
                ASSERT_TRUE(c[0] <= 28 && c[1] == 0 && c[2] >= 225) << x << "," << y << ": " << text(c);
            }
        // Rows 0 to 8 only; the row touching the box at y 10 is left out.
        EXPECT_EQ(maxOf(3, 0, 0, 120, 9), 0) << "nothing outside";
    }
}

TEST_F(ControlsGL, ALegacyFontLabelWritesItsTextAsItIsAtItsAnchor)
{
    // A missing Python or Pillow skips the test, whereas a font writer that then fails is an
    // error.
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
        GTEST_SKIP() << "the font writer needs a Python with Pillow";
    const std::string font = (dir / "sans.txf").string();
    // The macro is joined in as a string literal, and the quotes keep a font path with spaces in
    // one argument.
    ASSERT_EQ(std::system(("/usr/bin/python3 " TBUI_MAKE_TEXFONT " '" + font + "'").c_str()), 0);
    tbxGL_Init();
    RM* rm = ui->legacy;
    // The definition below refers to this font by the name F1, so the font is added first.
    ASSERT_NE(rm->glFontList->Add("F1", font.c_str()), nullptr);
    const char* def = "#colors\nwhite,!float,1,1,1,1\n#formatfonts\nlabel,font=F1,color=white\n";
    rm->CreateFromBuffer(def, static_cast<int>(std::strlen(def)), nullptr);

    // The right end of what is lit in rows [y0, y1).
    auto litRight = [this](int y0, int y1) {
        // Stays -1 when no pixel's red passes 40, which then fails the width checks instead of
        // passing as a short text.
        int right = -1;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 300; ++x)
                if (at(x, y)[0] > 40)
                    right = std::max(right, x);
        return right;
    };
    // The three labels are stacked 60 rows apart, so each can be measured by its own band of rows.
    Static* one = Static::wCreate("one", root, 0, 0, 300, 60, nullptr, "label,!align,0,30", nullptr, nullptr);
    Static* two = Static::wCreate("two", root, 0, 60, 300, 60, nullptr, "label,!align,0,30", nullptr, nullptr);
    Static* dim = Static::wCreate("dim", root, 0, 120, 300, 60, nullptr, "label,!align,0,30", nullptr, nullptr);
    // Without a resolved legacy font the label would not take the drawing path this test is about.
    ASSERT_NE(one->legacyFont, nullptr);
    one->setText("50%");
    two->setText("50%%");
    dim->setText("50%");
    dim->dDisable();
    frame(300, 180);
    read("static_legacy_text");
    const int percent = int(rm->rmglfont("F1")->GetTextExtent("%", 1));
    // The second text has one '%' more, so it must end one '%' further right. Were the text used
    // as a format, "50%%" would shrink to "50%" and the difference would be 0.
    EXPECT_NEAR(litRight(60, 120) - litRight(0, 60), percent, 2) << "a '%' is a character, never a directive";
    // The single '%' is drawn too: the light reaches at least 5 pixels beyond the width of "50".
    EXPECT_GT(litRight(0, 60), 5 + int(rm->rmglfont("F1")->GetTextExtent("50", 2)));
    // Written additively: a disabled label gives a quarter of the light.
    const int bright = maxOf(0, 0, 0, 300, 60);
    // Guards the comparison below, which two blank labels would also satisfy. A brightness of 200,
    // for example, calls for about 50 on the disabled label.
    EXPECT_GT(bright, 150);
    EXPECT_NEAR(maxOf(0, 0, 120, 300, 180), 0.25 * bright, 6);
}
