// Decode speed of the in-memory image codec on a 4K picture, beside a plain
// libjpeg / libpng decode of the same file (what djpeg or a bare libpng
// reader does), so that the codec's own overhead shows.
#include "Picture4k.h"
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

using bench::Bytes;
using bench::encoded;
using bench::kHeight;
using bench::kMegapixels;
using bench::kWidth;

const Bytes& jpegFile()
{
    // Built on the first call and kept for the rest of the process. Both JPEG benchmarks fetch it
    // before their timed loops, so the encoding never counts as decode time and both decode the
    // same bytes.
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
    // Three bytes a pixel with no padding between rows, made once so that the loop doesn't time
    // the allocation.
    Bytes dest(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        const int ok = tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(file.data(), uint32_t(file.size()),
                                                                          dest.data(), kWidth, kHeight, 24, 3, 8,
                                                                          format);
        benchmark::DoNotOptimize(ok);
        // Makes the compiler treat the pixels as read, so the writes to the buffer can't be
        // dropped as unused.
        benchmark::ClobberMemory();
    }
    // The rate is this value times the iterations, divided by the elapsed time: an 8 megapixel
    // picture decoded 10 times in 0.5 s would show 160.
    state.counters["Mpx/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_bytes"] = double(file.size());
}

void BM_CodecJpegDecode(benchmark::State& state) { codecDecode(state, jpegFile(), "JPG"); }

void BM_CodecPngDecode(benchmark::State& state) { codecDecode(state, pngFile(), "PNG"); }

void BM_PlainLibjpegDecode(benchmark::State& state)
{
    const Bytes& file = jpegFile();
    Bytes dest(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        bench::plainJpegDecode(file, dest);
        benchmark::ClobberMemory();
    }
    state.counters["Mpx/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

// A read position over a file held elsewhere. The bytes are borrowed, so they must outlive the
// decode; pos is the offset of the next unread byte.
struct PngSource {
    const Bytes* file;
    size_t pos;
};

// libpng's read callback: it has no return value to report a short read, so libpng takes it that
// all n bytes were delivered. Moving pos by n makes the next call go on where this one stopped.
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
    // One pointer per row into dest, row y starting at y * kWidth * 3, so row 2 starts 6 * kWidth
    // bytes in. They stay valid for each iteration because dest is never resized.
    std::vector<png_bytep> rows(kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        rows[y] = dest.data() + size_t(y) * kWidth * 3;
    for (auto _ : state) {
        // A read struct serves one picture, so each iteration makes a new one and starts again at
        // byte 0.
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
