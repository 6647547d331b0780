#include "plat/named_mutex.h"

#include "orx/PlainFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace plat {

namespace {

// A lock file that cannot be created reads as "another instance holds it",
// so a runtime folder that is set but missing is passed over.
std::string runtimeFolder()
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    struct stat st{};
    if (dir && *dir == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode))
        return dir;
    return "/tmp";
}

} // namespace

NamedMutex::NamedMutex(const std::string& name)
{
    // A name is a single file name: '/' would reach into other folders.
    std::string file = name;
    for (char& c : file)
        if (c == '/')
            c = '_';
    path_ = runtimeFolder() + "/" + file + ".lock";
}

NamedMutex::~NamedMutex()
{
    if (fd_ >= 0)
        close(fd_);
}

bool NamedMutex::tryAcquire()
{
    if (fd_ >= 0)
        return true;
    // Close-on-exec: a child we start must not keep the lock alive after
    // we end. A FIFO put under the name is replaced, not waited on; a link
    // is never followed (in /tmp it may lead to anyone's file).
    int fd = orx::openOwnFile(path_, O_RDONLY, false, cleared_);
    if (fd < 0)
        return false;
    int r;
    do
        r = flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        close(fd);
        return false;
    }
    // The file stays: removing it would let a second process lock a new
    // file of the same name while a first still holds the old one.
    fd_ = fd;
    return true;
}

std::string NamedMutex::takeCleared()
{
    return std::exchange(cleared_, {});
}

} // namespace plat
