// The core library's read-only system file and existence test, as the
// earlier shader sources use them. A local stand-in until the core library
// offers them; it is to be replaced by those, not grown.
#pragma once

#include <cstdint>

namespace tbgl_local {

class CstosFile {
public:
    CstosFile() = default;
    ~CstosFile();
    CstosFile(const CstosFile&) = delete;
    CstosFile& operator=(const CstosFile&) = delete;

    // 0 when opened; 0x10000000 when the path is not a regular file that
    // can be read (a folder or a pipe is refused without blocking).
    int OpenReadOnly(const char* path);
    uint64_t GetSize();
    // Bytes read; stops early only at the end of the file or on an error.
    uint64_t Read(void* buffer, uint64_t count);
    void Close();

    int handle = -1;  // the system's descriptor, for the time query
};

// Non-zero when `path` names an existing file.
int stosFileExists(const char* path);

// The last-write time of an open file in nanoseconds since the epoch;
// false with the system's error number when it cannot be read.
bool getFileWriteTime(int handle, int64_t& time, int& error);

} // namespace tbgl_local
