/*
 * Keeps a sorted list of the files found in registered folders, and beside it a cache of file
 * records that can be saved to disk and loaded again. UpdateFiles scans the folders without the
 * lock, merges what is known about unchanged files, then swaps the new list in. The list must stay
 * sorted by path, since lookups use binary search. The cache is a separate map keyed by path: the
 * caller adds records, finds them, and compares their time and size with a file's.
 */
#include "tbx_64/CtbxDynaFileList.h"

#include "tbx_64/CstFile.h"
#include "tbx_64/stString.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <system_error>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr char kCacheMagic[8] = {'O', 'D', 'F', 'L', 'C', 'A', 'C', '1'};
// Bounds of what a cache file may claim, checked before anything is kept.
constexpr uint32_t kMaxCacheEntries = 1u << 22;
// Bounds width and height to 65536 each.
constexpr int32_t kMaxSide = 1 << 16;

// Written to the cache file as raw memory, in the machine's byte order. The fields add up to 4 +
// 12 + 8 + 8 = 32 bytes without padding, and the assertion below catches any change to that
// layout.
struct CacheEntryHeader {
    uint32_t pathLength;
    int32_t width, height, bpp;
    uint64_t time;
    int64_t size;
};
static_assert(sizeof(CacheEntryHeader) == 32, "the cache entry header is 32 bytes");

// Copies all or nothing. A text as long as the room is refused, because the terminator needs one
// byte.
bool copyText(char* dst, size_t room, const std::string& s)
{
    if (s.size() >= room)
        return false;
    std::memcpy(dst, s.c_str(), s.size() + 1);
    return true;
}

// Gives the modification time in nanoseconds, so 2 seconds and 5 nanoseconds become 2000000005.
// Anything but a regular file fails.
bool statFile(const char* path, uint64_t* time, int64_t* size)
{
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *time = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    *size = st.st_size;
    return true;
}

} // namespace

CtbxDynaFileList::CtbxDynaFileList() : tbx("CtbxDynaFileList", nullptr) {}

CtbxDynaFileList::~CtbxDynaFileList() = default;

// Registers a folder and turns the filter into a list of bare extensions: " *.JPG; png" gives
// "JPG" and "png". Nothing is scanned until UpdateFiles runs.
int CtbxDynaFileList::folderAdd(const char* folder, const char* filter, int flags, int mode)
{
    (void)mode;
    if (!folder || !*folder)
        return 0x10000000;
    Folder f;
    f.path = folder;
    if (f.path.back() != '/')
        f.path += '/';
    // A folder path that fills the record's path field leaves no room for file names.
    if (f.path.size() >= sizeof(etbxDYNAFILELIST_FILE::path))
        return 0x10000000;
    f.flags = flags;
    // A null or empty filter leaves the extension list empty, which listFolder takes as every
    // file.
    std::string list = filter ? filter : "";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of(";,", start);
        if (end == std::string::npos)
            end = list.size();
        std::string token = list.substr(start, end - start);
        token.erase(0, token.find_first_not_of(" \t"));
        // On a token of blanks the line above has already erased everything; here npos + 1 wraps
        // to 0, so the erase is harmless.
        token.erase(token.find_last_not_of(" \t") + 1);
        if (token.rfind("*.", 0) == 0)
            token.erase(0, 2);
        else if (token.rfind('.', 0) == 0)
            token.erase(0, 1);
        // "*.*" has also become "*" by now. One such token overrides the others, so the extensions
        // collected so far are dropped.
        if (token == "*") {
            f.exts.clear();
            break;
        }
        if (!token.empty())
            f.exts.push_back(token);
        start = end + 1;
    }
    folders_.push_back(std::move(f));
    return 0;
}

void CtbxDynaFileList::folderDeleteAll()
{
    folders_.clear();
}

