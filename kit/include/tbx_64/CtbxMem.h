// Variable-sized items in one block, of the kit's core library.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <cstdint>

// Items of any size, appended one after the other into one data block, with
// a table of where each begins. Items are only appended; the array is
// emptied as a whole.
class TBX64_API CtbxMem_IndexedArray {
public:
    CtbxMem_IndexedArray() = default;
    ~CtbxMem_IndexedArray();
    CtbxMem_IndexedArray(const CtbxMem_IndexedArray&) = delete;
    CtbxMem_IndexedArray& operator=(const CtbxMem_IndexedArray&) = delete;

    // How much to grow by when the room runs out: `items` more items and
    // `bytes` more data (0 keeps the current step).
    void SetMemAllocCount(uint64_t items, uint64_t bytes);
    // Makes room for `items` items and `bytes` bytes of data at once; 0, or
    // 0x10000000 without memory (the array is left as it was).
    int PreAlloc(uint64_t items, uint64_t bytes);
    // Appends an item of `bytes` bytes copied from `data` (zeroed when data
    // is null); its index, or -1 without memory.
    int64_t Add(const void* data, uint32_t bytes);
    // The item's data and its size; null (size 0) out of range.
    void* Get(uint64_t index, uint32_t* bytes = nullptr) const;
    uint32_t GetItemSize(uint64_t index) const;
    // Number of items, which is also the index the next item gets.
    uint64_t GetCurrentIndex() const { return count_; }
    uint64_t GetCount() const { return count_; }
    uint64_t GetDataSize() const { return used_; }
    // Empties the array and keeps its room.
    void Clear();
    // Empties the array and gives its room back.
    void Free();

private:
    int reserve(uint64_t items, uint64_t bytes);

    unsigned char* data_ = nullptr;
    uint64_t used_ = 0, room_ = 0;
    uint64_t* offsets_ = nullptr;  // count_ + 1 entries once anything is held
    uint64_t count_ = 0, itemRoom_ = 0;
    uint64_t growItems_ = 1024, growBytes_ = 16384;
};
