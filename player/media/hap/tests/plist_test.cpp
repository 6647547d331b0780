// The frame-slot pool: slots are handed out round the pool, a full pool
// hands out none, a slot given back is the next one taken, and a worker and
// a GL thread taking and freeing slots at once never share one.
#include "media/syo/PList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Slot {
    int in_use = 0;
    int owner = 0; // who holds it; guarded by the pool's mutex
};

TEST(PList, SlotsGoRoundThePoolAndAGivenBackOneIsTakenNext)
{
    tb::syo::PList<Slot> pool;
    int prepared = 0;
    pool.Fill([&](Slot&) { ++prepared; });
    ASSERT_EQ(pool.items.size(), 20u);
    EXPECT_EQ(prepared, 20);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(pool.Acquire(nullptr), &pool.items[i]);
    EXPECT_EQ(pool.Acquire(nullptr), nullptr);
    EXPECT_EQ(pool.countFree(), 0u);
    pool.Release(&pool.items[7]);
    EXPECT_EQ(pool.Acquire(nullptr), &pool.items[7]);

    // Slots of another pool and null are ignored.
    Slot stranger{1, 0};
    pool.Release(&stranger);
    pool.Release(nullptr);
    EXPECT_EQ(stranger.in_use, 1);
    EXPECT_EQ(pool.countFree(), 0u);

    pool.Reset();
    EXPECT_EQ(pool.countFree(), 20u);
}

TEST(PList, AWorkerAndTheGLThreadNeverHoldTheSameSlot)
{
    tb::syo::PList<Slot> pool;
    pool.Fill(nullptr);
    std::atomic<bool> clash{false};
    // The worker takes slots and marks them; the "GL thread" frees them
    // under the pool's lock as the GL step does.
    std::thread worker([&] {
        for (int n = 0; n < 20000; ++n) {
            Slot* s = pool.Acquire([&](Slot& slot) {
                if (slot.owner != 0)
                    clash = true;
                slot.owner = 1;
            });
            if (!s)
                std::this_thread::yield();
        }
    });
    std::thread gl([&] {
        for (int n = 0; n < 20000; ++n) {
            std::lock_guard lk(pool.mutex);
            for (Slot& slot : pool.items) {
                if (slot.in_use && slot.owner == 1) {
                    slot.owner = 0;
                    slot.in_use = 0;
                }
            }
        }
    });
    worker.join();
    gl.join();
    EXPECT_FALSE(clash);
}

} // namespace
