/*
 * Runs process() on a fixed set of threads, once for each signal a worker takes from the
 * semaphore. In gate mode a worker with an item parks first; runGate() then lets the batch start
 * together and waits until it is done. The done events are shared between the workers and the
 * pool's lists, and the mutex guards parkedEvents and changes to parkedCount. create() has to come
 * before any work, and destroy() ends it.
 */
#include "tb/syo/ThreadPool.h"

#include "plat/thread.h"

#include <exception>
#include <system_error>

namespace tb::syo::win {

namespace {

constexpr int kNormalPriority = 0;

} // namespace

ThreadPool::ThreadPool() = default;

ThreadPool::~ThreadPool()
{
    destroy();
}

const char* ThreadPool::logObjName() const
{
    return "tb::syo::win::ThreadPool";
}

void ThreadPool::process() {}

bool ThreadPool::create(int count, int maximum)
{
    ScopeLog sl(this, "create(%d,%d,%d)", count, maximum, 0);
    if (semaphore)
        return error("Already created");
    if (count < 0 || count > kMaxWorkers)
        return error("Worker count %d out of range (0 to %d)", count, kMaxWorkers);
    // The semaphore's bound is at least the worker count: (4, 2) gives 4, (4, 16) gives 16. (0, 0)
    // fails without an error line.
    const uint64_t m = static_cast<uint64_t>(std::max({count, maximum, 0}));
    if (m == 0)
        return false;

    maxCount = m;
    semaphore = std::make_unique<plat::Semaphore>(0, m);
    doneEvents.assign(static_cast<size_t>(count), nullptr);
    {
        std::lock_guard lk(mutex);
        parkedEvents.assign(static_cast<size_t>(count), nullptr);
    }
    gateEvent = std::make_unique<plat::Event>(true, false);

    for (int i = 0; i < count; ++i) {
        auto w = std::make_unique<Worker>();
        w->pool = this;
        w->index = i;
        w->doneEvent = std::make_shared<plat::Event>(true, false);
        doneEvents[static_cast<size_t>(i)] = w->doneEvent;
        workers.push_back(std::move(w));
    }
    // Every record is in place before the first worker runs.
    for (auto& w : workers) {
        try {
            w->thread = std::thread([this, rec = w.get()] { workerProc(*rec); });
        } catch (const std::system_error& e) {
            error("Cannot start worker %d (%s)", w->index, e.what());
            // Joins the workers already started and frees w, so the error line has to come first.
            destroy();
            return false;
        }
    }
    // Past this wait every worker has read threadName and tried to set its priority.
    for (auto& w : workers)
        while (!(w->flags.load() & kStarted))
            std::this_thread::yield();
    return true;
}

// Workers reach the semaphore and the gate through the pool's pointers, so both are closed, then
// the threads joined, and only then are they freed. An item already running is finished first.
// process() must not call this, as a thread cannot join itself. A second call finds nothing left
// to do.
void ThreadPool::destroy()
{
    if (semaphore) {
        semaphore->close();
        // A worker parked at the gate would otherwise wait there for ever.
        if (gateEvent)
            gateEvent->close();
        for (auto& w : workers)
            if (w->thread.joinable())
                w->thread.join();
        semaphore.reset();
    }
    doneEvents.clear();
    {
        std::lock_guard lk(mutex);
        parkedEvents.clear();
    }
    maxCount = 0;
    if (gateEvent) {
        gateEvent->close();
        gateEvent.reset();
    }
    workers.clear();
}

void ThreadPool::resetGate()
{
    std::lock_guard lk(mutex);
    parkedCount = 0;
    if (gateEvent)
        gateEvent->reset();
}

void ThreadPool::enterGateMode()
{
    std::lock_guard lk(mutex);
    if (gateMode.load() == 1)
        return;
    gateMode = 1;
    parkedCount = 0;
    if (gateEvent)
        gateEvent->reset();
}

// Needs n items signalled and at least n workers, since a parked worker takes no further item:
// with 4 workers and n = 5 the count stays at 4 and the loop never ends.
void ThreadPool::runGate(size_t n)
{
    if (n == 0 || !gateEvent)
        return;
    // Items of a batch are short: yield rather than block while the workers
    // take them.
    while (parkedCount.load() < n)
        std::this_thread::yield();
    gateEvent->set();
    std::vector<plat::Event*> done;
    {
        std::lock_guard lk(mutex);
        for (size_t i = 0; i < n && i < parkedEvents.size(); ++i)
            done.push_back(parkedEvents[i].get());
    }
    plat::Event::waitAll(done, plat::kInfinite);
    // All n workers have passed the gate by now, so closing it holds none of them back.
    resetGate();
}

bool ThreadPool::parkAtGate(Worker& w)
{
    // Reset before this worker is counted: runGate() goes by the count, and a signal left from the
    // last item would end its wait early.
    w.doneEvent->reset();
    {
        std::lock_guard lk(mutex);
        const uint8_t slot = parkedCount.load();
        if (slot < parkedEvents.size())
            parkedEvents[slot] = w.doneEvent;
        parkedCount = static_cast<uint8_t>(slot + 1);
    }
    return gateEvent->wait(plat::kInfinite) == plat::WaitResult::Signaled;
}

void ThreadPool::workerProc(Worker& w)
{
    plat::setCurrentThreadName(threadName.c_str());
    if (!plat::setCurrentThreadPriority(plat::ThreadPriority::Normal))
        error("Cannot set priority (%d)", kNormalPriority);
    w.flags = kStarted;
    for (;;) {
        // destroy() closes the semaphore, which ends the wait: an idle
        // worker has no reason to wake before work or the close comes.
        const plat::WaitResult r = semaphore->wait(plat::kInfinite);
        if (r == plat::WaitResult::Timeout)
            continue;
        if (r == plat::WaitResult::Failed)
            break;
        ++w.count;
        w.flags |= kBusy;
        // A gate closed by destroy() lets the worker go without its item.
        const bool run = !gateMode.load() || parkAtGate(w);
        if (run) {
            // One bad item must not take the worker, or a waiting batch, with it.
            try {
                process();
            } catch (const std::exception& e) {
                error("Work item failed (%s)", e.what());
            } catch (...) {
                error("Work item failed");
            }
        }
        // Set after a failed or skipped item too, or runGate() would wait for ever.
        w.doneEvent->set();
        w.flags &= static_cast<uint8_t>(~kBusy);
    }
    w.doneEvent->close();
    w.doneEvent.reset();
}

} // namespace tb::syo::win
