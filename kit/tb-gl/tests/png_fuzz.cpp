// Any bytes as a PNG file: the decoder must refuse or decode them without
// reading outside the input or holding more than the header's image.
#include "../src/Png.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tb::gl::PngImage image;
    std::vector<uint8_t> pixels;
    // A smaller cap than the library's keeps each run within the fuzzer's
    // memory limit; the limit's handling is the same.
    tb::gl::readPng(image, pixels, data, size, uint64_t(4096) * 4096);
    if (image.error == 0 && pixels.size() != size_t(image.width) * image.height * 4)
        __builtin_trap();
    return 0;
}
