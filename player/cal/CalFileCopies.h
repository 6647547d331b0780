// Calibration files read into memory by the thread that asks for a
// calibration, before it posts the request: the GL thread, which opens
// calibrations, hands the kinds the copy and never waits on a disk.
//
// Threads: any thread reads a file into the store (never under the show
// lock: the disk may be slow); the GL thread takes the copy out when it
// opens the path. Locks: the store's mutex is a leaf.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace orx {

// One file's bytes, as read, held in memory: a copy keeps no descriptor
// while it waits for its open, however many are kept.
class CalFileCopy {
public:
    // Reads at most `limit` bytes of `path`: a longer file is copied that
    // far, which still tells a reader with a smaller limit that it is too
    // long. A path that names no regular file, or cannot be read, makes a
    // copy that opens nothing. Where the file could not be read for want of
    // the process's own means (its descriptors or memory used up), the
    // reader reads the path itself, as it would without a copy.
    CalFileCopy(const std::string& path, size_t limit);
    CalFileCopy(const CalFileCopy&) = delete;
    CalFileCopy& operator=(const CalFileCopy&) = delete;

    // What a reader opens for the copy's bytes while it holds it: an
    // anonymous memory file ("/proc/self/fd/N") made for this read and
    // closed with it, or the path itself where none can be made; empty,
    // which opens nothing, when the file could not be read.
    class Reading {
    public:
        Reading() = default;
        explicit Reading(std::string path) : path_(std::move(path)) {}
        ~Reading();
        Reading(Reading&& other) noexcept;
        Reading& operator=(Reading&& other) noexcept;
        const std::string& path() const { return path_; }

    private:
        friend class CalFileCopy;
        int fd_ = -1;
        std::string path_;
    };
    Reading open() const;
    // The bytes the copy holds in memory.
    size_t size() const { return bytes_.size(); }
    // The path names a FIFO, socket, device or folder.
    bool nonPlain() const { return nonPlain_; }

private:
    std::string path_;
    std::string bytes_;
    bool read_ = false;     // bytes_ holds the file
    bool fallBack_ = false; // not read for want of means: the path is read
    bool nonPlain_ = false;
};

class CalFileCopies {
public:
    // Copies kept at once, and the bytes they hold at most (in memory: a
    // kept copy holds no descriptor): reading more drops the oldest. A show's targets are all read before its load is
    // carried out, so the bound is far above a show's count; the copies of
    // a request whose calibration was open already are dropped (drop).
    static constexpr size_t kKept = 1024;
    static constexpr size_t kKeptBytes = size_t{128} << 20;

    // Any thread, not under the show lock: reads `path` for its next open,
    // in place of an older copy of it; nothing is read while `limit` is 0.
    void read(const std::string& path);
    // GL thread: the copy of `path`, taken out; null when none was read.
    std::shared_ptr<const CalFileCopy> take(const std::string& path);
    // GL thread: the copy of `path` is not wanted (its calibration is open
    // already), so that a later open does not read it, out of date.
    void drop(const std::string& path) { take(path); }
    // Set before any thread reads: the most bytes a calibration kind reads
    // of a file, plus one.
    void setLimit(size_t bytes) { limit = bytes; }
    size_t limitBytes() const { return limit; }

private:
    size_t limit = 0;
    std::mutex mutex;
    std::deque<std::pair<std::string, std::shared_ptr<const CalFileCopy>>> kept; // guarded by mutex, oldest first
    size_t keptBytes = 0;                                                           // guarded by mutex
};

} // namespace orx
