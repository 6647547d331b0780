// Raw virtual disks. The disk service of the original platform lies
// outside this system; here a disk is a plain file in the folder that the
// environment variable TBX_VDISK_FOLDER names, and its name is the file's
// name.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TBX64_API CtbxDiskUtil_VDisk {
public:
    explicit CtbxDiskUtil_VDisk(std::string name, std::string path);
    ~CtbxDiskUtil_VDisk();
    CtbxDiskUtil_VDisk(const CtbxDiskUtil_VDisk&) = delete;
    CtbxDiskUtil_VDisk& operator=(const CtbxDiskUtil_VDisk&) = delete;

    // Reads `size` bytes at `offset` from the start of the disk; the number
    // of bytes read (fewer past the end, 0 on failure). Positioned reads, so
    // that readers on several threads need no shared position.
    uint64_t ReadAt(uint64_t offset, void* buffer, uint64_t size);
    uint64_t GetSize() const;
    const char* GetName() const { return name_.c_str(); }

private:
    std::string name_;
    std::string path_;
    int fd_ = -1;
};

class TBX64_API CtbxDiskUtil_VDisk_Manager {
public:
    // The disks found now; 0, or 0x10000000 when the folder is not set or
    // cannot be read (the list is then empty).
    int Discover();
    // Null when absent.
    CtbxDiskUtil_VDisk* GetByName(const char* name) const;
    int GetCount() const { return static_cast<int>(disks_.size()); }
    void Clear() { disks_.clear(); }

private:
    std::vector<std::unique_ptr<CtbxDiskUtil_VDisk>> disks_;
};
