// Preloaded into the player by a test: every sync of a file to the disk,
// and every write of the log file, takes 200 ms longer, as on an SD card,
// network storage or a disk busy with another program's writes.
//
// With ORX_LOG_STALL naming a file, nothing is slowed; instead every write
// of a log file (the player's or the service's) waits for as long as that
// file exists, as on network storage that stopped answering. A write that
// begins to wait makes the file "<that file>.held.<pid>".
//
// With ORX_SYNC_STALL naming a file, nothing is slowed; instead every sync
// of a file to the disk (what each save of the project, the configuration
// or the uid file ends with) waits for as long as that file exists, as on a
// disk under the data folder that stopped answering. A sync that begins to
// wait makes the file "<that file>.held.<pid>".
//
// With ORX_LOG_STALL_OTHERS naming a file, every write of a log file takes
// 4 ms longer when the log's writer makes it, and waits for as long as
// that file exists when another thread makes it: a thread that writes the
// log itself, as the flush at a program's end once did, is held there.
//
// With ORX_READ_HOLD naming a file, nothing is slowed either; instead every
// read of a clip (a file ending in .mov or .mp4) waits for as long as that
// file exists, as on a disk that stopped answering under a clip's worker.
// A read that begins to wait makes the file "<that file>.held.<pid>".
//
// Each slowed call appends to the file that ORX_STALL_REPORT names (when
// set) a line
// "<start ns> <swaps before> <swaps after> <sync|log> <frames> <hold before> <hold after>",
// the start on the monotonic clock, the swaps of frames counted by all
// threads. <frames> is 1 where the calling thread swaps frames itself: the
// frame loop waited for the call. The holds are the show lock's hold in
// force as the call began and as it ended (0: nobody held it; "none none"
// when the player offers no way to tell): the same hold at both ends is a
// call made under the show lock, or waited for by its holder, which the
// frame loop waits for as soon as it needs the show. Neither depends on how
// busy the machine is, as late frames do.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<unsigned long long> swaps{0};
thread_local bool swapsFrames = false;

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

// The player's count of the show lock's hold now in force; null where it
// offers none.
using HoldFn = uint64_t (*)();
HoldFn showLockHold()
{
    static const auto hold = reinterpret_cast<HoldFn>(dlsym(RTLD_DEFAULT, "orxShowLockHold"));
    return hold;
}

struct Holds {
    uint64_t before = 0;
    uint64_t after = 0;
};

void report(unsigned long long start, unsigned long long before, unsigned long long after, const char* what,
            const Holds* holds)
{
    const char* path = std::getenv("ORX_STALL_REPORT");
    if (!path || !*path)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[160];
    const int n = holds ? std::snprintf(line, sizeof line, "%llu %llu %llu %s %d %llu %llu\n", start, before, after, what,
                                        swapsFrames ? 1 : 0,
                                        static_cast<unsigned long long>(holds->before),
                                        static_cast<unsigned long long>(holds->after))
                        : std::snprintf(line, sizeof line, "%llu %llu %llu %s %d none none\n", start, before, after, what,
                                        swapsFrames ? 1 : 0);
    if (n > 0)
        realWrite()(fd, line, static_cast<size_t>(n));
    close(fd);
}

void slowDown(const char* what)
{
    const HoldFn hold = showLockHold();
    Holds holds;
    if (hold)
        holds.before = hold();
    const unsigned long long start = nowNs();
    const unsigned long long before = swaps.load();
    timespec left{0, 200'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    const unsigned long long after = swaps.load();
    if (hold)
        holds.after = hold();
    report(start, before, after, what, hold ? &holds : nullptr);
}

// The file the environment variable `name` names; null where it names none.
const char* fileNamedBy(const char* name)
{
    const char* p = std::getenv(name);
    return p && *p ? p : nullptr;
}

const char* stallFile()
{
    static const char* path = fileNamedBy("ORX_LOG_STALL");
    return path;
}

const char* syncStallFile()
{
    static const char* path = fileNamedBy("ORX_SYNC_STALL");
    return path;
}

const char* othersStallFile()
{
    static const char* path = fileNamedBy("ORX_LOG_STALL_OTHERS");
    return path;
}

bool onLogWriter()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::strcmp(name, "log writer") == 0;
}

