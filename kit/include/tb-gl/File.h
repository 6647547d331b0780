// The read-only file the shader and font classes read their sources with.
#pragma once
#include "tb-gl/api.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace tb::win {

class TBGL_API File {
public:
    File();
    virtual ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Closes what was open, then opens `path` for reading; false (and
    // closed) when it cannot be opened or names a folder.
    bool Open(const std::filesystem::path& path);
    // 0 when closed; the file position is left where it was.
    uint64_t GetSize();
    // Reads until `length` bytes arrived or the file gives no more; the
    // number of bytes read.
    uint64_t Read(void* buffer, uint64_t length);

    std::FILE* handle = nullptr;  // null when closed
    std::filesystem::path path;   // empty when closed

private:
    void close();
};

// The whole file as text; empty when it cannot be opened or is empty.
TBGL_API std::string readTextFile(const std::filesystem::path& path);

} // namespace tb::win
