// A UI instance's frames in a 4.5 compatibility context, read back from a
// framebuffer (pictures kept): the scissor stack, the tooltip's box, frames
// held back while legacy images load, and the styled and legacy element
// drawing that needs the instance's resources.
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Div.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/legacy/RM.h"
#include "tb-ui/res/Image.h"
#include "tb-ui/res/Instance.h"

#include "EarlierGL.h"
#include "UiResFolder.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tbui;
using namespace earliertest;
namespace fs = std::filesystem;

namespace {

const char* kFrameStyle = R"(!tooltip {
  tip-font {
    font: Fonts/verdana.ttf
    size: 16
  }
  tip-color-back: #ff0000
  tip-color-font: #ff0000
  tip-color-border: #ff0000
}
photo {
  imgsrc: quad.png
  part {
    img
    pos: 50,0
    size: 50,25
  }
}
pic {
  image: photo
  bkcolor: #0000ff
  border-size: 3
  border-color: #00ff00
}
maker {
  image: photo
  image-make: photo.part
}
texts {
  !ui-arrange {
    h0-font {
      font: Fonts/verdana.ttf
      size: 20
    }
    h0-color: #ff0000
  }
}
)";

class UiFrameGL : public EarlierGL {
protected:
    void SetUp() override
    {
        EarlierGL::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(tbui_test::writeUiResources(res));
        std::ofstream(res / "main.style") << kFrameStyle;
    }

    void TearDown() override
    {
        if (context) {
            // Textures and programs go in the context they were made in.
            delete ui;
            Div::glReleaseBackground();
            res::Img::glRelease();
        }
        EarlierGL::TearDown();
    }

    void start()
    {
        ui = CreateInstance(res.string(), "", "main.style", plat::Window());
        ASSERT_TRUE(ui->resInst()->isOK());
        root = ui->CreateCanvas();
    }

    // One frame of w × h into a cleared framebuffer, blended as the UI's
    // windows draw.
    void frame(int w, int h)
    {
        clear(w, h);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        ui->Iterate(0, 0, w, h);
        ui->Draw();
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
    }

    Div* add(const char* style, int x, int y, int w, int h, const char* resId = nullptr, unsigned long opt = 0)
    {
        Div* d = new Div;
        d->Create("", root, x, y, w, h, resId, opt, style);
        return d;
    }

    orx::test::TempFolder dir{"tbui_frame"};
    fs::path res = dir / "res";
    Instance* ui = nullptr;
    Canvas* root = nullptr;
};

std::array<int, 4> scissorBox()
{
    GLint b[4] = {-1, -1, -1, -1};
    glGetIntegerv(GL_SCISSOR_BOX, b);
    return {b[0], b[1], b[2], b[3]};
}

} // namespace

TEST_F(UiFrameGL, ScissorStackIntersections)
{
    Canvas c;
    struct Case {
        const char* what;
        int push[4];  // pop when the width is negative
        std::array<int, 4> want;
    };
    const Case cases[] = {
        {"nested", {10, 10, 100, 50}, {10, 10, 100, 50}},
        {"overlapping", {50, 20, 100, 100}, {50, 20, 60, 40}},
        {"apart", {150, 0, 10, 10}, {0, 0, 0, 0}},
        {"pop", {0, 0, -1, 0}, {50, 20, 60, 40}},
        {"pop", {0, 0, -1, 0}, {10, 10, 100, 50}},
        {"pop", {0, 0, -1, 0}, {5, 5, 200, 100}},
        {"pop on empty", {0, 0, -1, 0}, {5, 5, 200, 100}},
        {"beyond the viewport", {-20, 90, 500, 500}, {5, 90, 200, 15}},
    };
    c.setViewport(5, 5, 200, 100);
    glDisable(GL_SCISSOR_TEST);
    c.ApplyScissorsStack();
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(scissorBox(), (std::array<int, 4>{5, 5, 200, 100})) << "empty: the viewport";
    for (const Case& k : cases) {
        if (k.push[2] < 0)
            c.PopScissors();
        else
            c.PushScissors(k.push[0], k.push[1], k.push[2], k.push[3]);
        EXPECT_EQ(scissorBox(), k.want) << k.what;
    }
    glDisable(GL_SCISSOR_TEST);
}

