#include "plat/files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace plat {

namespace {

// Non-blocking so that a pipe or device is refused by the check that
// follows rather than holding the caller on its open.
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::atomic<bool> noOpenat2{false};

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&&) = delete;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

void closeKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// -2 when the kernel has no openat2.
int openBeneathKernel(int folderFd, const std::string& relative)
{
#ifdef SYS_openat2
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = kFileFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        for (;;) {
            const long fd = ::syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
            if (fd >= 0)
                return static_cast<int>(fd);
            if (errno == EINTR || errno == EAGAIN)
                continue;
            if (errno != ENOSYS)
                return -1;
            noOpenat2.store(true, std::memory_order_relaxed);
            break;
        }
    }
#endif
    (void)folderFd;
    (void)relative;
    return -2;
}

// One name at a time from the folder down, never through a link; ".."
// goes back up only as far as the folder.
int openBeneathWalk(int folderFd, const std::string& relative)
{
    std::vector<Fd> trail;
    const auto current = [&] { return trail.empty() ? folderFd : trail.back().get(); };
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        const bool last = end == std::string::npos;
        if (last)
            end = relative.size();
        const std::string name = relative.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") {
            if (last)
                return -1;
            continue;
        }
        if (name == "..") {
            if (trail.empty() || last)
                return -1;
            trail.pop_back();
            continue;
        }
        if (last)
            return ::openat(current(), name.c_str(), kFileFlags | O_NOFOLLOW);
        Fd next(::openat(current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            return -1;
        trail.push_back(std::move(next));
    }
    return -1;
}

} // namespace

int openFileBeneath(const std::string& folder, const std::string& relative)
{
    const Fd root(openFolder(folder));
    return root.get() < 0 ? -1 : openFileBeneathAt(root.get(), relative);
}

int openFolder(const std::string& folder)
{
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void closeFolder(int folder)
{
    if (folder >= 0)
        ::close(folder);
}

int openFileBeneathAt(int folder, const std::string& relative)
{
    if (folder < 0 || relative.empty() || relative[0] == '/' || relative.find('\0') != std::string::npos)
        return -1;
    int opened = openBeneathKernel(folder, relative);
    if (opened == -2)
        opened = openBeneathWalk(folder, relative);
    Fd file(opened);
    struct stat st{};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    // Reads then block as any file's do.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    return file.release();
}

int openFolderWithoutLinks(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/' || folder.find('\0') != std::string::npos)
        return -1;
    // Every step but the last is only passed through; the last must be read
    // (fsync, openat) from.
    std::vector<std::string> names;
    for (size_t start = 1; start <= folder.size();) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        std::string name = folder.substr(start, end - start);
        start = end + 1;
        if (name == "..")
            return -1;
        if (!name.empty() && name != ".")
            names.push_back(std::move(name));
    }
    if (names.empty())
        return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Each step is let go of once the next is open: a deep folder takes no
    // more descriptors than a shallow one (two at most), and errno is the
    // failing step's.
    int step = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; i + 1 < names.size() && step >= 0; ++i) {
        const int next = ::openat(step, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        closeKeepingErrno(step);
        step = next;
    }
    if (step < 0)
        return -1;
    const int folderFd = ::openat(step, names.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    closeKeepingErrno(step);
    return folderFd;
}

} // namespace plat
