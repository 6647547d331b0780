// Element geometry without GL: units, alignment, padding and border, the
// children offset, hit tests and conversions.
#include "tb-ui/core/Div.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <vector>

using namespace tbui;

namespace {

// A root of the given content size, iterated from the identity.
struct Scene {
    Div root;
    e_iterate it;

    // The root's size is what the children's percentages, fractions and negative sizes are
    // resolved against.
    explicit Scene(float w = 400, float h = 300) { root.dSetSize(w, h); }
    // Without a parent the element goes directly under the root. Position and size are in pixels
    // until a test sets another unit.
    Div* add(float x, float y, float cx, float cy, Div* parent = nullptr, unsigned long opt = 0)
    {
        Div* d = new Div;
        d->Create("", parent ? parent : &root, 0, 0, 0, 0, nullptr, opt, "");
        d->dSetPos(x, y);
        d->dSetSize(cx, cy);
        return d;
    }
    // Real positions exist only after a pass. Eased values move a step with each one, so those
    // tests ask for many.
    void iterate(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            root.Iterate(&it, glm::mat4(1.0f));
    }
};

} // namespace

TEST(DivGeom, UnitsAlignmentAndNegativeSizes)
{
    struct Case {
        const char* what;
        float x, cx;
        int posUnit, sizeUnit, align;
        float realX, realCX;
    };
    // Unit 0 is pixels, 1 a fraction and 2 percent of the parent's 400. A negative size counts
    // back from the full width: -10 percent gives 400 - 40 = 360. The position is added to the
    // aligned place: centred, 200 + (400 - 100) / 2 = 350; on the right, 100 + 300 = 400.
    const Case cases[] = {
        {"pixels", 10, 100, 0, 0, 0, 10, 100},
        {"negative width in pixels", 0, -10, 0, 0, 0, 0, 390},
        {"negative width in percent", 0, -10, 0, 2, 0, 0, 360},
        {"negative width as a fraction", 0, -0.25f, 0, 1, 0, 0, 300},
        {"half as a fraction", 0, 0.5f, 0, 1, 0, 0, 200},
        {"percent x, centred", 50, 100, 2, 0, 1, 350, 100},
        {"fraction x, right", 0.25f, 100, 1, 0, 2, 400, 100},
    };
    for (const Case& c : cases) {
        Scene s;
        // The height of 20 must stay in pixels while the width changes its unit, as each axis has
        // its own.
        Div* d = s.add(0, 0, 0, 20);
        d->dSetX(c.x, c.posUnit);
        d->dSetCX(c.cx, c.sizeUnit);
        d->hAlign = uint8_t(c.align);
        s.iterate();
        EXPECT_FLOAT_EQ(d->dGetRealPixX(), c.realX) << c.what;
        EXPECT_FLOAT_EQ(d->dGetRealPixCX(), c.realCX) << c.what;
        EXPECT_FLOAT_EQ(d->dGetRealPixCY(), 20) << c.what;
    }

    // Vertical: percent of the parent's height, bottom-aligned.
    Scene s;
    Div* d = s.add(0, 10, 0, 50);
    // 10 percent of 300 is 30, and bottom alignment adds 300 - 50, so y becomes 280.
    d->dSetY(10.0f, 2);
    d->vAlign = 2;
    s.iterate();
    EXPECT_FLOAT_EQ(d->dGetRealPixY(), 30 + 300 - 50);

    // A root with no parent size resolves its percentages against 0.
    Div root;
    root.dSetPosAndSize(50, 50, 50, 50, 2);
    e_iterate it;
    root.Iterate(&it, glm::mat4(1.0f));
    EXPECT_FLOAT_EQ(root.dGetRealPixX(), 0);
    EXPECT_FLOAT_EQ(root.dGetRealPixCX(), 0);
}

