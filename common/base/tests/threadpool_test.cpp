/*
 * Drives the thread pool with int items and records what its handler receives. The tests cover the
 * bound of the queue, refused sizes, a missing handler, repeated destruction, batches run in
 * rounds and the names of the workers. Handlers run on the pool's threads, so results are
 * collected under a mutex or in atomics, and a test waits for a condition or destroys the pool
 * before it judges them.
 */
#include "orx/test/WaitUntil.h"
#include "tb/syo/ThreadPool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <set>
#include <string>

using tb::syo::win::QThreadPool;
using tb::syo::win::ThreadPool;
using orx::test::waitUntil;

namespace {

using namespace std::chrono_literals;

// Holds every handler that enters until opened, so a test can fill the
// workers and then the queue.
class Latch {
public:
    // Once opened the latch stays open, so items handled later pass straight through. `inside_`
    // counts entries and never goes down.
    void enterAndWait()
    {
        std::unique_lock lk(m_);
        ++inside_;
        cv_.notify_all();
        cv_.wait(lk, [&] { return open_; });
    }
    // Gives up after ten seconds and returns false, so a stuck pool fails the test instead of
    // hanging it.
    bool waitInside(int n)
    {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, 10s, [&] { return inside_ >= n; });
    }
    void open()
    {
        std::lock_guard lk(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int inside_ = 0;
    bool open_ = false;
};

// Workers take items concurrently, so the size is read under the pool's own mutex.
size_t queued(QThreadPool<int>& pool)
{
    std::lock_guard lk(pool.queueMutex);
    return pool.queue.size();
}

} // namespace

TEST(ThreadPool, QueueIsBoundedByTheLargerOfWorkersAndMaximum)
{
    struct Case {
        int count, maximum;
        size_t workers, bound;
    };
    // With no maximum the ten workers set the bound; with one worker and a maximum of 4, the 4
    // does.
    for (const Case c : {Case{10, 0, 10, 10}, Case{1, 4, 1, 4}}) {
        SCOPED_TRACE(testing::Message() << "create(" << c.count << "," << c.maximum << ")");
        QThreadPool<int> pool;
        Latch latch;
        std::mutex m;
        std::multiset<int> handled;
        pool.handler = [&](int& v) {
            latch.enterAndWait();
            std::lock_guard lk(m);
            handled.insert(v);
        };
        ASSERT_TRUE(pool.create(c.count, c.maximum));
        EXPECT_EQ(pool.workers.size(), c.workers);
        EXPECT_EQ(pool.maxCount, c.bound);

        int next = 0;
        for (size_t i = 0; i < c.workers; ++i)
            pool.enqueue(next++);
        // Every worker must be held in the handler before the queue is filled; an idle one would
        // take items and spoil the count.
        ASSERT_TRUE(latch.waitInside(int(c.workers)));
        for (size_t i = 0; i < c.bound; ++i)
            pool.enqueue(next++);
        EXPECT_EQ(queued(pool), c.bound);
        pool.enqueue(next++); // one too many: dropped
        EXPECT_EQ(queued(pool), c.bound);

        latch.open();
        // For create(1,4) that is 1 + 4 = 5: items 0 to 4 are handled, and the dropped item 5 must
        // not appear.
        const size_t total = c.workers + c.bound;
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lk(m);
            return handled.size() == total;
        }, 10s));
        // Ends the workers, so `handled` can then be read without the lock.
        pool.destroy();
        std::multiset<int> expected;
        for (int v = 0; v < int(total); ++v)
            expected.insert(v);
        EXPECT_EQ(handled, expected);
    }
}

TEST(ThreadPool, CreateRefusesNoWorkersAndTooManyWorkers)
{
    // 65 is one above the largest count accepted, as the create(64, 0) below shows, and a valid
    // maximum does not rescue a negative count.
    for (auto [count, maximum] : {std::pair{0, 0}, std::pair{65, 0}, std::pair{-1, 4}}) {
        QThreadPool<int> pool;
        EXPECT_FALSE(pool.create(count, maximum)) << count << "," << maximum;
        EXPECT_TRUE(pool.workers.empty());
        EXPECT_EQ(pool.maxCount, 0u);
        pool.enqueue(1);
        EXPECT_EQ(queued(pool), 0u);
    }
    QThreadPool<int> pool;
    ASSERT_TRUE(pool.create(64, 0));
    EXPECT_EQ(pool.workers.size(), 64u);
}

TEST(ThreadPool, ItemsWithoutHandlerAreTakenAndDiscarded)
{
    QThreadPool<int> pool;
    ASSERT_TRUE(pool.create(2, 8));
    for (int i = 0; i < 5; ++i)
        pool.enqueue(i);
    // Any worker may have taken any item, so the sum of their counts is what has to reach 5.
    EXPECT_TRUE(waitUntil([&] {
        uint64_t taken = 0;
        for (auto& w : pool.workers)
            taken += w->count;
        return taken == 5 && queued(pool) == 0;
    }, 10s));
}

