// libFuzzer target: any bytes through the size query and then, as every
// caller does, a decode into a buffer of exactly the promised size. The same
// input is tried under each decodable name, so image files serve as seeds.
#include "tbxMM/ImageCodec.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// Larger pictures are valid but only slow the search down.
constexpr size_t kMaxFuzzBytes = size_t(64) << 20;

void sizeThenDecode(const uint8_t* data, uint32_t length, const char* format)
{
    SIZE size{};
    int bpp = 0;
    if (!tbx_iProc_FF_GetImageSizeFromBuffer(data, length, &size, format, &bpp))
        return;
    // The answer must describe a raster that a caller can size.
    if (size.cx <= 0 || size.cy <= 0 || bpp <= 0 || bpp % 8 != 0)
        __builtin_trap();
    const size_t bytes = size_t(size.cx) * size_t(size.cy) * size_t(bpp / 8);
    if (bytes > kMaxFuzzBytes)
        return;
    auto dest = std::make_unique<uint8_t[]>(bytes);
    tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(data, length, dest.get(), uint32_t(size.cx),
                                                        uint32_t(size.cy), uint32_t(bpp), uint32_t(bpp / 8), 8,
                                                        format);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    for (const char* format : {"TGA", "PNG", "JPG"})
        sizeThenDecode(data, uint32_t(size), format);
    return 0;
}