TEST(DivGeom, PaddingBorderAndConversions)
{
    Scene s;
    Div* d = s.add(20, 30, 100, 50);
    // The order is left, top, right, bottom, and the border counts on both sides. The content is
    // 100 - 4 - 8 - 2 * 2 = 84 wide and 50 - 6 - 10 - 2 * 2 = 30 high, and starts at 20 + 2 + 4 =
    // 26 and 30 + 2 + 6 = 38.
    d->padding[0] = 4, d->padding[1] = 6, d->padding[2] = 8, d->padding[3] = 10;
    d->borderSize = 2;
    s.iterate();
    EXPECT_FLOAT_EQ(d->dGetCXf(), 84);
    EXPECT_FLOAT_EQ(d->dGetCYf(), 30);
    float o[2];
    ASSERT_NE(d->DivToCanvas(o, 0.0, 0.0), nullptr);
    EXPECT_FLOAT_EQ(o[0], 26);
    EXPECT_FLOAT_EQ(o[1], 38);
    EXPECT_EQ(d->CanvasToDiv(glm::vec2(36, 48)), glm::vec2(10, 10));
    int rc[4];
    ASSERT_TRUE(d->dGetClientRect(rc));
    EXPECT_EQ(rc[2], 84);
    EXPECT_EQ(rc[3], 30);
    SIZE sz;
    EXPECT_EQ(d->dGetSize(&sz), 0);
    EXPECT_EQ(sz.cx, 84);
    // The cast picks the overload; a missing output is answered with an error code, where success
    // gives 0.
    EXPECT_EQ(d->dGetSize(static_cast<SIZE*>(nullptr)), kDivNoOut);
    EXPECT_EQ(d->dGetPos(static_cast<POINT*>(nullptr)), kDivNoOut);

    // An empty content area converts nothing and leaves the output alone.
    Div* empty = s.add(0, 0, 10, 0);
    s.iterate();
    float keep[2] = {7, 7};
    // The pointer form reports failure by null. The vector form can only return (0, 0), which
    // looks the same as a real point at the origin.
    EXPECT_EQ(empty->CanvasToDiv(keep, 1.0, 1.0), nullptr);
    EXPECT_EQ(keep[0], 7);
    EXPECT_EQ(empty->CanvasToDiv(glm::vec2(1, 1)), glm::vec2(0, 0));

    // The view matrix moves the content, not the frame.
    d->viewMat = glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0));
    s.iterate();
    // With the content moved by 5, the same canvas point is at 10 - 5 = 5 in it. CanvasToDiv_View
    // leaves the view matrix out and still gives 10.
    EXPECT_EQ(d->CanvasToDiv(glm::vec2(36, 48)), glm::vec2(5, 10));
    ASSERT_NE(d->CanvasToDiv_View(o, 36.0, 48.0), nullptr);
    EXPECT_FLOAT_EQ(o[0], 10);
}

TEST(DivGeom, ChildrenOffsetClampedFreeAndFixed)
{
    Scene s;
    Div* box = s.add(0, 0, 200, 200);
    Div* moving = s.add(10, 10, 20, 20, box);
    Div* fixed = s.add(10, 10, 20, 20, box, DIV_FIXED);

    // Nothing can be scrolled in this box yet, so its limits pull the target back to 0.
    box->setChildrenOffset(0, -100);
    s.iterate(60);
    EXPECT_EQ(box->childOffsetTarget[1], 0) << "clamped to the scroll limits";
    EXPECT_EQ(box->childOffset[1], 0);

    box->dSetOpt(DIV_FREE_SCROLL);
    box->setChildrenOffset(0, -100);
    // The offset approaches its target bit by bit, hence the many passes and the tolerance of 1.
    // It carries "moving" to 10 - 100 = -90, while the DIV_FIXED child stays at 10.
    s.iterate(200);
    EXPECT_EQ(box->childOffsetTarget[1], -100);
    EXPECT_NEAR(box->childOffset[1], -100, 1.0);
    float o[2];
    moving->DivToCanvas(o, 0.0, 0.0);
    EXPECT_NEAR(o[1], 10 - 100, 1.0);
    fixed->DivToCanvas(o, 0.0, 0.0);
    EXPECT_FLOAT_EQ(o[1], 10);

    // Limits: the extent holds the target back.
    box->dRemoveOpt(DIV_FREE_SCROLL);
    // With the limits back and an extent of 40, the target stops at -40 however far the delta
    // asks. The target is clamped within one pass, only the offset itself needs more.
    box->scrollExtentY = 40;
    box->setChildrenOffsetDelta(0, -100);
    s.iterate();
    EXPECT_EQ(box->childOffsetTarget[1], -40);

    // Opacity eases toward its target.
    moving->targetOpacity = 0;
    s.iterate(200);
    EXPECT_LE(moving->opacity, 0.01);
}

