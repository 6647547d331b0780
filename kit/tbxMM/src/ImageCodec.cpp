/*
 * Picks a codec by format name for three jobs: reading an image's size, decoding into the caller's
 * buffer and encoding into it. PNG, TGA and ippLZO are encoded straight into the destination,
 * while JPEG, BMP, TIFF and GIF build their stream in a vector that deliver copies over at the
 * end. An unknown name returns 0, like any other failure. The only state kept between calls is the
 * stop flag, which belongs to one thread and so has to be set on the thread that decodes.
 */
#include "tbxMM/ImageCodec.h"

#include "ImageCodecFormats.h"
#include "tbx_64/appmsg.h"

#include <cstring>

namespace imgcodec {

namespace {

// Borrowed, not owned: the flag has to outlive its use here, or be taken back by setting null.
thread_local const std::atomic<bool>* decodeStop = nullptr;

} // namespace

bool decodeStopped()
{
    // Without a flag a decode is never stopped. Relaxed order is enough, since no other data is
    // read on the strength of the flag.
    return decodeStop && decodeStop->load(std::memory_order_relaxed);
}

bool rasterBytes(uint32_t width, uint32_t height, uint32_t bitsPerPixel, size_t* bytes)
{
    if (width == 0 || height == 0 || bitsPerPixel == 0 || bitsPerPixel % 8 != 0)
        return false;
    // Widened before multiplying, because 65536 × 65536 would wrap to 0 in 32 bits. 16384 × 16384
    // is exactly the limit and still passes.
    const uint64_t pixels = uint64_t(width) * height;
    if (pixels > kMaxImagePixels)
        return false;
    return mulSize(size_t(pixels), bitsPerPixel / 8, bytes);
}

} // namespace imgcodec

namespace {

using namespace imgcodec;

// Format names are plain ASCII; the locale must not change what matches.
bool sameName(const char* a, const char* b)
{
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (; *a && *b; ++a, ++b)
        if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b)))
            return false;
    // True only when both names end together, so "TIF" does not match "TIFF".
    return *a == *b;
}

bool isJpegName(const char* f) { return sameName(f, "JPG") || sameName(f, "JPEG"); }

// The encoded stream into the caller's destination, whose room the caller
// vouches for.
int deliver(const Bytes& stream, void* dest, unsigned long* encodedSize)
{
    if (stream.empty())
        return 0;
    std::memcpy(dest, stream.data(), stream.size());
    *encodedSize = stream.size();
    return 1;
}

int encodeThroughStillFormat(const Raster& src, void* dest, unsigned long* encodedSize, const char* format,
                             int quality)
{
    size_t bytes = 0;
    if (!rasterBytes(src.width, src.height, src.bitsPerPixel, &bytes))
        return 0;
    // rasterBytes accepts any whole-byte depth, but jpegEncode reads everything other than 8 and
    // 24 bits as four bytes per pixel; a 16-bit raster would be read past its end.
    if (src.bitsPerPixel != 8 && src.bitsPerPixel != 24 && src.bitsPerPixel != 32)
        return 0;
    Bytes stream;
    bool ok = false;
    if (isJpegName(format))
        ok = jpegEncode(src, static_cast<unsigned char>(quality), &stream);
    else if (sameName(format, "BMP"))
        ok = bmpEncode(src, &stream);
    else if (sameName(format, "TIF") || sameName(format, "TIFF"))
        ok = tiffEncode(src, &stream);
    else if (sameName(format, "GIF"))
        ok = gifEncode(src, &stream);
    return ok ? deliver(stream, dest, encodedSize) : 0;
}

} // namespace

