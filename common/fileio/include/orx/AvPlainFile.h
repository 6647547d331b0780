// FFmpeg's own file reader opens a path as it comes, and a path that now
// names a FIFO (a clip swapped on disk after it was added) holds the
// opening thread until some writer comes, which may be never. Media files
// are read through a descriptor of ours instead: opened without waiting,
// and only when it is a regular file.
#pragma once
#include <cstdint>
#include <filesystem>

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

private:
    static int read(void* self, unsigned char* buffer, int size);
    static int64_t seek(void* self, int64_t offset, int whence);

    int fd_ = -1;
    AVIOContext* io_ = nullptr;
};

} // namespace orx