TEST_F(UiFrameGL, AfterADrawTheScissorIsTheViewport)
{
    start();
    add("", 0, 0, 20, 20, nullptr, DIV_CLIP);
    frame(120, 80);
    ui->Iterate(0, 0, 120, 80);
    ui->Draw();
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(scissorBox(), (std::array<int, 4>{0, 0, 120, 80}));
    EXPECT_TRUE(root->scissorStack.empty());
    glDisable(GL_SCISSOR_TEST);
}

// A red box (back, border and text alike) for the text "i" with padding 5:
// at least 50 wide plus padding, 20 right of and 15 below the pointer, moved
// in at the right and bottom edges only.
TEST_F(UiFrameGL, TooltipBoxPlacement)
{
    start();
    struct Case {
        const char* name;
        int w, h;
        float px, py;
        int left, top;   // -1: touches the bottom edge
        bool rightEdge;  // the box reaches the right edge
    };
    const Case cases[] = {
        {"free", 200, 100, 10, 10, 25, 20, false},
        {"corner", 200, 100, 195, 95, 140, -1, true},
        {"wider than the viewport", 40, 100, 10, 10, -20, 20, true},
    };
    for (const Case& c : cases) {
        root->tooltipText = "i";
        root->tooltipPos[0] = c.px;
        root->tooltipPos[1] = c.py;
        root->tooltipTarget = root->tooltipAlpha = 1;
        frame(c.w, c.h);
        read(std::string("canvas_tooltip_") + (c.rightEdge ? "edge" : "free") + std::to_string(c.w));
        const RGBA red = kRed;
        const int top = c.top >= 0 ? c.top : c.h - 1;
        const int inside = c.top >= 0 ? top + 2 : top - 2;
        if (c.left >= 0) {
            EXPECT_TRUE(near(at(c.left + 1, inside), red)) << c.name << ": " << text(at(c.left + 1, inside));
            if (c.left >= 2) {
                EXPECT_TRUE(near(at(c.left - 2, inside), kClear)) << c.name;
            }
        }
        const int right = c.left + 60;
        if (c.rightEdge) {
            EXPECT_EQ(right, c.w) << c.name;
            EXPECT_TRUE(near(at(c.w - 1, inside), red)) << c.name << ": " << text(at(c.w - 1, inside));
            EXPECT_TRUE(near(at(0, inside), c.left < 0 ? red : kClear)) << c.name;
        } else {
            EXPECT_TRUE(near(at(right - 2, inside), red)) << c.name << ": " << text(at(right - 2, inside));
            EXPECT_TRUE(near(at(right + 1, inside), kClear)) << c.name << ": " << text(at(right + 1, inside));
        }
        if (c.top >= 0)
            EXPECT_TRUE(near(at(c.left + 30, c.top - 2), kClear)) << c.name;
        else
            EXPECT_TRUE(near(at(c.left + 30, c.h - 1), red)) << c.name << ": kept in at the bottom";
    }

    // Hidden once it has faded; a text with no font shows nothing.
    root->tooltipTarget = 0;
    root->tooltipAlpha = 0;
    frame(200, 100);
    read();
    EXPECT_TRUE(near(at(26, 22), kClear));
}

// While the legacy manager has images to load, a frame loads one and
// nothing else happens: no message, no iterate, no drawing.
TEST_F(UiFrameGL, FramesWaitForTheLegacyImages)
{
    start();
    const std::string def = "#source,!file,quad.png,!id,a\n#source,!file,quad_big.png,!id,b\n";
    ui->GetResMan()->CreateFromBuffer(def.data(), int(def.size()), (res.string() + "/").c_str());
    struct Counter : Div {
        int iterated = 0, messages = 0;
        void OnIterate(e_iterate*) override { ++iterated; }
        bool OnMsg(e_msg*) override { return ++messages > 0; }
    };
    auto* counter = new Counter;
    counter->Create("", root, 0, 0, 30, 30, nullptr, 0, "");
    counter->legacyColors.c[0].fr = counter->legacyColors.c[0].fa = 1;
    ui->Queue(nullptr, counter, 1, "");

    const double progress[] = {0, 50, 100};
    for (int i = 0; i < 3; ++i) {
        frame(40, 40);
        read();
        EXPECT_DOUBLE_EQ(ui->loadProgress, progress[i]) << i;
        const bool runs = i == 2;
        EXPECT_EQ(counter->iterated, runs ? 1 : 0) << i;
        EXPECT_EQ(counter->messages, runs ? 1 : 0) << i;
        EXPECT_TRUE(near(at(10, 10), runs ? kRed : kClear)) << i << ": " << text(at(10, 10));
    }
    EXPECT_TRUE(ui->GetResMan()->rmcimg("b")->IsReady());
}

