// The 4K picture the image benchmarks decode: smooth gradients with some
// fine texture, so it compresses like a photograph rather than a test card.
#pragma once
#include "tbxMM/ImageCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <jpeglib.h>
#include <stdexcept>
#include <vector>

namespace bench {

constexpr uint32_t kWidth = 3840;
constexpr uint32_t kHeight = 2160;
constexpr double kMegapixels = kWidth * kHeight / 1e6;

using Bytes = std::vector<uint8_t>;

// B, G, R rows, top first.
inline Bytes picture()
{
    Bytes bgr(size_t(kWidth) * kHeight * 3);
    uint8_t* p = bgr.data();
    uint32_t noise = 1;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 29) - 4;
            const double wave = 40 * std::sin(x * 0.01) * std::cos(y * 0.013);
            *p++ = uint8_t(std::clamp(int(255.0 * x / kWidth + wave) + grain, 0, 255));
            *p++ = uint8_t(std::clamp(int(255.0 * y / kHeight - wave) + grain, 0, 255));
            *p++ = uint8_t(std::clamp(int(128 + wave * 2) + grain, 0, 255));
        }
    return bgr;
}

// The picture encoded by the codec ("JPG" or "PNG"), quality 90.
inline Bytes encoded(const char* format)
{
    static const Bytes raster = picture();
    Bytes out(raster.size() * 2);
    unsigned long size = 0;
    if (!tbx_iProc_FF_EncodeEntireImageFromBuffer(raster.data(), out.data(), &size, kWidth, kHeight, 24, 3, 8, format,
                                                  90))
        throw std::runtime_error("encoding the bench picture failed");
    out.resize(size);
    return out;
}

// libjpeg as djpeg drives it: default RGB output, one scanline at a time,
// into `dest` (kWidth × kHeight × 3 bytes). The yardstick of the JPEG benches.
inline void plainJpegDecode(const Bytes& file, Bytes& dest)
{
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), file.size());
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = dest.data() + size_t(c.output_scanline) * kWidth * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
}

} // namespace bench
