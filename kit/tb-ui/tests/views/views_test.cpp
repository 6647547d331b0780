// The numbered progress bar's text, the function view's and the pan-and-zoom plane's transforms, grid steps
// and gestures, and the pan-and-zoom view's layout and rulers, driven
// through the elements' own handlers (no GL).
#include "tb-ui/controls/ProgBarNum.h"
#include "tb-ui/core/Canvas.h"
#include "tb-ui/pz/FView.h"
#include "tb-ui/pz/View.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tbui;

namespace {

constexpr int kCtrl = 1, kShift = 2;

// A window-sized root whose frames the tests step by hand: a transform set
// in one frame reaches the drawn matrices in the next.
struct Plane : ::testing::Test {
    Canvas root;

    void SetUp() override { root.dSetSize(1920, 1080); }

    void frame(int n = 2)
    {
        for (int i = 0; i < n; ++i) {
            e_iterate it;
            it.width = 1920, it.height = 1080;
            root.Div::Iterate(&it, glm::mat4(1.0f));
        }
    }

    template <class T>
    T* add(int w, int h, Div* parent = nullptr)
    {
        T* d = new T;
        d->Create("", parent ? parent : &root, 0, 0, w, h, nullptr, 0, "");
        return d;
    }
};

// A pointer event at a pixel of `d`'s content, with its model position.
template <class T>
e_mtevent at(const T& d, uint32_t type, float vx, float vy, int mods = 0, float dir = 0)
{
    e_mtevent e;
    e.type = type;
    e.vx = vx, e.vy = vy;
    glm::vec2 m = d.NoMod2Mat(vx, vy);
    e.x = m.x, e.y = m.y;
    e.id = mods;
    e.dir = dir;
    e.value = dir;
    return e;
}

} // namespace

using FViewPlane = Plane;

TEST_F(FViewPlane, NewViewRangesAndGrid)
{
    FView* v = add<FView>(400, 300);
    frame();
    float r[2];
    ASSERT_TRUE(v->getXRange(r));
    EXPECT_FLOAT_EQ(r[0], 0);
    EXPECT_FLOAT_EQ(r[1], 400);
    ASSERT_TRUE(v->getYRange(r));
    EXPECT_FLOAT_EQ(r[1], 300);
    EXPECT_FALSE(v->getXRange(nullptr));

    std::vector<std::pair<float, float>> out;
    ASSERT_TRUE(v->rulerCalculate(out, false, 100, 0));
    ASSERT_EQ(out.size(), 6u);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_FLOAT_EQ(out[i].first, 100.0f * float(i));
        EXPECT_FLOAT_EQ(out[i].second, 100.0f * float(i));
    }
    ASSERT_TRUE(v->rulerCalculate(out, true, 100, 10));
    ASSERT_EQ(out.size(), 50u);  // 0..400 along y, ten each
    EXPECT_FLOAT_EQ(out[1].first, 10);

    // A zero scale leaves no model length to step along.
    v->scale = 0;
    frame();
    EXPECT_FALSE(v->rulerCalculate(out, false, 100, 0));
    EXPECT_TRUE(out.empty());
}

