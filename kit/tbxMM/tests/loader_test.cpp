/*
 * Drives the image loader through a GL context with a callback that makes its own pictures, and
 * follows tasks from request to texture or back to the pool. Asking for a frame queues a task, a
 * load worker runs the callback, and calls to glIterate on the test's thread move decoded pixels
 * through a mapped buffer, filled by a copy worker, into a texture. A frame not asked for between
 * two steps is recycled, unless a worker still holds it. Tests therefore settle the workers before
 * each step whose outcome they check, which makes the number of steps predictable.
 */
#include "gl_support.h"
#include "loader_support.h"
#include "tbxMM/tbxGL_FBO.h"
#include "tbxMM/tbxGL_ILAL.h"
#include "tbxMM/tbxGL_Texture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What the test callback does for a frame: its size and depth, or fail, or
// hold until the gate opens.
struct Plan {
    int width = 4, height = 2, bpp = 24;
    bool fail = false;
    bool slow = false;
};

// Shared by the test and the load workers, which reach it through loader.user[0]. The map is
// touched only under m; the gate and the counter are atomic and need no lock.
struct Driver {
    std::mutex m;
    std::map<int, Plan> plans;
    std::atomic<bool> gateOpen {true};
    std::atomic<int> calls {0};
};

// Pixel bytes of frame f: B, G, R(, A) = f, x, y(, 255).
std::vector<uint8_t> picture(int frame, const Plan& p)
{
    // Rows are packed without padding, so a 1001-pixel row of 24 bits is 3003 bytes.
    const int bytes = p.bpp / 8;
    std::vector<uint8_t> v(static_cast<size_t>(p.width) * p.height * bytes);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            uint8_t* q = &v[(static_cast<size_t>(y) * p.width + x) * bytes];
            // Frame, x and y wrap at 256: column 256 has the same G as column 0.
            q[0] = static_cast<uint8_t>(frame), q[1] = static_cast<uint8_t>(x), q[2] = static_cast<uint8_t>(y);
            if (bytes == 4)
                q[3] = 255;
        }
    return v;
}

// Runs on a load worker. It answers only message 1 with a task, and returns 0 for a picture
// delivered and 1 for a failure.
int testCallback(CtbxGL_ILAL* loader, unsigned long message, unsigned long, unsigned long, unsigned long, void* p1,
                 void*)
{
    auto* d = static_cast<Driver*>(loader->user[0]);
    auto* t = static_cast<CtbxGL_ILAL_Task*>(p1);
    if (message != 1 || !t)
        return 1;
    // Counted before the plan is looked at, so failed loads count as well.
    ++d->calls;
    Plan p;
    {
        // The plan is copied and the lock let go before the wait at the gate; otherwise a slow
        // frame would block other loads and the test's own changes to the map.
        std::lock_guard<std::mutex> lock(d->m);
        if (auto it = d->plans.find(t->frameIndex); it != d->plans.end())
            p = it->second;
    }
    while (p.slow && !d->gateOpen.load())
        std::this_thread::yield();
    if (p.fail)
        return 1;
    t->width = p.width, t->height = p.height, t->bpp = p.bpp;
    std::vector<uint8_t> pixels = picture(t->frameIndex, p);
    void* dest = t->destAlloc(pixels.size());
    if (!dest)
        return 1;
    std::memcpy(dest, pixels.data(), pixels.size());
    return 0;
}

class Loader : public TbxGLTest {
protected:
    void SetUp() override
    {
        TbxGLTest::SetUp();
        // Callback and driver are in place before glCreate, so no worker can run without them.
        loader.user[0] = &driver;
        loader.callback = testCallback;
        // The first argument makes four tasks, the number
        // MoreWantedFramesThanTasksAreServedAsTasksFreeUp relies on.
        ASSERT_EQ(loader.glCreate(4, 4, 2, 2, 16, 1, 16), 0);
    }

    // The workers write into mapped buffers of the context: they end
    // before it goes.
    void TearDown() override
    {
        // A load held at the gate would spin on, and stopping its pool would not finish.
        driver.gateOpen = true;
        loader.pools[0].Stop();
        loader.pools[1].Stop();
        TbxGLTest::TearDown();
    }

