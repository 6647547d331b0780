// JPEG images in memory to rows of 4-byte-aligned length, through libjpeg.
// Internal to the library; it keeps no state and runs on any thread.
#pragma once
#include "Png.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tb::gl {

struct JpegImage {
    int width = 0;            // image width rounded up to a multiple of 4
    uint32_t height = 0;
    uint32_t components = 0;  // 1, 3 or 4 (CMYK and YCCK files unconverted)
    uint8_t* pixels = nullptr;  // into the caller's vector; null on failure
    int imageWidth = 0;       // the true width: the rows' first imageWidth pixels are the image
};

// Nothing is printed or logged. Images above `maxPixels`, and inputs of
// more than 4 GiB, are refused before libjpeg allocates for them.
void readJpeg(JpegImage& image, std::vector<uint8_t>& out, const uint8_t* data, size_t size,
              uint64_t maxPixels = kMaxImagePixels);

} // namespace tb::gl
