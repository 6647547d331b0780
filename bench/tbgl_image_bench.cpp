// tb-gl's image paths against their plain counterparts in the same run:
// its own PNG reader against libpng, its JPEG wrapper against a bare
// libjpeg-turbo loop, and uploads through a pixel-unpack pool against
// glTexSubImage2D from client memory.
#include "BenchGL.h"
#include "Jpeg.h"
#include "Png.h"
#include "tb-gl/LPBO.h"
#include "tb-gl/Tex.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kW = 1920, kH = 1080;

// A picture with smooth areas, edges and some noise, as a still usually is.
Bytes picture(int channels)
{
    // The casts to size_t widen the product before it is multiplied out. Pixels are interleaved
    // with no row padding, so a three-channel row is 1920 * 3 = 5760 bytes, a stride that the
    // encoders below rely on.
    Bytes px(size_t(kW) * kH * channels);
    // The fixed seed makes repeated calls with the same channel count return identical pixels, so
    // the two sides of a comparison work on the same input.
    std::mt19937 rng(7);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < channels; ++c) {
                // The remainder is cast to int before 4 is taken off, so the noise runs from -4 to
                // 4 instead of wrapping as unsigned. At x = 0, y = 0 the sine is 0 and the checker
                // gives -20, so the value lies between 104 and 112. The extremes are 4 and 252,
                // inside the clamp's bounds. With four channels, alpha gets this pattern too.
                const double v = 128 + 100 * std::sin(x * 0.01 * (c + 1)) * std::cos(y * 0.013) +
                                 ((x / 64 + y / 64) % 2 ? 20 : -20) + int(rng() % 9) - 4;
                px[(size_t(y) * kW + x) * channels + c] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
    return px;
}

// libpng's write callback: it appends each chunk to the Bytes that encodePng registered as the io
// pointer, so the file grows in memory in the order it is written.
void toVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

Bytes encodePng(int channels)
{
    const Bytes px = picture(channels);
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, toVector, nullptr);
    png_set_IHDR(png, info, kW, kH, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kH; ++y)
        png_write_row(png, px.data() + size_t(y) * kW * channels);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Read position in an encoded file held in memory. It borrows the bytes, so the vector must
// outlive the decode.
struct Reader {
    const Bytes* in;
    size_t at;
};

void fromVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // Needs `length` bytes left after `at`, which holds for a complete PNG such as encodePng
    // makes.
    std::memcpy(data, r->in->data() + r->at, length);
    r->at += length;
}

