// A fixed character buffer that text is appended to and cut at its end.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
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

// `v` with three decimals, right-aligned in `width` characters, as printf's
// "%*.3f" gives it, into `out` (32 bytes); 0 where only printf can say it
// exactly: a value out of range, or a thousandth that lies within reach of
// a rounding tie.
inline size_t formatFixed3(char* out, double v, int width)
{
    if (!(v >= 0.0 && v < 1e12) || width < 0 || width > 24)
        return 0;
    const double thousandths = v * 1000.0;
    const double whole = static_cast<double>(static_cast<uint64_t>(thousandths));
    const double frac = thousandths - whole;
    if (frac > 0.4990 && frac < 0.5010)
        return 0;
    const uint64_t t = static_cast<uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
    char digits[24];
    size_t n = 0;
    uint64_t rest = t;
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
        if (n == 3)
            digits[n++] = '.';
    } while (rest > 0 || n < 5);
    size_t at = 0;
    for (size_t pad = n; pad < static_cast<size_t>(width); ++pad)
        out[at++] = ' ';
    while (n > 0)
        out[at++] = digits[--n];
    out[at] = '\0';
    return at;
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

    // The first `n` characters of `s` (which has no terminator before
    // them), cut at the buffer's end.
    void append(const char* s, size_t n)
    {
        const size_t take = std::min(n, room());
        std::memcpy(buf_ + len_, s, take);
        len_ += take;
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

    // As appendf("%*.3f", width, v), without the cost of the general
    // formatter for the common case: every line's stamp goes through here.
    void appendFixed3(double v, int width)
    {
        char text[32];
        const size_t n = formatFixed3(text, v, width);
        if (n == 0) {
            appendf("%*.3f", width, v);
            return;
        }
        const size_t take = std::min(n, room());
        std::memcpy(buf_ + len_, text, take);
        len_ += take;
        buf_[len_] = '\0';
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
