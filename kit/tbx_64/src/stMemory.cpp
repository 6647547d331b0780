#include "tbx_64/stMemory.h"

#include <cstdint>
#include <sys/mman.h>

namespace {

// The mapping's length sits in the page before the block, so that the free
// needs nothing but the pointer.
constexpr size_t kPage = 4096;

} // namespace

void* stVirtualAlloc(size_t size)
{
    if (size == 0 || size > SIZE_MAX - 2 * kPage)
        return nullptr;
    size_t total = (size + kPage - 1) / kPage * kPage + kPage;
    void* m = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    *static_cast<size_t*>(m) = total;
    return static_cast<char*>(m) + kPage;
}

void stVirtualFree(void* p)
{
    if (!p)
        return;
    char* base = static_cast<char*>(p) - kPage;
    ::munmap(base, *reinterpret_cast<size_t*>(base));
}
