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

// One file's bytes, as read, in an anonymous memory file.
class CalFileCopy {
public:
    // Reads at most `limit` bytes of `path`: a longer file is copied that
    // far, which still tells a reader with a smaller limit that it is too
    // long. A path that names no regular file, or cannot be read, makes a
    // copy that opens nothing.
    CalFileCopy(const std::string& path, size_t limit);
    ~CalFileCopy();
    CalFileCopy(const CalFileCopy&) = delete;
    CalFileCopy& operator=(const CalFileCopy&) = delete;

    // What a reader opens for the file's bytes ("/proc/self/fd/N"); empty,
    // which opens nothing, when the file could not be read.
    const std::string& readPath() const { return readPath_; }
    // The path names a FIFO, socket, device or folder.
    bool nonPlain() const { return nonPlain_; }

private:
    int fd_ = -1;
    bool nonPlain_ = false;
    std::string readPath_;
};

class CalFileCopies {
public:
    // Copies kept at once; reading more drops the oldest (a copy whose
    // request found the calibration open already is never taken).
    static constexpr size_t kKept = 16;

    // Any thread, not under the show lock: reads `path` for its next open,
    // in place of an older copy of it; nothing is read while `limit` is 0.
    void read(const std::string& path);
    // GL thread: the copy of `path`, taken out; null when none was read.
    std::shared_ptr<const CalFileCopy> take(const std::string& path);
    // Set before any thread reads: the most bytes a calibration kind reads
    // of a file, plus one.
    void setLimit(size_t bytes) { limit = bytes; }
    size_t limitBytes() const { return limit; }

private:
    size_t limit = 0;
    std::mutex mutex;
    std::deque<std::pair<std::string, std::shared_ptr<const CalFileCopy>>> kept; // guarded by mutex, oldest first
};

} // namespace orx
