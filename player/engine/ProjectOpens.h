// The project loads posted to the GL thread and not yet carried out, and
// the projects read for them until the GL thread takes them.
//
// Threads: any thread posts a load and waits; the GL thread takes the read
// project and marks the load done. Locks: its mutex is a leaf.
#pragma once
#include "engine/Handoffs.h"
#include "show/Project.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace orx {

class ProjectOpens {
public:
    // A load is about to be posted; `loaded`, when given, is kept under the
    // number returned (0 without one) until the GL thread takes it.
    int add(std::unique_ptr<Project> loaded);
    // The project kept under `number`, taken out; null when there is none.
    std::unique_ptr<Project> take(int number) { return read.take(number); }
    // `count` loads were carried out (or will never be); a negative count
    // ends every wait.
    void done(int count);
    // Until no load is pending, at most `limit`. False when the wait ran out.
    bool wait(std::chrono::milliseconds limit);

private:
    std::mutex mutex;
    std::condition_variable changed;
    int pending = 0;                                 // guarded by mutex
    Handoffs<std::unique_ptr<Project>> read;
};

} // namespace orx
