// The formats the codec only writes: BMP (its own writer), TIFF (libtiff),
// GIF (giflib) and the raw-frame LZO1X stream (liblzo2).
#include "ImageCodecFormats.h"

#include <gif_lib.h>
#include <lzo/lzo1x.h>
#include <tiffio.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace imgcodec {

namespace {

// ---- BMP ------------------------------------------------------------------

void put16(uint8_t* p, uint32_t v)
{
    // Little-endian whatever the host: the low byte goes first and the cast drops the higher bits,
    // so 0x1234 is stored as 34 12.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    // put16 ignores the upper half of its argument, so v needs no mask here.
    put16(p, v);
    put16(p + 2, v >> 16);
}

constexpr size_t kBmpFileHeader = 14;
constexpr size_t kBmpInfoHeader = 40;
constexpr uint32_t kPixelsPerMetre = 2835; // 72 dpi

// ---- TIFF -----------------------------------------------------------------

// libtiff's file procedures over a growing vector.
struct MemFile {
    // Borrowed from tiffEncode's caller; closing the TIFF handle leaves the vector alone.
    Bytes* data;
    // May lie past the end of the data after a seek; tiffWrite closes the gap.
    uint64_t pos;
};

// The stream is only written, so a read reports zero bytes.
tmsize_t tiffRead(thandle_t, void*, tmsize_t)
{
    return 0;
}

tmsize_t tiffWrite(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemFile*>(h);
    if (n < 0)
        return -1;
    const uint64_t end = f->pos + uint64_t(n);
    try {
        // The vector grows but is not cut: a write at an earlier position, such as libtiff
        // patching an offset it has already written, keeps what follows. After a seek past the
        // end, resize fills the gap with zeros.
        if (end > f->data->size())
            f->data->resize(end);
    } catch (const std::bad_alloc&) {
        // An exception must not travel through libtiff's C frames, so lack of memory becomes the
        // -1 that libtiff takes as a write error.
        return -1;
    }
    std::memcpy(f->data->data() + f->pos, buf, size_t(n));
    f->pos = end;
    return n;
}

toff_t tiffSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemFile*>(h);
    // toff_t is unsigned, so a negative offset arrives wrapped and the addition wraps it back:
    // position 100 plus an offset of -20 gives 80.
    if (whence == SEEK_CUR)
        off += f->pos;
    else if (whence == SEEK_END)
        off += f->data->size();
    f->pos = off;
    return off;
}

int tiffClose(thandle_t)
{
    return 0;
}

toff_t tiffSize(thandle_t h)
{
    return static_cast<MemFile*>(h)->data->size();
}

// Zero tells libtiff that the file cannot be mapped, which leaves it with the read and write
// procedures.
int tiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

bool writeTiffFields(TIFF* tif, const Raster& src)
{
    const uint16_t samples = static_cast<uint16_t>(src.bitsPerPixel / 8);
    const uint16_t photometric = samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    // The strip size comes last because TIFFDefaultStripSize works from the scanline size, which
    // depends on the width, depth and sample count set before it. The && chain keeps that order
    // and stops at the first refused field.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, src.width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, src.height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // RGB photometric accounts for three samples, so the fourth has to be declared. Unassociated
    // alpha says that the colours are not multiplied by it.
    if (ok && samples == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    return ok;
}

bool writeTiffRows(TIFF* tif, const Raster& src)
{
    const uint32_t bpp = src.bitsPerPixel / 8;
    // The red and blue swap is done in this copy, because src is const and belongs to the caller.
    Bytes row(src.rowBytes());
    for (uint32_t y = 0; y < src.height; ++y) {
        const uint8_t* in = src.row(y);
        std::memcpy(row.data(), in, row.size());
        // B, G, R becomes the R, G, B that TIFF expects; in 32-bit pixels the alpha at index 3
        // stays in place. Grey rows go out unchanged.
        if (bpp >= 3)
            for (size_t x = 0; x < row.size(); x += bpp)
                std::swap(row[x], row[x + 2]);
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0)
            return false;
    }
    return true;
}

// ---- GIF ------------------------------------------------------------------

constexpr int kGifColours = 256;
constexpr int kCubeLevels = 6;
// 255 / 5 = 51, so the six levels 0, 51, 102, 153, 204 and 255 reach both ends exactly.
constexpr int kCubeStep = 255 / (kCubeLevels - 1);

int gifWrite(GifFileType* gif, const GifByteType* data, int n)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    try {
        out->insert(out->end(), data, data + n);
    } catch (const std::bad_alloc&) {
        // giflib takes a count other than n as a failed write; the exception must not pass through
        // its C code.
        return 0;
    }
    return n;
}

