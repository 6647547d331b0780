// The element draw pass in a 4.5 compatibility context, read back from a
// framebuffer (pictures kept): hidden subtrees, clipping, the rounded
// styled background and the arrange script's placements.
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Div.h"

#include "EarlierGL.h"

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <memory>
#include <thread>

using namespace tbui;
using namespace earliertest;

namespace {

// Draws real elements through the canvas's two passes and checks single pixels of the picture read
// back. The base class provides the context, the picture and the comparisons.
class DivDraw : public EarlierGL {
protected:
    void TearDown() override
    {
        // The background's GL objects must go while the context still exists, so before the base
        // class tears it down. Without a context there is nothing to release.
        if (context)
            Div::glReleaseBackground();
        EarlierGL::TearDown();
    }

    // The fill goes into the first legacy colour as four floats in a row starting at fr, so 255
    // becomes 1.0. Without a fill the element has a clear legacy colour.
    Div* add(Div* parent, int x, int y, int cx, int cy, const RGBA& fill = kClear, unsigned long opt = 0)
    {
        Div* d = new Div;
        d->Create("", parent, x, y, cx, cy, nullptr, opt, "");
        for (int k = 0; k < 4; ++k)
            (&d->legacyColors.c[0].fr)[k] = float(fill[size_t(k)]) / 255.0f;
        return d;
    }

    // One frame of the canvas: iterate, then draw, as the canvas's passes do.
    void frame(Canvas& c, int w, int h)
    {
        // The canvas's viewport, its own size and the sizes in both structs have to agree, as
        // children are placed and clipped against them.
        c.viewportWidth = w;
        c.viewportHeight = h;
        c.dSetSize(w, h);
        // A matrix is loaded into the fixed-function stack besides the projection in the structs,
        // so that drawing code of either kind finds one.
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(mvp());
        e_iterate it;
        it.width = w, it.height = h, it.proj = projection;
        c.Iterate(&it, glm::mat4(1.0f));
        e_draw d;
        d.width = w, d.height = h, d.proj = projection;
        c.Draw(&d);
        // Clipping may leave the scissor test on, and that would limit the next glClear to the
        // last clip rectangle.
        glDisable(GL_SCISSOR_TEST);
    }
};

} // namespace

TEST_F(DivDraw, HiddenSubtreesAndClipping)
{
    clear(240, 120);
    Canvas canvas;
    // The child covers 15 to 25 on both axes and is not hidden itself; only its parent gets
    // opacity 0, which must keep the whole subtree out of the picture.
    Div* hidden = add(&canvas, 10, 10, 30, 30, kRed);
    add(hidden, 5, 5, 10, 10, kGreen);
    hidden->dSetOp(0);
    // The parent ends at 190 and its child runs from 170 to 210, so (175, 35) lies in both and
    // (195, 35) only in the part cut off.
    Div* clip = add(&canvas, 150, 10, 40, 40, kBlue, DIV_CLIP);
    add(clip, 20, 20, 40, 40, kGreen);
    // The same arrangement without DIV_CLIP: the parent ends at 100, and the child's pixel at
    // (105, 95) must be drawn.
    Div* open = add(&canvas, 60, 60, 40, 40, kBlue);
    add(open, 20, 20, 40, 40, kGreen);
    frame(canvas, 240, 120);
    read("div_hidden_clip");

    EXPECT_TRUE(near(at(15, 15), kClear)) << text(at(15, 15));
    EXPECT_TRUE(near(at(20, 20), kClear)) << "the visible child of a hidden element";
    EXPECT_TRUE(near(at(175, 35), kGreen)) << text(at(175, 35));
    EXPECT_TRUE(near(at(195, 35), kClear)) << "cut by the clipping parent: " << text(at(195, 35));
    EXPECT_TRUE(near(at(155, 15), kBlue)) << text(at(155, 15));
    EXPECT_TRUE(near(at(105, 95), kGreen)) << "no clip bit, no cut: " << text(at(105, 95));
}

