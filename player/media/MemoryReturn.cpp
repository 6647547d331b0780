#include "media/MemoryReturn.h"

#include "media/EMediaPool.h"
#include "plat/memory.h"
#include "plat/thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace orx::memoryreturn {

namespace {

// Frees come in runs (a show's objects go over several frames, its cues
// with it): the trim waits until they have stopped this long.
constexpr auto kQuiet = std::chrono::milliseconds(500);

struct State {
    std::mutex lock; // leaf
    std::condition_variable changed;
    size_t weight = 0;                           // guarded by lock
    std::chrono::steady_clock::time_point last;  // guarded by lock
    bool running = false;                        // guarded by lock
    uint64_t done = 0;                           // guarded by lock
};

// Never destroyed: frees may come while the process ends.
State& state()
{
    static State& s = *new State;
    return s;
}

void serve()
{
    plat::setCurrentThreadName("mem-return");
    plat::setCurrentThreadPriority(plat::ThreadPriority::Low);
    State& s = state();
    std::unique_lock lk(s.lock);
    while (s.weight >= kTrimWeight) {
        const auto due = s.last + kQuiet;
        if (std::chrono::steady_clock::now() < due) {
            s.changed.wait_until(lk, due);
            continue;
        }
        s.weight = 0;
        lk.unlock();
        mediapool::trim();
        plat::returnFreeHeap();
        lk.lock();
        ++s.done;
    }
    s.running = false;
}

} // namespace

void freed(size_t weight)
{
    State& s = state();
    std::lock_guard lk(s.lock);
    s.weight += weight;
    s.last = std::chrono::steady_clock::now();
    if (s.weight < kTrimWeight || s.running)
        return;
    try {
        std::thread(serve).detach();
        s.running = true;
    } catch (const std::system_error&) {
        // The next free tries again.
    }
}

uint64_t trims()
{
    State& s = state();
    std::lock_guard lk(s.lock);
    return s.done;
}

bool pending()
{
    State& s = state();
    std::lock_guard lk(s.lock);
    return s.running;
}

} // namespace orx::memoryreturn
