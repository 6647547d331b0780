#include "IdleThreads.h"

#include "plat/thread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace mh {

struct IdleThreads::State : std::enable_shared_from_this<IdleThreads::State> {
    State(const char* threadName, size_t most) : name(threadName), limit(std::max<size_t>(1, most)) {}

    // The body of each thread; it holds the state, so that nothing it
    // touches goes before it has left.
    static void serve(const std::shared_ptr<State>& self);
    // Under `lock`: false, `work` left with the caller, when no thread
    // will run it.
    bool queue(std::function<void()>& work, bool first);

    const char* const name;
    const size_t limit;
    mutable std::mutex lock; // leaf
    std::condition_variable wake; // work came, or the end
    std::condition_variable left; // a thread left
    std::deque<std::function<void()>> waiting; // guarded by lock
    size_t threads = 0;                        // guarded by lock
    size_t idle = 0;                           // guarded by lock
    bool ending = false;                       // guarded by lock
};

void IdleThreads::State::serve(const std::shared_ptr<State>& self)
{
    State& s = *self;
    plat::setCurrentThreadName(s.name);
    std::unique_lock lk(s.lock);
    for (;;) {
        ++s.idle;
        const bool got = s.wake.wait_for(lk, kIdleEnd, [&] { return s.ending || !s.waiting.empty(); });
        --s.idle;
        if (!got || s.ending)
            break;
        std::function<void()> work = std::move(s.waiting.front());
        s.waiting.pop_front();
        lk.unlock();
        work();
        work = nullptr;
        lk.lock();
    }
    --s.threads;
    s.left.notify_all();
}

bool IdleThreads::State::queue(std::function<void()>& work, bool first)
{
    if (ending)
        return false;
    if (first)
        waiting.push_front(std::move(work));
    else
        waiting.push_back(std::move(work));
    if (idle >= waiting.size() || threads >= limit) {
        wake.notify_one();
        return true;
    }
    try {
        std::thread(serve, shared_from_this()).detach();
        ++threads;
    } catch (const std::system_error&) {
        // The threads there are take it in their turn.
        if (threads == 0) {
            work = std::move(first ? waiting.front() : waiting.back());
            first ? waiting.pop_front() : waiting.pop_back();
            return false;
        }
    }
    return true;
}

IdleThreads::IdleThreads(const char* name, size_t limit) : state_(std::make_shared<State>(name, limit)) {}

IdleThreads::~IdleThreads()
{
    std::deque<std::function<void()>> dropped;
    std::unique_lock lk(state_->lock);
    state_->ending = true;
    dropped.swap(state_->waiting);
    state_->wake.notify_all();
    state_->left.wait(lk, [this] { return state_->threads == 0; });
}

bool IdleThreads::run(std::function<void()> work, bool first)
{
    std::unique_lock lk(state_->lock);
    if (state_->queue(work, first))
        return true;
    lk.unlock();
    return false; // `work` goes with this frame, outside the lock
}

size_t IdleThreads::limit() const
{
    return state_->limit;
}

size_t IdleThreads::threadCount() const
{
    std::lock_guard lk(state_->lock);
    return state_->threads;
}

} // namespace mh
