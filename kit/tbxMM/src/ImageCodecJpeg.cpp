// JPEG through libjpeg(-turbo). Its errors end in error_exit, which must not
// return: we longjmp back to the function that set the jump point, and those
// functions keep only trivial locals.
#include "ImageCodecFormats.h"

#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <new>

namespace imgcodec {

namespace {

struct ErrorTrap {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void jumpOut(j_common_ptr c)
{
    std::longjmp(reinterpret_cast<ErrorTrap*>(c->err)->jump, 1);
}

class JpegReader {
public:
    JpegReader()
    {
        c.err = jpeg_std_error(&trap.mgr);
        trap.mgr.error_exit = jumpOut;
    }
    // Safe on a struct that was never created: it then holds no memory manager.
    ~JpegReader() { jpeg_destroy_decompress(&c); }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    jpeg_decompress_struct c{};
    ErrorTrap trap{};
};

// Grows the encoded stream in a vector the caller owns.
struct VectorDest {
    jpeg_destination_mgr mgr;
    Bytes* out;
};

constexpr size_t kFirstDestBytes = 64 * 1024;

bool growDest(j_compress_ptr c, size_t bytes)
{
    auto* d = reinterpret_cast<VectorDest*>(c->dest);
    const size_t used = d->out->size();
    try {
        d->out->resize(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    d->mgr.next_output_byte = d->out->data() + used;
    d->mgr.free_in_buffer = bytes - used;
    return true;
}

void initDest(j_compress_ptr c)
{
    reinterpret_cast<VectorDest*>(c->dest)->out->clear();
    if (!growDest(c, kFirstDestBytes))
        ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
}

boolean emptyDest(j_compress_ptr c)
{
    if (!growDest(c, reinterpret_cast<VectorDest*>(c->dest)->out->size() * 2))
        ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
    return TRUE;
}

void termDest(j_compress_ptr c)
{
    auto* d = reinterpret_cast<VectorDest*>(c->dest);
    d->out->resize(d->out->size() - d->mgr.free_in_buffer);
}

class JpegWriter {
public:
    explicit JpegWriter(Bytes* out)
    {
        c.err = jpeg_std_error(&trap.mgr);
        trap.mgr.error_exit = jumpOut;
        dest.mgr.init_destination = initDest;
        dest.mgr.empty_output_buffer = emptyDest;
        dest.mgr.term_destination = termDest;
        dest.out = out;
    }
    ~JpegWriter() { jpeg_destroy_compress(&c); }
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    jpeg_compress_struct c{};
    ErrorTrap trap{};
    VectorDest dest{};
};

// Grey and colour files come out as the system's rasters (grey bytes, or
// B, G, R); any other component count is delivered as the decoder has it.
bool readHeader(JpegReader& r, const uint8_t* data, size_t length, ImageInfo* info)
{
    jpeg_decompress_struct& c = r.c;
    if (setjmp(r.trap.jump))
        return false;
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, data, length);
    jpeg_read_header(&c, TRUE);
    if (uint64_t(c.image_width) * c.image_height > kMaxImagePixels)
        return false;
    if (c.num_components == 3 && (c.jpeg_color_space == JCS_YCbCr || c.jpeg_color_space == JCS_RGB))
        c.out_color_space = JCS_EXT_BGR;
    jpeg_calc_output_dimensions(&c);
    info->width = c.output_width;
    info->height = c.output_height;
    info->bitsPerPixel = 8 * uint32_t(c.output_components);
    size_t bytes = 0;
    return rasterBytes(info->width, info->height, info->bitsPerPixel, &bytes);
}

bool readPixels(JpegReader& r, uint8_t* dest, size_t rowBytes)
{
    jpeg_decompress_struct& c = r.c;
    if (setjmp(r.trap.jump))
        return false;
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
        if (decodeStopped())
            return false;
        JSAMPROW rows[4];
        const JDIMENSION n = std::min<JDIMENSION>(4, c.output_height - c.output_scanline);
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = dest + size_t(c.output_scanline + i) * rowBytes;
        jpeg_read_scanlines(&c, rows, n);
    }
    return true;
}

bool compress(JpegWriter& w, const Raster& src, int quality)
{
    jpeg_compress_struct& c = w.c;
    if (setjmp(w.trap.jump))
        return false;
    jpeg_create_compress(&c);
    c.dest = &w.dest.mgr;
    c.image_width = src.width;
    c.image_height = src.height;
    // 32-bit rasters are read past their fourth byte, never repacked in place.
    c.input_components = src.bitsPerPixel == 8 ? 1 : src.bitsPerPixel == 24 ? 3 : 4;
    c.in_color_space = src.bitsPerPixel == 8 ? JCS_GRAYSCALE : src.bitsPerPixel == 24 ? JCS_EXT_BGR : JCS_EXT_BGRX;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg's row type is not const, but compression only reads it.
        JSAMPROW row = const_cast<JSAMPROW>(src.row(c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return true;
}

} // namespace

bool jpegInfo(const uint8_t* data, size_t length, ImageInfo* info)
{
    if (!data)
        return false;
    JpegReader r;
    return readHeader(r, data, length, info);
}

bool jpegDecode(const uint8_t* data, size_t length, uint8_t* dest, size_t room)
{
    if (!data)
        return false;
    JpegReader r;
    ImageInfo info;
    size_t bytes = 0;
    if (!readHeader(r, data, length, &info) || !rasterBytes(info.width, info.height, info.bitsPerPixel, &bytes) ||
        bytes > room)
        return false;
    // Rows are decoded straight into the caller's raster: no padded copy.
    return readPixels(r, dest, size_t(info.width) * (info.bitsPerPixel / 8));
}

bool jpegEncode(const Raster& src, int quality, Bytes* out)
{
    JpegWriter w(out);
    return compress(w, src, quality);
}

} // namespace imgcodec
