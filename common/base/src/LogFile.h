// The module log's file: whole lines appended, a size bound after which the
// file rolls over to one older file (its name + ".1"), and no end to
// logging after a failed write (a full disk): the next line tries again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tb::log::detail {

class LogFile {
public:
    LogFile() = default;
    ~LogFile() { close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Truncates or creates the file; false when it cannot be opened. What
    // stood at its name instead of a regular file is removed or moved
    // aside (orx::clearOwnName); takeCleared() then says what was done.
    bool open(const std::filesystem::path& path);
    std::string takeCleared();
    void close();
    bool isOpen() const { return fd_ >= 0; }
    void setLimit(uint64_t bytes) { limit_ = bytes; }
    // How many bytes, `first` of them the next line, may go on in the file
    // that line lands in (a fresh one when it does not fit this one).
    uint64_t room(size_t first) const;
    // Async-signal-safe: the descriptor written to now, or -1.
    int descriptor() const { return fd_.load(std::memory_order_acquire); }

    // All of `bytes` or nothing: a write the system cuts short is taken
    // back, so the file never holds half a line.
    bool append(const char* bytes, size_t n);

private:
    bool rollOver();

    std::atomic<int> fd_{-1};
    std::filesystem::path path_;
    std::string cleared_;
    uint64_t size_ = 0;
    uint64_t limit_ = 0;
};

} // namespace tb::log::detail
