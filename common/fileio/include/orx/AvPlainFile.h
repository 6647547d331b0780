// FFmpeg's own file reader opens a path as it comes, and a path that now
// names a FIFO (a clip swapped on disk after it was added) holds the
// opening thread until some writer comes, which may be never. Media files
// are read through a descriptor of ours instead: opened without waiting,
// and only when it is a regular file.
#pragma once
#include "orx/PlainFile.h"

#include <cstdint>
#include <filesystem>
#include <string>

struct AVFormatContext;
struct AVIOContext;

namespace orx {

class AvPlainFile {
public:
    AvPlainFile() = default;
    ~AvPlainFile() { close(); }
    AvPlainFile(const AvPlainFile&) = delete;
    AvPlainFile& operator=(const AvPlainFile&) = delete;

    // Opens `path` and gives `format` (fresh from avformat_alloc_context)
    // this reader, for avformat_open_input to read from. A negative FFmpeg
    // error when `path` cannot be read, AVERROR(EINVAL) when it is no
    // regular file; `format` is then left as it was.
    int attach(const std::filesystem::path& path, AVFormatContext* format);
    // Only once the format context that read from it is closed.
    void close();
    // Gives back the descriptor while nothing reads (a clip between its
    // plays): the next read or seek opens the path again and goes on from
    // where the last one ended, but only while it names the file attach
    // opened, as it was then (openSameFile); that read fails at once
    // otherwise (ESTALE when it names another file or a changed one). The
    // thread that reads calls it, or one that hands the reading over
    // afterwards.
    void rest();
    // Empty while the path still names the file attach opened, as it was
    // then (its size and modification time), which is then held open for
    // the reads that follow; else why it does not. A demuxer keeps what it
    // read of the file (its index, its buffer) across a rest: a file
    // changed since would be read where it no longer holds what was found
    // there. The look is at the descriptor the reads go on with, so no
    // file that takes the name after the look is ever read. The thread
    // that reads calls it. Never waits on what it finds.
    std::string changeSinceAttach();

private:
    // The descriptor, opened again after a rest; false (errno set) when it
    // cannot be.
    bool awake();
    // Reads go on from `fd`, placed where the last one ended; false (`fd`
    // closed, errno set) when it cannot be placed there.
    bool takeUp(int fd);
    static int read(void* self, unsigned char* buffer, int size);
    static int64_t seek(void* self, int64_t offset, int whence);

    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    std::filesystem::path path_;
    bool resting_ = false;
    int64_t restOffset_ = 0; // where the descriptor stood when it was given back
    FileIdentity opened_; // the file attach opened, as it was then
};

} // namespace orx
