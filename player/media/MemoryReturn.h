// Memory given back to the system once a large show or many media have
// gone. What a show freed stays with the process otherwise: the object
// pool keeps empty chunks for the next show, and the heap keeps pages freed
// in small pieces (a hundred thousand cues' texts, a decoder's buffers).
//
// Whoever frees much says so (freed); once frees have stopped for a moment
// a low-priority thread of its own returns the pool's empty chunks and the
// heap's free pages, off the frame loop, and ends.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orx::memoryreturn {

// What one closed decoder weighs: its frames are megabytes.
constexpr size_t kLargeFree = 16;
// Enough freed to be worth a trim: a few decoders, or this many objects.
constexpr size_t kTrimWeight = 64;

// Any thread: `weight` objects (or kLargeFree a decoder) were freed. Never
// blocks on the trim.
void freed(size_t weight);
// The trims done so far.
uint64_t trims();
// Whether a trim is due once frees stop, or runs.
bool pending();

} // namespace orx::memoryreturn
