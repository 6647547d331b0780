// The image loader's tasks asked for, left behind and recycled by the
// owner's thread while the load workers run. No GL: without pixel buffers a
// decoded task waits on the owner's thread and never reaches an upload.
// Run under ThreadSanitizer.
#include "orx/test/TempFolder.h"
#include "tbxMM/tbxGLImgFolderILAL.h"
#include "tbxMM/tbxGL_ILAL.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Seen {
    int keys[2] = {};
    std::atomic<int> calls {0};
    std::atomic<int> torn {0};  // a task whose frame and key do not belong together
};

void* keyFor(Seen* s, int frame)
{
    return &s->keys[frame % 2];
}

// Decodes a 3 × 2 picture of the frame; every fifth frame fails.
int decode(CtbxGL_ILAL* loader, unsigned long message, unsigned long, unsigned long, unsigned long, void* p1, void*)
{
    auto* seen = static_cast<Seen*>(loader->user[0]);
    auto* t = static_cast<CtbxGL_ILAL_Task*>(p1);
    if (message != 1 || !t)
        return 1;
    ++seen->calls;
    if (t->frameIndex < 0 || t->key != keyFor(seen, t->frameIndex))
        ++seen->torn;
    std::this_thread::yield();
    if (t->frameIndex % 5 == 0)
        return 1;
    t->width = 3, t->height = 2, t->bpp = 24;
    void* dest = t->destAlloc(3 * 2 * 3);
    if (!dest)
        return 1;
    std::memset(dest, t->frameIndex & 0xFF, 3 * 2 * 3);
    return 0;
}

} // namespace

TEST(LoaderConcurrency, TasksLeftBehindAreRecycledWhileTheWorkersLoad)
{
    Seen seen;
    CtbxGL_ILAL loader;
    loader.user[0] = &seen;
    loader.callback = decode;
    ASSERT_EQ(loader.glCreate(6, 0, 0, 3, 64, 1, 16), 0);

    // A window of wanted frames slides on, faster than the workers load:
    // frames it leaves are dropped, queued or decoded alike.
    int step = 0;
    double droppedTotal = 0;
    while (seen.calls.load() < 300 || droppedTotal == 0) {
        const int first = step / 2;
        for (int f = first; f < first + 4; ++f)
            loader.GetByFrameIndex(f, keyFor(&seen, f), nullptr);
        loader.glIterate();
        droppedTotal += loader.dropped.GetLast();
        ++step;
        ASSERT_LT(step, 1000000) << "the workers stopped loading";
    }
    EXPECT_EQ(seen.torn.load(), 0);

    // Once nothing is asked for and the workers are done, every task is
    // back in the pool.
    loader.pools[0].Stop();
    loader.glIterate();
    for (int i = 0; i < loader.tasks.GetCount(); ++i)
        EXPECT_EQ(loader.tasks.Get(i)->state.load(), tbxILAL_FREE) << "task " << i;
}

TEST(LoaderConcurrency, FolderPlayerWorkersReadTheFolderAndItsCacheTogether)
{
    // Even files 8 × 6, odd ones 4 × 2: a frame's decoded size tells
    // whether its worker read the file the frame stands for.
    orx::test::TempFolder dir("loaderconc");
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i) {
        const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i color=c=gray:s=") + (i % 2 ? "4x2" : "8x6")
                              + " -frames:v 1 '" + (dir / ("img" + std::to_string(i) + ".jpg")).string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const std::string cache = (dir / "sizes.cache").string();
    CtbxGLImgFolderILAL player;
    ASSERT_EQ(player.glCreate((dir.str() + "/").c_str(), "jpg", cache.c_str(), 6, 0, 0, 3, 64, 1, 16), 0);
    ASSERT_EQ(player.GetItemCount(), kFiles);

    int step = 0, checked = 0, wrong = 0;
    while (checked < 50) {
        const int first = step / 2;
        for (int f = first; f < first + 4; ++f)
            player(f);
        player.glMaintain();
        // Decoded tasks wait for a pixel buffer that never comes.
        CtbxGL_ILAL_TaskList& tasks = player.loader.tasks;
        tasks.Lock();
        for (int i = 0; i < tasks.GetCount(); ++i) {
            const CtbxGL_ILAL_Task* t = tasks.Get(i);
            if (t->state.load() != tbxILAL_DECODED)
                continue;
            const bool odd = t->frameIndex % kFiles % 2;
            wrong += t->width != (odd ? 4 : 8) || t->height != (odd ? 2 : 6) || t->bpp != 24;
            ++checked;
        }
        tasks.Unlock();
        ++step;
        ASSERT_LT(step, 1000000) << "the workers stopped loading";
    }
    EXPECT_EQ(wrong, 0);
}
