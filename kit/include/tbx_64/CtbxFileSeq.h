// Numbered file sets: clip_0001.jpg, clip_0002.jpg, ... in one folder.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <cstdint>
#include <map>
#include <string>

class TBX64_API CtbxFileSeq {
public:
    CtbxFileSeq() = default;

    // The set that `path` is one of: the files of its folder that share its
    // name up to the digits before the extension, any number of digits, and
    // its extension (without case). 0 / 0x10000000 (no digits, no folder,
    // nothing found).
    int CreateFromFilePath(const char* path);
    // 0 / 0x10000000 (null set or an empty one).
    int Copy(const CtbxFileSeq* other);
    void Destroy();

    // The path of item `n` (an index number, not a position) into `path`
    // (260 characters); 0 when the set holds it, else 0x10000000 and the
    // path is empty.
    int FillNameByIndexNum(char* path, int n) const;
    // The size the item had when the set was made; 0 when absent.
    int64_t GetSizeByIndexNum(int n) const;
    int GetItemCount() const { return static_cast<int>(items_.size()); }
    bool IsEmpty() const { return items_.empty(); }

    int32_t firstIndex = 0;
    int32_t lastIndex = -1;
    int64_t minSize = 0;
    int64_t maxSize = 0;
    char extension[32] = {};

private:
    struct Item {
        std::string path;
        int64_t size;
    };
    std::map<int, Item> items_;
};
