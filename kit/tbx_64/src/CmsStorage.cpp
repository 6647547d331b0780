/*
 * Treats a folder as a storage whose subfolders are sessions and whose sessions' regular files are
 * frames. CmsStorage::Open() builds one session per subfolder; a session's frame list stays empty
 * until OpenForPlayback() scans its folder. The session mutex guards that list, and frame contents
 * are read from disk on each LoadRawFrame() call.
 */
#include "tbx_64/CmsStorage.h"
#include "KitFail.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tbx64_internal::kFail;

// Entries of `folder` of the wanted kind, sorted by name.
bool listFolder(const std::string& folder, bool wantFolders, std::vector<std::string>& out)
{
    out.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    while (dirent* e = ::readdir(dir)) {
        // Skips "." and ".." along with hidden entries.
        if (e->d_name[0] == '.')
            continue;
        std::string path = folder + "/" + e->d_name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && (wantFolders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
            out.push_back(path);
    }
    ::closedir(dir);
    // The order is by bytes, and it decides the index: "f10" comes before "f2", so numbered names
    // need leading zeros to play in numeric order.
    std::sort(out.begin(), out.end());
    return true;
}

} // namespace

int CmsSession::OpenForPlayback()
{
    std::lock_guard lock(mutex_);
    return listFolder(folder_, false, frames_) ? 0 : kFail;
}

void CmsSession::ClosePlayback()
{
    std::lock_guard lock(mutex_);
    frames_.clear();
}

int CmsSession::GetFrameCount()
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(frames_.size());
}

int CmsSession::LoadRawFrame(void* buffer, int index, uint64_t capacity, uint64_t* size)
{
    if (size)
        *size = 0;
    std::string path;
    {
        std::lock_guard lock(mutex_);
        if (!buffer || index < 0 || static_cast<size_t>(index) >= frames_.size())
            return kFail;
        // Copying the path lets the lock go before the file is read, so slow disk access doesn't
        // block other callers and ClosePlayback() can't pull the string away.
        path = frames_[static_cast<size_t>(index)];
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kFail;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) <= capacity;
    uint64_t want = ok ? static_cast<uint64_t>(st.st_size) : 0, done = 0;
    while (ok && done < want) {
        ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, want - done);
        // End of file before the expected size counts as failure; the buffer may then hold part of
        // the frame while *size stays 0.
        if (n <= 0)
            ok = false;
        else
            done += static_cast<uint64_t>(n);
    }
    ::close(fd);
    if (!ok)
        return kFail;
    if (size)
        *size = done;
    return 0;
}

int CmsStorage::Open(const char* folder)
{
    // Destroys the old sessions, so pointers from GetSession() end here, even if the new folder
    // can't be opened.
    sessions_.clear();
    std::vector<std::string> folders;
    if (!folder || !listFolder(folder, true, folders))
        return kFail;
    for (auto& f : folders)
        sessions_.push_back(std::make_unique<CmsSession>(std::move(f)));
    return 0;
}

CmsSession* CmsStorage::GetSession(int index) const
{
    return index >= 0 && static_cast<size_t>(index) < sessions_.size() ? sessions_[static_cast<size_t>(index)].get()
                                                                        : nullptr;
}
