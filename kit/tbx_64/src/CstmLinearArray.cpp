/*
 * Stores fixed-size items back to back in one heap block that grows in whole steps. Item addresses
 * are only valid until the array changes: laAdd() may move the block, laDelete() shifts later
 * items down, and laDeleteAll() frees it.
 */
#include "tbx_64/CstmLinearArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
constexpr size_t kDefaultGrowStep = 16;
}

CstmLinearArray::CstmLinearArray(size_t itemSize, size_t growStep)
    : itemSize_(itemSize ? itemSize : 1), growStep_(growStep ? growStep : kDefaultGrowStep)
{
}

CstmLinearArray::~CstmLinearArray()
{
    std::free(items_);
}

void* CstmLinearArray::laAdd(size_t n, int /*flag*/)
{
    if (n == 0 || n > std::numeric_limits<size_t>::max() / itemSize_ - count)
        return nullptr;
    if (count + n > capacity_) {
        size_t want = count + n;
        // Rounds up to a multiple of the step: with step 16, a need of 17 items gives (17 + 15) /
        // 16 * 16 = 32.
        size_t cap = (want + growStep_ - 1) / growStep_ * growStep_;
        void* grown = std::realloc(items_, cap * itemSize_);
        // A failed realloc() leaves the old block valid, so the existing items survive.
        if (!grown)
            return nullptr;
        items_ = static_cast<unsigned char*>(grown);
        capacity_ = cap;
    }
    unsigned char* first = items_ + count * itemSize_;
    // Recycled or fresh memory holds leftovers; new items start zeroed.
    std::memset(first, 0, n * itemSize_);
    count += n;
    return first;
}

void* CstmLinearArray::laGetAddress(size_t index) const
{
    return index < count ? items_ + index * itemSize_ : nullptr;
}

int CstmLinearArray::laDelete(size_t index)
{
    if (index >= count)
        return 0x10000000;
    unsigned char* at = items_ + index * itemSize_;
    std::memmove(at, at + itemSize_, (count - index - 1) * itemSize_);
    --count;
    return 0;
}

void CstmLinearArray::laDeleteAll()
{
    std::free(items_);
    items_ = nullptr;
    capacity_ = 0;
    count = 0;
}
