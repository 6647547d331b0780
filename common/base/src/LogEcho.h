// The log's lines as standard output gets them. Whoever reads it may be
// slow, paused or gone: the echo never waits for it. Lines it cannot take
// now wait in a bounded queue; lines beyond that are dropped and counted,
// and a line saying how many goes out once it takes lines again. A reader
// that has gone ends the echo. The echo carries no more than the log file
// may hold, and says so where it stops.
#pragma once

#include "plat/output.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tb::log::detail {

class LogEcho {
public:
    // Lines waiting for the output at most.
    static constexpr size_t kQueueBytes = size_t{256} << 10;

    // Echoes onto what `stream` writes to (null: nothing).
    void set(std::FILE* stream);
    bool isOn() const { return out_.isOpen(); }
    // The total the echo carries at most; 0 for no bound.
    void setLimit(uint64_t bytes) { limit_ = bytes; }
    // A line without its line end, stamped, queued (or counted as dropped).
    void add(const char* line, size_t n);
    // Writes what the output takes now of the queue.
    void flush();
    bool waiting() const { return sent_ < queue_.size(); }

private:
    void queue(const char* line, size_t n);
    void stop();

    plat::OutputWithoutWaiting out_;
    std::string queue_;
    size_t sent_ = 0;
    uint64_t dropped_ = 0;
    uint64_t carried_ = 0;
    uint64_t limit_ = 0;
    bool full_ = false;
};

} // namespace tb::log::detail