    // Asks for the frame, lets the workers finish, steps once: what a
    // frame of the owner's loop does when the workers keep up.
    CtbxGL_Texture* frame(int index, void* key = nullptr)
    {
        CtbxGL_ILAL_Task* out = nullptr;
        // The texture is taken before the step, so the result shows what earlier calls achieved,
        // not this one.
        CtbxGL_Texture* tex = loader.GetByFrameIndex(index, key, &out);
        // There is no task when the others are all in use.
        if (CtbxGL_ILAL_Task* t = loader.tasks.GetByFrameIndex(index, key)) {
            EXPECT_TRUE(settle(t));
        }
        loader.glIterate();
        return tex;
    }

    // Declared before the loader and so destroyed after it, as the loader keeps a pointer to it.
    Driver driver;
    CtbxGL_ILAL loader;
};

} // namespace

TEST_F(Loader, FrameAskedEveryFrameArrivesAfterTheSecondStepAndStays)
{
    std::vector<CtbxGL_Texture*> got;
    for (int i = 0; i < 5; ++i)
        got.push_back(frame(7));
    // The first call gets the picture decoded and its step starts the copy; the second waits for
    // the copy and its step uploads it. So the third call is the first to see a texture.
    EXPECT_EQ(got[0], nullptr);
    EXPECT_EQ(got[1], nullptr);
    ASSERT_NE(got[2], nullptr);
    EXPECT_EQ(got[3], got[2]);
    EXPECT_EQ(got[4], got[2]);
    CtbxGL_ILAL_Task* t = loader.tasks.GetByFrameIndex(7, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->state.load(), tbxILAL_READY);
    // Asking again for a frame that is loaded does not load it again.
    EXPECT_EQ(driver.calls.load(), 1);
    EXPECT_EQ(loader.dropped.GetLast(), 0);
    CtbxGL_ILAL_Task* out = nullptr;
    EXPECT_EQ(loader.GetByFrameIndex(7, nullptr, &out), got[2]);
    EXPECT_EQ(out, t);
}

TEST_F(Loader, FrameAskedOnceIsRecycledAndCountedAsDropped)
{
    frame(3);  // decoded, PBO mapped and copied by the copy worker
    CtbxGL_ILAL_Task* t = loader.tasks.GetByFrameIndex(3, nullptr);
    ASSERT_NE(t, nullptr);
    // A copy under way keeps its task, so without this wait the next step might not recycle it.
    EXPECT_TRUE(settle(t));
    loader.glIterate();  // not asked for since: recycled
    EXPECT_EQ(loader.tasks.GetByFrameIndex(3, nullptr), nullptr);
    EXPECT_EQ(t->state.load(), tbxILAL_FREE);
    EXPECT_EQ(t->frameIndex, -1);
    EXPECT_EQ(loader.dropped.GetLast(), 1);
    for (int i = 0; i < loader.pbos.GetCount(); ++i)
        EXPECT_EQ(loader.pbos.Get(i)->user64[1], 0u) << "PBO " << i << " back in its pool";
}

