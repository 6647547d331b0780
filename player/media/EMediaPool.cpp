#include "media/EMediaPool.h"

#include "plat/memory.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace orx::mediapool {

namespace {

// Before each object, its chunk and (while the slot is free) the next free
// slot: 16 bytes, so the objects stay 16-aligned.
constexpr size_t kHead = 16;
constexpr size_t kFirstChunk = size_t{64} << 10;
// Chunks this large are made of 2 MB pages (plat::LargeBuffer).
constexpr size_t kLargestChunk = size_t{4} << 20;
constexpr size_t kLargestObject = size_t{16} << 10;

struct Kind;

struct Chunk {
    plat::LargeBuffer memory;
    Kind* kind = nullptr;
    size_t slotBytes = 0;
    size_t slots = 0;
    size_t used = 0; // slots handed out at least once, from the start
    size_t live = 0;
    char* freed = nullptr; // free slots, linked through their heads
    // In the kind's list of chunks with room.
    bool listed = false;
    Chunk* prev = nullptr;
    Chunk* next = nullptr;
};

struct Kind {
    size_t bytes = 0;
    size_t chunks = 0;
    size_t live = 0;        // objects
    size_t emptyBytes = 0;  // of the chunks kept without objects
    Chunk* roomy = nullptr; // the chunks with a free slot
};

struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Kind>> kinds; // guarded by mutex; one per object size
};

// Never destroyed: objects may be freed while the process ends.
Pool& pool()
{
    static Pool& p = *new Pool;
    return p;
}

Chunk*& chunkOf(char* slot) { return *reinterpret_cast<Chunk**>(slot); }
char*& nextFree(char* slot) { return *reinterpret_cast<char**>(slot + sizeof(Chunk*)); }

Kind& kindOf(Pool& p, size_t bytes)
{
    for (const auto& k : p.kinds)
        if (k->bytes == bytes)
            return *k;
    auto& k = p.kinds.emplace_back(std::make_unique<Kind>());
    k->bytes = bytes;
    return *k;
}

void link(Kind& k, Chunk* c)
{
    c->prev = nullptr;
    c->next = k.roomy;
    if (k.roomy)
        k.roomy->prev = c;
    k.roomy = c;
    c->listed = true;
}

void unlink(Kind& k, Chunk* c)
{
    if (c->prev)
        c->prev->next = c->next;
    else
        k.roomy = c->next;
    if (c->next)
        c->next->prev = c->prev;
    c->prev = c->next = nullptr;
    c->listed = false;
}

// A chunk twice as large as the last, up to kLargestChunk: a show of a few
// cues holds little, a large one gets its objects on 2 MB pages.
Chunk* addChunk(Kind& k)
{
    auto c = std::make_unique<Chunk>();
    c->kind = &k;
    c->slotBytes = (kHead + k.bytes + 15) & ~size_t{15};
    const size_t bytes = std::max(kFirstChunk << std::min<size_t>(k.chunks, 6), c->slotBytes);
    const size_t size = std::min(bytes, std::max(kLargestChunk, c->slotBytes));
    if (!c->memory.allocate(size))
        throw std::bad_alloc();
    c->slots = size / c->slotBytes;
    ++k.chunks;
    link(k, c.get());
    return c.release();
}

// An empty chunk.
void dropChunk(Kind& k, Chunk* c)
{
    unlink(k, c);
    --k.chunks;
    k.emptyBytes -= c->memory.size();
    ASAN_UNPOISON_MEMORY_REGION(c->memory.data(), c->memory.size());
    delete c;
}

// Empty chunks are kept while they hold no more than the objects in use
// (and the last chunk of a size always): a show loaded over one as large
// makes its objects where the last one's were, and a smaller show gives
// the rest back.
void dropEmpties(Kind& k, size_t slotBytes)
{
    for (Chunk* c = k.roomy; c && k.chunks > 1 && k.emptyBytes > k.live * slotBytes;) {
        Chunk* next = c->next;
        if (c->live == 0)
            dropChunk(k, c);
        c = next;
    }
}

} // namespace

void* allocate(size_t bytes)
{
    if (bytes > kLargestObject)
        return ::operator new(bytes);
    Pool& p = pool();
    std::lock_guard lk(p.mutex);
    Kind& k = kindOf(p, bytes);
    Chunk* c = k.roomy ? k.roomy : addChunk(k);
    if (c->live == 0 && c->used > 0)
        k.emptyBytes -= c->memory.size();
    char* slot;
    if (c->freed) {
        slot = c->freed;
        c->freed = nextFree(slot);
    } else {
        slot = reinterpret_cast<char*>(c->memory.data()) + c->used++ * c->slotBytes;
    }
    chunkOf(slot) = c;
    ++c->live;
    ++k.live;
    if (!c->freed && c->used == c->slots)
        unlink(k, c);
    void* object = slot + kHead;
    ASAN_UNPOISON_MEMORY_REGION(object, bytes);
    return object;
}

void release(void* object, size_t bytes) noexcept
{
    if (!object)
        return;
    if (bytes > kLargestObject) {
        ::operator delete(object);
        return;
    }
    char* slot = static_cast<char*>(object) - kHead;
    Pool& p = pool();
    std::lock_guard lk(p.mutex);
    Chunk* c = chunkOf(slot);
    Kind& k = *c->kind;
    // A use after the free is caught where the sanitizer looks.
    ASAN_POISON_MEMORY_REGION(object, bytes);
    nextFree(slot) = c->freed;
    c->freed = slot;
    --c->live;
    --k.live;
    if (!c->listed)
        link(k, c);
    if (c->live > 0)
        return;
    k.emptyBytes += c->memory.size();
    if (k.emptyBytes > k.live * c->slotBytes)
        dropEmpties(k, c->slotBytes);
}

size_t trim()
{
    // Unmapped outside the lock: giving back many 2 MB pages takes a while,
    // and objects are made meanwhile.
    std::vector<std::unique_ptr<Chunk>> gone;
    {
        Pool& p = pool();
        std::lock_guard lk(p.mutex);
        for (const auto& k : p.kinds) {
            for (Chunk* c = k->roomy; c;) {
                Chunk* next = c->next;
                if (c->live == 0) {
                    unlink(*k, c);
                    --k->chunks;
                    k->emptyBytes -= c->memory.size();
                    gone.emplace_back(c);
                }
                c = next;
            }
        }
    }
    size_t bytes = 0;
    for (const auto& c : gone) {
        bytes += c->memory.size();
        ASAN_UNPOISON_MEMORY_REGION(c->memory.data(), c->memory.size());
    }
    return bytes;
}

size_t chunksOf(size_t bytes)
{
    Pool& p = pool();
    std::lock_guard lk(p.mutex);
    for (const auto& k : p.kinds)
        if (k->bytes == bytes)
            return k->chunks;
    return 0;
}

} // namespace orx::mediapool
