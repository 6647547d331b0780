// The HAP frame decoder: turns one HAP packet into the compressed texture
// bytes the GL thread uploads as they are. Free functions with no state;
// the only allocation is the chunk table of one chunked frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mh {

// Result codes of every function below.
enum : int {
    hapResultOk = 0,
    hapResultBadArguments = 1,  // a 0x0D container with an empty body
    hapResultBufferTooSmall = 2,
    hapResultBadFrame = 3,
    hapResultInternalError = 4,
};

// Format values reported by hapDecodeTexture; the GL constants of the block
// formats, and 1 for scaled YCoCg colour in DXT5 blocks.
enum : unsigned {
    hapFormatYCoCgDXT5 = 1,
    hapFormatRGTC1 = 0x8DBB,
    hapFormatDXT1 = 0x83F0,
    hapFormatBPTC = 0x8E8C,
    hapFormatDXT5 = 0x83F3,
};

// A frame with more chunks than this is refused as a bad frame: the table
// comes from the file, and the pool that runs the jobs is small and fixed.
inline constexpr std::size_t hapMaxChunks = 64;

// One chunk of a chunked frame. Written by hapDecodeTexture, which checks
// that src lies inside the packet and dst inside the output buffer before
// any job runs; hapDecodeChunk writes `result` and the bytes at dst.
struct hapChunk {
    int result = hapResultOk;
    std::uint8_t compressor = 0;
    const std::uint8_t* src = nullptr;
    std::size_t src_size = 0;
    std::uint8_t* dst = nullptr;
    std::size_t dst_size = 0;
};

using hapChunkJob = void (*)(hapChunk* table, unsigned index);

// Runs the chunk jobs of one frame: calls job(table, i) once for every i
// below count, on any threads in any order, and returns when all are done.
class HapChunkRunner {
public:
    virtual void hapCB(hapChunkJob job, hapChunk* table, unsigned count) = 0;

protected:
    ~HapChunkRunner() = default;
};

// Finds the first texture section of a packet: its body, body length and
// section type. Only the first section of a 0x0D container is looked at.
int hapGetTextureSection(const void* data, std::size_t length, const void** section, std::size_t* sectionLength,
                         unsigned* type);

// Decodes one texture section into `out`. `format` is set even when a later
// step fails; `used` only on success. Several chunks go to owner->hapCB; a
// null owner runs them in this thread.
int hapDecodeTexture(const void* section, std::size_t sectionLength, unsigned type, HapChunkRunner* owner, void* out,
                     std::size_t capacity, std::size_t* used, unsigned* format);

// The job function for hapCB: decodes chunk `index` of `table`.
void hapDecodeChunk(hapChunk* table, unsigned index);

} // namespace mh
