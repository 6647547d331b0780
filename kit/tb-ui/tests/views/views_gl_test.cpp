// The slider, the progress bar and the pannable views with their styles,
// iterated and drawn in a 4.5 compatibility context and read back from a
// framebuffer (pictures kept).
#include "tb-ui/controls/Fader.h"
#include "tb-ui/controls/ProgBar.h"
#include "tb-ui/controls/ProgBarNum.h"
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/pz/FView.h"
#include "tb-ui/pz/View.h"
#include "tb-ui/res/Image.h"
#include "tb-ui/res/Instance.h"

#include "EarlierGL.h"
#include "../UiResFolder.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <fstream>
#include <functional>

using namespace tbui;
using namespace earliertest;
namespace fs = std::filesystem;

namespace {

// The colours are chosen so that a pixel tells which part drew it. In strip, the two versions of v
// lie side by side, 40 pixels apart. The grid and axis of the pz canvas are fully transparent,
// which leaves red and green to the ruler alone.
const char* kStyle = R"(quad {
  imgsrc: quad.png
}
strip {
  imgsrc: strip.png
  v {
    img
    size: 40,10
    hdist: 40
    ver: 0,1
  }
}
num {
  font: Fonts/verdana.ttf
  size: 16
}
fader {
  thumb-image: quad
  thumb-width: 16
  tick-height: 10
  tick-color: #0000ff
  tick-separation: 1
}
fader-bare {
  thumb-image: quad
}
bar {
  bar-image: strip.v
}
barnum {
  bar-image: strip.v
  bar-image-pos: 10,4
}
fview {
  color-sublines: #000080
  color-lines: #00ff00
  color-num: #ff0000
  font-num: num
}
pz {
  canvas {
    grid {
      color-dim: #00000000
      color-bright: #00000000
    }
    axis {
      color: #00000000
    }
  }
  ruler {
    horz {
      ticks {
        font-color: #ffffff
        long {
          color: #00ff00
          lenght: 6
        }
      }
      zero {
        color: #ff0000
        lenght: 10
      }
    }
  }
}
)";

constexpr int kCtrl = 1, kShift = 2;

// The wide thresholds allow for blending and filtering. Alpha is tested as well, so a faint red
// does not count.
bool isRed(const RGBA& c) { return c[0] > 150 && c[1] < 100 && c[2] < 100 && c[3] > 128; }
bool isBlue(const RGBA& c) { return c[2] > 150 && c[0] < 100 && c[1] < 100; }

// Gives each test a styled Instance and a root Canvas in a GL context. Tests add controls to the
// root, run iterate to settle layout and values, or frame to draw as well, and then look at single
// pixels. Pixel rows count downwards from the top.
class ViewsGL : public EarlierGL {
protected:
    void SetUp() override
    {
        EarlierGL::SetUp();
        // A skip or fatal failure in the base only leaves the base's own function, so it has to be
        // asked for here before any GL work starts.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(tbui_test::openStyledUi(dir / "res", kStyle, ui));
        root.instance = ui.get();
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped or failed SetUp, when there may be no context to
        // release anything in.
        if (context) {
            // Textures die with their tree, in the context they were made in.
            root.dDestroyChildren();
            // The root outlives ui, so its pointer is cleared before the Instance goes.
            root.instance = nullptr;
            ui.reset();
            res::Img::glRelease();
            Div::glReleaseBackground();
        }
        // The base comes last, because the releases above still need its context.
        EarlierGL::TearDown();
    }

    // Adds a control as a child of the root. The returned pointer is for use only: the control
    // lives in the root's tree until dDestroyChildren, and callers do not delete it.
    template <class T>
    T* add(int x, int y, int w, int h, const char* style)
    {
        T* d = new T;
        d->Create("", &root, x, y, w, h, nullptr, 0, style);
        return d;
    }

    // Runs the update pass without drawing, which is enough for tests that look at positions and
    // values. The qualified call picks Div's Iterate even where Canvas has one of its own.
    void iterate(int w, int h)
    {
        root.viewportWidth = w;
        root.viewportHeight = h;
        root.dSetSize(w, h);
        e_iterate it;
        it.width = w, it.height = h, it.proj = projection;
        root.Div::Iterate(&it, glm::mat4(1.0f));
    }

    // Two iterations (a transform set in one reaches the drawn matrices in
    // the next), then the draw pass into a cleared picture, blended as a
    // window draws.
    void frame(int w, int h, const std::string& keep = {})
    {
        clear(w, h);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        iterate(w, h);
        iterate(w, h);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(mvp());
        e_draw d;
        d.width = w, d.height = h, d.proj = projection;
        root.Div::Draw(&d);
        // A scissor box left on by the draw pass would also confine the next glClear.
        glDisable(GL_SCISSOR_TEST);
        read(keep);
    }

