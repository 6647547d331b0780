/*
 * Reads files into memory ahead of their use, keeps the copies in a bounded store and offers their
 * bytes again under a path that can be opened. CalFileCopies::read queues a copy by path and take
 * hands it over once, removing it from the store. CalFileCopy::open then writes the bytes into a
 * new memory file whose descriptor belongs to the returned Reading, so the Reading must live until
 * its path has been opened.
 */
#include "cal/CalFileCopies.h"

#include "orx/PlainFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

namespace orx {

namespace {

// Writes all of `data` to `fd`; false when it could not.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

CalFileCopy::CalFileCopy(const std::string& path, size_t limit) : path_(path)
{
    if (namesNonPlainFile(path)) {
        // read_ and fallBack_ both stay false, so open() gives an empty path.
        nonPlain_ = true;
        return;
    }
    const int file = openPlainFile(path);
    if (file < 0) {
        // Not the file's fault: the reader reads it from its path.
        fallBack_ = errno == EMFILE || errno == ENFILE || errno == ENOMEM;
        return;
    }
    bool ok = true;
    try {
        std::vector<char> block(std::min<size_t>(limit, size_t{1} << 16));
        while (bytes_.size() < limit) {
            // Never asks past the limit: with a limit of 100000 the first read asks for 65536
            // bytes and, if that is filled, the second for 34464.
            const ssize_t n = ::read(file, block.data(), std::min(block.size(), limit - bytes_.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // End of file is success, even at once: an empty file makes a valid copy of no
                // bytes.
                ok = n == 0;
                break;
            }
            bytes_.append(block.data(), static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        ok = false;
        fallBack_ = true;
    }
    ::close(file);
    // An error part-way discards what was read, so that a partial copy is not taken for the file.
    if (!ok) {
        bytes_.clear();
        bytes_.shrink_to_fit();
        return;
    }
    read_ = true;
}

CalFileCopy::Reading::~Reading()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Leaves -1 behind, or the moved-from object's destructor would close the descriptor now owned
// here.
CalFileCopy::Reading::Reading(Reading&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{
}

CalFileCopy::Reading& CalFileCopy::Reading::operator=(Reading&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

CalFileCopy::Reading CalFileCopy::open() const
{
    if (!read_)
        return Reading(fallBack_ ? path_ : std::string());
    Reading reading;
    reading.fd_ = ::memfd_create("calibration", MFD_CLOEXEC);
    // On failure the local Reading closes its descriptor, if it has one, as it goes out of scope.
    if (reading.fd_ < 0 || !writeAll(reading.fd_, bytes_.data(), bytes_.size()))
        return Reading(path_);
    // Opening this path gives a new file offset at 0, so the offset that writing left at the end
    // does not matter.
    reading.path_ = "/proc/self/fd/" + std::to_string(reading.fd_);
    return reading;
}

void CalFileCopies::read(const std::string& path)
{
    if (limit == 0 || path.empty())
        return;
    // Read before the lock is taken, so a slow disk does not hold up a take() on another thread.
    auto copy = std::make_shared<const CalFileCopy>(path, limit);
    std::lock_guard lk(mutex);
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == path; });
    if (it != kept.end()) {
        keptBytes -= it->second->size();
        kept.erase(it);
    }
    keptBytes += copy->size();
    kept.emplace_back(path, std::move(copy));
    // Drops from the front, the oldest, but the byte bound never drops the last copy: 100 MiB kept
    // and 60 MiB added exceed 128 MiB, so the older goes and 60 MiB stay.
    while (kept.size() > kKept || (keptBytes > kKeptBytes && kept.size() > 1)) {
        keptBytes -= kept.front().second->size();
        kept.pop_front();
    }
}


std::shared_ptr<const CalFileCopy> CalFileCopies::take(const std::string& path)
{
    std::lock_guard lk(mutex);
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == path; });
    if (it == kept.end())
        return nullptr;
    std::shared_ptr<const CalFileCopy> copy = std::move(it->second);
    keptBytes -= copy->size();
    kept.erase(it);
    return copy;
}

} // namespace orx