// Knows TGA, PNG and JPEG only. Both outputs are optional and stay untouched on failure.
int tbx_iProc_FF_GetImageSizeFromBuffer(const void* data, uint32_t length, SIZE* size, const char* format,
                                        int* bitsPerPixel)
{
    if (!data || !format)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    ImageInfo info;
    bool ok = false;
    if (sameName(format, "TGA"))
        ok = tgaInfo(bytes, length, &info);
    else if (sameName(format, "PNG"))
        ok = pngInfo(bytes, length, &info);
    else if (isJpegName(format))
        ok = jpegInfo(bytes, length, &info);
    if (!ok)
        return 0;
    if (size) {
        size->cx = static_cast<int32_t>(info.width);
        size->cy = static_cast<int32_t>(info.height);
    }
    if (bitsPerPixel)
        *bitsPerPixel = static_cast<int>(info.bitsPerPixel);
    return 1;
}

void tbx_iProc_FF_SetDecodeStop(const std::atomic<bool>* stop)
{
    decodeStop = stop;
}

// The two depth arguments are ignored: the file decides the pixel layout, and the sizes only give
// the room. With 100 × 50 at 4 bytes the room is 20000, so a colour JPEG of that size fits and is
// written as packed 3-byte pixels, 15000 bytes in all. A stopped or broken JPEG returns 0 but may
// leave rows already written in dest.
int tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(const void* data, uint32_t length, void* dest,
                                                        uint32_t width, uint32_t height, uint32_t /*bitsPerPixel*/,
                                                        uint32_t bytesPerPixel, uint32_t /*bitsPerChannel*/,
                                                        const char* format)
{
    if (!data || !dest || !format)
        return 0;
    // The caller sized `dest` from these numbers; they bound every write.
    size_t room = 0;
    if (!mulSize(size_t(width) * height, bytesPerPixel, &room))
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto* out = static_cast<uint8_t*>(dest);
    bool ok = false;
    if (isJpegName(format))
        ok = jpegDecode(bytes, length, out, room);
    else if (sameName(format, "PNG"))
        ok = pngDecode(bytes, length, out, room);
    else if (sameName(format, "TGA"))
        ok = tgaDecode(bytes, length, out, room);
    return ok ? 1 : 0;
}

// No destination size is passed in, so the caller has to provide enough room for the stream. A
// missing argument is logged and returns before *encodedSize is touched; later failures leave it
// at 0.
int tbx_iProc_FF_EncodeEntireImageFromBuffer(const void* src, void* dest, unsigned long* encodedSize, uint32_t width,
                                             uint32_t height, uint32_t bitsPerPixel, uint32_t bytesPerPixel,
                                             uint32_t bitsPerChannel, const char* format, int quality)
{
    if (!src || !dest || !encodedSize || !width || !height || !bitsPerPixel || !bytesPerPixel || !bitsPerChannel ||
        !format) {
        appmsg("[ERROR] tbx_iProc_FF_EncodeEntireImageFromBuffer");
        return 0;
    }
    *encodedSize = 0;
    const Raster raster{static_cast<const uint8_t*>(src), width, height, bitsPerPixel};
    auto* out = static_cast<uint8_t*>(dest);
    size_t written = 0;
    bool ok = false;
    if (sameName(format, "PNG")) {
        // The raw raster size serves as the limit for the PNG stream: 100 × 50 at 32 bits allows
        // 20000 bytes.
        size_t capacity = 0;
        ok = rasterBytes(width, height, bitsPerPixel, &capacity) && pngEncode(raster, out, capacity, &written);
    } else if (sameName(format, "TGA")) {
        ok = tgaEncode(raster, out, &written);
    } else if (sameName(format, "ippLZO")) {
        size_t pixels = 0;
        size_t raw = 0;
        // A depth of 8 makes rasterBytes return the plain pixel count while still applying its
        // limits. The raw length then follows bytesPerPixel, not bitsPerPixel: 5000 pixels at 4
        // bytes give 20000.
        ok = rasterBytes(width, height, 8, &pixels) && mulSize(pixels, bytesPerPixel, &raw) &&
             lzoEncode(raster.pixels, raw, out, &written);
    } else {
        // deliver sets *encodedSize on this path, so the assignment at the end is not needed.
        return encodeThroughStillFormat(raster, dest, encodedSize, format, quality);
    }
    if (!ok)
        return 0;
    *encodedSize = written;
    return 1;
}