// Through the canvas's dispatch, as the window delivers them.
TEST_F(FViewPlane, WheelAndDragGestures)
{
    FView* v = add<FView>(400, 300);
    frame();
    EXPECT_FALSE(root.ProcessMTEvent(0x1051, 200, 150, 1, kCtrl)) << "the wheel is used, not taken";
    EXPECT_DOUBLE_EQ(v->scale, 1.1);
    EXPECT_NEAR(v->offset[0], -20, 1e-9);
    EXPECT_NEAR(v->offset[1], -15, 1e-9);
    frame();
    glm::vec2 p = v->Mat2NoMod(200, 150);
    EXPECT_NEAR(p.x, 200, 1e-3) << "the point under the pointer stays";
    EXPECT_NEAR(p.y, 150, 1e-3);

    // Without Ctrl one notch moves the plane 10 pixels.
    root.ProcessMTEvent(0x1051, 10, 10, -1, 0);
    EXPECT_NEAR(v->offset[1], -25, 1e-9);

    // The zoom keeps to its limits by wheel and by drag; the wheel's step
    // is added, not multiplied.
    for (int i = 0; i < 40; ++i)
        root.ProcessMTEvent(0x1051, 0, 0, -1, kCtrl);
    EXPECT_DOUBLE_EQ(v->scale, 0.25);
    struct Drag {
        float dx;
        double want;
    } drags[] = {{5000, 100.0}, {-5000, 0.25}, {10, 1.25}};
    for (const Drag& d : drags) {
        v->scale = 0.25;
        frame();
        EXPECT_TRUE(root.ProcessMTEvent(0x1011, 100, 100, 0, kCtrl | kShift));
        EXPECT_EQ(v->dragState, 2);
        root.ProcessMTEvent(0x1000, 100 + d.dx, 100, 0, 0);
        EXPECT_DOUBLE_EQ(v->scale, d.want) << d.dx;
        root.ProcessMTEvent(0x1012, 0, 0, 0, 0);
        EXPECT_EQ(v->dragState, 0);
    }

    // Ctrl with the right button pans; without Ctrl nothing is taken.
    EXPECT_FALSE(root.ProcessMTEvent(0x1021, 10, 10, 0, 0));
    EXPECT_TRUE(root.ProcessMTEvent(0x1021, 10, 10, 0, kCtrl));
    const double ox = v->offset[0], oy = v->offset[1];
    root.ProcessMTEvent(0x1000, 40, 50, 0, 0);
    EXPECT_DOUBLE_EQ(v->offset[0], ox + 30);
    EXPECT_DOUBLE_EQ(v->offset[1], oy + 40);
    root.ProcessMTEvent(0x1022, 40, 50, 0, 0);
    EXPECT_EQ(v->dragState, 0);
}

TEST_F(FViewPlane, CenterToRect)
{
    FView* v = add<FView>(400, 300);
    frame();
    // A square in a wide view fits its height.
    v->CenterToRect(0, 0, 100, 100, 10);
    EXPECT_FLOAT_EQ(float(v->scale), 2.8f);
    EXPECT_NEAR(v->offset[0], 60, 1e-4);
    EXPECT_NEAR(v->offset[1], 10, 1e-4);

    // A rectangle without extent is a point: centred on, the scale kept.
    v->scale = 2;
    v->CenterToRect(glm::vec2(50, 50), glm::vec2(50, 50), 10);
    EXPECT_DOUBLE_EQ(v->scale, 2);
    EXPECT_NEAR(v->offset[0], 100, 1e-4);
    EXPECT_NEAR(v->offset[1], 50, 1e-4);

    v->CenterToPt(10, 10);
    EXPECT_NEAR(v->offset[0], 180, 1e-4);
    EXPECT_NEAR(v->offset[1], 130, 1e-4);
}

// Far out on the plane a step of half the values' spacing no longer moved
// the walk on (2^24 + 4 plus 1 rounds back to even), and a plane zoomed
// far out overflowed the step: the walk never ended.
TEST_F(FViewPlane, GridWalkEndsFarOutAndZoomedOut)
{
    FView* v = add<FView>(400, 300);
    v->scale = 128;
    v->pivot[0] = 16777218;
    frame();
    std::vector<std::pair<float, float>> out;
    ASSERT_TRUE(v->rulerCalculate(out, false, 128, 0));
    EXPECT_EQ(out.size(), FView::kMaxRulerEntries);

    v->pivot[0] = 0;
    v->CenterToRect(0, 0, 1e12f, 1e12f, 10);
    frame();
    ASSERT_TRUE(v->rulerCalculate(out, false, 100, 0));
    ASSERT_FALSE(out.empty());
    EXPECT_LT(out.size(), 10u);
    EXPECT_GT(out[1].first, out[0].first);
}

using PzPlane = Plane;

TEST_F(PzPlane, GridSteps)
{
    auto* c = add<pz::Canvas>(800, 600);
    std::vector<std::pair<double, double>> out;
    struct Case {
        double scale, offset;
        int minSpacing;
        bool ok;
        size_t count;
        double first, firstPixel;
    } cases[] = {
        {1, 0, 100, true, 10, 0, 0},          // step 100 over 0..800: 0..900
        {0.001, 0, 100, false, 0, 0, 0},      // 10000 is only 10 pixels
        {1, 0, 9, false, 0, 0, 0},            // below the least spacing
        {1, 150, 100, true, 10, -200, -50},   // r.min -150 starts at -200
        {-1, 800, 100, true, 10, 0, 800},     // mirrored: the range sorted
    };
    for (const Case& k : cases) {
        c->setOffsetAndScale(k.offset, 0, k.scale);
        frame();
        EXPECT_EQ(c->rulerCalculate(out, false, k.minSpacing, 0), k.ok) << k.scale << " " << k.offset;
        ASSERT_EQ(out.size(), k.count) << k.scale << " " << k.offset;
        if (!out.empty()) {
            EXPECT_DOUBLE_EQ(out[0].first, k.first);
            EXPECT_NEAR(out[0].second, k.firstPixel, 1e-3);
        }
    }
    c->setOffsetAndScale(0, 0, 1);
    frame();
    ASSERT_TRUE(c->rulerCalculate(out, true, 100, 4));
    ASSERT_GE(out.size(), 2u);
    EXPECT_DOUBLE_EQ(out[1].first, 25);
    EXPECT_NEAR(out[1].second, 25, 1e-3);
}

