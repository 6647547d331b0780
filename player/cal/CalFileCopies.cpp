#include "cal/CalFileCopies.h"

#include "orx/PlainFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

CalFileCopy::CalFileCopy(const std::string& path, size_t limit)
{
    if (namesNonPlainFile(path)) {
        nonPlain_ = true;
        return;
    }
    const int file = openPlainFile(path);
    if (file < 0)
        return;
    std::vector<char> block(std::min<size_t>(limit, size_t{1} << 16));
    size_t total = 0;
    fd_ = ::memfd_create("calibration", MFD_CLOEXEC);
    bool ok = fd_ >= 0;
    bool unreadable = false;
    while (ok && total < limit) {
        const ssize_t n = ::read(file, block.data(), std::min(block.size(), limit - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            unreadable = n < 0;
            break;
        }
        ok = writeAll(fd_, block.data(), static_cast<size_t>(n));
        total += static_cast<size_t>(n);
    }
    ::close(file);
    if (!ok) {
        // Not the file's fault: the reader reads it from its path.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        if (!unreadable)
            readPath_ = path;
        return;
    }
    size_ = total;
    readPath_ = "/proc/self/fd/" + std::to_string(fd_);
}

CalFileCopy::~CalFileCopy()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void CalFileCopies::read(const std::string& path)
{
    if (limit == 0 || path.empty())
        return;
    auto copy = std::make_shared<const CalFileCopy>(path, limit);
    std::lock_guard lk(mutex);
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == path; });
    if (it != kept.end()) {
        keptBytes -= it->second->size();
        kept.erase(it);
    }
    keptBytes += copy->size();
    kept.emplace_back(path, std::move(copy));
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
