/*
 * Presents the regular files of one folder, named by an environment variable, as read-only disks.
 * The manager scans the folder and owns one disk object per file; each object holds its descriptor
 * open for its whole life and serves reads at given offsets.
 */
#include "tbx_64/CtbxDiskUtil.h"
#include "KitFail.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tbx64_internal::kFail;

} // namespace

// Opens path_ and not the parameter, which has been moved from; this relies on path_ being
// declared before fd_. A failed open is not reported here, but shows as 0 from ReadAt and GetSize.
CtbxDiskUtil_VDisk::CtbxDiskUtil_VDisk(std::string name, std::string path)
    : name_(std::move(name)), path_(std::move(path)), fd_(::open(path_.c_str(), O_RDONLY | O_CLOEXEC))
{
}

CtbxDiskUtil_VDisk::~CtbxDiskUtil_VDisk()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Returns the bytes read, fewer than asked at the end of the file or on an error. pread leaves the
// file position alone, so calls do not disturb each other's offset.
uint64_t CtbxDiskUtil_VDisk::ReadAt(uint64_t offset, void* buffer, uint64_t size)
{
    if (fd_ < 0 || !buffer || offset > static_cast<uint64_t>(INT64_MAX))
        return 0;
    uint64_t done = 0;
    while (done < size) {
        // One call may return less than asked: if 60 of 100 bytes arrive, the next asks for 40 at
        // offset + 60.
        ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

uint64_t CtbxDiskUtil_VDisk::GetSize() const
{
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

int CtbxDiskUtil_VDisk_Manager::Discover()
{
    // Destroys the earlier disks, so pointers from GetByName end here, even if the scan then
    // fails.
    disks_.clear();
    const char* folder = std::getenv("TBX_VDISK_FOLDER");
    if (!folder || !*folder)
        return kFail;
    DIR* dir = ::opendir(folder);
    if (!dir)
        return kFail;
    while (dirent* e = ::readdir(dir)) {
        std::string path = std::string(folder) + "/" + e->d_name;
        struct stat st {};
        // The dot test drops "." and ".." along with hidden files. stat follows links, so a link
        // to a regular file counts as a disk.
        if (e->d_name[0] == '.' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        disks_.push_back(std::make_unique<CtbxDiskUtil_VDisk>(e->d_name, path));
    }
    ::closedir(dir);
    return 0;
}

CtbxDiskUtil_VDisk* CtbxDiskUtil_VDisk_Manager::GetByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (const auto& d : disks_)
        if (std::strcmp(d->GetName(), name) == 0)
            return d.get();
    return nullptr;
}
