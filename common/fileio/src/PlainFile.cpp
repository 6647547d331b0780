#include "orx/PlainFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace orx {

namespace {

int openNoWait(const std::filesystem::path& path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// What the rest of the program reads and writes waits as plain files do.
void waitAgain(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

} // namespace

std::string whyNoPlainFileNow(const std::filesystem::path& path, struct stat* found)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "it is gone"
                                                   : std::string("it cannot be looked at: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file now";
    if (found)
        *found = st;
    return {};
}

bool isPlainFile(const std::filesystem::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool namesNonPlainFile(const std::filesystem::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

int openPlainFile(const std::filesystem::path& path)
{
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it
    // is refused by what fstat says, and a regular file ignores the flag.
    const int fd = openNoWait(path, O_RDONLY);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    waitAgain(fd);
    return fd;
}

bool readPlainFile(const std::filesystem::path& path, const std::function<char*(size_t)>& allocate, size_t& length,
                   size_t limit)
{
    length = 0;
    const int fd = openPlainFile(path);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) <= limit;
    const size_t size = ok ? static_cast<size_t>(st.st_size) : 0;
    char* block = ok ? allocate(size) : nullptr;
    ok = ok && (block || size == 0);
    while (ok && length < size) {
        const ssize_t n = ::read(fd, block + length, size - length);
        if (n > 0)
            length += static_cast<size_t>(n);
        else if (n == 0)
            break;
        else
            ok = errno == EINTR;
    }
    ::close(fd);
    return ok;
}

bool readPlainFile(const std::filesystem::path& path, std::string& out, size_t limit)
{
    out.clear();
    size_t length = 0;
    const bool ok = readPlainFile(
        path,
        [&out](size_t size) {
            out.resize(size);
            return out.data();
        },
        length, limit);
    out.resize(ok ? length : 0);
    return ok;
}

} // namespace orx