    // Counts the matching pixels of one row; x1 itself is not included.
    int count(int x0, int x1, int y, const std::function<bool(const RGBA&)>& is) const
    {
        int n = 0;
        for (int x = x0; x < x1; ++x)
            n += is(at(x, y)) ? 1 : 0;
        return n;
    }

    // Searches a rectangle whose right and lower bounds are excluded, for text whose exact pixels
    // depend on the font.
    bool any(int x0, int y0, int x1, int y1, const std::function<bool(const RGBA&)>& is) const
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (is(at(x, y)))
                    return true;
        return false;
    }

    // Members are destroyed in reverse order, so the folder outlives the Instance that was opened
    // from it.
    orx::test::TempFolder dir{"tbui_views"};
    std::unique_ptr<Instance> ui;
    Canvas root;
};

// Builds an event to hand straight to a control, past the canvas. The fixed y of 5 lies within the
// first rows of a 20 high fader.
e_mtevent ev(uint32_t type, float x, int mods = 0)
{
    e_mtevent e;
    e.type = type;
    e.x = e.vx = x;
    e.y = e.vy = 5;
    e.id = mods;
    return e;
}

e_keyevent key(int k, int flags = 0)
{
    e_keyevent e;
    e.key = k;
    e.flags = flags;
    return e;
}

} // namespace

TEST_F(ViewsGL, FaderValuesAndThumb)
{
    Fader* f = add<Fader>(0, 0, 216, 20, "fader");
    f->setRange(0, 10)->setValue(2.5);
    // Thumb width and track length are known only after an iteration: 216 wide less the thumb's 16
    // leaves 200 positions.
    iterate(300, 40);
    EXPECT_EQ(f->thumbWidth, 16);
    EXPECT_EQ(f->maxPos, 200);
    // Set again now that the track has its length: 2.5 of 10 on 200 pixels is position 50. Back
    // the other way, pixel 51 is 51 / 200 * 10 = 2.55.
    f->setValue(2.5);
    EXPECT_EQ(f->thumbPos, 50);
    EXPECT_DOUBLE_EQ(f->Pix2Real(51), 2.55);
    EXPECT_EQ(f->Real2Pix(10), 200);
    EXPECT_EQ(f->Real2Pix(20), 200) << "positions stay on the track";

    // Through the canvas: the thumb's left edge starts a drag, its right
    // edge does not; the capture then gets the moves wherever they go.
    auto pointer = [this](uint32_t type, float x, float value = 0) {
        return root.ProcessMTEvent(int(type), x, 5, value, 0);
    };
    // The thumb covers 50 up to but not including 66. A press at 66 is taken and gives focus, yet
    // no drag begins.
    EXPECT_TRUE(pointer(0x1011, 66));
    EXPECT_EQ(f->dragState, 0);
    EXPECT_TRUE(f->dHasFocus());
    pointer(0x1012, 66);
    EXPECT_TRUE(pointer(0x1011, 50));
    EXPECT_EQ(f->dragState, 1);
    pointer(0x1000, 70);
    EXPECT_EQ(f->thumbPos, 70);
    EXPECT_DOUBLE_EQ(f->getValue(), 3.5);
    // Far beyond the track the value stops at the maximum.
    pointer(0x1000, 900);
    EXPECT_DOUBLE_EQ(f->getValue(), 10);
    pointer(0x1012, 900);
    EXPECT_EQ(f->dragState, 0);
    EXPECT_FALSE(pointer(0x1051, 10, 1)) << "the wheel is left to others";
    EXPECT_TRUE(pointer(0x1021, 10));
    pointer(0x1022, 10);

    // Keys move the thumb in pixels; Home and End go to the range's ends.
    struct Key {
        // Each key starts from the value the one before left. A pixel is worth 10 / 200 = 0.05, so
        // a plain step of 0.1 is two pixels and the step of 0.5 with Shift is ten.
        int key, flags;
        double want;
    } keys[] = {{0x24, 0, 0}, {0x27, 0, 0.1}, {0x27, kShift, 0.6}, {0x25, 0, 0.5}, {0x23, 0, 10}};
    for (const Key& k : keys) {
        EXPECT_TRUE(root.ProcessKeyEvent(k.key, 0, k.flags));
        EXPECT_NEAR(f->getValue(), k.want, 1e-12) << std::hex << k.key;
    }

    // Reversed range: every value above the maximum is the maximum.
    f->setRange(10, 0)->setValue(5);
    EXPECT_DOUBLE_EQ(f->getValue(), 0);
    // Home asks for the minimum, 10, which lies above the maximum of 0 and is therefore brought
    // down to 0 again.
    root.ProcessKeyEvent(0x24, 0, 0);
    EXPECT_DOUBLE_EQ(f->getValue(), 0);

    // Disabled: nothing is taken.
    f->dDisable();
    EXPECT_FALSE(pointer(0x1011, 5));
    EXPECT_FALSE(root.ProcessKeyEvent(0x24, 0, 0));
}