TEST_F(PzPlane, Gestures)
{
    auto* c = add<pz::Canvas>(800, 600);
    frame();
    e_mtevent e = at(*c, 0x1051, 100, 100, kCtrl, 1);
    EXPECT_TRUE(c->OnMTEvent(&e));
    EXPECT_DOUBLE_EQ(c->transform.scale.x, 1.1);
    EXPECT_DOUBLE_EQ(c->transform.scale.y, 1.1);
    EXPECT_NEAR(c->transform.offset.x, -10, 1e-9);
    EXPECT_NEAR(c->transform.offset.y, -10, 1e-9);
    EXPECT_FALSE(c->gesture.isActive());

    // Drag zoom: only horizontal movement zooms, within the range; a
    // mirrored axis stays mirrored.
    struct Drag {
        double sx, sy;
        float dx, dy;
        double wantX, wantY;
    } drags[] = {
        {2, 2, 200, 50, 10, 10},
        {-2, 2, 200, 0, -10, 10},
        {-2, 2, -200, 0, -0.25, 0.25},
        {2, 2, 10, 0, 3, 3},
    };
    for (const Drag& d : drags) {
        c->setOffsetAndScaleXY(0, 0, d.sx, d.sy);
        frame();
        e = at(*c, 0x1011, 100, 100, kCtrl | kShift);
        EXPECT_TRUE(c->OnMTEvent(&e));
        e = at(*c, 0x1000, 100 + d.dx, 100 + d.dy);
        c->OnMTEvent(&e);
        e = at(*c, 0x1012, 100 + d.dx, 100 + d.dy);
        EXPECT_TRUE(c->OnMTEvent(&e));
        EXPECT_DOUBLE_EQ(c->transform.scale.x, d.wantX) << d.sx << " " << d.dx;
        EXPECT_DOUBLE_EQ(c->transform.scale.y, d.wantY) << d.sx << " " << d.dx;
    }

    // The middle button pans, the wheel scrolls 25 pixels a notch.
    c->setOffsetAndScale(0, 0, 1);
    frame();
    e = at(*c, 0x1031, 10, 10);
    EXPECT_TRUE(c->OnMTEvent(&e));
    e = at(*c, 0x1000, 60, 40);
    c->OnMTEvent(&e);
    frame(1);
    EXPECT_DOUBLE_EQ(c->transform.offset.x, 50) << "the transform follows the gesture each frame";
    EXPECT_DOUBLE_EQ(c->transform.offset.y, 30);
    e = at(*c, 0x1032, 60, 40);
    c->OnMTEvent(&e);
    e = at(*c, 0x1051, 0, 0, 0, -1);
    c->OnMTEvent(&e);
    EXPECT_DOUBLE_EQ(c->transform.offset.y, 5);
    e = at(*c, 0x1051, 0, 0, kShift, 1);
    c->OnMTEvent(&e);
    EXPECT_DOUBLE_EQ(c->transform.offset.x, 75);
    EXPECT_DOUBLE_EQ(c->transform.offset.y, 5);
}

