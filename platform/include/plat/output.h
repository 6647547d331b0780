// Writing to a standard stream that may never be read: a pipe nobody
// drains, a paused terminal, a reader that has gone away.
#pragma once
#include "plat/export.h"

#include <cstddef>
#include <sys/types.h>

namespace plat {

// A writer onto what the descriptor `fd` writes to whose writes never wait
// and never raise a signal. The flags of `fd`'s own open file, which a
// parent shell may share, are left as they are: a pipe or a terminal is
// opened again on its own, a socket is written with per-call flags.
class OutputWithoutWaiting {
public:
    OutputWithoutWaiting() = default;
    ~OutputWithoutWaiting() { close(); }
    OutputWithoutWaiting(const OutputWithoutWaiting&) = delete;
    OutputWithoutWaiting& operator=(const OutputWithoutWaiting&) = delete;

    // False (and closed) when no such writer can be made for `fd`.
    PLAT_API bool open(int fd);
    PLAT_API void close();
    bool isOpen() const { return fd_ >= 0; }
    // What of `bytes` was taken now: 0 when the output takes nothing at the
    // moment, -1 when it is gone for good (a reader that closed, an error).
    PLAT_API ssize_t write(const char* bytes, size_t n);

private:
    int fd_ = -1;
    bool socket_ = false;
};

} // namespace plat
