// Plain binary file of the kit's core library.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <cstdint>
#include <cstdio>

class TBX64_API CstFile {
public:
    CstFile();
    ~CstFile();
    CstFile(const CstFile&) = delete;
    CstFile& operator=(const CstFile&) = delete;

    // 0 when open; 0x10000000 when the file cannot be opened for reading.
    int OpenReadOnly(const char* path);
    // Size in bytes; 0 when not open.
    uint64_t GetSize();
    // Bytes read.
    uint64_t Read(void* buffer, uint64_t count);
    void Close();

private:
    std::FILE* file_ = nullptr;
};