// Appends a record for each matching file. Extensions compare without regard to case, and a new
// record starts flagged for refresh with its dimensions at zero.
void CtbxDynaFileList::listFolder(const Folder& f, uint32_t index, std::vector<etbxDYNAFILELIST_FILE>& out) const
{
    auto take = [&](const fs::directory_entry& e) {
        std::error_code ec;
        if (!e.is_regular_file(ec))
            return;
        std::string path = e.path().string();
        etbxDYNAFILELIST_FILE r {};
        if (!copyText(r.path, sizeof r.path, path))
            return;  // a path we could not hand out whole is not listed
        // Must be at least as large as the record's ext field, because the memcpy below reads that
        // field's full size from it.
        char ext[32];
        stGetFileExtension(ext, r.path);
        if (!f.exts.empty()
            && std::none_of(f.exts.begin(), f.exts.end(),
                            [&](const std::string& x) { return strcasecmp(x.c_str(), ext) == 0; }))
            return;
        std::memcpy(r.ext, ext, sizeof r.ext);
        if (!statFile(r.path, &r.time, &r.size))
            return;
        r.folder = index;
        r.flags = tbxDFL_FLAG_REFRESH;
        out.push_back(r);
    };
    // Iteration errors land here instead of being thrown. They end this folder's walk but keep the
    // files already found, so a missing folder just adds nothing.
    std::error_code ec;
    if (f.flags & tbxDFL_FOLDER_RECURSE) {
        for (fs::recursive_directory_iterator it(f.path, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            take(*it);
    } else {
        for (fs::directory_iterator it(f.path, ec), end; !ec && it != end; it.increment(ec))
            take(*it);
    }
}

int CtbxDynaFileList::UpdateFiles(int flags)
{
    (void)flags;
    std::vector<Folder> folders;
    mutex.Lock();
    folders = folders_;
    mutex.Unlock();

    // The folders are read outside the lock: loads go on meanwhile.
    std::vector<etbxDYNAFILELIST_FILE> found;
    for (size_t i = 0; i < folders.size(); ++i)
        listFolder(folders[i], static_cast<uint32_t>(i), found);
    // Needed twice: unique only removes neighbours, and FindFile searches the finished list by
    // halves.
    std::sort(found.begin(), found.end(), [](const etbxDYNAFILELIST_FILE& a, const etbxDYNAFILELIST_FILE& b) {
        return std::strcmp(a.path, b.path) < 0;
    });
    // Overlapping folders can reach the same path more than once; one record of it stays.
    found.erase(std::unique(found.begin(), found.end(),
                            [](const etbxDYNAFILELIST_FILE& a, const etbxDYNAFILELIST_FILE& b) {
                                return std::strcmp(a.path, b.path) == 0;
                            }),
                found.end());

    mutex.Lock();
    // FindFile still searches the old list here, so this must come before the swap. A file with
    // the same time and size keeps its dimensions and flags; a new or changed one keeps the
    // refresh flag.
    for (auto& r : found) {
        const etbxDYNAFILELIST_FILE* old = FindFile(r.path);
        if (old && old->time == r.time && old->size == r.size) {
            r.width = old->width;
            r.height = old->height;
            r.bpp = old->bpp;
            r.flags = old->flags;
        }
    }
    // The old records are destroyed when this call returns, so pointers from GetFile or FindFile
    // must not be held across an update.
    files_.swap(found);
    int n = GetFileCount();
    mutex.Unlock();
    return n;
}

etbxDYNAFILELIST_FILE* CtbxDynaFileList::GetFile(int index)
{
    if (index < 0 || index >= GetFileCount())
        return nullptr;
    return &files_[static_cast<size_t>(index)];
}

// lower_bound yields the first path not less than the wanted one, so equality still has to be
// checked.
etbxDYNAFILELIST_FILE* CtbxDynaFileList::FindFile(const char* path)
{
    if (!path)
        return nullptr;
    auto it = std::lower_bound(files_.begin(), files_.end(), path, [](const etbxDYNAFILELIST_FILE& r, const char* p) {
        return std::strcmp(r.path, p) < 0;
    });
    return it != files_.end() && std::strcmp(it->path, path) == 0 ? &*it : nullptr;
}

// A null or empty path makes both saving and loading of the cache fail.
void CtbxDynaFileList::SetCacheFile(const char* path)
{
    cachePath_ = path ? path : "";
}

int CtbxDynaFileList::fileCacheAdd(const etbxDYNAFILELIST_FILE* file)
{
    // The path becomes a map key, so it must be non-empty and end within its array.
    if (!file || !file->path[0] || !std::memchr(file->path, 0, sizeof file->path))
        return 0x10000000;
    etbxDYNAFILELIST_FILE& e = cache_[file->path];
    // Replaces an earlier record for the same path. The stored copy loses the refresh flag.
    e = *file;
    e.flags &= ~tbxDFL_FLAG_REFRESH;
    return 0;
}

etbxDYNAFILELIST_FILE* CtbxDynaFileList::fileCacheFind(const char* path)
{
    if (!path)
        return nullptr;
    auto it = cache_.find(path);
    return it == cache_.end() ? nullptr : &it->second;
}

// Returns 0 only if both time and size agree. A missing record counts as different, so the result
// of a failed lookup can be passed straight in.
int CtbxDynaFileList::diffFileAndCacheTime(const etbxDYNAFILELIST_FILE* file, const etbxDYNAFILELIST_FILE* cache)
{
    if (!file || !cache)
        return 1;
    return file->time == cache->time && file->size == cache->size ? 0 : 1;
}

int CtbxDynaFileList::fileCacheSave()
{
    if (cachePath_.empty())
        return 0x10000000;
    // Written under a temporary name and renamed once complete, so a failed save leaves the
    // previous cache file in place.
    std::string tmp = cachePath_ + ".tmp";
    CstFile f;
    if (f.Create(tmp.c_str()))
        return 0x10000000;
    bool ok = f.Write(kCacheMagic, sizeof kCacheMagic) == sizeof kCacheMagic;
    uint32_t count = static_cast<uint32_t>(cache_.size());
    ok = ok && f.Write(&count, sizeof count) == sizeof count;
    for (const auto& [path, e] : cache_) {
        if (!ok)
            break;
        // Each entry is the header followed by the path bytes without a terminator. Flags, folder
        // and extension are not stored.
        CacheEntryHeader h {static_cast<uint32_t>(path.size()), e.width, e.height, e.bpp, e.time, e.size};
        ok = f.Write(&h, sizeof h) == sizeof h && f.Write(path.data(), path.size()) == path.size();
    }
    f.Close();
    if (!ok || std::rename(tmp.c_str(), cachePath_.c_str()) != 0) {
        std::remove(tmp.c_str());
        return 0x10000000;
    }
    return 0;
}

// Loads all or nothing: a wrong start, a value out of range or a short read leaves the cache
// empty. The mutex is held throughout, including the file reads.
int CtbxDynaFileList::fileCacheLoad()
{
    mutex.Lock();
    cache_.clear();
    CstFile f;
    bool ok = !cachePath_.empty() && f.OpenReadOnly(cachePath_.c_str()) == 0;
    char magic[sizeof kCacheMagic];
    uint32_t count = 0;
    ok = ok && f.Read(magic, sizeof magic) == sizeof magic && std::memcmp(magic, kCacheMagic, sizeof magic) == 0;
    ok = ok && f.Read(&count, sizeof count) == sizeof count && count <= kMaxCacheEntries;
    for (uint32_t i = 0; ok && i < count; ++i) {
        CacheEntryHeader h {};
        etbxDYNAFILELIST_FILE e {};
        // The length is checked before the path is read into its fixed array. Since the record
        // starts zeroed and the length is below the array size, the path ends in a terminator. A
        // zero byte inside it is refused, as the key would end there.
        ok = f.Read(&h, sizeof h) == sizeof h && h.pathLength > 0 && h.pathLength < sizeof e.path
            && h.width >= 0 && h.width <= kMaxSide && h.height >= 0 && h.height <= kMaxSide && h.bpp >= 0
            && h.bpp <= 64 && f.Read(e.path, h.pathLength) == h.pathLength && !std::memchr(e.path, 0, h.pathLength);
        if (!ok)
            break;
        e.width = h.width;
        e.height = h.height;
        e.bpp = h.bpp;
        e.time = h.time;
        e.size = h.size;
        // Worked out again from the path, because the file does not hold it.
        stGetFileExtension(e.ext, e.path);
        cache_[e.path] = e;
    }
    if (!ok)
        cache_.clear();
    mutex.Unlock();
    return ok ? 0 : 0x10000000;
}
