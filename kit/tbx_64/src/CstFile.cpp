#include "tbx_64/CstFile.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

CstFile::CstFile() = default;

CstFile::~CstFile()
{
    Close();
}

int CstFile::OpenReadOnly(const char* path)
{
    Close();
    std::error_code ec;
    // Only regular files: a folder or a device would "open" and read nothing
    // or block.
    if (!path || !std::filesystem::is_regular_file(path, ec))
        return 0x10000000;
    file_ = std::fopen(path, "rb");
    return file_ ? 0 : 0x10000000;
}

uint64_t CstFile::GetSize()
{
    if (!file_)
        return 0;
    long pos = std::ftell(file_);
    if (pos < 0 || std::fseek(file_, 0, SEEK_END) != 0)
        return 0;
    long end = std::ftell(file_);
    std::fseek(file_, pos, SEEK_SET);
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}

uint64_t CstFile::Read(void* buffer, uint64_t count)
{
    if (!file_ || !buffer)
        return 0;
    return std::fread(buffer, 1, count, file_);
}

void CstFile::Close()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}
