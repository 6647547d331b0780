// Message queues and the queue-fed worker pool of the kit's core library.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// One queued message: a code, four integers, four doubles and four pointers.
struct etbx_QUEUE_ITEM {
    uint32_t msg;
    int32_t i[4];
    double d[4];
    void* p[4];
};

// A fixed number of items, taken from a free list, filled, queued and
// returned. Any thread may add while another takes.
class TBX64_API Ctbx_MsgQueue {
public:
    Ctbx_MsgQueue() = default;
    ~Ctbx_MsgQueue() { Destroy(); }
    Ctbx_MsgQueue(const Ctbx_MsgQueue&) = delete;
    Ctbx_MsgQueue& operator=(const Ctbx_MsgQueue&) = delete;

    // Makes `items` free items (an earlier queue is dropped); 0 / 0x10000000.
    int Create(int items = 1024);
    void Destroy();
    // A zeroed free item, or null when all are in use.
    etbx_QUEUE_ITEM* GetFreeItem();
    // Queues an item got from GetFreeItem; 0 / 0x10000000 for a foreign one.
    int AddToStack(etbx_QUEUE_ITEM* item);
    // The oldest queued item (the caller hands it back with FreeItem), or null.
    etbx_QUEUE_ITEM* Get();
    int FreeItem(etbx_QUEUE_ITEM* item);
    // Queues one message in one step; 0x10000000 when the queue is full.
    int AddIntsAndFP(uint32_t msg, int32_t i1, int32_t i2, int32_t i3, int32_t i4,
                     double d1 = 0, double d2 = 0, double d3 = 0, double d4 = 0);
    int GetCapacity() const { return static_cast<int>(items_.size()); }
    int GetQueuedCount();

private:
    bool owns(const etbx_QUEUE_ITEM* item) const;

    std::mutex m_;  // guards free_ and queued_ (items_ is fixed by Create)
    std::vector<etbx_QUEUE_ITEM> items_;
    std::vector<etbx_QUEUE_ITEM*> free_;
    std::deque<etbx_QUEUE_ITEM*> queued_;
};

class Ctbx_MQInstance;

// One worker of a pool; `index` counts from 0.
struct Ctbx_MQWorker {
    Ctbx_MQInstance* pool;
    int index;
};

// The pool's callback, on the worker's thread: flag 1 once when the worker
// starts (no item), 0 for each item, 2 once when it ends (no item).
using tbxMQ_CALLBACK = int (*)(Ctbx_MQWorker* worker, etbx_QUEUE_ITEM* item, int flag);

// Worker threads that take the items of one queue in order.
class TBX64_API Ctbx_MQInstance {
public:
    Ctbx_MQInstance() = default;
    ~Ctbx_MQInstance() { Destroy(); }
    Ctbx_MQInstance(const Ctbx_MQInstance&) = delete;
    Ctbx_MQInstance& operator=(const Ctbx_MQInstance&) = delete;

    // `workers` threads over a queue of `queueItems`; the two reserved
    // arguments must be 0. With `start` the threads run at once.
    int Create(tbxMQ_CALLBACK callback, int workers, int queueItems, int reserved1, int reserved2, int start);
    // 0; 0x10000000 when not created. Starting twice does nothing.
    int Start();
    // Ends the workers after the items they hold (the others stay queued)
    // and waits for them.
    int Stop();
    // Stops and frees everything.
    void Destroy();
    // Queues a message; null when the queue is full or the pool not created.
    etbx_QUEUE_ITEM* Add(uint32_t msg, int32_t i1, int32_t i2, void* p1, void* p2);
    int GetWorkerCount() const { return static_cast<int>(workers_.size()); }
    int GetQueueCapacity() const { return queue_.GetCapacity(); }
    bool IsRunning() const { return running_.load(); }

    void* owner = nullptr;  // free for the pool's owner (read by callbacks)

private:
    void run(Ctbx_MQWorker* worker);

    tbxMQ_CALLBACK callback_ = nullptr;
    Ctbx_MsgQueue queue_;
    std::vector<Ctbx_MQWorker> workers_;
    std::vector<std::thread> threads_;
    std::mutex wakeMutex_;  // pairs with wake_; leaf lock
    std::condition_variable wake_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
};
