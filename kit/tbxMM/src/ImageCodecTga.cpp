// Uncompressed true-colour TGA, read and written by the codec itself.
#include "ImageCodecFormats.h"

#include <cstring>

namespace imgcodec {

namespace {

constexpr size_t kHeaderBytes = 18;
constexpr uint8_t kTrueColour = 2;

struct TgaLayout {
    ImageInfo info;
    size_t pixelBytes = 0;
};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Only what the system writes is read: no image id, no colour map, no
// run-length coding, 24 or 32 bits, and every row the header announces.
bool readLayout(const uint8_t* data, size_t length, TgaLayout* layout)
{
    if (!data || length < kHeaderBytes || data[0] != 0 || data[2] != kTrueColour)
        return false;
    const uint32_t depth = data[16];
    if (depth != 24 && depth != 32)
        return false;
    TgaLayout l;
    l.info = {le16(data + 12), le16(data + 14), depth};
    if (!rasterBytes(l.info.width, l.info.height, depth, &l.pixelBytes))
        return false;
    if (length - kHeaderBytes < l.pixelBytes)
        return false;
    *layout = l;
    return true;
}

} // namespace

bool tgaInfo(const uint8_t* data, size_t length, ImageInfo* info)
{
    TgaLayout l;
    if (!readLayout(data, length, &l))
        return false;
    *info = l.info;
    return true;
}

bool tgaDecode(const uint8_t* data, size_t length, uint8_t* dest, size_t room)
{
    TgaLayout l;
    if (!readLayout(data, length, &l) || l.pixelBytes > room)
        return false;
    // Files are taken as stored bottom-up whatever their descriptor says:
    // that is how every TGA of the system is written by its producers.
    const size_t row = size_t(l.info.width) * (l.info.bitsPerPixel / 8);
    const uint8_t* in = data + kHeaderBytes;
    for (uint32_t y = 0; y < l.info.height; ++y)
        std::memcpy(dest + size_t(l.info.height - 1 - y) * row, in + size_t(y) * row, row);
    return true;
}

bool tgaEncode(const Raster& src, uint8_t* dest, size_t* size)
{
    if (src.bitsPerPixel != 24 && src.bitsPerPixel != 32)
        return false;
    if (src.width > 0xFFFF || src.height > 0xFFFF)
        return false;
    size_t pixelBytes = 0;
    if (!rasterBytes(src.width, src.height, src.bitsPerPixel, &pixelBytes))
        return false;
    uint8_t header[kHeaderBytes] = {};
    header[2] = kTrueColour;
    header[12] = static_cast<uint8_t>(src.width);
    header[13] = static_cast<uint8_t>(src.width >> 8);
    header[14] = static_cast<uint8_t>(src.height);
    header[15] = static_cast<uint8_t>(src.height >> 8);
    header[16] = static_cast<uint8_t>(src.bitsPerPixel);
    std::memcpy(dest, header, kHeaderBytes);
    // Rows go out in the source's order, so readers show the source's first
    // row at the bottom; the system's readers of these files expect that.
    std::memcpy(dest + kHeaderBytes, src.pixels, pixelBytes);
    *size = kHeaderBytes + pixelBytes;
    return true;
}

} // namespace imgcodec
