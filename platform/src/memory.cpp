#include "plat/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace plat {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this a block comes from the heap: it is reused there, and rounding
// it up to 2 MB pages would waste more than it saves.
constexpr size_t kLargeBlock = 2 * kHugePage;

} // namespace

LargeBuffer::~LargeBuffer()
{
    release();
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
{
    *this = std::move(other);
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept
{
    if (this != &other) {
        release();
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(mapping_, other.mapping_);
        std::swap(mappingSize_, other.mappingSize_);
    }
    return *this;
}

bool LargeBuffer::allocate(size_t bytes)
{
    release();
    if (bytes == 0)
        return true;
    if (bytes < kLargeBlock) {
        data_ = static_cast<unsigned char*>(std::calloc(1, bytes));
        size_ = data_ ? bytes : 0;
        return data_ != nullptr;
    }
    // A 2 MB page must start on a 2 MB boundary: map one page more and use
    // the aligned part of it.
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    if (rounded < bytes)
        return false;
    const size_t total = rounded + kHugePage;
    void* map = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return false;
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(map) + kHugePage - 1) & ~(uintptr_t(kHugePage) - 1);
    // Without 2 MB pages (a kernel that refuses them) the block still works.
    ::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
    mapping_ = map;
    mappingSize_ = total;
    data_ = reinterpret_cast<unsigned char*>(aligned);
    size_ = bytes;
    return true;
}

void LargeBuffer::release()
{
    if (mapping_)
        ::munmap(mapping_, mappingSize_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = 0;
    mapping_ = nullptr;
    mappingSize_ = 0;
}

void limitHeapArenas(int arenas)
{
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr && arenas > 0)
        ::mallopt(M_ARENA_MAX, arenas);
}

void returnFreeHeap()
{
    ::malloc_trim(0);
}

} // namespace plat
