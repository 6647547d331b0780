// FFmpeg's own file reader opens a path as it comes, and a path that now
// names a FIFO (a clip swapped on disk after it was added) holds the
// opening thread until some writer comes, which may be never. Media files
// are read through a descriptor of ours instead: opened without waiting,
// and only when it is a regular file.
#pragma once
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
    // plays): the next read or seek opens the path again, as attach does,
    // and goes on from where the last one ended. A path that names no
    // regular file by then fails that read at once. The thread that reads
    // calls it, or one that hands the reading over afterwards.
    void rest();
    // Empty while the path still names the file attach opened, as it was
    // then (its size and modification time); else why it does not. A
    // demuxer keeps what it read of the file (its index, its buffer)
    // across a rest: a file changed since would be read where it no
    // longer holds what was found there. Never waits on what it finds.
    std::string changeSinceAttach() const;

private:
    // The descriptor, opened again after a rest; false (errno set) when it
    // cannot be.
    bool awake();
    static int read(void* self, unsigned char* buffer, int size);
    static int64_t seek(void* self, int64_t offset, int whence);

    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    std::filesystem::path path_;
    bool resting_ = false;
    int64_t restOffset_ = 0; // where the descriptor stood when it was given back
    // The file attach opened, as it was then.
    uint64_t device_ = 0, inode_ = 0;
    int64_t size_ = 0, modifiedSeconds_ = 0, modifiedNanoseconds_ = 0;
};

} // namespace orx
