// Any bytes as a JPEG file: refused or decoded, silently, within bounds.
#include "../src/Jpeg.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tb::gl::JpegImage image;
    std::vector<uint8_t> pixels;
    tb::gl::readJpeg(image, pixels, data, size, uint64_t(2048) * 2048);
    if (image.pixels && pixels.size() != size_t(image.width) * image.height * image.components)
        __builtin_trap();
    return 0;
}
