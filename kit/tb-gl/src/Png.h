// The library's own PNG reader: a whole file in memory to 8-bit RGBA rows.
// Internal to the library; it keeps no state and runs on any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tb::gl {

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t colorType = 0;
    uint32_t bitDepth = 0;
    uint32_t compressionMethod = 0;
    uint32_t filterMethod = 0;
    uint32_t interlaceMethod = 0;
    uint32_t keyR = 0;
    uint32_t keyG = 0;
    uint32_t keyB = 0;
    bool keyDefined = false;
    std::vector<uint8_t> palette;  // R, G, B, A per entry
    int error = 0;
};

// Most pixels an image file may ask for: 16384 on a side, a GiB of RGBA.
// Nothing larger could become a texture, and a header alone must not make
// the decoder reserve more.
constexpr uint64_t kMaxImagePixels = uint64_t(16384) * 16384;

// Codes beside the format's own, for files that would make the decoder
// read outside its data or allocate without bound.
enum PngRefusal : int {
    kPngBackReferenceBeforeStart = 90,
    kPngRepeatWithoutLength = 91,
    kPngDataShort = 92,
    kPngZeroSize = 93,
    kPngTooManyPixels = 94,
    kPngOutOfMemory = 95,
};

// `pixels` gets width × height × 4 bytes, top row first, when `error` is 0;
// otherwise its content means nothing. `maxPixels` lets a caller with less
// memory to spare refuse smaller images.
void readPng(PngImage& image, std::vector<uint8_t>& pixels, const uint8_t* data, size_t size,
             uint64_t maxPixels = kMaxImagePixels);

} // namespace tb::gl