TEST(ThreadPool, DestroyEndsEveryWorkerAndMayBeRepeated)
{
    ThreadPool never;
    never.destroy();
    never.destroy();
    EXPECT_TRUE(never.workers.empty());
    EXPECT_EQ(never.maxCount, 0u);

    QThreadPool<int> pool;
    std::atomic<int> handled{0};
    pool.handler = [&](int&) { ++handled; };
    ASSERT_TRUE(pool.create(4, 0));
    for (auto& w : pool.workers)
        EXPECT_TRUE(w->flags & ThreadPool::kStarted);
    // Taken before destroy(), which empties the pool's own list.
    const auto done = pool.doneEvents;
    ASSERT_EQ(done.size(), 4u);
    pool.enqueue(1);
    ASSERT_TRUE(waitUntil([&] { return handled == 1; }, 10s));

    pool.destroy();
    for (const auto& e : done)
        EXPECT_TRUE(e->closed());
    EXPECT_TRUE(pool.workers.empty());
    EXPECT_TRUE(pool.doneEvents.empty());
    EXPECT_EQ(pool.semaphore, nullptr);
    EXPECT_EQ(pool.maxCount, 0u);
    pool.enqueue(2); // after destroy: dropped, nothing to run it
    EXPECT_EQ(queued(pool), 0u);
    pool.destroy();
}

TEST(ThreadPool, BatchStartsItsItemsTogetherInRoundsOfTheWorkerCount)
{
    struct Case {
        int workers;
        int items;
        std::vector<int> rounds;
    };
    // Ten items on four workers run as 4, 4 and 2; the last round is smaller than the pool.
    const Case cases[] = {
        {4, 4, {4}},
        {4, 10, {4, 4, 2}},
        {3, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.items << " items");
        QThreadPool<int> pool;
        std::mutex m;
        std::multiset<int> handled;
        std::vector<int> parkedSeen; // the parked count each item ran with
        std::atomic<int> running{0};
        std::atomic<int> mostRunning{0};
        pool.handler = [&](int& v) {
            const int now = ++running;
            int seen = mostRunning.load();
            // Raises the recorded maximum to `now` unless another thread has already stored a
            // higher one; a failed exchange reloads `seen` and the test is made again.
            while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
            }
            {
                std::lock_guard lk(m);
                handled.insert(v);
                parkedSeen.push_back(pool.parkedCount.load());
            }
            // Keeps items of a round overlapping, so that `mostRunning` has something to measure.
            std::this_thread::sleep_for(2ms);
            --running;
        };
        ASSERT_TRUE(pool.create(c.workers, 0));
        std::vector<int> items;
        for (int i = 0; i < c.items; ++i)
            items.push_back(i);
        EXPECT_TRUE(pool.runBatch(items));

        // Everything ran before runBatch returned.
        std::lock_guard lk(m);
        EXPECT_EQ(handled, std::multiset<int>(items.begin(), items.end()));
        EXPECT_LE(mostRunning.load(), c.workers);
        // No item of a round starts before the whole round is parked.
        std::vector<int> expectedSeen;
        // Each round contributes its size once per item: {4, 4, 2} becomes eight 4s followed by
        // two 2s. The order matters, so an item of the short round running early would show.
        for (int r : c.rounds)
            expectedSeen.insert(expectedSeen.end(), size_t(r), r);
        EXPECT_EQ(parkedSeen, expectedSeen);
        EXPECT_EQ(pool.parkedCount.load(), 0);
    }
}

TEST(ThreadPool, BatchOnAPoolWithoutWorkersRunsNothing)
{
    QThreadPool<int> pool;
    int handled = 0;
    pool.handler = [&](int&) { ++handled; };
    // The false result tells the caller that the items were not run.
    EXPECT_FALSE(pool.runBatch({1, 2}));
    EXPECT_EQ(handled, 0);
}

TEST(ThreadPool, EveryWorkerCarriesThePoolsThreadName)
{
    QThreadPool<int> pool;
    pool.threadName = "test-workers";
    std::mutex m;
    std::multiset<std::string> names;
    pool.handler = [&](int&) {
        // Linux limits a thread name to 16 bytes with its terminator; "test-workers" takes 13.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lk(m);
        names.insert(name);
    };
    ASSERT_TRUE(pool.create(3, 0));
    // A batch starts every worker on an item of its own.
    ASSERT_TRUE(pool.runBatch({1, 2, 3}));
    pool.destroy();
    EXPECT_EQ(names, (std::multiset<std::string>{"test-workers", "test-workers", "test-workers"}));
}
