// The persistent uid counter: the file "uid" in the data folder holds the
// last uid handed out as 8 little-endian bytes.
//
// Threads: any. Locks: its mutex guards the file and the two counts, and is
// a leaf. Its lines go out under the log object it was made with.
#pragma once
#include "tb/log.h"

#include <cstdint>
#include <filesystem>
#include <mutex>

namespace orx {

class UidCounter {
public:
    explicit UidCounter(const tb::log::Obj& logger) : log(logger) {}
    UidCounter(const UidCounter&) = delete;
    UidCounter& operator=(const UidCounter&) = delete;

    // Before the first uid is asked for: the counter file's folder.
    void setFolder(const std::filesystem::path& folder);
    // Never 0 and never a value handed out before, even when the counter
    // file cannot be read or written.
    uint64_t next();
    // Writes the batch's highest uid to the counter file; the batch's uids
    // are then handed out from memory.
    void reserveBatch(uint64_t count);
    // The counter goes on from above `highest` (a loaded project's largest
    // uid), so that no uid of the project is handed out again.
    void reserveAbove(uint64_t highest);

private:
    const tb::log::Obj& log;
    std::mutex mutex;
    std::filesystem::path file = "uid"; // guarded by mutex
    uint64_t last = 0; // the last uid handed out by this process
    // The highest uid this process wrote to the counter file: uids up to it
    // are handed out without touching the file again.
    uint64_t written = 0;
};

} // namespace orx
