// The persistent uid counter: the file "uid" in the data folder holds the
// last uid handed out as 8 little-endian bytes.
//
// Threads: any. Locks: `fileMutex` guards the file's name and every read
// and write of it; `mutex` guards the two counts. Order: fileMutex, then
// mutex (never the reverse); both are leaves below the show lock. A thread
// that holds the show lock finds `mutex` free soon: no file work is done
// holding it. Its lines go out under the log object it was made with.
#pragma once
#include "tb/log.h"

#include <cstdint>
#include <filesystem>
#include <mutex>

namespace orx {

class UidCounter {
public:
    // How many uids reserveAhead writes the file for at a time.
    static constexpr uint64_t kAhead = 64;

    explicit UidCounter(const tb::log::Obj& logger) : log(logger) {}
    UidCounter(const UidCounter&) = delete;
    UidCounter& operator=(const UidCounter&) = delete;

    // Before the first uid is asked for: the counter file's folder.
    void setFolder(const std::filesystem::path& folder);
    // Never 0 and never a value handed out before, even when the counter
    // file cannot be read or written. From memory while a reserved batch
    // lasts; otherwise the file is read and written first, so whoever holds
    // the show lock reserves before taking it.
    uint64_t next();
    // Writes the batch's highest uid to the counter file; the batch's uids
    // are then handed out from memory.
    void reserveBatch(uint64_t count);
    // At least `count` uids are handed out from memory from now on: when
    // fewer are left, a batch of kAhead (or `count`) is reserved.
    void reserveAhead(uint64_t count);
    // The counter goes on from above `highest` (a loaded project's largest
    // uid), so that no uid of the project is handed out again.
    void reserveAbove(uint64_t highest);

private:
    void reserve(uint64_t count, uint64_t batch);

    const tb::log::Obj& log;
    std::mutex fileMutex;
    std::filesystem::path file = "uid"; // guarded by fileMutex
    std::mutex mutex;
    uint64_t last = 0; // mutex's: the last uid handed out by this process
    // mutex's: the highest uid this process wrote to the counter file: uids
    // up to it are handed out without touching the file again.
    uint64_t written = 0;
};

} // namespace orx
