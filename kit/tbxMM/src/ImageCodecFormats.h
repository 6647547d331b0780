// The per-format halves of the image codec, behind its three entry points.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace imgcodec {

// No image of the system comes near this (16384 × 16384); anything larger
// is a broken or hostile header, refused before a buffer is sized from it.
inline constexpr uint64_t kMaxImagePixels = uint64_t(1) << 28;

struct ImageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
};

// A packed raster as the encoders read it.
struct Raster {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;

    size_t rowBytes() const { return size_t(width) * (bitsPerPixel / 8); }
    const uint8_t* row(uint32_t y) const { return pixels + size_t(y) * rowBytes(); }
};

using Bytes = std::vector<uint8_t>;

// a × b, false when it does not fit.
inline bool mulSize(size_t a, size_t b, size_t* out)
{
    return !__builtin_mul_overflow(a, b, out);
}

// Bytes of a packed raster; false for an empty image, one past
// kMaxImagePixels, or a depth that is not whole bytes.
bool rasterBytes(uint32_t width, uint32_t height, uint32_t bitsPerPixel, size_t* bytes);

// The calling thread's decode has been asked to stop
// (tbx_iProc_FF_SetDecodeStop).
bool decodeStopped();

// Decoders: `info` says what `decode` writes (exactly rasterBytes of it).
// `room` is the caller's destination size; a larger image fails unwritten.
bool tgaInfo(const uint8_t* data, size_t length, ImageInfo* info);
bool tgaDecode(const uint8_t* data, size_t length, uint8_t* dest, size_t room);
bool pngInfo(const uint8_t* data, size_t length, ImageInfo* info);
bool pngDecode(const uint8_t* data, size_t length, uint8_t* dest, size_t room);
bool jpegInfo(const uint8_t* data, size_t length, ImageInfo* info);
bool jpegDecode(const uint8_t* data, size_t length, uint8_t* dest, size_t room);

// Encoders straight into the caller's destination; `size` is the stream length.
bool pngEncode(const Raster& src, uint8_t* dest, size_t capacity, size_t* size);
bool tgaEncode(const Raster& src, uint8_t* dest, size_t* size);
bool lzoEncode(const uint8_t* src, size_t rawBytes, uint8_t* dest, size_t* size);

// Encoders of the other still formats, into a block of their own.
bool jpegEncode(const Raster& src, int quality, Bytes* out);
bool bmpEncode(const Raster& src, Bytes* out);
bool tiffEncode(const Raster& src, Bytes* out);
bool gifEncode(const Raster& src, Bytes* out);

} // namespace imgcodec