const char* readHoldFile()
{
    static const char* path = fileNamedBy("ORX_READ_HOLD");
    return path;
}

bool exists(const char* path)
{
    return access(path, F_OK) == 0;
}

void holdWhileStalled(const char* stall)
{
    if (!exists(stall))
        return;
    char held[4096];
    std::snprintf(held, sizeof held, "%s.held.%d", stall, static_cast<int>(getpid()));
    const int fd = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    while (exists(stall)) {
        timespec pause{0, 20'000'000};
        nanosleep(&pause, nullptr);
    }
}

// The path a descriptor is open on; empty where it has none.
struct Target {
    explicit Target(int fd)
    {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, path, sizeof path - 1);
        length = n > 0 ? static_cast<size_t>(n) : 0;
        path[length] = '\0';
    }
    bool endsWith(const char* tail) const
    {
        const size_t n = std::strlen(tail);
        return length >= n && std::strcmp(path + length - n, tail) == 0;
    }

    char path[4096];
    size_t length;
};

bool isLogFile(int fd)
{
    const Target target(fd);
    return target.endsWith("/orvanta.log") ||
           ((stallFile() || othersStallFile()) && target.endsWith("/orvanta_service.log"));
}

bool isClip(int fd)
{
    const Target target(fd);
    return target.endsWith(".mov") || target.endsWith(".mp4");
}

// A read of `fd`, held as asked.
void holdRead(int fd)
{
    if (readHoldFile() && isClip(fd))
        holdWhileStalled(readHoldFile());
}

// A write or a sync of `fd`, slowed or held as asked.
void delay(int fd, const char* what)
{
    if (syncStallFile()) {
        if (fd < 0)
            holdWhileStalled(syncStallFile());
        return;
    }
    if (othersStallFile()) {
        if (fd < 0 || !isLogFile(fd))
            return;
        if (!onLogWriter()) {
            holdWhileStalled(othersStallFile());
        } else {
            // Slow: lines come in while the writer writes.
            timespec pause{0, 4'000'000};
            nanosleep(&pause, nullptr);
        }
        return;
    }
    if (stallFile()) {
        if (fd >= 0 && isLogFile(fd))
            holdWhileStalled(stallFile());
        return;
    }
    if (readHoldFile())
        return;
    if (fd < 0 || isLogFile(fd))
        slowDown(what);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void glXSwapBuffers(void* display, unsigned long drawable)
{
    static const auto real = next<void (*)(void*, unsigned long)>("glXSwapBuffers");
    swapsFrames = true;
    real(display, drawable);
    swaps.fetch_add(1);
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    delay(-1, "sync");
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    delay(-1, "sync");
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int syncfs(int fd)
{
    static const auto real = next<int (*)(int)>("syncfs");
    delay(-1, "sync");
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* bytes, size_t n)
{
    delay(fd, "log");
    return realWrite()(fd, bytes, n);
}

extern "C" __attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* bytes, size_t n, off_t at)
{
    static const auto real = next<PwriteFn>("pwrite");
    delay(fd, "log");
    return real(fd, bytes, n, at);
}

extern "C" __attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void* bytes, size_t n, off_t at)
{
    static const auto real = next<PwriteFn>("pwrite64");
    delay(fd, "log");
    return real(fd, bytes, n, at);
}

extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void* bytes, size_t n)
{
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    holdRead(fd);
    return real(fd, bytes, n);
}

extern "C" __attribute__((visibility("default"))) ssize_t pread(int fd, void* bytes, size_t n, off_t at)
{
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    holdRead(fd);
    return real(fd, bytes, n, at);
}

extern "C" __attribute__((visibility("default"))) ssize_t pread64(int fd, void* bytes, size_t n, off_t at)
{
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    holdRead(fd);
    return real(fd, bytes, n, at);
}
