// Files of the kit's core library: plain binary files, the system-handle
// file, memory files, line files and folder listings.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <cstdint>
#include <string>
#include <vector>

// Binary file on a descriptor. Every call but Close answers 0 / 0x10000000
// unless it says otherwise.
class TBX64_API CstFile {
public:
    CstFile();
    virtual ~CstFile();
    CstFile(const CstFile&) = delete;
    CstFile& operator=(const CstFile&) = delete;

    // Regular files only: a folder or a device would "open" and read nothing
    // or block.
    int OpenReadOnly(const char* path);
    // Creates or empties the file for writing.
    int Create(const char* path);
    // Size in bytes; 0 when not open.
    uint64_t GetSize();
    // Bytes read (fewer at the end of the file, 0 on failure).
    uint64_t Read(void* buffer, uint64_t count);
    // Bytes written; fewer only when the system refused the rest.
    uint64_t Write(const void* buffer, uint64_t count);
    // printf-style; the line goes out with CR LF. 0 when all of it was written.
    int WriteTextLine(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // origin 0: from the start, 1: from the position, 2: from the end.
    int Seek64(int64_t offset, int origin = 0);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

protected:
    int fd_ = -1;
};

// The file that hands out its system handle (a descriptor here), so that
// callers can ask the system about the open file itself.
class TBX64_API CstosFile : public CstFile {
public:
    int GetHandle() const { return fd_; }
};

// Last write time of an open file, in nanoseconds since 1970; 0 when the
// handle is not an open file.
TBX64_API uint64_t stosGetFileLastWriteTime(int handle);

// Growable in-memory file with a read/write position.
class TBX64_API CstMemFile {
public:
    CstMemFile() = default;
    virtual ~CstMemFile() = default;

    uint64_t Write(const void* data, uint64_t count);
    uint64_t Read(void* data, uint64_t count);
    int Seek64(int64_t offset, int origin = 0);
    uint64_t GetSize() const { return data_.size(); }
    uint64_t GetPosition() const { return pos_; }
    // The bytes, followed by a NUL that is not part of the size.
    const char* GetBuffer() const;
    void Close();

private:
    std::vector<char> data_;
    mutable std::vector<char> terminated_;
    uint64_t pos_ = 0;
};

// Text file as lines (LF or CR LF on reading, CR LF on saving).
class TBX64_API CstqLineFile {
public:
    int Load(const char* path);
    // The lines of `size` bytes at `buffer`, which may be read-only and need
    // not end in a NUL; returns the line count (0 for a null buffer or a
    // size below 1). A last line without a line end counts too.
    int OpenFromBuffer(const char* buffer, int size);
    int GetCount() const { return GetLineCount(); }
    const char* Get(int index) const { return GetLine(index); }
    void Close() { Clear(); }
    // Written to a temporary file and renamed over the old one: a failed
    // save leaves the old file as it was.
    int Save(const char* path) const;
    int AddLine(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int GetLineCount() const { return static_cast<int>(lines_.size()); }
    // Null out of range.
    const char* GetLine(int index) const;
    void Clear() { lines_.clear(); }

private:
    void split(const char* bytes, size_t size);

    std::vector<std::string> lines_;
};

// 1 when `path` names an existing file or folder, else 0.
TBX64_API int stosFileExists(const char* path);

// The full paths of the regular files in `folder` whose extension is in the
// ";" list `extensions` (compared without case), sorted by name, at most
// 1024. One block: the caller frees the returned pointer with free. Null
// (count 0) when the folder cannot be read or nothing matches.
TBX64_API char** stosFindFilesByExtension(const char* folder, const char* extensions, int* count);
