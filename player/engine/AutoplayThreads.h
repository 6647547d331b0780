// The count of the engine's autoplay threads and their stop: a thread holds
// the engine while it runs, so the engine waits for the count to reach 0
// before its parts go.
//
// Threads: any. Locks: its mutex is a leaf.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orx {

class AutoplayThreads {
public:
    // A thread is about to start; false once a stop was asked.
    bool enter();
    // A thread ended, or never started.
    void leave();
    // Asks the threads to end; sleeps end at once.
    void stop();
    // Until every thread left, at most `limit`; false when the wait ran out.
    bool waitEnded(std::chrono::milliseconds limit);
    void waitEnded();
    // Sleeps, waking early when a stop is asked; false then.
    bool sleep(std::chrono::milliseconds time);

private:
    std::mutex mutex;
    std::condition_variable changed;
    int threads = 0;      // guarded by mutex
    bool stopped = false; // guarded by mutex
};

} // namespace orx
