/*
 * Wraps a POSIX descriptor for reading regular files, with free functions for an existence test
 * and the last-write time. A handle of -1 means closed; OpenReadOnly replaces any earlier
 * descriptor, and the destructor closes the last one.
 */
#include "OsFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbgl_local {

CstosFile::~CstosFile()
{
    Close();
}

int CstosFile::OpenReadOnly(const char* path)
{
    // Closing first means that a failed open leaves the object closed, not still on the earlier
    // file.
    Close();
    if (!path || !*path)
        return 0x10000000;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0x10000000;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0x10000000;
    }
    handle = fd;
    return 0;
}

uint64_t CstosFile::GetSize()
{
    struct stat st {};
    if (handle < 0 || ::fstat(handle, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

uint64_t CstosFile::Read(void* buffer, uint64_t count)
{
    if (handle < 0 || !buffer)
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    uint64_t total = 0;
    while (total < count) {
        const ssize_t got = ::read(handle, out + total, static_cast<size_t>(count - total));
        // A signal that interrupts the read before any data arrives is no failure, so the same
        // range is asked for again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += static_cast<uint64_t>(got);
    }
    return total;
}

void CstosFile::Close()
{
    if (handle >= 0)
        ::close(handle);
    handle = -1;
}

int stosFileExists(const char* path)
{
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 ? 1 : 0;
}

bool getFileWriteTime(int handle, int64_t& time, int& error)
{
    struct stat st {};
    if (::fstat(handle, &st) != 0) {
        error = errno;
        return false;
    }
    // Widened to 64 bits before multiplying; 2 s and 5 ns become 2000000005.
    time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

} // namespace tbgl_local
