/*
 * Turns a packet into a decompressed payload and a Layout whose tables have been checked against
 * the payload's length. readFrame runs the steps in order: packet header, decompression into the
 * caller's buffer, then checkFrame, which derives the table offsets from the picture size and
 * walks the luma, chroma and alpha tables. The size helpers repeat the shaders' arithmetic, so a
 * change to how the GPU finds a block must be made in both places. Nothing is allocated or kept
 * between calls, and the caller's Layout is written only when the checks pass.
 */
#include "orx/notchlc/notchlc.h"

#include <lz4.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace mh::notchlc {

namespace {

// Built from bytes, so p needs no alignment and the host's byte order does not matter: 31 43 4C 4E
// gives 0x4E4C4331. The caller must ensure four readable bytes.
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Adding the remainder test instead of b - 1 cannot overflow: 1080 / 16 is 67 with a remainder, so
// 68. b must not be 0.
std::uint32_t ceilDiv(std::uint32_t a, std::uint32_t b)
{
    return a / b + (a % b != 0);
}

// The bits one luma block takes: four rows of four values of 1 to 4 bits.
unsigned lumaBlockBits(std::uint32_t control)
{
    // A top byte of 0xE4 gives widths 1, 2, 3 and 4, so 4 * 10 = 40 bits. The result lies between
    // 16 and 64, and must equal GetNumBitsFromControlWord in the shader.
    unsigned n = 0;
    for (int r = 0; r < 4; ++r)
        n += (control >> (24 + 2 * r) & 3) + 1;
    return 4 * n;
}

// The words of a chroma block from its pattern word on.
unsigned chromaBlockWords(std::uint32_t pattern)
{
    // The pattern word and one two-word control block that is stretched over all 16x16 pixels.
    if (pattern == 0)
        return 1 + 2;
    // Each 8x8 quadrant has one two-word block when its bit is set, or four of them when it is
    // clear. Pattern 5 takes 1 + 2 + 8 + 2 + 8 = 21 words.
    unsigned n = 1;
    for (int k = 0; k < 4; ++k)
        n += (pattern >> k & 1) ? 2 : 8;
    return n;
}

// The coded alpha blocks a chroma block's control word makes the decoder
// read: one past the index of its last code-2 macro block.
unsigned alphaBlocksRead(std::uint32_t codes)
{
    // Codes 2 and 3 both advance the index, as in the shader's bitCount over the high bits, but
    // only code 2 reads a block. For 0xCB the codes are 3, 2, 0, 3 and then zeros: the code 2 has
    // index 1, so the result is 2 although three were counted.
    unsigned counted = 0, needed = 0;
    for (int m = 0; m < 16; ++m) {
        const unsigned code = codes >> (2 * m) & 3;
        if (code == 2)
            needed = counted + 1;
        if (code & 2)
            ++counted;
    }
    return needed;
}

Result checkLuma(const std::uint8_t* payload, const Layout& l, std::uint64_t words)
{
    // checkFrame has made sure that lumaDataOffset does not exceed words, so the subtraction
    // cannot wrap.
    const std::uint64_t dataBits = (words - l.lumaDataOffset) * 32;
    for (std::uint32_t r = 0; r < l.numBlocksY; ++r) {
        // The row's start is a byte offset into the luma data; adding the lengths of its blocks
        // gives the bit just past its end. Offset 6 with blocks of 40 and 16 bits ends at 48 + 56
        // = 104. Rows are checked singly, so they may overlap or come in any order.
        std::uint64_t end = std::uint64_t(le32(payload + 4 * (l.lumaRowDataOffset + r))) * 8;
        const std::uint8_t* control = payload + 4 * (std::uint64_t(l.lumaControlDataOffset) + r * l.numBlocksX);
        for (std::uint32_t i = 0; i < l.numBlocksX; ++i)
            end += lumaBlockBits(le32(control + 4 * i));
        // The first GPU pass counts bit positions in 32 bits.
        if (end > dataBits || end > UINT32_MAX)
            return Result::lumaRowPastData;
    }
    return Result::ok;
}

Result checkChroma(const std::uint8_t* payload, const Layout& l)
{
    const std::uint8_t* data = payload + 4 * std::uint64_t(l.chromaDataOffset);
    for (std::uint32_t b = 0; b < l.numChromaBlocks(); ++b) {
        const std::uint32_t offset = le32(payload + 4 * (std::uint64_t(l.chromaOffsetDataOffset) + b));
        // Must come before the pattern word is read through this offset, and it keeps the
        // subtraction below from wrapping.
        if (offset >= l.chromaWords)
            return Result::chromaBlockPastData;
        // With 20 chroma words, a block of pattern 0 fits at offset 17 but not at 18, where two of
        // its three words are left.
        if (chromaBlockWords(le32(data + 4 * std::uint64_t(offset))) > l.chromaWords - offset)
            return Result::chromaBlockPastData;
    }
    return Result::ok;
}

Result checkAlpha(const std::uint8_t* payload, const Layout& l)
{
    for (std::uint32_t b = 0; b < l.numChromaBlocks(); ++b) {
        // Two words per chroma block: the sixteen 2-bit codes, then the word offset of its coded
        // blocks in the alpha data.
        const std::uint8_t* control = payload + 4 * (std::uint64_t(l.alphaControlWordOffset) + 2 * b);
        const unsigned blocks = alphaBlocksRead(le32(control));
        // A coded block is two words, so offset 10 with 2 blocks needs 14 alpha words. With no
        // block to read the offset is not followed, and its value does not matter.
        if (blocks > 0 && std::uint64_t(le32(control + 4)) + 2 * blocks > l.alphaWords)
            return Result::alphaBlockPastData;
    }
    return Result::ok;
}

} // namespace

