// Decode speed of the in-memory image codec on a 4K picture, beside a plain
// libjpeg / libpng decode of the same file (what djpeg or a bare libpng
// reader does), so that the codec's own overhead shows.
#include "tbxMM/ImageCodec.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

constexpr uint32_t kWidth = 3840;
constexpr uint32_t kHeight = 2160;
constexpr double kMegapixels = kWidth * kHeight / 1e6;

using Bytes = std::vector<uint8_t>;

// Smooth gradients with some fine texture: compresses like a photograph
// rather than like a flat test card.
Bytes picture()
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

Bytes encoded(const char* format)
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

const Bytes& jpegFile()
{
    static const Bytes f = encoded("JPG");
    return f;
}

const Bytes& pngFile()
{
    static const Bytes f = encoded("PNG");
    return f;
}

void codecDecode(benchmark::State& state, const Bytes& file, const char* format)
{
    Bytes dest(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        const int ok = tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(file.data(), uint32_t(file.size()),
                                                                          dest.data(), kWidth, kHeight, 24, 3, 8,
                                                                          format);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.counters["Mpx/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_bytes"] = double(file.size());
}

void BM_CodecJpegDecode(benchmark::State& state) { codecDecode(state, jpegFile(), "JPG"); }

void BM_CodecPngDecode(benchmark::State& state) { codecDecode(state, pngFile(), "PNG"); }

// libjpeg as djpeg drives it: default RGB output, one scanline at a time.
void BM_PlainLibjpegDecode(benchmark::State& state)
{
    const Bytes& file = jpegFile();
    Bytes dest(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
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
        benchmark::ClobberMemory();
    }
    state.counters["Mpx/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

struct PngSource {
    const Bytes* file;
    size_t pos;
};

void readPng(png_structp png, png_bytep out, size_t n)
{
    auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
    std::memcpy(out, s->file->data() + s->pos, n);
    s->pos += n;
}

// libpng without transformations, rows straight into the destination.
void BM_PlainLibpngDecode(benchmark::State& state)
{
    const Bytes& file = pngFile();
    Bytes dest(size_t(kWidth) * kHeight * 3);
    std::vector<png_bytep> rows(kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        rows[y] = dest.data() + size_t(y) * kWidth * 3;
    for (auto _ : state) {
        PngSource src{&file, 0};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &src, readPng);
        png_read_info(png, info);
        png_read_image(png, rows.data());
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::ClobberMemory();
    }
    state.counters["Mpx/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_CodecJpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLibjpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecPngDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLibpngDecode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
