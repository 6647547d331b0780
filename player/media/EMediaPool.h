// Memory for media objects, and for the show's cues, which come by the
// hundred thousand too. A show makes one object per cue as it opens,
// and a large show makes a hundred thousand: taken one by one from the
// heap, each new page of them cost a fault when first touched and the heap
// a system call each time it grew, together a third of opening the show.
// Objects of one size are cut from chunks that grow with their count, the
// largest made of 2 MB pages. Chunks whose objects are all gone are kept
// while they hold no more than the objects in use, for the next show's
// objects (fresh pages cost their zeroing too); the rest go back to the
// system.
//
// Any thread; the pool has its own lock (a leaf).
#pragma once
#include <cstddef>

namespace orx::mediapool {

// Memory for an object of `bytes`, aligned to 16; throws std::bad_alloc.
// Objects larger than the pool serves come from the heap.
void* allocate(size_t bytes);
// Gives back what allocate gave for the same `bytes`; null does nothing.
void release(void* object, size_t bytes) noexcept;
// The chunks held now for objects of `bytes`.
size_t chunksOf(size_t bytes);
// Gives every chunk without objects back to the system, the ones kept for
// the next show too: once a large show has gone, nothing of it stays. The
// bytes given back.
size_t trim();

// A base whose objects come from the pool; with a virtual destructor each
// object of a derived class goes back at its own size.
struct Pooled {
    static void* operator new(size_t bytes) { return allocate(bytes); }
    static void operator delete(void* object, size_t bytes) noexcept { release(object, bytes); }
};

} // namespace orx::mediapool
