// Threads started as work waits for one and ended after a while without
// work: at most `limit` of them, so a show at rest keeps none, and a
// thousand media asking at once queue their work here rather than each
// starting a thread.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace mh {

class IdleThreads {
public:
    // A thread without work this long ends.
    static constexpr auto kIdleEnd = std::chrono::seconds(10);

    // `name` names each thread; it must outlive them.
    IdleThreads(const char* name, size_t limit);
    // Waits for the threads to leave; work still waiting is dropped, what
    // it holds going on this thread.
    ~IdleThreads();
    IdleThreads(const IdleThreads&) = delete;
    IdleThreads& operator=(const IdleThreads&) = delete;

    // Any thread: runs `work` on one of the threads, before the work
    // waiting when `first`. False when none runs and none can be started:
    // the work is dropped then, what it holds going on the calling thread
    // once no lock is held.
    bool run(std::function<void()> work, bool first = false);

    size_t limit() const;
    // The threads running now.
    size_t threadCount() const;

private:
    struct State;
    const std::shared_ptr<State> state_;
};

} // namespace mh