ColorMapObject* makePalette(bool grey)
{
    ColorMapObject* map = GifMakeMapObject(kGifColours, nullptr);
    if (!map)
        return nullptr;
    for (int i = 0; i < kGifColours; ++i) {
        GifColorType& c = map->Colors[i];
        if (grey) {
            c.Red = c.Green = c.Blue = static_cast<GifByteType>(i);
        } else {
            // The cube fills 6 * 6 * 6 = 216 entries; 216 to 255 repeat entry 215, which is white.
            const int cube = std::min(i, kCubeLevels * kCubeLevels * kCubeLevels - 1);
            // Red is the highest base-6 digit and blue the lowest. Index 123 = 3 * 36 + 2 * 6 + 3
            // gives red 153, green 102, blue 153. Ditherer::row builds its indices the same way,
            // so the two must change together.
            c.Red = static_cast<GifByteType>(cube / (kCubeLevels * kCubeLevels) * kCubeStep);
            c.Green = static_cast<GifByteType>(cube / kCubeLevels % kCubeLevels * kCubeStep);
            c.Blue = static_cast<GifByteType>(cube % kCubeLevels * kCubeStep);
        }
    }
    return map;
}

// Colour rasters are reduced to the 6×6×6 cube of the palette with
// Floyd-Steinberg error diffusion, so that gradients keep their average
// colour instead of banding.
class Ditherer {
public:
    // One spare pixel on either side lets row() spread errors to x - 1 and x + 1 without testing
    // for the edges. next_ takes its size from here_, so here_ must stay declared first.
    Ditherer(const Raster& src) : src_(src), here_((size_t(src.width) + 2) * 3), next_(here_.size()) {}

    void row(uint32_t y, GifPixelType* out)
    {
        // The errors the last call left for the row below become the current ones, so rows must be
        // passed in order, from y = 0, once each.
        std::swap(here_, next_);
        std::fill(next_.begin(), next_.end(), 0);
        const uint8_t* in = src_.row(y);
        const size_t step = src_.bitsPerPixel / 8;
        for (uint32_t x = 0; x < src_.width; ++x, in += step) {
            int level[3];
            for (int c = 0; c < 3; ++c) {
                // B, G, R in the source; the cube index wants R, G, B.
                const size_t e = (size_t(x) + 1) * 3 + c;
                // Errors are stored in sixteenths and divided only here. The clamp keeps the level
                // within 0 to 5.
                const int v = std::clamp(in[2 - c] + here_[e] / 16, 0, 255);
                // Rounds to the nearest level: 100 gives (100 + 25) / 51 = 2, shown as 102. The
                // error of -2 is then spread with weights 7, 3, 5 and 1, which add up to 16, so
                // none is lost in the sharing.
                level[c] = (v + kCubeStep / 2) / kCubeStep;
                const int err = v - level[c] * kCubeStep;
                here_[e + 3] += err * 7;
                next_[e - 3] += err * 3;
                next_[e] += err * 5;
                next_[e + 3] += err;
            }
            out[x] = static_cast<GifPixelType>((level[0] * kCubeLevels + level[1]) * kCubeLevels + level[2]);
        }
    }

private:
    const Raster& src_;
    std::vector<int> here_;
    std::vector<int> next_;
};

bool writeGifImage(GifFileType* gif, const Raster& src)
{
    ColorMapObject* palette = makePalette(src.bitsPerPixel == 8);
    if (!palette)
        return false;
    const int w = static_cast<int>(src.width);
    const int h = static_cast<int>(src.height);
    const bool described = EGifPutScreenDesc(gif, w, h, 8, 0, palette) == GIF_OK &&
                           EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    // EGifPutScreenDesc keeps its own copy of the colour map, so this one is freed whether or not
    // the descriptors were written.
    GifFreeMapObject(palette);
    if (!described)
        return false;
    std::vector<GifPixelType> line(src.width);
    Ditherer dither(src);
    for (uint32_t y = 0; y < src.height; ++y) {
        // The grey palette maps index i to grey i, so the samples already are the indices.
        if (src.bitsPerPixel == 8)
            std::copy_n(src.row(y), src.width, line.begin());
        else
            dither.row(y, line.data());
        if (EGifPutLine(gif, line.data(), w) != GIF_OK)
            return false;
    }
    return true;
}

} // namespace

