/*
 * Steps a carousel by hand through pIterate and then draws it for real, checking the item table,
 * the easing, the zoom timeout and the pixels. The first two tests use procedural items and need
 * no render target, while the later ones draw into the GL fixture's target. Two file-level
 * variables feed the callbacks: gSeen must point at a live Seen while drawing is recorded, and
 * gNow is the time that fakeClock returns.
 */
#include "gl_support.h"
#include "orx/test/TempFolder.h"
#include "tbxMM/tbxGL_ICarrousel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Procedural items: every image exists; drawn ones are recorded.
struct Seen {
    std::map<double, double> alphaByOffset;
    int drawn = 0;
};
Seen* gSeen = nullptr;

int procedural(CtbxGL_ICarrousel*, unsigned long message, etbxGL_ICARROUSEL_TEX* item)
{
    // Message 2 is the one recorded as a draw; other messages get the same 0 back and leave no
    // trace.
    if (message == 2 && gSeen) {
        gSeen->alphaByOffset[item->offset] = item->alpha;
        ++gSeen->drawn;
    }
    return 0;
}

// Offset → image index of the last iteration.
std::map<double, int> table(const CtbxGL_ICarrousel& c)
{
    // Keying by offset sorts the entries left to right, whatever order the carousel keeps its
    // items in.
    std::map<double, int> out;
    for (int i = 0; i < c.itemCount; ++i)
        out[c.items[i].offset] = c.items[i].index;
    return out;
}

double gNow = 0;
double fakeClock()
{
    return gNow;
}

} // namespace

TEST(Carrousel, ItemTablesOfCyclicAndBoundedStrips)
{
    CtbxGL_ICarrousel cyclic;
    cyclic.callback = procedural;
    // A strip of no images is refused with this code, and the same object can still be created
    // properly afterwards.
    EXPECT_EQ(cyclic.glCreateProcedural(0), 0x10000000);
    ASSERT_EQ(cyclic.glCreateProcedural(3), 0);
    // With position and target equal there is nothing to ease, so the table is built at exactly 1.
    cyclic.position = cyclic.targetPosition = 1;
    cyclic.pIterate();
    // Neighbours lie half a unit apart and indices wrap modulo 3: offset -1 is two images back, 1
    // - 2 = -1, which becomes image 2.
    EXPECT_EQ(table(cyclic), (std::map<double, int> {{-1, 2}, {-0.5, 0}, {0, 1}, {0.5, 2}, {1, 0}}));
    EXPECT_EQ(cyclic.frontIndex, 1);
    EXPECT_EQ(cyclic.frontItem->offset, 0);
    EXPECT_EQ(std::abs(cyclic.items[0].offset), 1);  // farthest first
    EXPECT_EQ(cyclic.IsCyclic(), 0);

    CtbxGL_ICarrousel bounded;
    bounded.callback = procedural;
    bounded.flags = tbxICAR_BOUNDED;
    ASSERT_EQ(bounded.glCreateProcedural(5), 0);
    EXPECT_EQ(bounded.IsCyclic(), 1);
    bounded.pIterate();
    // At position 0 the two left neighbours would be images -1 and -2; a bounded strip drops them
    // instead of wrapping.
    EXPECT_EQ(table(bounded), (std::map<double, int> {{0, 0}, {0.5, 1}, {1, 2}}));
    bounded.targetPosition = 9;
    bounded.pIterate();
    // The target 9 is pulled back to the last image, 5 - 1 = 4.
    EXPECT_EQ(bounded.targetPosition, 4);
}

TEST(Carrousel, EasingAndTheZoomFallBack)
{
    struct Case {
        int mode;
        double speed;
        std::vector<double> positions;
    };
    // Mode 1 moves a fixed 0.5 per iteration and stops on the target, as 1.5 + 0.5 would pass
    // 1.75. Mode 0 covers 1/speed of the remaining distance: 1.75 / 2 = 0.875, then 0.875 / 2 more
    // gives 1.3125.
    for (const Case& c : std::vector<Case> {{1, 0.5, {0.5, 1, 1.5, 1.75, 1.75}}, {0, 2, {0.875, 1.3125, 1.53125}}}) {
        CtbxGL_ICarrousel car;
        car.callback = procedural;
        car.glCreateProcedural(4);
        car.easingMode = c.mode;
        car.speed = c.speed;
        car.targetPosition = 1.75;
        for (size_t i = 0; i < c.positions.size(); ++i) {
            car.pIterate();
            EXPECT_DOUBLE_EQ(car.position, c.positions[i]) << c.mode << " step " << i;
        }
    }
    CtbxGL_ICarrousel car;
    car.clock = fakeClock;
    car.callback = procedural;
    car.glCreateProcedural(2);
    gNow = 100;
    car.zoomTarget = 1;
    car.zoomTime = 100;
    // At 0.9 after zoomTime the zoom target still holds; at 1.1 after it the next iteration drops
    // the target to 0.
    gNow = 100.9;
    car.pIterate();
    EXPECT_EQ(car.zoomTarget, 1);
    EXPECT_DOUBLE_EQ(car.zoom, 0.05);
    gNow = 101.1;
    car.pIterate();
    EXPECT_EQ(car.zoomTarget, 0);
}