const char* describe(Result r)
{
    // Without a default label, compilers can warn when a new Result has no text here.
    switch (r) {
    case Result::ok: return "ok";
    case Result::notNotchLC: return "not a NotchLC frame";
    case Result::payloadPastPacket: return "payload size past the end of the packet";
    case Result::decompressFailed: return "payload does not decompress";
    case Result::frameTooShort: return "payload shorter than the frame header";
    case Result::badPictureSize: return "picture size of the frame does not match the stream";
    case Result::tablesPastPayload: return "frame tables past the end of the payload";
    case Result::lumaRowPastData: return "luma row past the end of the luma data";
    case Result::chromaBlockPastData: return "chroma block past the end of the chroma data";
    case Result::alphaBlockPastData: return "alpha block past the end of the alpha data";
    }
    return "unknown";
}

Result readPacket(const void* data, std::size_t size, Packet* packet)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The size test comes before the magic is read, and it keeps the subtraction of the header
    // size below from wrapping.
    if (!p || size < packetHeaderSize || le32(p) != packetMagic)
        return Result::notNotchLC;
    packet->uncompressedSize = le32(p + 4);
    packet->compressedSize = le32(p + 8);
    packet->compressor = le32(p + 12);
    packet->payload = p + packetHeaderSize;
    // The fields are already filled at this point, also when the result is payloadPastPacket.
    // Bytes left over behind the payload are accepted.
    if (packet->compressedSize > size - packetHeaderSize)
        return Result::payloadPastPacket;
    return Result::ok;
}

std::size_t lzfDecompress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t capacity)
{
    std::size_t i = 0, o = 0;
    while (i < inSize) {
        const unsigned c = in[i++];
        // Values below 32 start a literal run of 1 to 32 bytes. The limits are compared with the
        // space left, so no sum can overflow.
        if (c < 32) {
            const std::size_t run = c + 1;
            if (run > inSize - i || run > capacity - o)
                return 0;
            std::memcpy(out + o, in + i, run);
            i += run;
            o += run;
            continue;
        }
        // The top three bits hold the length less 2, and 7 means that another byte adds to it. E0
        // 05 02 copies 7 + 5 + 2 = 14 bytes from 0 + 2 + 1 = 3 back.
        std::size_t length = c >> 5;
        if (length == 7) {
            if (i >= inSize)
                return 0;
            length += in[i++];
        }
        if (i >= inSize)
            return 0;
        const std::size_t distance = (std::size_t(c & 31) << 8) + in[i++] + 1;
        length += 2;
        if (distance > o || length > capacity - o)
            return 0;
        // memcpy may not be given overlapping ranges; at this distance the source ends at or
        // before the write position.
        if (distance >= length) {
            std::memcpy(out + o, out + o - distance, length);
            o += length;
        } else {
            // Byte by byte: a copy from close behind repeats its own output.
            for (std::size_t k = 0; k < length; ++k, ++o)
                out[o] = out[o - distance];
        }
    }
    // Empty input also ends here with 0, which callers cannot tell from a failure.
    return o;
}

std::size_t decompressPayload(const Packet& packet, std::uint8_t* out, std::size_t capacity)
{
    switch (packet.compressor) {
    case compressorLZF:
        return lzfDecompress(packet.payload, packet.compressedSize, out, capacity);
    case compressorLZ4: {
        // LZ4 takes its sizes as int, so a larger input is refused, while a larger capacity is
        // merely clamped. Malformed data gives a negative result, which becomes 0.
        if (packet.compressedSize > INT_MAX)
            return 0;
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(packet.payload), reinterpret_cast<char*>(out),
                                          static_cast<int>(packet.compressedSize),
                                          static_cast<int>(std::min<std::size_t>(capacity, INT_MAX)));
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    case compressorStored:
        if (packet.compressedSize > capacity)
            return 0;
        if (packet.compressedSize > 0)
            std::memcpy(out, packet.payload, packet.compressedSize);
        return packet.compressedSize;
    default:
        return 0;
    }
}