TEST_F(PzPlane, CenterToRect)
{
    auto* c = add<pz::Canvas>(800, 600);
    frame();
    struct Case {
        float x1, y1, x2, y2;
        int margin;
        bool fit;
        double sx, sy;
        double wantSx, wantOx, wantOy;
    } cases[] = {
        {0, 0, 100, 100, 0, false, 2, 3, 2, 300, 150},   // y centred with the y scale
        {0, 0, 100, 50, 0, true, 1, 1, 8, 0, 100},
        {0, 0, 100, 100, 50, true, 1, 1, 5, 150, 50},
        {50, 50, 50, 50, 0, true, 2, 2, 2, 300, 200},    // no extent: centred, scale kept
    };
    for (const Case& k : cases) {
        c->setScaleXY(k.sx, k.sy);
        c->CenterToRect(k.x1, k.y1, k.x2, k.y2, k.margin, k.fit);
        EXPECT_DOUBLE_EQ(c->transform.scale.x, k.wantSx) << k.x2 << " " << k.fit;
        EXPECT_NEAR(c->transform.offset.x, k.wantOx, 1e-4) << k.x2 << " " << k.fit;
        EXPECT_NEAR(c->transform.offset.y, k.wantOy, 1e-4) << k.x2 << " " << k.fit;
    }
}

TEST_F(PzPlane, ViewLayoutAndRulers)
{
    auto* v = add<pz::View>(800, 600);
    ASSERT_NE(v->getCanvas(), nullptr);
    EXPECT_EQ(v->getCanvas()->dGetName(), "canvas");
    EXPECT_EQ(v->getCanvas()->view, v);
    EXPECT_EQ(v->getRuler(0)->dGetName(), "ruler-horz");
    EXPECT_EQ(v->getRuler(1)->dGetName(), "ruler-vert");
    EXPECT_EQ(v->getRuler(2), nullptr);
    EXPECT_EQ(v->getRuler(-1), nullptr);

    double now = 100;
    for (int i = 0; i < 2; ++i)
        v->getRuler(i)->clock = [&now] { return now; };
    frame();
    auto rect = [](Div* d) {
        return std::vector<float>{d->dGetRealPixX(), d->dGetRealPixY(), d->dGetRealPixCX(), d->dGetRealPixCY()};
    };
    EXPECT_EQ(rect(v->getHorzRuler()), (std::vector<float>{20, 0, 780, 20}));
    EXPECT_EQ(rect(v->getVertRuler()), (std::vector<float>{0, 20, 20, 580}));
    EXPECT_EQ(rect(v->getCanvas()), (std::vector<float>{20, 20, 780, 580}));

    // Hiding eases along f²; the canvas grows into the space.
    v->getHorzRuler()->show(false, 0.5);
    struct Step {
        double t;
        int size;
    } steps[] = {{0, 20}, {0.25, 15}, {0.45, 3}, {0.5, 0}, {2, 0}};
    for (const Step& s : steps) {
        now = 100 + s.t;
        EXPECT_EQ(v->getHorzRuler()->getSize(), s.size) << s.t;
    }
    now = 100.25;
    frame();
    EXPECT_EQ(rect(v->getCanvas()), (std::vector<float>{20, 15, 780, 585}));
    v->getHorzRuler()->show(true, 0);
    EXPECT_EQ(v->getHorzRuler()->getSize(), 20);

    // Dragging a ruler pans along its own axis only.
    frame();
    pz::Canvas* c = v->getCanvas();
    struct Drag {
        pz::Ruler* ruler;
        double wantX, wantY;
    } drags[] = {{v->getHorzRuler(), 50, 0}, {v->getVertRuler(), 0, 30}};
    for (const Drag& d : drags) {
        c->setOffset(0, 0);
        e_mtevent e = at(*c, 0x1011, 10, 5);
        EXPECT_TRUE(d.ruler->OnMTEvent(&e));
        e = at(*c, 0x1000, 60, 35);
        EXPECT_FALSE(d.ruler->OnMTEvent(&e));
        e = at(*c, 0x1012, 60, 35);
        d.ruler->OnMTEvent(&e);
        EXPECT_DOUBLE_EQ(c->transform.offset.x, d.wantX);
        EXPECT_DOUBLE_EQ(c->transform.offset.y, d.wantY);
    }
}

