/*
 * Keeps a fixed pool of queue items and a set of worker threads that feed them to one callback. An
 * item goes from the free list to the producer, into the queue, to a worker and back to the free
 * list, while its storage stays put from Create to Destroy. The queue's mutex guards the lists;
 * the pool's wake mutex is taken outside it and ties a new item or a stop to the sleeping workers.
 * Destroy joins the threads before it drops the storage they use.
 */
#include "tbx_64/Ctbx_MsgQueue.h"
#include "KitFail.h"
#include "plat/thread.h"

#include <cstring>

namespace {
using tbx64_internal::kFail;
}

int Ctbx_MsgQueue::Create(int items)
{
    Destroy();
    if (items <= 0)
        return kFail;
    std::lock_guard lk(m_);
    items_.assign(static_cast<size_t>(items), etbx_QUEUE_ITEM{});
    free_.reserve(items_.size());
    // Filled from the end because GetFreeItem takes from the back: with 3 items, item 0 goes out
    // first.
    for (size_t i = items_.size(); i-- > 0;)
        free_.push_back(&items_[i]);
    return 0;
}

void Ctbx_MsgQueue::Destroy()
{
    std::lock_guard lk(m_);
    queued_.clear();
    free_.clear();
    items_.clear();
}

bool Ctbx_MsgQueue::owns(const etbx_QUEUE_ITEM* item) const
{
    // Rejects null and pointers outside the storage, so items of another queue cannot enter these
    // lists.
    return item && !items_.empty() && item >= items_.data() && item < items_.data() + items_.size();
}

etbx_QUEUE_ITEM* Ctbx_MsgQueue::GetFreeItem()
{
    std::lock_guard lk(m_);
    if (free_.empty())
        return nullptr;
    etbx_QUEUE_ITEM* item = free_.back();
    free_.pop_back();
    *item = etbx_QUEUE_ITEM{};
    return item;
}

int Ctbx_MsgQueue::AddToStack(etbx_QUEUE_ITEM* item)
{
    std::lock_guard lk(m_);
    if (!owns(item))
        return kFail;
    // First in, first out despite the name: Get takes from the front.
    queued_.push_back(item);
    return 0;
}

etbx_QUEUE_ITEM* Ctbx_MsgQueue::Get()
{
    std::lock_guard lk(m_);
    if (queued_.empty())
        return nullptr;
    etbx_QUEUE_ITEM* item = queued_.front();
    queued_.pop_front();
    return item;
}

int Ctbx_MsgQueue::FreeItem(etbx_QUEUE_ITEM* item)
{
    std::lock_guard lk(m_);
    if (!owns(item))
        return kFail;
    free_.push_back(item);
    return 0;
}

int Ctbx_MsgQueue::AddIntsAndFP(uint32_t msg, int32_t i1, int32_t i2, int32_t i3, int32_t i4,
                                double d1, double d2, double d3, double d4)
{
    // The item is on neither list while it is being filled, so no lock is held here.
    etbx_QUEUE_ITEM* item = GetFreeItem();
    if (!item)
        return kFail;
    item->msg = msg;
    item->i[0] = i1, item->i[1] = i2, item->i[2] = i3, item->i[3] = i4;
    item->d[0] = d1, item->d[1] = d2, item->d[2] = d3, item->d[3] = d4;
    return AddToStack(item);
}

int Ctbx_MsgQueue::GetQueuedCount()
{
    std::lock_guard lk(m_);
    return static_cast<int>(queued_.size());
}

int Ctbx_MQInstance::Create(tbxMQ_CALLBACK callback, int workers, int queueItems, int reserved1, int reserved2,
                            int start)
{
    Destroy();
    if (!callback || workers <= 0 || reserved1 || reserved2 || queue_.Create(queueItems) != 0)
        return kFail;
    callback_ = callback;
    // Sized in full before a thread starts, since each thread keeps a pointer to its element.
    workers_.resize(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i)
        workers_[static_cast<size_t>(i)] = Ctbx_MQWorker{this, i};
    return start ? Start() : 0;
}

int Ctbx_MQInstance::Start()
{
    if (!callback_)
        return kFail;
    // Starting a running pool succeeds and adds no threads.
    if (running_.exchange(true))
        return 0;
    stop_ = false;
    try {
        for (Ctbx_MQWorker& w : workers_)
            threads_.emplace_back(&Ctbx_MQInstance::run, this, &w);
    } catch (...) {
        Stop();
        return kFail;
    }
    return 0;
}

int Ctbx_MQInstance::Stop()
{
    {
        // Setting the flag under the mutex keeps a worker from missing the wake-up between its
        // check and its sleep.
        std::lock_guard lk(wakeMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
    threads_.clear();
    running_ = false;
    return 0;
}

void Ctbx_MQInstance::Destroy()
{
    Stop();
    queue_.Destroy();
    workers_.clear();
    callback_ = nullptr;
}

etbx_QUEUE_ITEM* Ctbx_MQInstance::Add(uint32_t msg, int32_t i1, int32_t i2, void* p1, void* p2)
{
    etbx_QUEUE_ITEM* item = queue_.GetFreeItem();
    if (!item)
        return nullptr;
    item->msg = msg;
    item->i[0] = i1;
    item->i[1] = i2;
    item->p[0] = p1;
    item->p[1] = p2;
    {
        std::lock_guard lk(wakeMutex_);
        queue_.AddToStack(item);
    }
    wake_.notify_one();
    return item;
}

void Ctbx_MQInstance::run(Ctbx_MQWorker* worker)
{
    plat::setCurrentThreadName("mq-worker");
    // Mode 1 opens a worker, 0 carries an item and 2 closes the worker; 1 and 2 come with a null
    // item.
    callback_(worker, nullptr, 1);
    for (;;) {
        etbx_QUEUE_ITEM* item = nullptr;
        {
            std::unique_lock lk(wakeMutex_);
            // Stop wins over waiting items: item stays null and the loop ends without draining the
            // queue.
            wake_.wait(lk, [&] { return stop_.load() || (item = queue_.Get()) != nullptr; });
        }
        if (!item)
            break;
        // A worker's failure is the job's business; the pool goes on.
        try {
            callback_(worker, item, 0);
        } catch (...) {
        }
        // Reached after a throw as well, or the pool would run out of free items.
        queue_.FreeItem(item);
    }
    callback_(worker, nullptr, 2);
}
