#include "plat/output.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace plat {

bool OutputWithoutWaiting::open(int fd)
{
    close();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    socket_ = S_ISSOCK(st.st_mode);
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || socket_) {
        // A file on a disk never waits for a reader; a socket takes
        // MSG_DONTWAIT at each send.
        fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        return fd_ >= 0;
    }
    // A pipe or terminal opened again is an open file of its own, whose
    // O_NONBLOCK the shell that shares the original never sees.
    const std::string again = "/proc/self/fd/" + std::to_string(fd);
    do
        fd_ = ::open(again.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
}

void OutputWithoutWaiting::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    socket_ = false;
}

ssize_t OutputWithoutWaiting::write(const char* bytes, size_t n)
{
    if (fd_ < 0)
        return -1;
    for (;;) {
        const ssize_t w = socket_ ? ::send(fd_, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd_, bytes, n);
        if (w >= 0)
            return w;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

} // namespace plat