// The gestures as the window delivers them: through the canvas's dispatch,
// in canvas coordinates, with the view 20 pixels in behind its rulers.
TEST_F(PzPlane, GesturesThroughTheCanvas)
{
    auto* v = add<pz::View>(800, 600);
    frame();
    pz::Canvas* c = v->getCanvas();
    EXPECT_TRUE(root.ProcessMTEvent(0x1051, 120, 120, 1, kCtrl));
    EXPECT_DOUBLE_EQ(c->transform.scale.x, 1.1);
    EXPECT_NEAR(c->transform.offset.x, -10, 1e-4);
    EXPECT_NEAR(c->transform.offset.y, -10, 1e-4);

    c->resetView();
    frame();
    EXPECT_TRUE(root.ProcessMTEvent(0x1031, 200, 200, 0, 0));
    root.ProcessMTEvent(0x1000, 250, 230, 0, 0);
    root.ProcessMTEvent(0x1032, 250, 230, 0, 0);
    EXPECT_DOUBLE_EQ(c->transform.offset.x, 50);
    EXPECT_DOUBLE_EQ(c->transform.offset.y, 30);

    // The horizontal ruler pans x only.
    frame();
    EXPECT_TRUE(root.ProcessMTEvent(0x1011, 300, 10, 0, 0));
    root.ProcessMTEvent(0x1000, 350, 40, 0, 0);
    root.ProcessMTEvent(0x1012, 350, 40, 0, 0);
    EXPECT_DOUBLE_EQ(c->transform.offset.x, 100);
    EXPECT_DOUBLE_EQ(c->transform.offset.y, 30);
}

TEST_F(PzPlane, MouseCallback)
{
    auto* v = add<pz::View>(800, 600);
    frame();
    pz::Canvas* c = v->getCanvas();
    std::vector<uint32_t> seen;
    v->setMouseCB([&seen](const pz::e_mouseinfo& m) { seen.push_back(m.type); });
    struct Case {
        uint32_t type;
        int mods;
        bool calls;
    } cases[] = {
        {0x1000, 0, true},     {0x1011, 0, true},  {0x1011, kCtrl, false}, {0x1021, 0, true},
        {0x1021, kCtrl, false}, {0x1031, 0, true}, {0x1012, 0, true},       {0x1051, 0, true},
    };
    for (const Case& k : cases) {
        seen.clear();
        e_mtevent e = at(*c, k.type, 5, 5, k.mods);
        c->OnMTEvent(&e);
        EXPECT_EQ(seen.size(), k.calls ? 1u : 0u) << std::hex << k.type << " " << k.mods;
    }
    c->mouseCBSuppressed = 1;
    seen.clear();
    e_mtevent e = at(*c, 0x1000, 5, 5);
    c->OnMTEvent(&e);
    EXPECT_TRUE(seen.empty());
    e = at(*c, 0x1022, 5, 5);
    c->OnMTEvent(&e);
    EXPECT_EQ(c->mouseCBSuppressed, 0) << "a release lifts the suppression";

    // Outside a view there is nobody to call.
    auto* lone = add<pz::Canvas>(100, 100);
    EXPECT_EQ(lone->view, nullptr);
}

using ProgBarNumText = Plane;

TEST_F(ProgBarNumText, NumberAndUnits)
{
    auto* bar = add<FixedProgBarNum>(200, 20);
    EXPECT_EQ(bar->dGetClass(), std::string("tbui::FixedProgBarNum"));
    bar->setRange(0, 200)->setValue(42.6);
    frame(1);
    EXPECT_EQ(bar->getText(), "43");
    bar->setValue(12.34)->setNumFormat("%.1f")->setUnits(" %");
    frame(1);
    EXPECT_EQ(bar->getText(), "12.3 %");
    EXPECT_DOUBLE_EQ(bar->getNorm(), 12.34 / 200);

    // A format that would read anything but one double keeps the previous.
    struct Format {
        const char* format;
        bool taken;
    } formats[] = {
        {"%s", false},        {"%d", false},        {"%.1f%s", false},   {"%*.1f", false},
        {"%.*f", false},      {"%Lf", false},       {"value", false},    {"%", false},
        {"%f %f", false},     {"", false},          {"%+08.3e", true},   {"%g", true},
        {"%% %5.2f %%", true}, {"%#-10.4G", true},  {"level %.0f dB", true},
    };
    for (const Format& f : formats) {
        bar->setNumFormat("%.2f");
        bar->setNumFormat(f.format);
        EXPECT_EQ(bar->numFormat, f.taken ? f.format : "%.2f") << f.format;
    }

    // Number and units are held to 255 bytes, whatever their length.
    bar->setNumFormat("%400.1f")->setUnits("");
    frame(1);
    EXPECT_EQ(bar->getText().size(), 255u);
    bar->setNumFormat("%.0f")->setUnits(std::string(600, 'u'));
    frame(1);
    EXPECT_EQ(bar->getText(), "12" + std::string(253, 'u'));
}
