/*
 * Packs items of varying length end to end in one growing buffer, with an offset table one entry
 * longer than the item count. Adding 3 bytes and then 5 gives the offsets 0, 3, 8, so an item's
 * size is the difference of two neighbours. Pointers handed out go stale when a later add or
 * preallocation moves the buffer.
 */
#include "tbx_64/CtbxMem.h"

#include <cstdlib>
#include <cstring>

CtbxMem_IndexedArray::~CtbxMem_IndexedArray()
{
    Free();
}

void CtbxMem_IndexedArray::SetMemAllocCount(uint64_t items, uint64_t bytes)
{
    // Zero leaves that step as it was.
    if (items)
        growItems_ = items;
    if (bytes)
        growBytes_ = bytes;
}

int CtbxMem_IndexedArray::reserve(uint64_t items, uint64_t bytes)
{
    if (items + 1 > itemRoom_) {
        auto* o = static_cast<uint64_t*>(std::realloc(offsets_, (items + 1) * sizeof(uint64_t)));
        if (!o)
            return 0x10000000;
        // A fresh table needs its first start offset, as Add writes just the end offsets.
        if (!offsets_)
            o[0] = 0;
        offsets_ = o;
        itemRoom_ = items + 1;
    }
    // The larger table is already committed, so a failure here loses no item.
    if (bytes > room_) {
        auto* d = static_cast<unsigned char*>(std::realloc(data_, bytes));
        if (!d)
            return 0x10000000;
        data_ = d;
        room_ = bytes;
    }
    return 0;
}

int CtbxMem_IndexedArray::PreAlloc(uint64_t items, uint64_t bytes)
{
    return reserve(items, bytes);
}

int64_t CtbxMem_IndexedArray::Add(const void* data, uint32_t bytes)
{
    // Grow by the step, not by the item: the OBJ reader adds millions.
    uint64_t items = count_ + 1;
    if (items + 1 > itemRoom_)
        items = count_ + growItems_;
    uint64_t room = used_ + bytes;
    // The step goes on top of what this item needs, so an item larger than the step fits too.
    if (room > room_)
        room += growBytes_;
    if (reserve(items, room))
        return -1;
    if (bytes) {
        if (data)
            std::memcpy(data_ + used_, data, bytes);
        else
            std::memset(data_ + used_, 0, bytes);
    }
    used_ += bytes;
    offsets_[count_ + 1] = used_;
    return static_cast<int64_t>(count_++);
}

void* CtbxMem_IndexedArray::Get(uint64_t index, uint32_t* bytes) const
{
    if (index >= count_) {
        if (bytes)
            *bytes = 0;
        return nullptr;
    }
    if (bytes)
        *bytes = static_cast<uint32_t>(offsets_[index + 1] - offsets_[index]);
    return data_ + offsets_[index];
}

uint32_t CtbxMem_IndexedArray::GetItemSize(uint64_t index) const
{
    return index < count_ ? static_cast<uint32_t>(offsets_[index + 1] - offsets_[index]) : 0;
}

void CtbxMem_IndexedArray::Clear()
{
    // Keeps both allocations for the next fill.
    count_ = 0;
    used_ = 0;
    if (offsets_)
        offsets_[0] = 0;
}

void CtbxMem_IndexedArray::Free()
{
    std::free(data_);
    std::free(offsets_);
    data_ = nullptr;
    offsets_ = nullptr;
    used_ = room_ = count_ = itemRoom_ = 0;
}
