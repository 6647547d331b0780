/*
 * Feeds a demuxer from a regular file through FFmpeg's custom I/O callbacks, and can give up the
 * descriptor between uses. attach opens the file and records its identity; rest closes the
 * descriptor but keeps the offset. The next read or seek, or changeSinceAttach, opens the path
 * again and accepts it only if the identity still matches. The states are open (fd_ set), resting
 * (resting_ set) and closed (neither), and reads fail in the last.
 */
#include "orx/AvPlainFile.h"

#include "orx/PlainFile.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orx {

namespace {

// As FFmpeg's own file reader buffers; larger reads bypass the buffer.
constexpr int kBufferBytes = 32 << 10;

} // namespace

int AvPlainFile::attach(const std::filesystem::path& path, AVFormatContext* format)
{
    close();
    if (!format)
        return AVERROR(EINVAL);
    fd_ = openPlainFile(path);
    if (fd_ < 0)
        return AVERROR(errno);
    path_ = path;
    opened_ = {};
    fileIdentityOf(fd_, opened_);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    // FFmpeg keeps `this` for the callbacks, so the object must stay at its address while the
    // context is in use.
    io_ = buffer ? avio_alloc_context(buffer, kBufferBytes, 0, this, &AvPlainFile::read, nullptr, &AvPlainFile::seek)
                 : nullptr;
    if (!io_) {
        av_free(buffer);
        close();
        return AVERROR(ENOMEM);
    }
    format->pb = io_;
    // With this flag FFmpeg leaves pb alone when it closes the input; close() here frees it.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
}

void AvPlainFile::close()
{
    if (io_) {
        // The buffer is freed through the context because FFmpeg may have replaced the one given
        // to it, and avio_context_free does not free it.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    resting_ = false;
}

void AvPlainFile::rest()
{
    if (fd_ < 0)
        return;
    // This is the descriptor's offset, not the demuxer's: with 32768 bytes buffered and 100 of
    // them used, 32768 is kept, and the next fill still follows the buffered bytes.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    restOffset_ = at < 0 ? 0 : static_cast<int64_t>(at);
    ::close(fd_);
    fd_ = -1;
    resting_ = true;
}

std::string AvPlainFile::changeSinceAttach()
{
    if (path_.empty() || (fd_ < 0 && !resting_))
        return "it was never opened";
    // A descriptor held since the add reads the file it was opened on even
    // after another took its name: the name is opened anew.
    rest();
    std::string why;
    const int fd = openSameFile(path_, opened_, why);
    if (fd < 0)
        return why;
    // An empty answer leaves the checked file open, so later reads come from that very file.
    if (!takeUp(fd))
        return std::string("it cannot be looked at: ") + std::strerror(errno);
    return {};
}

bool AvPlainFile::awake()
{
    if (fd_ >= 0)
        return true;
    if (!resting_) {
        errno = EBADF;
        return false;
    }
    std::string why;
    const int fd = openSameFile(path_, opened_, why);
    if (fd < 0) {
        // Whatever the reason text says, the callbacks can pass on only a number.
        errno = ESTALE;
        return false;
    }
    return takeUp(fd);
}

// Owns `fd` from the call on: it is kept on success and closed on failure, with errno saved across
// the close.
bool AvPlainFile::takeUp(int fd)
{
    if (::lseek(fd, static_cast<off_t>(restOffset_), SEEK_SET) < 0) {
        const int why = errno;
        ::close(fd);
        errno = why;
        return false;
    }
    fd_ = fd;
    resting_ = false;
    return true;
}

int AvPlainFile::read(void* self, unsigned char* buffer, int size)
{
    auto* file = static_cast<AvPlainFile*>(self);
    if (!file->awake())
        return AVERROR(errno);
    const int fd = file->fd_;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        // FFmpeg expects its own end code here, not a 0.
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t AvPlainFile::seek(void* self, int64_t offset, int whence)
{
    auto* file = static_cast<AvPlainFile*>(self);
    if (!file->awake())
        return AVERROR(errno);
    const int fd = file->fd_;
    // A size query answers from fstat and leaves the offset where it was.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own bit, and lseek would reject it as part of whence.
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

} // namespace orx
