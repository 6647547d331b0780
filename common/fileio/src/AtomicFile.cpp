/*
 * Replaces a file as a whole: bytes gather in memory, go to a temporary file in an open folder,
 * and take the final name by a rename, so whoever opens the name finds the old content or the new,
 * not a part. The calls go open, write, commit; an object dropped before the rename unlinks its
 * temporary file in the destructor. The first error stays in error_ and makes later writes and the
 * commit fail until the next open. writeFileAtomic runs the whole sequence for one block of bytes
 * and turns errors into text.
 */
#include "orx/AtomicFile.h"

#include "orx/PlainFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace orx {

namespace {

// Writes of a peer's stream come in pieces of a few KiB; the disk takes
// them in one call per this many bytes.
constexpr size_t kBufferBytes = size_t{64} << 10;

bool fail(std::string* error, std::string what)
{
    if (error)
        *error = std::move(what);
    return false;
}

std::string tempNameFor(const std::filesystem::path& path)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[32];
    // The dot, 16 hex digits and ".tmp" make 21 characters plus the NUL, so the 32 bytes are
    // enough.
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    return path.filename().string() + suffix;
}

bool writeAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        const ssize_t done = ::write(fd, data, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A write that takes nothing sets no errno of its own, and failed() would treat a 0 as
            // no error at all.
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        data += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

int syncOf(int fd)
{
    int r;
    do
        r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r;
}

} // namespace

AtomicFile::~AtomicFile() { abandon(); }

// Takes over `folder`: close() closes it later, also when the temporary file cannot be made.
bool AtomicFile::open(int folder, const std::string& tempName)
{
    abandon();
    folder_ = folder;
    temp_ = tempName;
    error_ = 0;
    pending_.clear();
    if (folder_ < 0)
        return failed(EBADF);
    // O_EXCL makes a name already in use an error, so another writer's temporary file is not
    // overwritten.
    fd_ = ::openat(folder_, temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const int why = errno;
        close();
        return failed(why);
    }
    return true;
}

bool AtomicFile::failed(int error)
{
    if (error_ == 0)
        error_ = error;
    return false;
}

bool AtomicFile::flush()
{
    if (fd_ < 0 || error_ != 0)
        return false;
    const bool ok = writeAll(fd_, pending_.data(), pending_.size());
    pending_.clear();
    return ok || failed(errno);
}

bool AtomicFile::write(const char* data, size_t n)
{
    if (fd_ < 0 || error_ != 0)
        return false;
    // With 60000 bytes pending, 10000 more would pass 65536: the 60000 are written out and the
    // 10000 start the next batch. A piece of 65536 or more that does not fit goes straight to the
    // disk after the flush, which keeps the byte order.
    if (pending_.size() + n <= kBufferBytes) {
        pending_.insert(pending_.end(), data, data + n);
        return true;
    }
    if (!flush())
        return false;
    if (n >= kBufferBytes)
        return writeAll(fd_, data, n) || failed(errno);
    pending_.assign(data, data + n);
    return true;
}

// Write, sync the file, rename, sync the folder: a folder synced before
// the rename, or a file synced after it, can leave an empty or old file
// under the name after a power cut.
bool AtomicFile::commit(const std::string& name, int folder)
{
    if (fd_ < 0 || !flush())
        return false;
    if (syncOf(fd_) != 0)
        return failed(errno);
    // A folder passed in stays the caller's to close; only folder_ is closed here.
    const int into = folder < 0 ? folder_ : folder;
    if (::renameat(folder_, temp_.c_str(), into, name.c_str()) != 0)
        return failed(errno);
    ::close(fd_);
    // From here the temporary name is gone, so abandon() must find no descriptor and skip its
    // unlink.
    fd_ = -1;
    // A failure here returns false although the new file already stands under the name. The sync
    // comes before close(), since `into` may be folder_ itself.
    const bool synced = syncOf(into) == 0 || failed(errno);
    close();
    return synced;
}

void AtomicFile::abandon()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlinkat(folder_, temp_.c_str(), 0);
    }
    // folder_ is closed last because the unlink above is relative to it.
    close();
}

void AtomicFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (folder_ >= 0)
        ::close(folder_);
    folder_ = -1;
    pending_.clear();
}

bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, std::string* error, std::string* done)
{
    // A link is never written through; a folder, or a link to one, would
    // fail the rename after the whole write.
    std::string cleared;
    const bool clear = clearOwnName(path, cleared);
    if (done)
        *done = cleared;
    if (!clear)
        return fail(error, "cannot make room for " + path.string() + ": " + std::strerror(errno));

    // A bare name such as "uid" has no parent and means the current folder. The temporary file
    // sits beside the target so that the rename stays within one folder.
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
    const std::string temp = tempNameFor(path);
    const std::string tempPath = (parent / temp).string();
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return fail(error, "cannot create " + tempPath + ": " + std::strerror(errno));
    AtomicFile file;
    if (!file.open(folder, temp))
        return fail(error, "cannot create " + tempPath + ": " + std::strerror(file.error()));
    if (!file.write(bytes.data(), bytes.size()))
        return fail(error, "cannot write " + tempPath + ": " + std::strerror(file.error()));
    if (!file.commit(path.filename().string()))
        return fail(error, "cannot replace " + path.string() + ": " + std::strerror(file.error()));
    return true;
}

} // namespace orx