TEST(DivGeom, HitTestAndBoundingBox)
{
    Scene s;
    Div* clip = s.add(0, 0, 100, 100, nullptr, DIV_CLIP);
    Div* out = s.add(90, 90, 50, 50, clip);  // reaches past the clipping parent
    Div* open = s.add(200, 0, 100, 100);
    Div* out2 = s.add(90, 90, 50, 50, open);
    Div* hollow = s.add(0, 150, 100, 0);     // no content area of its own
    Div* inHollow = s.add(10, 10, 20, 20, hollow);
    s.iterate();

    std::vector<e_getdivpos> hits;
    // (120, 120) is inside "out" but beyond its clipping parent, which ends at 100, so the whole
    // branch is skipped.
    EXPECT_EQ(s.root.GetByPos(hits, 120, 120), 1) << "only the root";
    // "out2" is hit although its parent ends at 300 and is not in the list itself. Its x is 320 -
    // 290 = 30, and its depth counts the levels below the root, the missing parent included. Each
    // call fills the list anew.
    EXPECT_EQ(s.root.GetByPos(hits, 320, 120), 2);
    EXPECT_EQ(hits[1].div, out2);
    EXPECT_FLOAT_EQ(hits[1].x, 30);
    EXPECT_EQ(hits[1].depth, 2);
    // Parents come before their children, so the last entry is the innermost.
    EXPECT_EQ(s.root.GetByPos(hits, 95, 95), 3);
    EXPECT_EQ(hits[1].div, clip);
    EXPECT_EQ(hits[2].div, out);
    // "hollow" has no height and cannot be hit, but its child at y 160 to 180 still can.
    EXPECT_EQ(s.root.GetByPos(hits, 15, 165), 2);
    EXPECT_EQ(hits[1].div, inHollow);

    out2->dHide();
    EXPECT_EQ(s.root.GetByPos(hits, 320, 120), 1);
    s.root.dHide();
    EXPECT_EQ(s.root.GetByPos(hits, 10, 10), 0);
    s.root.dShow();

    float box[4];
    int count = -1;
    // Only direct children count: "open" reaches to 300 and the flat "hollow" sits at 150, while
    // "out2", reaching to 340, is left out.
    ASSERT_TRUE(s.root.GetChildBoundingBox(box, &count, 0));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<float>(box, box + 4), (std::vector<float>{0, 0, 300, 150}));
    RECT rc;
    ASSERT_TRUE(open->GetChildBoundingBox(&rc, &count, 0));
    EXPECT_EQ(count, 0) << "the hidden child is skipped";
    EXPECT_EQ(rc.right, 0);
    // The last argument of 1 takes in hidden children. The box is in the parent's own coordinates,
    // so its right edge is 90 + 50 = 140.
    ASSERT_TRUE(open->GetChildBoundingBox(&rc, &count, 1));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(rc.right, 140);
    float p[2] = {99, 10};
    EXPECT_TRUE(clip->IsPtInside(p));
    // The right edge is exclusive: a width of 100 covers 0 up to, but not including, 100.
    p[0] = 100;
    EXPECT_FALSE(clip->IsPtInside(p));
}
