// A fixed character buffer that text is appended to and cut at its end.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace tb::log::detail {

// vsnprintf into `size` bytes; the number of characters actually in the
// buffer (never the would-be length of a cut text), or -1 on failure with an
// empty buffer.
inline int boundedFormat(char* buffer, size_t size, const char* fmt, va_list ap)
{
    if (!buffer || size == 0)
        return -1;
    buffer[0] = '\0';
    if (!fmt)
        return -1;
    const int r = std::vsnprintf(buffer, size, fmt, ap);
    if (r < 0) {
        buffer[0] = '\0';
        return -1;
    }
    return static_cast<int>(std::min(static_cast<size_t>(r), size - 1));
}

template <size_t N>
class LineBuffer {
public:
    LineBuffer() { buf_[0] = '\0'; }

    void clear()
    {
        len_ = 0;
        buf_[0] = '\0';
    }

    void append(const char* s)
    {
        if (!s)
            return;
        const size_t n = strnlen(s, room());
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
        buf_[len_] = '\0';
    }

    void vappendf(const char* fmt, va_list ap)
    {
        const int r = boundedFormat(buf_ + len_, N - len_, fmt, ap);
        if (r > 0)
            len_ += static_cast<size_t>(r);
    }

    __attribute__((format(printf, 2, 3))) void appendf(const char* fmt, ...)
    {
        va_list ap;
        va_start(ap, fmt);
        vappendf(fmt, ap);
        va_end(ap);
    }

    const char* c_str() const { return buf_; }
    size_t size() const { return len_; }
    // Characters that still fit before the terminator.
    size_t room() const { return N - 1 - len_; }

private:
    char buf_[N];
    size_t len_ = 0;
};

} // namespace tb::log::detail
