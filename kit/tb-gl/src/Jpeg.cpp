#include "Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <limits>

#include <jpeglib.h>

namespace tb::gl {
namespace {

struct SilentError {
    jpeg_error_mgr mgr;
    std::jmp_buf back;
};

void quiet(j_common_ptr) {}

[[noreturn]] void fail(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<SilentError*>(cinfo->err)->back, 1);
}

// Kept out of the function that calls setjmp, so that nothing it changes
// lives in a register the jump would restore.
struct Decoder {
    jpeg_decompress_struct cinfo{};
    SilentError err{};
};

bool decodeRows(Decoder& d, JpegImage& image, std::vector<uint8_t>& out, uint64_t maxPixels)
{
    jpeg_read_header(&d.cinfo, TRUE);
    const uint64_t w = d.cinfo.image_width;
    const uint64_t h = d.cinfo.image_height;
    if (w == 0 || h == 0 || w * h > maxPixels)
        return false;
    // libjpeg's own buffers follow the image size; past the pixel cap they
    // are refused by it rather than taken.
    d.cinfo.mem->max_memory_to_use = long(std::min<uint64_t>(maxPixels * 16, std::numeric_limits<long>::max()));
    jpeg_start_decompress(&d.cinfo);
    const uint64_t comps = d.cinfo.output_components;
    image.width = int((w + 3) & ~uint64_t(3));
    image.imageWidth = int(w);
    image.height = uint32_t(h);
    image.components = uint32_t(comps);
    const size_t stride = size_t(comps * uint64_t(image.width));
    out.assign(stride * h, 0);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW row = out.data() + size_t(d.cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    image.pixels = out.data();
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

} // namespace

void readJpeg(JpegImage& image, std::vector<uint8_t>& out, const uint8_t* data, size_t size, uint64_t maxPixels)
{
    image = JpegImage{};
    if (!data || size == 0 || size > std::numeric_limits<uint32_t>::max())
        return;
    Decoder d;
    d.cinfo.err = jpeg_std_error(&d.err.mgr);
    d.err.mgr.output_message = quiet;
    d.err.mgr.error_exit = fail;
    if (setjmp(d.err.back)) {
        // An error while finishing leaves the rows that were all read.
        jpeg_destroy_decompress(&d.cinfo);
        return;
    }
    jpeg_create_decompress(&d.cinfo);
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    if (!decodeRows(d, image, out, maxPixels))
        image.pixels = nullptr;
    jpeg_destroy_decompress(&d.cinfo);
}

} // namespace tb::gl