TEST_F(ViewsGL, FaderReportsOncePerFrame)
{
    Fader* f = add<Fader>(0, 0, 216, 20, "fader");
    f->setRange(0, 10);
    std::vector<double> seen;
    f->setChangeCB([&](double v) {
        seen.push_back(v);
        if (v == 7)
            f->setValue(8);  // taken as reported
    });
    // Each row is one iteration. Only the last value set before it is reported, and only if it
    // differs from the one before: 1 then 2 reports 2 once, and 2 again reports nothing. The 8 set
    // inside the callback must not cause a report in the following frame.
    struct Frame {
        std::vector<double> sets;
        std::vector<double> reported;
    } frames[] = {
        {{0}, {}},
        {{1, 2}, {2}},
        {{2}, {}},
        {{7}, {7}},
        {{}, {}},
    };
    for (const Frame& fr : frames) {
        seen.clear();
        for (double v : fr.sets)
            f->setValue(v);
        iterate(300, 40);
        EXPECT_EQ(seen, fr.reported);
    }
    EXPECT_DOUBLE_EQ(f->getValue(), 8);
}

TEST_F(ViewsGL, FaderThumbWidthsAndFocusWalk)
{
    Fader* wide = add<Fader>(0, 0, 216, 20, "fader");
    wide->dSetName("wide");
    // The neighbour is given by name before a control of that name exists, so the name is looked
    // up later, when the focus moves.
    wide->setNextNode("bare");
    Fader* bare = add<Fader>(0, 30, 216, 20, "fader-bare");
    bare->dSetName("bare");
    bare->setPrevNode("wide");
    Fader* none = add<Fader>(0, 60, 216, 20, "");
    wide->thumbWidthSetting = 100;
    // The requested thumb width of 100 is cut to 32.
    iterate(300, 100);
    EXPECT_EQ(wide->thumbWidth, 32);
    EXPECT_EQ(bare->thumbWidth, 8) << "no width key";

    // Without a thumb image the track is 0 wide: the value is the minimum.
    none->setRange(0, 10)->setValue(5);
    iterate(300, 100);
    EXPECT_EQ(none->thumbPos, 0);
    // Press and key go directly to the control, which must cope with a track of no width: no drag
    // starts, and the value falls to the minimum.
    e_mtevent e = ev(0x1011, 0);
    none->OnMTEvent(&e);
    EXPECT_EQ(none->dragState, 0);
    e_keyevent right = key(0x27);
    none->OnKeyEvent(&right);
    EXPECT_DOUBLE_EQ(none->getValue(), 0);

    wide->dSetFocus();
    root.ProcessKeyEvent(0x09, 0, 0);
    EXPECT_TRUE(bare->dHasFocus());
    root.ProcessKeyEvent(0x09, 0, kShift);
    EXPECT_TRUE(wide->dHasFocus());
    e_keyevent left = key(0x25);
    EXPECT_FALSE(bare->OnKeyEvent(&left)) << "keys only with the focus";
}

TEST_F(ViewsGL, FaderDrawsTicksAndThumb)
{
    Fader* f = add<Fader>(0, 0, 216, 20, "fader");
    f->setRange(0, 10)->setValue(0);
    // At value 0 the thumb covers the first 16 pixels, so counting starts at 20. Separation 1
    // means one free pixel between ticks, which gives 90 in the 180 pixels up to 200.
    struct Case {
        int separation, ticks;
    } cases[] = {{1, 90}, {500, 1}};
    for (const Case& c : cases) {
        f->tickSeparation = c.separation;
        frame(240, 20, "fader_ticks_" + std::to_string(c.separation));
        EXPECT_EQ(count(20, 200, 10, isBlue), c.ticks) << c.separation;
        EXPECT_TRUE(isRed(at(4, 4))) << "the thumb's top-left quadrant: " << text(at(4, 4));
        EXPECT_FALSE(isBlue(at(100, 2))) << "ticks 10 high about the middle";
    }
}

