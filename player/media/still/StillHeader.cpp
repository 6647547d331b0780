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

void cmykToBgra(uint8_t* pixels, size_t count)
{
    for (size_t i = 0; i < count; ++i, pixels += 4) {
        // What is left of the white of the paper under each ink and black.
        const unsigned c = pixels[0];
        const unsigned m = pixels[1];
        const unsigned y = pixels[2];
        const unsigned k = pixels[3];
        pixels[0] = uint8_t((y * k + 127) / 255);
        pixels[1] = uint8_t((m * k + 127) / 255);
        pixels[2] = uint8_t((c * k + 127) / 255);
        pixels[3] = 255;
    }
}

namespace {

// 1 for a GIF whose blocks end after its first picture, 2 once a second
// picture begins, 0 when the bytes end before either is known.
int gifPictures(const uint8_t* d, size_t size)
{
    constexpr size_t kScreen = 13;
    if (size < kScreen)
        return 0;
    size_t at = kScreen;
    if (d[10] & 0x80)
        at += size_t(3) << ((d[10] & 7) + 1);
    // Data sub-blocks: a length byte each, ended by an empty one.
    const auto skipBlocks = [&]() {
        while (at < size && d[at] != 0)
            at += 1 + size_t(d[at]);
        if (at >= size)
            return false;
        ++at;
        return true;
    };
    int pictures = 0;
    while (at < size) {
        const uint8_t kind = d[at];
        if (kind == 0x3B)
            return pictures == 1 ? 1 : 0;
        if (kind == 0x21) {
            at += 2;
            if (!skipBlocks())
                return 0;
        } else if (kind == 0x2C) {
            if (++pictures > 1)
                return 2;
            if (size - at < 10)
                return 0;
            const uint8_t packed = d[at + 9];
            at += 10;
            if (packed & 0x80)
                at += size_t(3) << ((packed & 7) + 1);
            ++at; // the LZW code size
            if (!skipBlocks())
                return 0;
        } else {
            // A damaged GIF: whatever reads it sees one picture at most.
            return pictures == 1 ? 1 : 0;
        }
    }
    return 0;
}

} // namespace

std::string otherPictureFormat(const uint8_t* d, size_t size)
{
    if (!d)
        return {};
    const auto starts = [&](const char* sig, size_t n, size_t at = 0) {
        return size >= at + n && std::memcmp(d + at, sig, n) == 0;
    };
    if (starts("BM", 2) && size >= 18) {
        // The size of the information header that follows the file header
        // tells a bitmap from a text that happens to start with "BM".
        const uint32_t info = uint32_t(d[14]) | uint32_t(d[15]) << 8 | uint32_t(d[16]) << 16 | uint32_t(d[17]) << 24;
        if (info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124)
            return "BMP";
    }
    if (starts("II*\0", 4) || starts("MM\0*", 4))
        return "TIFF";
    if (starts("RIFF", 4) && starts("WEBP", 4, 8))
        return "WebP";
    if ((starts("GIF87a", 6) || starts("GIF89a", 6)) && gifPictures(d, size) == 1)
        return "GIF";
    return {};
}

bool pngChunksWhole(uint64_t size, const std::function<bool(uint64_t, uint8_t*, size_t)>& read, size_t maxChunks)
{
    uint64_t at = sizeof kSignature;
    for (size_t n = 0; n < maxChunks; ++n) {
        uint8_t head[8];
        if (size - std::min(size, at) < 12 || !read(at, head, sizeof head))
            return false;
        const uint64_t length = bigEndian(head);
        if (size - at - 12 < length)
            return false;
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            return true;
        at += 12 + length;
    }
    return true;
}

void StillPictureEnd::feed(const uint8_t* data, size_t size)
{
    if (end || lost)
        return;
    if (format == "png") {
        if (at == 0) {
            if (size < sizeof kSignature)
                return;
            if (std::memcmp(data, kSignature, sizeof kSignature) != 0) {
                lost = true;
                return;
            }
            at = sizeof kSignature;
        }
        // The chunks' lengths lead from one to the next.
        while (at + 8 <= size) {
            const uint64_t next = at + 12 + bigEndian(data + at);
            if (std::memcmp(data + at + 4, "IEND", 4) == 0) {
                end = next;
                return;
            }
            at = next;
        }
        return;
    }
    if (format != "jpg") {
        lost = true;
        return;
    }
    if (at == 0) {
        if (size < 2)
            return;
        if (data[0] != 0xFF || data[1] != 0xD8) {
            lost = true;
            return;
        }
        at = 2;
    }
    while (at < size) {
        if (entropy) {
            // Coded data holds no marker: a 0xFF in it is followed by 0 (a
            // stuffed byte), is a restart marker or a fill byte. Any other
            // marker ends it.
            const void* ff = std::memchr(data + at, 0xFF, size - at);
            if (!ff) {
                at = size;
                return;
            }
            at = uint64_t(static_cast<const uint8_t*>(ff) - data);
            if (at + 2 > size)
                return;
            const uint8_t m = data[at + 1];
            if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
                at += m == 0xFF ? 1 : 2;
                continue;
            }
            entropy = false;
        }
        if (at + 2 > size)
            return;
        if (data[at] != 0xFF) {
            lost = true;
            return;
        }
        const uint8_t m = data[at + 1];
        if (m == 0xFF) { // a fill byte before a marker
            ++at;
            continue;
        }
        if (m == 0xD9) {
            end = at + 2;
            return;
        }
        // Markers without a segment.
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            at += 2;
            continue;
        }
        if (at + 4 > size)
            return;
        const uint64_t length = uint64_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2) {
            lost = true;
            return;
        }
        at += 2 + length;
        // A scan's header is followed by its coded data.
        entropy = m == 0xDA;
    }
}

std::string jpegUnplayedKind(const uint8_t* data, size_t size)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return {};
    size_t at = 2;
    while (at + 4 < size && data[at] == 0xFF) {
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // The frame headers: 0xC0 to 0xCF, but for the tables 0xC4, 0xC8
        // and 0xCC.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if ((marker & 0x03) == 0x03)
                return "lossless";
            return data[at + 4] == 8 ? std::string() : std::to_string(data[at + 4]) + "-bit";
        }
        if (marker == 0xDA || marker == 0xD9)
            return {};
        at += 2 + (size_t(data[at + 2]) << 8 | data[at + 3]);
    }
    return {};
}

} // namespace mh
