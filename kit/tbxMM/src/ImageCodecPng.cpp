// PNG through libpng. libpng reports errors by longjmp: every function that
// sets the jump point keeps only trivial locals, so nothing is skipped.
#include "ImageCodecFormats.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace imgcodec {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

struct MemReader {
    const uint8_t* data;
    size_t length;
    size_t pos;
};

void readFromMemory(png_structp png, png_bytep out, size_t n)
{
    auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
    // libpng reads a chunk's data a few kilobytes at a time: a stop is
    // seen within a few rows.
    if (decodeStopped())
        png_error(png, "Stopped");
    if (r->length - r->pos < n)
        png_error(png, "EOF");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

struct MemWriter {
    uint8_t* dest;
    size_t capacity;
    size_t pos;
};

void writeToMemory(png_structp png, png_bytep data, size_t n)
{
    auto* w = static_cast<MemWriter*>(png_get_io_ptr(png));
    if (w->capacity - w->pos < n)
        png_error(png, "Write Error");
    std::memcpy(w->dest + w->pos, data, n);
    w->pos += n;
}

void flushNothing(png_structp) {}

class PngReader {
public:
    PngReader(const uint8_t* data, size_t length) : src_{data, length, sizeof(kSignature)}
    {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (png_)
            info_ = png_create_info_struct(png_);
    }
    ~PngReader() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool ok() const { return png_ && info_; }
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }
    MemReader* source() { return &src_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    MemReader src_;
};

class PngWriter {
public:
    PngWriter()
    {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (png_)
            info_ = png_create_info_struct(png_);
    }
    ~PngWriter() { png_destroy_write_struct(&png_, info_ ? &info_ : nullptr); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    bool ok() const { return png_ && info_; }
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

struct PngLayout {
    ImageInfo info;
    size_t rowBytes = 0;
    size_t pixelBytes = 0;
};

bool hasSignature(const uint8_t* data, size_t length)
{
    return data && length >= sizeof(kSignature) && std::memcmp(data, kSignature, sizeof(kSignature)) == 0;
}

// Palette and 1/2/4-bit grey rows are expanded to whole bytes, so that every
// image arrives as the bytes-per-pixel the size query promised. 8-bit colour
// is delivered B, G, R(, A) like the rest of the system's rasters; 16-bit
// samples stay as the file has them (big-endian R, G, B), which is what the
// users of 16-bit pictures upload.
void chooseTransforms(png_structp png, png_infop info)
{
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png); // with a tRNS chunk this yields B, G, R, A
    else if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if ((colour & PNG_COLOR_MASK_COLOR) && depth <= 8)
        png_set_bgr(png);
    png_set_interlace_handling(png);
}

bool readLayout(PngReader& r, PngLayout* layout)
{
    png_structp png = r.png();
    png_infop info = r.info();
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, r.source(), readFromMemory);
    png_set_sig_bytes(png, sizeof(kSignature));
    png_read_info(png, info);
    if (uint64_t(png_get_image_width(png, info)) * png_get_image_height(png, info) > kMaxImagePixels)
        return false;
    chooseTransforms(png, info);
    png_read_update_info(png, info);

    layout->info.width = png_get_image_width(png, info);
    layout->info.height = png_get_image_height(png, info);
    layout->info.bitsPerPixel = uint32_t(png_get_channels(png, info)) * png_get_bit_depth(png, info);
    layout->rowBytes = png_get_rowbytes(png, info);
    if (!rasterBytes(layout->info.width, layout->info.height, layout->info.bitsPerPixel, &layout->pixelBytes))
        return false;
    return layout->rowBytes == size_t(layout->info.width) * (layout->info.bitsPerPixel / 8);
}

bool readRows(PngReader& r, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(r.png())))
        return false;
    png_read_image(r.png(), rows);
    return true;
}

bool writeImage(PngWriter& w, const Raster& src, MemWriter* out)
{
    png_structp png = w.png();
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, writeToMemory, flushNothing);
    const int colour = src.bitsPerPixel == 8 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, w.info(), src.width, src.height, 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, w.info());
    if (colour == PNG_COLOR_TYPE_RGB)
        png_set_bgr(png);
    // libpng copies each row before transforming it: the source stays as it is.
    for (uint32_t y = 0; y < src.height; ++y)
        png_write_row(png, src.row(y));
    png_write_end(png, nullptr);
    return true;
}

} // namespace

bool pngInfo(const uint8_t* data, size_t length, ImageInfo* info)
{
    if (!hasSignature(data, length))
        return false;
    PngReader r(data, length);
    PngLayout l;
    if (!r.ok() || !readLayout(r, &l))
        return false;
    *info = l.info;
    return true;
}

bool pngDecode(const uint8_t* data, size_t length, uint8_t* dest, size_t room)
{
    if (!hasSignature(data, length))
        return false;
    PngReader r(data, length);
    PngLayout l;
    if (!r.ok() || !readLayout(r, &l) || l.pixelBytes > room)
        return false;
    // Rows land straight in the caller's raster.
    std::vector<png_bytep> rows(l.info.height);
    for (uint32_t y = 0; y < l.info.height; ++y)
        rows[y] = dest + size_t(y) * l.rowBytes;
    return readRows(r, rows.data());
}

bool pngEncode(const Raster& src, uint8_t* dest, size_t capacity, size_t* size)
{
    if (src.bitsPerPixel != 8 && src.bitsPerPixel != 24)
        return false;
    PngWriter w;
    MemWriter out{dest, capacity, 0};
    if (!w.ok() || !writeImage(w, src, &out))
        return false;
    *size = out.pos;
    return true;
}

} // namespace imgcodec
