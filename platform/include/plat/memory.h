// Picture-sized buffers.
//
// Every page of a block fresh from the system costs a fault when it is
// first touched, and a 4K picture is thousands of 4 KB pages; where the
// kernel offers them, a large block is made of 2 MB pages instead, so a
// picture decoded into a new buffer does not pay more for its pages than
// for its decoding.
#pragma once
#include "plat/export.h"

#include <cstddef>

namespace plat {

class PLAT_API LargeBuffer {
public:
    LargeBuffer() = default;
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    // Replaces the block by one of `bytes` zero bytes; false (and empty)
    // when the memory cannot be had.
    bool allocate(size_t bytes);
    void release();

    unsigned char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    void* mapping_ = nullptr;  // the whole mapping of a large block
    size_t mappingSize_ = 0;
};

// Bounds the heap's arenas for the rest of the run. The C library gives a
// thread that finds the heap busy an arena of its own, up to eight per
// core, and memory freed into one arena is not reused by threads of
// another: a player whose decode threads come and go with its cues grows
// without end. A few arenas cost a little contention and keep that memory
// in use. Call before the program starts threads; a limit the user set in
// the environment (MALLOC_ARENA_MAX) stands.
PLAT_API void limitHeapArenas(int arenas);

// Gives the heap's free pages back to the system, in every arena: memory
// freed in small pieces otherwise stays with the process. It takes each
// arena's lock in turn, for as long as that arena takes to walk: call it
// off the real-time paths, after a large free rather than often.
PLAT_API void returnFreeHeap();

} // namespace plat
