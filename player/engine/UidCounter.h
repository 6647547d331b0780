// The persistent uid counter: the file "uid" in the data folder holds the
// last uid handed out as 8 little-endian bytes.
//
// Threads: any. Locks: `fileMutex` guards the file's name and every read
// and write of it; `mutex` guards the counts. Order: fileMutex, then
// mutex (never the reverse); both are leaves below the show lock. A thread
// that holds the show lock finds `mutex` free soon: no file work is done
// holding it. Its lines go out under the log object it was made with.
//
// Uids reserved ahead are the reserving thread's own: another thread that
// draws meanwhile cannot use them up, so the reserving thread draws them
// later (under the show lock) without touching the file.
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

    explicit UidCounter(const tb::log::Obj& logger);
    UidCounter(const UidCounter&) = delete;
    UidCounter& operator=(const UidCounter&) = delete;

    // Before the first uid is asked for: the data folder, whose counter
    // file (orx::ownFile) is used. Until then there is none: uids come from
    // memory alone, and nothing is written where the program runs from.
    void setFolder(const std::filesystem::path& folder);
    // Never 0 and never a value handed out before, even when the counter
    // file cannot be read or written. First the uids the calling thread
    // reserved, then from memory while a reserved batch lasts; otherwise the
    // file is read and written first, so whoever holds the show lock
    // reserves before taking it.
    uint64_t next();
    // The calling thread's next `count` uids come from memory: taken from
    // the batch in memory, or from a batch of `count` whose highest uid is
    // written to the counter file first.
    void reserveBatch(uint64_t count);
    // As reserveBatch, but a batch written to the file holds kAhead (or
    // `count`) uids, the rest of which later reservations and draws take.
    void reserveAhead(uint64_t count);
    // The counter goes on from above `highest` (a loaded project's largest
    // uid), so that no uid of the project is handed out again.
    void reserveAbove(uint64_t highest);

private:
    void reserve(uint64_t count, uint64_t batch);
    // Under `mutex`: the calling thread's uids are the next `count` of the
    // batch in memory, which holds that many.
    void claim(uint64_t count);
    // Under `mutex`: how many of the calling thread's reserved uids are
    // left, and the next of them (0 when none is).
    uint64_t claimLeft();
    uint64_t fromClaim();
    // Under fileMutex: the value the counter file holds (0 when none), and
    // whether `value` was written to it.
    uint64_t stored();
    bool store(uint64_t value);

    const uint64_t id; // tells this counter's reservations from others'
    const tb::log::Obj& log;
    std::mutex fileMutex;
    std::filesystem::path file; // guarded by fileMutex; empty: no file
    std::mutex mutex;
    uint64_t last = 0; // mutex's: the last uid handed out by this process
    // mutex's: the highest uid this process wrote to the counter file: uids
    // up to it are handed out without touching the file again.
    uint64_t written = 0;
    // mutex's: uids up to it belong to a loaded project (reserveAbove): a
    // thread's reservation made before the load skips them.
    uint64_t floor = 0;
};

} // namespace orx