TEST_F(DivDraw, RoundedBorderOfTheStyledBackground)
{
    clear(140, 80);
    Canvas canvas;
    Div* box = add(&canvas, 10, 10, 100, 40);
    box->stylePath = "box";
    const float green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1};
    std::copy_n(green, 4, box->bkColor);
    std::copy_n(red, 4, box->borderColor);
    box->borderRadius = 10;
    box->borderSize = 2;
    frame(canvas, 140, 80);
    read("div_rounded_border");

    // Pixel centres near the top-left corner; the inner corner point is at
    // (10, 10) inside the box, the corner region above and left of it.
    struct Case {
        int x, y;
        RGBA want;
        const char* what;
    };
    // Distances run from the inner corner point to a pixel's centre: (3, 9) has its centre at
    // (3.5, 9.5), 6.5 across and 0.5 down, so about 6.5. With radius 10 and border 2 the border is
    // solid from 8 on, and beyond 10 nothing is drawn.
    const Case cases[] = {
        {5, 9, kGreen, "distance 4.5: background"},
        {3, 9, kGreen, "distance 6.5: background"},
        {1, 9, kRed, "distance 8.5: border"},
        {0, 9, kRed, "distance 9.5: border"},
        {0, 0, kClear, "distance 13.4: outside"},
        {50, 0, kRed, "straight edge, outer pixel"},
        {50, 1, kRed, "straight edge, second pixel"},
        {50, 2, kGreen, "inside the straight edge"},
        {99, 20, kRed, "right edge"},
        {50, 20, kGreen, "centre"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(near(at(10 + c.x, 10 + c.y), c.want)) << c.what << ": " << text(at(10 + c.x, 10 + c.y));
    // Between 7 and 8 the two colours blend.
    RGBA blend = at(10 + 2, 10 + 9);  // distance 7.5
    // Only a fair share of both colours is asked for, not an exact mix, so the shape of the blend
    // may vary.
    EXPECT_GT(blend[0], 60) << text(blend);
    EXPECT_GT(blend[1], 60) << text(blend);
}

TEST_F(DivDraw, ArrangeScriptPlacesChildren)
{
    clear(200, 100);
    Canvas canvas;
    Div* host = add(&canvas, 0, 0, 200, 100);
    // Different widths make each start depend on the element before it.
    const int widths[] = {50, 60, 70};
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i)
        add(host, 3, 3, widths[i], 10)->dSetName(names[i]);
    add(host, 7, 40, 10, 10)->dSetName("still");
    add(host, 0, 60, 10, 10)->dSetName("star");
    // divix sets elements side by side with the sep of 5 between them: "a" is 50 wide, so "b"
    // starts at 55 and "c" at 55 + 60 + 5 = 120. The * as width takes the rest of the host, 200 -
    // 20 = 180.
    host->arrangeScript = "sep,5\n"
                          "divix,a,0\ndivix,b,0\ndivix,c,0\n"
                          "divix,still\n"
                          "off,,60\ndiv,star,20,,*\n"
                          "x+=30\ndiv,still,0\n"
                          "divix,missing,99";  // no final line feed: dropped
    frame(canvas, 200, 100);
    frame(canvas, 200, 100);  // placements resolve at the next pass

    EXPECT_EQ(host->child("a")->dGetRealPixX(), 0);
    EXPECT_EQ(host->child("b")->dGetRealPixX(), 55);
    EXPECT_EQ(host->child("c")->dGetRealPixX(), 120);
    EXPECT_EQ(host->child("a")->dGetRealPixY(), 3) << "only the given items change";
    EXPECT_EQ(host->child("star")->dGetRealPixX(), 20);
    EXPECT_EQ(host->child("star")->dGetRealPixCX(), 180);
    EXPECT_EQ(host->child("star")->dGetRealPixY(), 60);
    EXPECT_EQ(host->child("still")->dGetRealPixX(), 30) << "x+= counts from the origin";
    EXPECT_EQ(host->child("still")->dGetRealPixY(), 40);
}

// Every UI window draws in an unshared context on its own thread: a styled
// background drawn in one must not leave the others without a program.
TEST_F(DivDraw, StyledBackgroundsInTwoContexts)
{
    // Runs in whichever context is current on the calling thread and makes and destroys its
    // framebuffer there, so both threads can use it. The box fills the whole picture.
    auto drawBox = [](RGBA& seen) {
        tb::gl::FBO fbo;
        fbo.Create(20, 10, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_TEXTURE_2D, GL_NEAREST, GL_NEAREST);
        fbo.Bind();
        glViewport(0, 0, 20, 10);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        Canvas canvas;
        Div* box = new Div;
        box->Create("", &canvas, 0, 0, 20, 10, nullptr, 0, "");
        box->stylePath = "box";
        // Sets green and alpha only, which gives the opaque green the caller looks for.
        box->bkColor[1] = box->bkColor[3] = 1;
        canvas.dSetSize(20, 10);
        e_iterate it;
        it.proj = glm::ortho(0.0f, 20.0f, 10.0f, 0.0f, -1.0f, 1.0f);
        canvas.Iterate(&it, glm::mat4(1.0f));
        e_draw d;
        d.width = 20, d.height = 10;
        canvas.Draw(&d);
        std::vector<uint8_t> px = readPixels(0, 0, 20, 10);
        // Byte offset of column 10 in row 5, (5 * 20 + 10) * 4 = 440. This is the middle of the
        // box, so the order of the rows makes no difference.
        size_t k = size_t(5 * 20 + 10) * 4;
        seen = {px[k], px[k + 1], px[k + 2], px[k + 3]};
        fbo.UnBind();
        fbo.Destroy();
    };
    RGBA here = kClear;
    // The first context builds its program here and keeps it while the second one draws.
    drawBox(here);
    ASSERT_TRUE(near(here, kGreen)) << text(here);

    plat::WindowDesc desc;
    desc.proc = plat::defWindowProc;
    desc.title = "backgrounds";
    // The window only lends its device context to the second GL context; the drawing goes to a
    // framebuffer, so one pixel is enough.
    desc.w = desc.h = 1;
    desc.style = plat::WS_POPUP;
    plat::Window other = plat::Window::create(desc);
    ASSERT_TRUE(other);
    RGBA there = kClear;
    std::thread worker([&] {
        orx::test::GLContextOptions options;
        // Asks for a compatibility context, the kind the rest of these tests draw in.
        options.core = false;
        std::unique_ptr<plat::GLContext> ctx = plat::GLContext::create(other.deviceContext(), options);
        // On failure "there" stays clear, and the colour check after the join reports it.
        if (!ctx || !ctx->makeCurrent(other.deviceContext()) || !tb::gl::initLib())
            return;
        drawBox(there);
        // Releases this thread's background while its context is still current.
        Div::glReleaseBackground();
        plat::GLContext::releaseCurrent();
    });
    // The worker writes "there" and uses the window's device context, so it must be done before
    // either is touched again.
    worker.join();
    other.destroy();
    EXPECT_TRUE(near(there, kGreen)) << text(there);
    EXPECT_TRUE(context->makeCurrent(window.deviceContext()));
}