TEST_F(ViewsGL, ProgressBarFillsItsFraction)
{
    auto* bar = add<FixedProgBar>(0, 0, 0, 0, "bar");
    // The steps build on each other. 250 is cut to the maximum of 200 and stored that way, so
    // widening the range to 1000 gives 0.2 and not 0.25. A range without extent counts as empty.
    // The green part is the fraction of the image's 40 pixels, the red part the rest.
    struct Step {
        std::function<void()> change;
        double fraction;
        int green;
    } steps[] = {
        {[&] { bar->setRange(0, 200), bar->setValue(50); }, 0.25, 10},
        {[&] { bar->setValue(250); }, 1, 40},
        {[&] { bar->setRange(0, 1000); }, 0.2, 8},
        {[&] { bar->setRange(10, 10); }, 0, 0},
    };
    for (const Step& s : steps) {
        s.change();
        EXPECT_DOUBLE_EQ(bar->getNorm(), s.fraction);
        frame(60, 20, "progbar");
        EXPECT_EQ(bar->dGetCX(), 40) << "the bar takes the image's size";
        EXPECT_EQ(bar->dGetCY(), 10);
        auto green = [](const RGBA& c) { return c[1] > 150 && c[0] < 100; };
        EXPECT_EQ(count(0, 60, 5, green), s.green) << s.fraction;
        EXPECT_EQ(count(0, 60, 5, isRed), 40 - s.green) << s.fraction;
    }
}

TEST_F(ViewsGL, NumberedBarDrawsAtItsPosition)
{
    auto* bar = add<FixedProgBarNum>(0, 0, 80, 30, "barnum");
    bar->setRange(0, 200)->setValue(50);
    frame(80, 30, "progbarnum");
    EXPECT_EQ(bar->barPos[0], 10);
    EXPECT_EQ(bar->barPos[1], 4);
    EXPECT_EQ(bar->getText(), "50");
    auto green = [](const RGBA& c) { return c[1] > 150 && c[0] < 100; };
    // The bar begins at x = 10 and its value fills 50 / 200 of 40 pixels, so 10 are green and 30
    // red. It covers rows 4 to 13, which the checks at 49,13 and 49,14 pin down.
    EXPECT_EQ(count(0, 80, 8, green), 10);
    EXPECT_EQ(count(0, 80, 8, isRed), 30);
    EXPECT_TRUE(green(at(10, 4))) << text(at(10, 4));
    EXPECT_TRUE(isRed(at(49, 13))) << text(at(49, 13));
    EXPECT_FALSE(isRed(at(49, 14))) << text(at(49, 14));
}

TEST_F(ViewsGL, FunctionViewLabelsUnderTheTopBandAreHidden)
{
    auto* v = add<FViewEx>(0, 0, 400, 300, "fview");
    // Lines are switched off so that only the red numbers are drawn.
    v->showLines = 0;
    v->offset[1] = 25;  // the y label of 0 at pixel 25, of 100 at 125
    frame(400, 300, "fviewex_labels");
    EXPECT_TRUE(any(102, 2, 140, 18, isRed)) << "the x number of 100";
    EXPECT_FALSE(any(2, 27, 40, 42, isRed)) << "a y number under the band";
    EXPECT_TRUE(any(2, 127, 40, 142, isRed)) << "a y number below it";

    v->showLines = 1;
    v->showNumbers = 0;
    frame(400, 300, "fviewex_lines");
    auto green = [](const RGBA& c) { return c[1] > 150 && c[0] < 100; };
    // The sampled points keep clear of crossings with other main lines: 100,150 is on the vertical
    // line of 100, and 250,125 on the horizontal one, which the offset of 25 moves from 100 to
    // 125.
    EXPECT_TRUE(green(at(100, 150))) << text(at(100, 150));
    EXPECT_TRUE(green(at(250, 125))) << text(at(250, 125));
    EXPECT_TRUE(isBlue(at(110, 150)) || at(110, 150)[2] > 100) << "a subdivision: " << text(at(110, 150));
}

TEST_F(ViewsGL, RulerZeroMarkAndTicks)
{
    auto* v = add<pz::View>(0, 0, 400, 300, "pz");
    pz::Canvas* c = v->getCanvas();
    auto green = [](const RGBA& p) { return p[1] > 150 && p[0] < 100; };
    // With an offset of -50 the zero mark would be at x = -30, outside the ruler, so no red may
    // appear anywhere in the band.
    struct Case {
        double offset;
        bool zero;
    } cases[] = {{50, true}, {-50, false}};
    for (const Case& k : cases) {
        c->setOffset(k.offset, 0);
        frame(400, 300, "pz_ruler");
        // The ruler shares the canvas's x origin, 20 pixels in.
        const int zeroX = 20 + int(k.offset);
        if (k.zero) {
            EXPECT_TRUE(isRed(at(zeroX, 15))) << text(at(zeroX, 15));
            EXPECT_FALSE(isRed(at(zeroX, 5))) << "10 long from the bottom";
        }
        EXPECT_EQ(any(20, 0, 400, 20, isRed), k.zero) << k.offset;
        // The tick of 100 is 100 pixels right of zero, at 170 or 70. Being 6 long in a band 20
        // high, it reaches row 17 but not row 12.
        const int tickX = 20 + int(k.offset) + 100;
        EXPECT_TRUE(green(at(tickX, 17))) << text(at(tickX, 17));
        EXPECT_FALSE(green(at(tickX, 12))) << "6 long";
    }
}
