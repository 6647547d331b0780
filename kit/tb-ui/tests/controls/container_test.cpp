// The containers without GL: the scroll limits and wheel of the container,
// and the drawn container's inner canvas: where it comes from, the wheel,
// and that nothing of it is left once the container is gone.
#include "Fixture.h"

#include "tb-ui/controls/Container.h"
#include "tb-ui/core/Instance.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tbui;
using namespace controlstest;

TEST(Container, ChildrenScrollUntilTheirFarEdgeIsTenPixelsInside)
{
    Instance ui;
    Canvas* canvas = ui.CreateCanvas();
    auto* box = new Container;
    box->Create("box", canvas, 0, 0, 300, 200, nullptr, 0, "");
    Div::wCreate(box, 0, 0, 100, 100);
    // This child decides the vertical limit: 500 + 10 - 200 = 310. Across, the children reach only
    // 120 of the 300 pixels, so that extent is 0.
    Div::wCreate(box, 20, 400, 100, 100);  // reaches 500
    ui.Iterate(0, 0, 800, 600);
    ui.Iterate(0, 0, 800, 600);
    EXPECT_EQ(box->scrollExtentY, 310);
    EXPECT_EQ(box->scrollExtentX, 0);

    struct Case {
        int steps;
        double target;
    };
    // The rows build on each other, with 50 pixels for each wheel step. From -300 one more step
    // would give -350 and is held at -310, and nine steps up from -210 would give 240 and are held
    // at 0.
    for (const Case c : {Case{-1, -50}, Case{-5, -300}, Case{-1, -310}, Case{-3, -310}, Case{2, -210},
                         Case{9, 0}}) {
        for (int i = 0; i < std::abs(c.steps); ++i) {
            e_mtevent wheel = touch(0x1051, 10, 10, c.steps > 0 ? 1.0f : -1.0f);
            EXPECT_TRUE(box->OnMTEvent(&wheel));
            ui.Iterate(0, 0, 800, 600);
        }
        EXPECT_EQ(box->childOffsetTarget[1], c.target) << c.steps;
        EXPECT_EQ(box->childOffsetTarget[0], 0);
    }
    // Only the wheel is the container's own input: a press is left unhandled, and once disabled it
    // refuses the wheel too.
    e_mtevent down = touch(0x1011, 10, 10);
    EXPECT_FALSE(box->OnMTEvent(&down));
    box->dDisable();
    e_mtevent wheel = touch(0x1051, 10, 10, 1);
    EXPECT_FALSE(box->OnMTEvent(&wheel));
}

TEST(DContainer, TakesTheInstanceOfItsCanvasAndLeavesNoCanvasBehind)
{
    Instance ui;
    Canvas* canvas = ui.CreateCanvas();
    auto* drawn = new DContainer;
    drawn->Create("drawn", canvas, 0, 0, 300, 200, nullptr, 0, "");
    Canvas* inner = drawn->getInnerCanvas();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(drawn->instance, &ui);
    EXPECT_EQ(inner->owner, drawn);
    EXPECT_TRUE(inner->noDraw);
    // The canvas made above and the inner one, which registers with the same instance.
    ASSERT_EQ(ui.canvases.size(), 2u);
    // Gives the inner canvas a child, so that deleting the container has a populated canvas to
    // take down.
    Div::wCreate(inner, 0, 0, 10, 10);

    delete drawn;
    EXPECT_EQ(ui.canvases, std::vector<Canvas*>{canvas});
    ui.Iterate(0, 0, 800, 600);  // ASan reports an inner canvas still reached
}

TEST(DContainer, WithoutAnInstanceItMakesNoInnerCanvas)
{
    // A canvas made on its own belongs to no instance, so the container has none to take over.
    Canvas bare;
    auto* drawn = new DContainer;
    drawn->Create("drawn", &bare, 0, 0, 300, 200, nullptr, 0, "");
    EXPECT_EQ(drawn->getInnerCanvas(), nullptr);
    // Set by hand because no pass runs here. With an empty size, the missing frame buffer below
    // would prove nothing about the missing inner canvas.
    drawn->contentSize[0] = 300, drawn->contentSize[1] = 200;
    drawn->OnIterate(nullptr);
    EXPECT_EQ(drawn->fbo, nullptr);
    e_mtevent down = touch(0x1011, 10, 10);
    EXPECT_FALSE(drawn->OnMTEvent(&down));
}

TEST(DContainer, TheWheelMovesTheTargetScrollByTwoHundred)
{
    Canvas bare;
    auto* drawn = new DContainer;
    drawn->Create("drawn", &bare, 0, 0, 300, 200, nullptr, 0, "");
    for (float dir : {-1.0f, -1.0f, 1.0f}) {
        e_mtevent wheel = touch(0x1051, 10, 10, dir);
        // The target moves although the event is reported as not handled, so the return value does
        // not tell whether it scrolled.
        EXPECT_FALSE(drawn->OnMTEvent(&wheel));
    }
    // Two steps down and one up: -200 - 200 + 200. No pass runs in between to hold the target to
    // the content.
    EXPECT_EQ(drawn->targetScrollY, -200);
}
