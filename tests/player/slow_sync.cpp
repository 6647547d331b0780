// Preloaded into the player by a test: every sync of a file to the disk,
// and every write of the log file, takes 200 ms longer, as on an SD card,
// network storage or a disk busy with another program's writes.
//
// The frames are counted by their swaps. Each slowed call appends to the
// file that ORX_STALL_REPORT names (when set) a line
// "<start ns> <swaps before> <swaps after> <sync|log>", the times on the
// monotonic clock: a call in whose 200 ms no frame was swapped, once frames
// came, is one the frame loop waited for. That tells a sync (or a log
// write) under a lock the frame takes from a busy machine's late frame.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<unsigned long long> swaps{0};

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);

WriteFn realWrite()
{
    static const auto real = next<WriteFn>("write");
    return real;
}

unsigned long long nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<unsigned long long>(t.tv_sec) * 1000000000ull + static_cast<unsigned long long>(t.tv_nsec);
}

void report(unsigned long long start, unsigned long long before, unsigned long long after, const char* what)
{
    const char* path = std::getenv("ORX_STALL_REPORT");
    if (!path || !*path)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%llu %llu %llu %s\n", start, before, after, what);
    if (n > 0)
        realWrite()(fd, line, static_cast<size_t>(n));
    close(fd);
}

void slowDown(const char* what)
{
    const unsigned long long start = nowNs();
    const unsigned long long before = swaps.load();
    timespec left{0, 200'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    report(start, before, swaps.load(), what);
}

bool isLogFile(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    static const char kName[] = "/orvanta.log";
    const size_t len = static_cast<size_t>(n);
    return len >= sizeof kName - 1 && std::strcmp(target + len - (sizeof kName - 1), kName) == 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void glXSwapBuffers(void* display, unsigned long drawable)
{
    static const auto real = next<void (*)(void*, unsigned long)>("glXSwapBuffers");
    real(display, drawable);
    swaps.fetch_add(1);
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    slowDown("sync");
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    slowDown("sync");
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int syncfs(int fd)
{
    static const auto real = next<int (*)(int)>("syncfs");
    slowDown("sync");
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* bytes, size_t n)
{
    if (isLogFile(fd))
        slowDown("log");
    return realWrite()(fd, bytes, n);
}

extern "C" __attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* bytes, size_t n, off_t at)
{
    static const auto real = next<PwriteFn>("pwrite");
    if (isLogFile(fd))
        slowDown("log");
    return real(fd, bytes, n, at);
}

extern "C" __attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void* bytes, size_t n, off_t at)
{
    static const auto real = next<PwriteFn>("pwrite64");
    if (isLogFile(fd))
        slowDown("log");
    return real(fd, bytes, n, at);
}
