// Stamped lines (each with its "\r\n") waiting to go to the log file in one
// write. Lines are kept whole and their ends remembered, so the file can
// still roll over and count what it lost line by line.
//
// The bytes up to published() are whole lines at all times: a handler of a
// fatal signal may write them out while the owner's lock is held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tb::log::detail {

class LogBatch {
public:
    static constexpr size_t kBytes = size_t{256} << 10;
    static constexpr size_t kLines = 4096;

    bool empty() const { return lines_ == 0; }
    size_t lines() const { return lines_; }
    size_t bytes() const { return bytes_; }
    bool fits(size_t n) const { return lines_ < kLines && bytes_ + n <= kBytes; }
    bool halfFull() const { return lines_ >= kLines / 2 || bytes_ >= kBytes / 2; }

    // One whole line, its end included; the caller checked fits().
    void add(const char* line, size_t n)
    {
        std::memcpy(buf_ + bytes_, line, n);
        bytes_ += n;
        ends_[lines_++] = bytes_;
        published_.store(bytes_, std::memory_order_release);
    }

    void clear()
    {
        published_.store(0, std::memory_order_release);
        bytes_ = 0;
        lines_ = 0;
    }

    const char* data() const { return buf_; }
    size_t begin(size_t line) const { return line == 0 ? 0 : ends_[line - 1]; }
    size_t end(size_t line) const { return ends_[line]; }
    // Async-signal-safe: how many bytes of data() are whole lines now.
    size_t published() const { return published_.load(std::memory_order_acquire); }

private:
    char buf_[kBytes];
    size_t ends_[kLines];
    size_t bytes_ = 0;
    size_t lines_ = 0;
    std::atomic<size_t> published_{0};
};

} // namespace tb::log::detail