using CarrouselGL = TbxGLTest;

TEST_F(CarrouselGL, FadeAndNeighbourCountsDrawWithoutFault)
{
    target(320, 200);
    SIZE window {320, 200};
    Seen seen;
    gSeen = &seen;
    CtbxGL_ICarrousel car;
    car.callback = procedural;
    car.glCreateProcedural(3);
    car.fade = 1;
    car.position = car.targetPosition = 1;
    ASSERT_EQ(car.glDraw(0, 0, 320, 200, window, 1), 0);
    // Fading gives alpha 1 - |offset|, so the outermost items vanish and the half-way ones get
    // 0.5.
    EXPECT_EQ(seen.alphaByOffset[-1], 0);
    EXPECT_EQ(seen.alphaByOffset[1], 0);
    EXPECT_EQ(seen.alphaByOffset[0], 1);
    EXPECT_EQ(seen.alphaByOffset[0.5], 0.5);

    // The counts fit 2n + 1 items with n held between 1 and 127: 0 and -4 draw 3, and 200 draws
    // 255.
    for (int n : {0, -4, 200}) {
        car.neighbours = n;
        seen.drawn = 0;
        ASSERT_EQ(car.glDraw(0, 0, 320, 200, window, 1), 0) << n;
        EXPECT_EQ(seen.drawn, n == 200 ? 255 : 3) << n;
    }
    // The pointer must not outlive the local it points at.
    gSeen = nullptr;

    orx::test::TempFolder dir("carempty");
    CtbxGL_ICarrousel empty;
    ASSERT_EQ(empty.glCreate(dir.str().c_str(), nullptr, "jpg"), 0);
    ASSERT_EQ(empty.glDraw(0, 0, 320, 200, window, 1), 0);
    EXPECT_EQ(empty.itemCount, 0);
    EXPECT_EQ(empty.frontIndex, -1);
}

TEST_F(CarrouselGL, FolderStripWithReflections)
{
    orx::test::TempFolder dir("carfolder");
    const char* colours[3] = {"red", "lime", "blue"};
    for (int i = 0; i < 3; ++i) {
        std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i color=c=") + colours[i] +
                          ":s=160x90 -frames:v 1 '" + (dir / ("p" + std::to_string(i) + ".jpg")).string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    target(640, 360);
    SIZE window {640, 360};
    CtbxGL_ICarrousel car;
    ASSERT_EQ(car.glCreate(dir.str().c_str(), nullptr, "jpg"), 0);
    car.spacing = 200;
    car.reflectionAlpha = 0.5;
    car.reflectionHeight = 0.5;
    car.centreY = 60;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The loader shows images some frames after they are first asked for.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        // Reflections are blended, so without a clear each frame would add to the one before.
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_EQ(car.glDraw(0, 0, 640, 360, window, 1), 0);
        std::this_thread::yield();
    } while (car.itemCount < 5 && std::chrono::steady_clock::now() < until);
    glDisable(GL_BLEND);
    // Three images fill five places because the strip wraps; a loader that missed the deadline
    // fails here.
    ASSERT_EQ(car.itemCount, 5);
    EXPECT_EQ(car.frontIndex, 0);
    keep("carousel_reflections.png");
    // The front image (red) in the middle, its reflection dimmer below it.
    const uint32_t front = px(320, 100), mirrored = px(320, 155);
    // The top byte of the pixel is compared as red. The lower bound of 20 proves that a reflection
    // was drawn at all.
    EXPECT_GT(front >> 24, 200u);
    EXPECT_GT(mirrored >> 24, 20u);
    EXPECT_LT(mirrored >> 24, front >> 24);
}
