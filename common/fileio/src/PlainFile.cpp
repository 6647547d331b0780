/*
 * Opens, reads and compares regular files only, without waiting on a FIFO or a device. Checks that
 * lead to a read are made on the open descriptor rather than the path, so the file that was
 * checked is the file that is read. openPlainFile is the base for openSameFile, which adds the
 * identity comparison, and for both readPlainFile forms. Failures travel in errno or as a short
 * phrase, where an empty phrase means nothing is wrong.
 */
#include "orx/PlainFile.h"

#include "NoWait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace orx {

using detail::openNoWait;
using detail::waitAgain;

namespace {

// Why a path could not be looked at or opened as a regular file, from the
// errno of the attempt (EINVAL: openPlainFile found something else).
std::string whyNotThere(int err)
{
    if (err == ENOENT || err == ENOTDIR)
        return "it is gone";
    if (err == EINVAL)
        return "it is not a regular file now";
    return std::string("it cannot be looked at: ") + std::strerror(err);
}

} // namespace

// Follows links and opens nothing. `found` is filled only when the answer is empty.
std::string whyNoPlainFileNow(const std::filesystem::path& path, struct stat* found)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return whyNotThere(errno);
    if (!S_ISREG(st.st_mode))
        return whyNotThere(EINVAL);
    if (found)
        *found = st;
    return {};
}

FileIdentity fileIdentityOf(const struct stat& st)
{
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modifiedSeconds = st.st_mtim.tv_sec;
    id.modifiedNanoseconds = st.st_mtim.tv_nsec;
    return id;
}

bool fileIdentityOf(int fd, FileIdentity& out)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    out = fileIdentityOf(st);
    return true;
}

std::string howFileChanged(const FileIdentity& then, const FileIdentity& now)
{
    // Device and inode come first: another file usually differs in size and time as well, and
    // would otherwise be reported as rewritten.
    if (now.device != then.device || now.inode != then.inode)
        return "another file took its name after it was added";
    if (!(now == then))
        return "it was written again after it was added";
    return {};
}

// Returns a descriptor the caller must close, with `why` empty, or -1 with the reason in `why`.
int openSameFile(const std::filesystem::path& path, const FileIdentity& then, std::string& why)
{
    const int fd = openPlainFile(path);
    if (fd < 0) {
        why = whyNotThere(errno);
        return -1;
    }
    FileIdentity now;
    if (!fileIdentityOf(fd, now)) {
        why = whyNotThere(errno);
        ::close(fd);
        return -1;
    }
    why = howFileChanged(then, now);
    if (why.empty())
        return fd;
    ::close(fd);
    return -1;
}

std::filesystem::path pathOfOpenFile(int fd)
{
    // Descriptor 7 gives "/proc/self/fd/7", which holds only in this process and while the
    // descriptor is open.
    return "/proc/self/fd/" + std::to_string(fd);
}

bool isPlainFile(const std::filesystem::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Not the opposite of isPlainFile: a missing path gives false in both.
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
    // A folder opens for reading without an error and is turned away only here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close, which may change errno; whyNotThere relies on this value.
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
    // A file over the limit fails before anything is allocated.
    bool ok = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) <= limit;
    const size_t size = ok ? static_cast<size_t>(st.st_size) : 0;
    char* block = ok ? allocate(size) : nullptr;
    // A null block is accepted for an empty file, since the loop then never touches it.
    ok = ok && (block || size == 0);
    // The size is fixed by the fstat: bytes added later are left out. If 5000 bytes were seen and
    // the file is cut to 3000 meanwhile, the read ends early and still succeeds with length 3000.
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
    // Cuts off the unused tail of a file that shrank, and drops partial content after a failure.
    out.resize(ok ? length : 0);
    return ok;
}

} // namespace orx
