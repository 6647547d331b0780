/*
 * Tests a message queue of fixed capacity and the pool of worker threads fed by one. An item is
 * filled and added, taken with Get and given back with FreeItem, and its place can't be used again
 * before that last step. The pool passes its items to poolCallback, which also hears of the start
 * and end of each worker and records everything in a PoolLog reached through the pool's owner
 * pointer.
 */
#include "tbx_64/Ctbx_MsgQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

TEST(MsgQueue, FullQueueRefusesAndTakesOldestFirst)
{
    Ctbx_MsgQueue q;
    ASSERT_EQ(q.Create(3), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(q.AddIntsAndFP(10 + i, i, 0, 0, 0, i * 0.5), 0);
    EXPECT_EQ(q.GetFreeItem(), nullptr);
    EXPECT_EQ(q.AddIntsAndFP(99, 0, 0, 0, 0), 0x10000000);
    etbx_QUEUE_ITEM* first = q.Get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->msg, 10u);
    EXPECT_EQ(first->i[0], 0);
    // Taken but not freed: still no room.
    EXPECT_EQ(q.GetFreeItem(), nullptr);
    EXPECT_EQ(q.FreeItem(first), 0);
    etbx_QUEUE_ITEM* reused = q.GetFreeItem();
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->msg, 0u) << "a handed-out item starts zeroed";
    // Not one of the queue's own items, so both ways of handing it in must refuse it.
    etbx_QUEUE_ITEM foreign{};
    EXPECT_EQ(q.AddToStack(&foreign), 0x10000000);
    EXPECT_EQ(q.FreeItem(&foreign), 0x10000000);
    // Message 10 was taken above, so 11 is the oldest. The reused item was never added and doesn't
    // appear.
    EXPECT_EQ(q.Get()->msg, 11u);
}

TEST(MsgQueue, OneThreadAddsWhileAnotherTakesEverythingInOrder)
{
    // Far more items than the 64 places, so each place on average is reused over 300 times.
    constexpr int kCount = 20000;
    Ctbx_MsgQueue q;
    ASSERT_EQ(q.Create(64), 0);
    std::thread producer([&] {
        // The number goes up only after a successful add, so a full queue means a retry and not a
        // lost item.
        for (int i = 0; i < kCount;)
            if (q.AddIntsAndFP(1, i, 0, 0, 0, static_cast<double>(i)) == 0)
                ++i;
            else
                std::this_thread::yield();
    });
    int expected = 0;
    while (expected < kCount) {
        etbx_QUEUE_ITEM* item = q.Get();
        if (!item) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(item->i[0], expected);
        // Both fields were filled from the same number; a difference would mean an item was seen
        // half written.
        ASSERT_EQ(item->d[0], static_cast<double>(expected));
        q.FreeItem(item);
        ++expected;
    }
    producer.join();
    EXPECT_EQ(q.Get(), nullptr);
}

namespace {

struct PoolLog {
    std::mutex m;  // guards everything below
    std::vector<int> starts, ends;
    std::vector<int> items;
    bool itemAfterEnd = false;
};


// Flag 1 reports a worker's start and 2 its end, both without an item; other values bring an item
// to run.
int poolCallback(Ctbx_MQWorker* w, etbx_QUEUE_ITEM* item, int flag)
{
    PoolLog* log = static_cast<PoolLog*>(w->pool->owner);
    std::lock_guard lk(log->m);
    if (flag == 1) {
        EXPECT_EQ(item, nullptr);
        log->starts.push_back(w->index);
    } else if (flag == 2) {
        EXPECT_EQ(item, nullptr);
        log->ends.push_back(w->index);
    } else {
        // Only this worker's own index counts, since others may have ended already. A violation
        // once found stays recorded.
        for (int e : log->ends)
            log->itemAfterEnd |= e == w->index;
        log->items.push_back(item->i[0]);
    }
    return 0;
}

} // namespace

TEST(MQInstance, EveryWorkerStartsOnceRunsItemsAndEndsOnce)
{
    // Declared before the pool and so destroyed after it, because the workers write to it.
    PoolLog log;
    Ctbx_MQInstance pool;
    pool.owner = &log;
    ASSERT_EQ(pool.Create(poolCallback, 4, 400, 0, 0, 0), 0);
    EXPECT_FALSE(pool.IsRunning()) << "created without start";
    EXPECT_EQ(pool.GetQueueCapacity(), 400);
    // The capacity of 400 holds all 100 items while no worker is taking any.
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(pool.Add(1, i, 0, nullptr, nullptr), nullptr);
    {
        std::lock_guard lk(log.m);
        EXPECT_TRUE(log.items.empty()) << "nothing runs before Start";
    }
    ASSERT_EQ(pool.Start(), 0);
    for (;;) {
        std::lock_guard lk(log.m);
        if (log.items.size() == 100)
            break;
        std::this_thread::yield();
    }
    // Called once all 100 items are logged. The log is read without the lock from here on, which
    // needs the workers to be finished when Stop returns.
    pool.Stop();
    // Threads log in a chance order, so the lists are sorted before comparing; a doubled or
    // missing index would still show.
    std::sort(log.starts.begin(), log.starts.end());
    std::sort(log.ends.begin(), log.ends.end());
    EXPECT_EQ(log.starts, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(log.ends, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(log.itemAfterEnd);
    std::sort(log.items.begin(), log.items.end());
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(log.items[static_cast<size_t>(i)], i);
}

TEST(MQInstance, RefusesBadArgumentsAndAFullQueue)
{
    Ctbx_MQInstance pool;
    EXPECT_EQ(pool.Add(1, 0, 0, nullptr, nullptr), nullptr) << "not created";
    EXPECT_EQ(pool.Create(nullptr, 1, 10, 0, 0, 0), 0x10000000);
    EXPECT_EQ(pool.Create(poolCallback, 0, 10, 0, 0, 0), 0x10000000);
    EXPECT_EQ(pool.Create(poolCallback, 1, 10, 1, 0, 0), 0x10000000);
    PoolLog log;
    pool.owner = &log;
    // The same object is used after three refusals, so a failed Create must leave it fit for
    // another.
    ASSERT_EQ(pool.Create(poolCallback, 1, 2, 0, 0, 0), 0);
    EXPECT_NE(pool.Add(1, 0, 0, nullptr, nullptr), nullptr);
    EXPECT_NE(pool.Add(1, 1, 0, nullptr, nullptr), nullptr);
    // The pool isn't started, so nothing drains the two places and the third item gets null.
    EXPECT_EQ(pool.Add(1, 2, 0, nullptr, nullptr), nullptr);
}
