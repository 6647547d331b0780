#include "media/still/StillHeader.h"

#include <zlib.h>

#include <algorithm>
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
// 8, a palette picture as colour, with alpha only where it has a
// transparency chunk the codec takes), 0 for a colour type and depth that
// do not go together.
int deliveredBits(uint8_t colour, uint8_t depth)
{
    const bool wide = depth == 8 || depth == 16;
    switch (colour) {
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 ? 24 : 0;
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

// What the chunks between the header and the first IDAT tell.
struct PngHead {
    uint8_t colour = 0;
    uint8_t depth = 0;
    uint32_t entries = 0;     // of the palette, as the codec keeps them
    bool transparent = false; // a palette picture's transparency chunk taken

    // False for a chunk whose effect is not sure to be what the codec makes
    // of it: a misplaced, repeated or odd-sized palette or transparency
    // chunk, or a critical chunk not known here.
    bool take(const uint8_t* type, uint32_t length)
    {
        if (std::memcmp(type, "PLTE", 4) == 0) {
            // A palette only suggested for a colour picture changes nothing.
            if (entries != 0 || (colour != 2 && colour != 3 && colour != 6) || length == 0 || length % 3 != 0 ||
                length > 3 * 256)
                return false;
            // Entries beyond what the depth can index are dropped.
            entries = colour == 3 ? std::min<uint32_t>(length / 3, 1u << depth) : length / 3;
            return true;
        }
        if (std::memcmp(type, "tRNS", 4) == 0 && colour == 3) {
            if (entries == 0 || transparent || length == 0 || length > entries)
                return false;
            transparent = true;
            return true;
        }
        return (type[0] & 0x20) != 0;
    }
};

} // namespace

std::optional<StillGeometry> pngHeadGeometry(const uint8_t* data, size_t size)
{
    if (!data || size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return std::nullopt;
    std::optional<StillGeometry> g;
    PngHead head;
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
            head.colour = body[9];
            head.depth = body[8];
            continue;
        }
        if (!g)
            return std::nullopt;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            if (head.colour != 3)
                return g;
            if (head.entries == 0)
                return std::nullopt;
            g->bits = head.transparent ? 32 : 24;
            return g;
        }
        if (!head.take(type, length))
            return std::nullopt;
    }
    return std::nullopt;
}

bool jpegHasAdobeSegment(const uint8_t* data, size_t size)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    for (size_t at = 2; at + 4 <= size;) {
        if (data[at] != 0xFF)
            return false;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // The scan's data follows: the segments that describe it are behind.
        if (marker == 0xDA || marker == 0xD9)
            return false;
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || size - at - 2 < length)
            return false;
        if (marker == 0xEE && length >= 2 + 5 && std::memcmp(data + at + 4, "Adobe", 5) == 0)
            return true;
        at += 2 + length;
    }
    return false;
}

int greyChannels(const uint8_t* data, size_t size, const std::string& format, int bits)
{
    if (format == "jpg")
        return bits == 8 ? 1 : 0;
    // The header is the first chunk: its colour type says grey (0) or grey
    // with alpha (4), which bits alone cannot tell from 16-bit grey or
    // 8-bit colour with alpha.
    constexpr size_t kColourAt = 8 + 8 + 9;
    if (format != "png" || size <= kColourAt || std::memcmp(data + 12, "IHDR", 4) != 0)
        return 0;
    const uint8_t colour = data[kColourAt];
    const int channels = colour == 0 ? 1 : colour == 4 ? 2 : 0;
    const int depth = channels ? bits / channels : 0;
    return depth == 8 || depth == 16 ? channels : 0;
}

void greyToBgra(uint8_t* pixels, size_t count, int bits, int channels)
{
    const size_t step = size_t(bits / 8);
    const size_t sample = step / size_t(channels);
    // From the last pixel back: each writes no lower than it reads, so no
    // pixel is overwritten before it is read.
    for (size_t i = count; i-- > 0;) {
        const uint8_t* in = pixels + i * step;
        const uint8_t grey = in[0];
        const uint8_t alpha = channels == 2 ? in[sample] : 255;
        uint8_t* out = pixels + i * 4;
        out[0] = out[1] = out[2] = grey;
        out[3] = alpha;
    }
}

void cmykToBgra(uint8_t* pixels, size_t count, bool inverted)
{
    for (size_t i = 0; i < count; ++i, pixels += 4) {
        // What is left of the white of the paper under each ink and black.
        const unsigned c = inverted ? pixels[0] : 255u - pixels[0];
        const unsigned m = inverted ? pixels[1] : 255u - pixels[1];
        const unsigned y = inverted ? pixels[2] : 255u - pixels[2];
        const unsigned k = inverted ? pixels[3] : 255u - pixels[3];
        pixels[0] = uint8_t((y * k + 127) / 255);
        pixels[1] = uint8_t((m * k + 127) / 255);
        pixels[2] = uint8_t((c * k + 127) / 255);
        pixels[3] = 255;
    }
}

} // namespace mh