TEST_F(Loader, MoreWantedFramesThanTasksAreServedAsTasksFreeUp)
{
    // Six frames wanted, four tasks: the last two wait until the first
    // ones are no longer asked for.
    for (int i = 0; i < 6; ++i)
        loader.GetByFrameIndex(i, nullptr, nullptr);
    // With no task free the request leaves nothing behind; it has to be made again later.
    EXPECT_EQ(loader.tasks.GetByFrameIndex(4, nullptr), nullptr);
    EXPECT_EQ(loader.tasks.GetByFrameIndex(5, nullptr), nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(settle(loader.tasks.GetByFrameIndex(i, nullptr)));
    loader.glIterate();  // asked for in this frame: kept (and the copies of the mapped ones started)
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(settle(loader.tasks.GetByFrameIndex(i, nullptr))) << "a copy under way is not recycled";
    loader.glIterate();  // not asked since: all four recycled
    EXPECT_EQ(loader.dropped.GetLast(), 4);
    CtbxGL_Texture* t4 = nullptr;
    CtbxGL_Texture* t5 = nullptr;
    for (int step = 0; step < 5 && !(t4 && t5); ++step) {
        // Asked for before frame(4), because that call ends with a step, and a frame not asked for
        // by then is recycled.
        t5 = loader.GetByFrameIndex(5, nullptr, nullptr);
        t4 = frame(4);
        EXPECT_TRUE(settle(loader.tasks.GetByFrameIndex(5, nullptr)));
    }
    EXPECT_NE(t4, nullptr);
    EXPECT_NE(t5, nullptr);
}

TEST_F(Loader, WiderImageRecreatesItsPBOAndFailuresStayFailed)
{
    {
        std::lock_guard<std::mutex> lock(driver.m);
        driver.plans[1] = {64, 8, 32};
        driver.plans[2] = {200, 4, 24};
        driver.plans[9].fail = true;
    }
    LogCapture log;
    for (int i = 0; i < 3; ++i)
        frame(1);
    EXPECT_NE(log.lines.find("Creating PBO... (64,8)"), std::string::npos) << log.lines;
    for (int i = 0; i < 3; ++i)
        frame(2);
    EXPECT_NE(log.lines.find("Creating PBO... (200,4)"), std::string::npos) << log.lines;

    // Asking each time keeps the failed task from being recycled.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(frame(9), nullptr);
    CtbxGL_ILAL_Task* failed = loader.tasks.GetByFrameIndex(9, nullptr);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->state.load(), tbxILAL_FAILED);
    // One call each for frames 1, 2 and 9: a failed frame is not tried again while it is still
    // wanted.
    EXPECT_EQ(driver.calls.load(), 3);

    // The same index under another key is another task.
    int key = 0;
    CtbxGL_Texture* a = nullptr;
    CtbxGL_Texture* b = nullptr;
    for (int i = 0; i < 4 && !(a && b); ++i) {
        // Both are asked for before the one step at the end of the loop, so neither is recycled
        // for the other's sake.
        a = loader.GetByFrameIndex(5, nullptr, nullptr);
        b = loader.GetByFrameIndex(5, &key, nullptr);
        EXPECT_TRUE(settle(loader.tasks.GetByFrameIndex(5, nullptr)));
        EXPECT_TRUE(settle(loader.tasks.GetByFrameIndex(5, &key)));
        loader.glIterate();
    }
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
}

TEST_F(Loader, OddWidthRowsOf24BitsUploadUnskewed)
{
    // 1001 × 3 = 3003 bytes a row is no multiple of 4. Under GL's default alignment of 4 it would
    // read 3004, and each row would slip by one more byte.
    const Plan plan {1001, 3, 24};
    {
        std::lock_guard<std::mutex> lock(driver.m);
        driver.plans[4] = plan;
    }
    CtbxGL_Texture* tex = nullptr;
    for (int i = 0; i < 4 && !tex; ++i)
        tex = frame(4);
    ASSERT_NE(tex, nullptr);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);  // left as it was found
    std::vector<uint8_t> back(1001 * 3 * 3);
    glBindTexture(GL_TEXTURE_2D, tex->name);
    // Makes GL write tight rows too. With 4 it would pad them and need 2 × 3004 + 3003 = 9011
    // bytes, more than the 9009 of the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR, GL_UNSIGNED_BYTE, back.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(back, picture(4, plan));
}

TEST_F(Loader, SlowLoadIsNotRecycledWhileItsWorkerRuns)
{
    {
        std::lock_guard<std::mutex> lock(driver.m);
        driver.plans[6].slow = true;
    }
    // Closed before the request, or the worker could be past the gate already.
    driver.gateOpen = false;
    loader.GetByFrameIndex(6, nullptr, nullptr);
    CtbxGL_ILAL_Task* t = loader.tasks.GetByFrameIndex(6, nullptr);
    ASSERT_NE(t, nullptr);
    // A task still in the queue may be dropped, so the steps must wait until a worker has taken
    // it.
    while (t->state.load() != tbxILAL_LOADING)
        std::this_thread::yield();
    loader.glIterate();
    loader.glIterate();  // not asked for, but its worker holds it
    EXPECT_EQ(t->state.load(), tbxILAL_LOADING);
    EXPECT_EQ(t->frameIndex, 6);
    driver.gateOpen = true;
    EXPECT_TRUE(settle(t));
    loader.glIterate();
    EXPECT_EQ(t->state.load(), tbxILAL_FREE);
}
