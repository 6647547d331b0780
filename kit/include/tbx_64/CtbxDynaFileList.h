// A listing of media folders that follows their changes, with a cache of
// every image's size kept in a file of its own.
#pragma once
#include "tbx.h"
#include "tbx_64/CstMutex.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One listed file, and one entry of the size cache. Shared with the
// multimedia library byte for byte.
struct etbxDYNAFILELIST_FILE {
    char path[512];     // full path, '/' separated
    char ext[32];       // extension without the dot
    int32_t width;      // cached size and depth, 0 when unknown
    int32_t height;
    int32_t bpp;
    uint32_t flags;     // bit 0: the cached values must be measured again
    uint64_t time;      // last write time, nanoseconds since 1970
    int64_t size;       // bytes
    uint32_t folder;    // index of the folder it was listed from
    uint8_t reserved[76];
};
static_assert(sizeof(etbxDYNAFILELIST_FILE) == 656, "the file record is 656 bytes");

constexpr uint32_t tbxDFL_FLAG_REFRESH = 1;
// folderAdd's flags: list the folder's subfolders too.
constexpr int tbxDFL_FOLDER_RECURSE = 1;

// The lookups hand out records that live until the next UpdateFiles; a
// list shared between threads is used under `mutex` (UpdateFiles and
// fileCacheLoad take it themselves, everything else leaves it to the
// caller).
class TBX64_API CtbxDynaFileList : public tbx {
public:
    CtbxDynaFileList();
    ~CtbxDynaFileList() override;

    // Adds a folder to list. `filter` is a ';' list of extensions ("jpg",
    // ".jpg" or "*.jpg", compared without case; empty or "*" takes every
    // file); `flags` may ask for subfolders; `mode` is kept for the
    // callers' sake. 0, or 0x10000000 for an empty or too long path.
    int folderAdd(const char* folder, const char* filter, int flags, int mode);
    int GetFolderCount() const { return static_cast<int>(folders_.size()); }
    void folderDeleteAll();

    // Lists the folders again, sorted by path. A file keeps its cached
    // values while its time and size stay; a new or changed file asks for
    // a refresh (flag bit 0). Returns the number of files.
    int UpdateFiles(int flags);
    int GetFileCount() const { return static_cast<int>(files_.size()); }
    // Null out of range.
    etbxDYNAFILELIST_FILE* GetFile(int index);
    // Null when the path is not listed.
    etbxDYNAFILELIST_FILE* FindFile(const char* path);

    void SetCacheFile(const char* path);
    const char* GetCacheFile() const { return cachePath_.c_str(); }
    // Replaces the cache by the file's. 0; 0x10000000 when there is no
    // cache file or it is not one of ours (the cache is then empty).
    int fileCacheLoad();
    // Written to a temporary file and renamed over the old one. 0; or
    // 0x10000000, the old file intact.
    int fileCacheSave();
    // Adds or replaces the entry of the record's path.
    int fileCacheAdd(const etbxDYNAFILELIST_FILE* file);
    etbxDYNAFILELIST_FILE* fileCacheFind(const char* path);
    int GetCacheCount() const { return static_cast<int>(cache_.size()); }
    void fileCacheClear() { cache_.clear(); }
    // 0 when the cache entry was taken from the file as it is now (same
    // time and size), else 1; 1 for a null record.
    static int diffFileAndCacheTime(const etbxDYNAFILELIST_FILE* file, const etbxDYNAFILELIST_FILE* cache);

    CstMutex mutex;

private:
    struct Folder {
        std::string path;  // ends with '/'
        std::vector<std::string> exts;  // empty: every file
        int flags;
    };
    void listFolder(const Folder& f, uint32_t index, std::vector<etbxDYNAFILELIST_FILE>& out) const;

    std::vector<Folder> folders_;
    std::vector<etbxDYNAFILELIST_FILE> files_;
    std::map<std::string, etbxDYNAFILELIST_FILE> cache_;
    std::string cachePath_;
};
