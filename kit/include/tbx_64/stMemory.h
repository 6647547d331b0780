// Page allocations of the kit's core library.
#pragma once
#include "tbx_64/tbx64_api.h"

#include <cstddef>

// `size` bytes of zeroed, page-aligned memory; null on failure or for 0.
TBX64_API void* stVirtualAlloc(size_t size);
// Frees what stVirtualAlloc gave (null is ignored).
TBX64_API void stVirtualFree(void* p);