bool bmpEncode(const Raster& src, Bytes* out)
{
    const bool grey = src.bitsPerPixel == 8;
    const size_t outPixel = grey ? 1 : 3;
    const size_t inPixel = src.bitsPerPixel / 8;
    // BMP rows are padded to a multiple of four bytes: five colour pixels take 15 bytes and are
    // stored in 16.
    const size_t row = (size_t(src.width) * outPixel + 3) & ~size_t(3);
    const size_t offset = kBmpFileHeader + kBmpInfoHeader + (grey ? 4 * 256 : 0);
    size_t pixelBytes = 0;
    // The header holds the file size in 32 bits and the sides as signed numbers. Larger images are
    // refused before out is touched.
    if (!mulSize(row, src.height, &pixelBytes) || pixelBytes > UINT32_MAX - offset || src.width > INT32_MAX ||
        src.height > INT32_MAX)
        return false;
    // The zero fill also supplies what is not written below: the reserved fields, the compression
    // code for plain RGB, each palette entry's fourth byte and the row padding.
    out->assign(offset + pixelBytes, 0);
    uint8_t* p = out->data();
    p[0] = 'B';
    p[1] = 'M';
    put32(p + 2, static_cast<uint32_t>(out->size()));
    put32(p + 10, static_cast<uint32_t>(offset));
    uint8_t* info = p + kBmpFileHeader;
    put32(info, kBmpInfoHeader);
    put32(info + 4, src.width);
    put32(info + 8, src.height); // positive: rows stored bottom-up
    put16(info + 12, 1);
    put16(info + 14, grey ? 8 : 24);
    put32(info + 20, static_cast<uint32_t>(pixelBytes));
    put32(info + 24, kPixelsPerMetre);
    put32(info + 28, kPixelsPerMetre);
    if (grey) {
        put32(info + 32, 256);
        uint8_t* palette = info + kBmpInfoHeader;
        for (int i = 0; i < 256; ++i)
            std::fill_n(palette + 4 * i, 3, static_cast<uint8_t>(i));
    }
    for (uint32_t y = 0; y < src.height; ++y) {
        const uint8_t* in = src.row(y);
        // The source is top row first, so row 0 goes to the end of the file.
        uint8_t* dst = p + offset + size_t(src.height - 1 - y) * row;
        if (inPixel == outPixel) {
            std::memcpy(dst, in, src.rowBytes());
        } else {
            // 32-bit pixels lose their fourth byte; B, G, R is already the order BMP wants.
            for (uint32_t x = 0; x < src.width; ++x, in += inPixel, dst += 3)
                std::memcpy(dst, in, 3);
        }
    }
    return true;
}

bool tiffEncode(const Raster& src, Bytes* out)
{
    MemFile file{out, 0};
    out->clear();
    // In the mode, "w" creates the file and "m" turns memory mapping off. libtiff keeps the
    // address of file, which therefore has to live until TIFFClose.
    TIFF* tif = TIFFClientOpen("memory", "wm", &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                               tiffUnmap);
    if (!tif)
        return false;
    // The directory is written explicitly because TIFFClose returns nothing and could not report a
    // failure.
    const bool ok = writeTiffFields(tif, src) && writeTiffRows(tif, src) && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

bool gifEncode(const Raster& src, Bytes* out)
{
    // GIF stores its sides in 16 bits.
    if (src.width > 0xFFFF || src.height > 0xFFFF)
        return false;
    out->clear();
    int error = 0;
    GifFileType* gif = EGifOpen(out, gifWrite, &error);
    if (!gif)
        return false;
    const bool ok = writeGifImage(gif, src);
    // Closing writes the trailer and frees gif, so it is done after a failure too, and its own
    // result counts.
    const bool closed = EGifCloseFile(gif, &error) == GIF_OK;
    return ok && closed;
}

bool lzoEncode(const uint8_t* src, size_t rawBytes, uint8_t* dest, size_t* size)
{
    // The library is initialised once, on the first call, and a failure is remembered for later
    // calls.
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready)
        return false;
    // Rounded up to whole lzo_align_t elements, which gives the work memory the alignment LZO
    // needs. The compressor is not told the capacity of dest: the caller must provide for
    // incompressible data, which comes out longer than rawBytes.
    std::vector<lzo_align_t> work((LZO1X_1_MEM_COMPRESS + sizeof(lzo_align_t) - 1) / sizeof(lzo_align_t));
    lzo_uint written = 0;
    // The source parameter is a const pointer to non-const bytes; LZO only reads it.
    if (lzo1x_1_compress(const_cast<uint8_t*>(src), rawBytes, dest, &written, work.data()) != LZO_E_OK)
        return false;
    *size = written;
    return true;
}

} // namespace imgcodec