TEST_F(UiFrameGL, StyledImagesAndLegacyParts)
{
    start();
    Div* pic = add("pic", 10, 10, 100, 50);
    Div* made = add("maker", 120, 10, 5, 5);
    const std::string def = "#source,!file,quad.png,!id,ui\nknob,#0,0,0,50,25\n";
    ui->GetResMan()->CreateFromBuffer(def.data(), int(def.size()), (res.string() + "/").c_str());
    frame(200, 120);  // loads the legacy image
    Div* enabled = add("", 10, 80, 0, 0, "knob");
    Div* disabled = add("", 80, 80, 0, 0, "knob", DIV_DISABLED);
    frame(200, 120);
    read("canvas_styled_images");

    // The image only: neither the background colour nor the border shows.
    struct Probe {
        int x, y;
        RGBA want;
        const char* what;
    };
    const Probe probes[] = {
        {11, 11, kRed, "image corner, where the border would be"},
        {108, 12, kGreen, "top right quadrant"},
        {12, 58, kBlue, "bottom left quadrant"},
        {85, 47, kWhite, "bottom right quadrant"},
        {130, 20, kGreen, "the made image's section"},
        {168, 33, kGreen, "the section fills its size"},
        {171, 20, kClear, "beyond the section's width"},
        {12, 82, kRed, "an enabled legacy part"},
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(near(at(p.x, p.y), p.want)) << p.what << ": " << text(at(p.x, p.y));
    EXPECT_EQ(pic->imageFlags, 0);
    EXPECT_EQ(made->imageFlags, 16) << "image-make asks for unfiltered texels";
    EXPECT_EQ(made->reqSize[0], 50.0f) << "and gives its size";
    EXPECT_EQ(made->reqSize[1], 25.0f);
    EXPECT_EQ(enabled->dGetRealPixCX(), 50.0f);

    // A disabled part is drawn at a quarter of its alpha.
    const RGBA dim = at(82, 82);
    EXPECT_NEAR(dim[0], 64, 3) << text(dim);
    EXPECT_NEAR(dim[1], 0, 3) << text(dim);
    EXPECT_EQ(disabled->dGetRealPixCY(), 25.0f);
}

// Two lines of level 0 after "off" 10, 20: the second one font height below
// the first, both from x 10; "hline" without a length from the origin to
// the content's right edge.
TEST_F(UiFrameGL, ArrangeScriptTextLevelsAndLines)
{
    start();
    Div* host = add("texts", 0, 0, 200, 100);
    host->arrangeScript = "off,10,20\nh0,HHH\nh0,HHH\noff,30,90\nhline\n";
    frame(200, 100);
    read("canvas_arrange_texts");

    // The red rows and columns of the text.
    int top = -1, bottom = -1, left = 1000;
    std::vector<int> rows;
    for (int y = 0; y < 85; ++y) {
        bool any = false;
        for (int x = 0; x < 200; ++x)
            if (at(x, y)[0] > 128 && at(x, y)[1] < 60) {
                any = true;
                left = std::min(left, x);
            }
        if (any)
            rows.push_back(y);
    }
    ASSERT_FALSE(rows.empty());
    top = rows.front();
    bottom = rows.back();
    // Two runs of rows: the gap between them splits the lines.
    int split = -1;
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i] > rows[i - 1] + 1)
            split = rows[i];
    ASSERT_GT(split, 0) << "two lines";
    EXPECT_GE(top, 20);
    EXPECT_LT(top, 40);
    EXPECT_EQ(split - top, 20) << "one line height (the font's 20 pixels) apart";
    EXPECT_LT(bottom, 20 + 40);
    EXPECT_GE(left, 10);
    EXPECT_LE(left, 13);

    const RGBA line = at(30, 90);
    EXPECT_GT(line[0], 100) << text(line);
    EXPECT_TRUE(near(at(199, 90), line)) << "to the right edge: " << text(at(199, 90));
    EXPECT_TRUE(near(at(29, 90), kClear)) << text(at(29, 90));
    EXPECT_TRUE(near(at(100, 91), kClear)) << "one pixel high";
}
