// The engine's message ring: a fixed number of records that any thread
// posts into and the GL thread drains, in posting order.
//
// Threads: any thread posts and asks; only the GL thread drains (and
// tests, in its place). The records are read by position only while no
// drain runs.
#pragma once
#include "engine/EngineMsg.h"
#include "tb/log.h"

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orx {

// Its mutex is a leaf lock: nothing else is taken while it is held, and the
// drained messages run outside it.
class MsgRing {
public:
    // Sizes the ring and empties it; before it every post is refused.
    void init(size_t capacity);
    // Any thread. False, and the message is lost, when the ring is full.
    bool post(int code, std::string uid, std::string path, std::string par, int iPar0, int iPar1);
    // Takes the messages out in posting order and hands each to `process`
    // outside the lock, until the ring is empty (so messages posted
    // meanwhile run in the same drain). Returns how many ran.
    size_t drain(const std::function<void(EngineMsg&)>& process);

    // Any thread: whether a PlayMedia that hands over to its cue waits (a
    // later change of cue, which undoes what an earlier one would do), and
    // whether a PlayCal of `path` waits. So a flood of cue changes costs the
    // GL thread one change, not one per command.
    bool handoverWaiting() const;
    bool calPlayWaiting(const std::string& path) const;
    // Any thread: whether a message waits to be taken out.
    bool waiting() const;

    // Where the next message is taken from, and a record by position.
    uint64_t head() const;
    const EngineMsg& slot(size_t i) const { return records[i]; }

    // Any thread: counts a message the full ring refused; the count so far.
    uint64_t countRefusal() { return refused.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint64_t refusedCount() const { return refused.load(std::memory_order_relaxed); }

    // A flood of commands meets a full ring thousands of times a second;
    // the log hears of it a few times a second, each line with the count.
    tb::log::LineRate refusalLines{10};

private:
    mutable std::mutex mutex;
    std::vector<EngineMsg> records; // guarded by mutex
    uint64_t first = 0;             // guarded by mutex
    uint64_t count = 0;             // guarded by mutex
    uint64_t capacity = 0;          // guarded by mutex
    // Waiting messages that hand over to a new cue.
    uint64_t handovers = 0;         // guarded by mutex
    std::atomic<uint64_t> refused{0};

    static bool handsOver(const EngineMsg& m);
};

} // namespace orx
