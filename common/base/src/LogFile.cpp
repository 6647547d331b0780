#include "LogFile.h"

#include "orx/PlainFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace tb::log::detail {

namespace {

// A FIFO or a socket under the log's name would hold the program on its
// first line, or take its lines away, and a link would have the log fill
// the file it leads to: the log is a file of its own.
int openTruncated(const std::filesystem::path& path, std::string& done)
{
    return orx::openOwnFile(path, O_WRONLY, true, done);
}

} // namespace

bool LogFile::open(const std::filesystem::path& path)
{
    close();
    path_ = path;
    size_ = 0;
    cleared_.clear();
    fd_ = openTruncated(path, cleared_);
    return fd_ >= 0;
}

std::string LogFile::takeCleared()
{
    return std::exchange(cleared_, {});
}

void LogFile::close()
{
    const int fd = fd_.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

uint64_t LogFile::room(size_t first) const
{
    if (limit_ == 0)
        return UINT64_MAX;
    if (size_ > 0 && size_ + first > limit_)
        return limit_;
    return limit_ - std::min(size_, limit_);
}

bool LogFile::rollOver()
{
    close();
    std::filesystem::path older = path_;
    older += ".1";
    std::string done;
    std::error_code ec;
    if (orx::clearOwnName(older, done))
        std::filesystem::rename(path_, older, ec);
    fd_ = openTruncated(path_, done);
    size_ = 0;
    if (fd_ < 0)
        return false;
    // No writer is there to stamp it: the new file begins with it as it is.
    if (!done.empty()) {
        done += "\n";
        append(done.data(), done.size());
    }
    return true;
}

bool LogFile::append(const char* bytes, size_t n)
{
    if (limit_ > 0 && size_ > 0 && size_ + n > limit_ && !rollOver())
        return false;
    if (fd_ < 0)
        return false;
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd_, bytes + done, n - done, static_cast<off_t>(size_ + done));
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
                // The part stays; later lines go after it.
                size_ += done;
            }
            return false;
        }
    }
    size_ += n;
    return true;
}

} // namespace tb::log::detail
