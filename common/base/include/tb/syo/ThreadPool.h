// Worker pools fed by a counting semaphore: one unit per work item waiting.
//
// Lock order: `mutex` (gate bookkeeping) and `queueMutex` (the queue) are
// never held together; the semaphore's and events' own locks are leaves.
#pragma once

#include "plat/sync.h"
#include "tb/log.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tb::syo::win {

class ThreadPool : public tb::log::Obj {
public:
    // A batch counts its parked workers in a byte and waits on all of their
    // done events at once; 64 keeps both well inside their bounds.
    static constexpr int kMaxWorkers = 64;

    enum WorkerFlags : uint8_t { kStarted = 1, kBusy = 2 };

    struct Worker {
        ThreadPool* pool = nullptr;
        std::thread thread;
        // Manual-reset; the worker closes it and lets it go when it ends.
        std::shared_ptr<plat::Event> doneEvent;
        int index = 0;
        std::atomic<uint64_t> count{0}; // items taken
        std::atomic<uint8_t> flags{0};  // WorkerFlags
    };

    ThreadPool();
    // Not virtual: a derived pool calls destroy() in its own destructor, so
    // that no worker runs its process() while it is being torn down.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    const char* logObjName() const override;
    // Handles one work item; nothing in this class.
    virtual void process();

    // `count` workers of normal priority, all running on return, and a
    // semaphore (and queue bound) of max(count, maximum). False when that is
    // 0 or count is above kMaxWorkers. Once per pool.
    bool create(int count, int maximum);
    // Ends and joins every worker and lets the handles go. Safe on a pool
    // never created and when called again.
    void destroy();
    // Ends a batch: no worker parked, the gate shut.
    void resetGate();

    // Written only by create() and destroy(), which the owner calls while
    // no item is in flight.
    std::vector<std::unique_ptr<Worker>> workers;
    std::unique_ptr<plat::Semaphore> semaphore;
    std::atomic<uint64_t> maxCount{0};
    std::vector<std::shared_ptr<plat::Event>> doneEvents; // one per worker
    // What each worker is called in the system's thread list (15
    // characters at most); set before create().
    std::string threadName = "pool-worker";

    std::mutex mutex; // guards parkedEvents and the parkedCount/gate reset
    std::atomic<uint8_t> gateMode{0};
    std::atomic<uint8_t> parkedCount{0};
    std::unique_ptr<plat::Event> gateEvent; // manual-reset
    std::vector<std::shared_ptr<plat::Event>> parkedEvents; // in parking order

protected:
    // From now on every worker parks at the gate before running its item.
    void enterGateMode();
    // Waits until `n` workers are parked, lets them all run at once, waits
    // for all of them and shuts the gate again.
    void runGate(size_t n);

private:
    void workerProc(Worker& w);
    bool parkAtGate(Worker& w);
};

// A pool with a first-in-first-out queue of items of type T, each handed
// to `handler` on a worker.
template <class T>
class QThreadPool : public ThreadPool {
public:
    ~QThreadPool() { destroy(); }

    const char* logObjName() const override { return "tb::syo::win::QThreadPool"; }

    // Any thread. Dropped without a word while maxCount items wait.
    void enqueue(T item) { push(std::move(item)); }

    // Runs every item with the pool's workers started together, in rounds of
    // at most the worker count; returns when all have been handled. False
    // when the pool has no workers or the queue refused an item. One caller
    // at a time, on a pool that takes no other items.
    bool runBatch(std::vector<T> items)
    {
        const size_t w = workers.size();
        if (w == 0)
            return false;
        enterGateMode();
        bool all = true;
        for (size_t i = 0; i < items.size(); i += w) {
            const size_t end = std::min(items.size(), i + w);
            size_t queued = 0;
            for (size_t j = i; j < end; ++j)
                queued += push(std::move(items[j])) ? 1 : 0;
            all = all && queued == end - i;
            runGate(queued);
        }
        return all;
    }

    // Set by the owner before items are queued; may be empty, which discards
    // the items taken.
    std::function<void(T&)> handler;
    std::deque<T> queue;
    std::mutex queueMutex; // guards queue

    void process() override
    {
        std::optional<T> item;
        {
            std::lock_guard lk(queueMutex);
            if (queue.empty())
                return;
            item.emplace(std::move(queue.front()));
            queue.pop_front();
        }
        if (handler)
            handler(*item);
    }

private:
    bool push(T&& item)
    {
        std::lock_guard lk(queueMutex);
        if (queue.size() >= maxCount.load())
            return false;
        queue.push_back(std::move(item));
        if (!semaphore->release(1)) {
            queue.pop_back();
            return false;
        }
        return true;
    }
};

} // namespace tb::syo::win