// The tables lie one after another behind the ten header words. For 1920x1080 there are 270 luma
// rows and 120 * 68 = 8160 chroma blocks, so the offsets are 10, 280, 8440 and 139000; chroma data
// starts at 139000, or at 155320 with alpha.
Layout layoutFor(std::uint32_t width, std::uint32_t height, bool alpha)
{
    Layout l;
    l.width = width;
    l.height = height;
    l.alpha = alpha;
    l.numBlocksX = ceilDiv(width, 4);
    l.numBlocksY = ceilDiv(height, 4);
    l.numChromaBlocksX = ceilDiv(width, 16);
    l.numChromaBlocksY = ceilDiv(height, 16);
    const std::uint32_t nc = l.numChromaBlocks();
    l.lumaRowDataOffset = frameHeaderWords;
    l.chromaOffsetDataOffset = l.lumaRowDataOffset + l.numBlocksY;
    l.lumaControlDataOffset = l.chromaOffsetDataOffset + nc;
    // Sixteen control words per chroma block, even where the picture has fewer luma blocks: 130560
    // against 480 * 270 = 129600. The second pass also looks up blocks beyond the picture's edge,
    // and this keeps those indices inside the table.
    l.alphaControlWordOffset = l.lumaControlDataOffset + 16 * nc;
    l.chromaDataOffset = l.alphaControlWordOffset + (alpha ? 2 * nc : 0);
    return l;
}

// Sizes and offsets come from the file. Each is bounded by the payload
// (and every sum taken in 64 bits) before anything is handed on, so a
// hostile frame is dropped here rather than read past on the GPU.
Result checkFrame(const std::uint8_t* payload, std::size_t length, std::uint32_t width, std::uint32_t height,
                  Layout* layout)
{
    if (length < 4 * frameHeaderWords)
        return Result::frameTooShort;
    std::uint32_t w[frameHeaderWords];
    for (std::size_t i = 0; i < frameHeaderWords; ++i)
        w[i] = le32(payload + 4 * i);
    // The side limit must hold before layoutFor is called, as it keeps the 32-bit products and
    // sums there from overflowing.
    if (w[0] == 0 || w[1] == 0 || w[0] > maxPictureSide || w[1] > maxPictureSide || (width && w[0] != width) ||
        (height && w[1] != height))
        return Result::badPictureSize;

    Layout l = layoutFor(w[0], w[1], w[4] != w[5]);
    l.lengthMismatch = w[9] != length;
    // The words are counted from the shorter length, and a last partial word is dropped. A W[9]
    // too small for the tables, 0 included, fails the comparison with lumaData.
    l.uploadBytes = std::min<std::size_t>(w[9], length);
    const std::uint64_t words = l.uploadBytes / 4;
    const std::uint64_t lumaData = std::uint64_t(l.chromaDataOffset) + w[7] + w[8];
    // The tables, the chroma data and the alpha data all lie before the luma data, so this one
    // comparison bounds them together. It also lets lumaData fit the 32-bit field below.
    if (lumaData > words)
        return Result::tablesPastPayload;
    l.chromaWords = w[7];
    l.alphaWords = w[8];
    l.alphaDataOffset = l.chromaDataOffset + w[7];
    l.lumaDataOffset = static_cast<std::uint32_t>(lumaData);

    // These walk the tables without bounds tests of their own for the table reads, so they must
    // stay behind the comparison above.
    if (Result r = checkLuma(payload, l, words); r != Result::ok)
        return r;
    if (Result r = checkChroma(payload, l); r != Result::ok)
        return r;
    if (l.alpha)
        if (Result r = checkAlpha(payload, l); r != Result::ok)
            return r;
    *layout = l;
    return Result::ok;
}

Result readFrame(const void* data, std::size_t size, std::uint8_t* out, std::size_t capacity, std::uint32_t width,
                 std::uint32_t height, Layout* layout)
{
    Packet packet;
    if (Result r = readPacket(data, size, &packet); r != Result::ok)
        return r;
    const std::size_t n = decompressPayload(packet, out, capacity);
    // An empty payload ends here as well, since 0 stands for both no output and a failure.
    if (n == 0)
        return Result::decompressFailed;
    // Checks the n bytes just written rather than the whole capacity, so remains of an earlier
    // frame in out do not count as payload.
    return checkFrame(out, n, width, height, layout);
}

} // namespace mh::notchlc