// libpng to RGBA8, as a texture loader would ask for it.
void libpngDecode(const Bytes& file, Bytes& rgba)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{&file, 0};
    png_set_read_fn(png, &reader, fromVector);
    png_read_info(png, info);
    // For the 8-bit RGB and RGBA files made here, the expand, strip and gray requests change
    // nothing. The added alpha of 0xff matters for RGB input, while a file with its own alpha
    // keeps it. Either way a row comes out at four bytes per pixel.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // Has to follow the transform requests and precede the first row, since it fixes the row
    // layout that the four-byte stride below assumes.
    png_read_update_info(png, info);
    const uint32_t w = png_get_image_width(png, info);
    const uint32_t h = png_get_image_height(png, info);
    rgba.resize(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        png_read_row(png, rgba.data() + size_t(y) * w * 4, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

void BM_PngOurs(benchmark::State& state)
{
    // The argument is the channel count of the source picture. Encoding happens before the loop
    // and so is not timed.
    const Bytes file = encodePng(int(state.range(0)));
    Bytes px;
    for (auto _ : state) {
        tb::gl::PngImage image;
        tb::gl::readPng(image, px, file.data(), file.size());
        if (image.error)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(px.data());
    }
    // Counts the RGBA output, four bytes per pixel, even when the source has three channels, as
    // BM_PngLibpng does, so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_PngOurs)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_PngLibpng(benchmark::State& state)
{
    const Bytes file = encodePng(int(state.range(0)));
    // Kept across iterations: after the first decode the resize finds the size already right and
    // allocates nothing.
    Bytes px;
    for (auto _ : state) {
        libpngDecode(file, px);
        benchmark::DoNotOptimize(px.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_PngLibpng)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

Bytes encodeJpeg()
{
    const Bytes px = picture(3);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from null and zero makes libjpeg allocate the output itself and enlarge it as
    // needed. The pointer and size are final once jpeg_finish_compress has run, and the buffer is
    // then the caller's to release with free.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < kH; ++y) {
        // The cast is there because JSAMPROW points to non-const samples; the compressor just
        // reads them.
        JSAMPROW row = const_cast<uint8_t*>(px.data()) + size_t(y) * kW * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes file(out, out + size);
    std::free(out);
    return file;
}

void BM_JpegOurs(benchmark::State& state)
{
    const Bytes file = encodeJpeg();
    Bytes px;
    for (auto _ : state) {
        tb::gl::JpegImage image;
        tb::gl::readJpeg(image, px, file.data(), file.size());
        if (!image.pixels)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(px.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(BM_JpegOurs)->Unit(benchmark::kMillisecond);

// The same library with its standard error manager and nothing around it.
void BM_JpegPlain(benchmark::State& state)
{
    const Bytes file = encodeJpeg();
    Bytes px(size_t(kW) * kH * 3);
    for (auto _ : state) {
        jpeg_decompress_struct d{};
        jpeg_error_mgr err{};
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, file.data(), file.size());
        jpeg_read_header(&d, TRUE);
        jpeg_start_decompress(&d);
        // jpeg_read_scanlines advances output_scanline, which thus serves as both loop counter and
        // row index. A colour JPEG decodes to RGB by default, matching the three-byte stride.
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = px.data() + size_t(d.output_scanline) * kW * 3;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(px.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3);
}
BENCHMARK(BM_JpegPlain)->Unit(benchmark::kMillisecond);

// One 1920×1080 RGBA frame per iteration: written by the CPU into a mapped
// pool buffer, unmapped, uploaded from it and given back (with the pool's
// maintenance); against the same bytes uploaded from client memory.
void BM_UploadPool(benchmark::State& state)
{
    bench::GLWindow gl;
    if (!gl.open("bench_tbgl_image")) {
        state.SkipWithError("no display");
        return;
    }
    {
        // This inner block ends before gl.close(), so the pool and the texture go out of scope
        // while the window's context still exists.
        constexpr size_t kBytes = size_t(kW) * kH * 4;
        const Bytes frame = picture(4);
        tb::gl::LPBOSet pool;
        pool.glCreate(3, kBytes);
        tb::gl::Tex tex(kW, kH, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, GL_TEXTURE_2D, GL_LINEAR, GL_LINEAR, 1,
                        true);
        for (auto _ : state) {
            tb::gl::LPBO* p = pool.getReady();
            if (!p || !p->ptr) {
                state.SkipWithError("no ready buffer");
                break;
            }
            std::memcpy(p->ptr, frame.data(), kBytes);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, p->handle);
            // The buffer must be unmapped before GL may read from it, and unmapping invalidates
            // the mapped address, hence the reset of ptr.
            glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
            p->ptr = nullptr;
            tex.bind(0);
            // With a buffer bound to the unpack target, the last argument is an offset into it, so
            // nullptr means its first byte.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            // Unbinding makes later pixel pointers mean client memory again.
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            pool.releasePBO(p);
            pool.glMaintain();
        }
        // Outside the timed loop: it waits for queued uploads before the objects are destroyed, so
        // the loop measures issuing the work, not its completion on the GPU.
        glFinish();
        tex.destroy();
        pool.glDestroy();
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
    }
    gl.close();
}
// Rates use wall-clock time, so waits inside the driver count as well as this thread's CPU time.
BENCHMARK(BM_UploadPool)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadPlain(benchmark::State& state)
{
    bench::GLWindow gl;
    if (!gl.open("bench_tbgl_image")) {
        state.SkipWithError("no display");
        return;
    }
    {
        const Bytes frame = picture(4);
        tb::gl::Tex tex(kW, kH, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, GL_TEXTURE_2D, GL_LINEAR, GL_LINEAR, 1,
                        true);
        for (auto _ : state) {
            tex.bind(0);
            // GL has taken the pixels from client memory by the time this returns, so that copy
            // falls within the timed call.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        }
        glFinish();
        tex.destroy();
        state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
    }
    gl.close();
}
BENCHMARK(BM_UploadPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// No context is opened at start-up, so the PNG and JPEG benchmarks run without a display, while
// the upload ones report an error.
BENCHMARK_MAIN();
