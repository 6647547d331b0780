#include "media/still/StillHeader.h"

#include <zlib.h>

#include <cstring>

namespace mh {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The codec's decoder refuses sides past a million pixels and pictures of
// more than 2^28 pixels.
constexpr uint32_t kMaxSide = 1000000;
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

uint32_t bigEndian(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Bits per pixel as the codec delivers them (grey below 8 bits widened to
// 8), 0 for a colour type and depth that do not go together. Palette
// pictures are left to the codec: whether they gain alpha depends on how
// it judges their transparency chunk.
int deliveredBits(uint8_t colour, uint8_t depth)
{
    const bool wide = depth == 8 || depth == 16;
    switch (colour) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 ? 8 : depth == 8 || depth == 16 ? depth : 0;
    case 2:
        return wide ? 3 * depth : 0;
    case 4:
        return wide ? 2 * depth : 0;
    case 6:
        return wide ? 4 * depth : 0;
    default:
        return 0;
    }
}

bool chunkName(const uint8_t* type)
{
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = type[i] & ~0x20;
        if (c < 'A' || c > 'Z')
            return false;
    }
    return true;
}

std::optional<StillGeometry> headerGeometry(const uint8_t* d)
{
    const uint32_t width = bigEndian(d);
    const uint32_t height = bigEndian(d + 4);
    const uint8_t depth = d[8], colour = d[9], compression = d[10], filter = d[11], interlace = d[12];
    const int bits = deliveredBits(colour, depth);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        uint64_t(width) * height > kMaxPixels || bits == 0 || compression != 0 || filter != 0 || interlace > 1)
        return std::nullopt;
    return StillGeometry{int(width), int(height), bits};
}

} // namespace

std::optional<StillGeometry> pngHeadGeometry(const uint8_t* data, size_t size)
{
    if (!data || size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return std::nullopt;
    std::optional<StillGeometry> g;
    uint8_t colour = 0;
    bool palette = false;
    for (size_t at = sizeof kSignature; size - at >= 12;) {
        const uint32_t length = bigEndian(data + at);
        const uint8_t* type = data + at + 4;
        if (length > 0x7fffffffu || size - at - 12 < length || !chunkName(type))
            return std::nullopt;
        const uint8_t* body = type + 4;
        if (bigEndian(body + length) != uint32_t(crc32(crc32(0, nullptr, 0), type, 4 + length)))
            return std::nullopt;
        at += 12 + size_t(length);
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (g || length != 13 || !(g = headerGeometry(body)))
                return std::nullopt;
            colour = body[9];
            continue;
        }
        if (!g)
            return std::nullopt;
        if (std::memcmp(type, "IDAT", 4) == 0)
            return g;
        // A palette suggested for a colour picture, once, changes nothing;
        // any other critical chunk is the codec's to judge.
        if (std::memcmp(type, "PLTE", 4) == 0) {
            if (palette || (colour != 2 && colour != 6) || length == 0 || length % 3 != 0 || length > 3 * 256)
                return std::nullopt;
            palette = true;
        } else if ((type[0] & 0x20) == 0) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace mh
