// Preloaded into the player by a test: every sync of a file to the disk
// takes 200 ms longer, as on an SD card or a disk busy with another
// program's writes. Long enough that a sync under the frame's lock costs
// several frames, so the test tells it from a busy machine's late frame.
#include <dlfcn.h>
#include <time.h>

#include <cerrno>

namespace {

void slowDown()
{
    timespec left{0, 200'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    slowDown();
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    slowDown();
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int syncfs(int fd)
{
    static const auto real = next<int (*)(int)>("syncfs");
    slowDown();
    return real(fd);
}
