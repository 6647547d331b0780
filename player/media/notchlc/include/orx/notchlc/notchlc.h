// The NotchLC frame format: the packet header, the three payload
// compressions and the payload word layout. A frame that passes
// checkFrame can be handed to the GPU decoder as it is: every table entry,
// offset and size it will follow lies inside the payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mh::notchlc {

// "1CLN" in the file: N, L, C, 1 from the most to the least significant byte.
inline constexpr std::uint32_t packetMagic = 0x4E4C4331;
inline constexpr std::size_t packetHeaderSize = 16;
inline constexpr std::size_t frameHeaderWords = 10;

enum Compressor : std::uint32_t { compressorLZF = 0, compressorLZ4 = 1, compressorStored = 2 };

struct Packet {
    std::uint32_t uncompressedSize = 0;  // not used by the player
    std::uint32_t compressedSize = 0;
    std::uint32_t compressor = 0;
    const std::uint8_t* payload = nullptr;
};

enum class Result {
    ok,
    notNotchLC,          // no data, shorter than the packet header, or another magic
    payloadPastPacket,   // the compressed size claims more than the packet holds
    decompressFailed,    // the compressor is unknown or its data is corrupt or too large
    frameTooShort,       // fewer bytes than the frame header
    badPictureSize,      // W[0] or W[1] 0, too large, or not the stream's size
    tablesPastPayload,   // the tables or the data areas they point at pass the payload
    lumaRowPastData,     // a row of luma blocks passes the end of the luma bit data
    chromaBlockPastData, // a chroma block's offset or words pass the chroma data
    alphaBlockPastData,  // a coded alpha block passes the alpha data
};

// The text the media logs for a dropped frame.
const char* describe(Result r);

// Reads the packet header; the payload stays in the packet.
Result readPacket(const void* data, std::size_t size, Packet* packet);

// The published LZF block format. Returns the bytes written, or 0 when a
// run or copy would pass the end of either buffer or a distance points
// before the first output byte.
std::size_t lzfDecompress(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t capacity);

// Decompresses the payload into out: the decompressed length, or 0 when
// the compressor is unknown or its data does not decode within capacity.
std::size_t decompressPayload(const Packet& packet, std::uint8_t* out, std::size_t capacity);

// Word offsets of the payload tables for a picture size; the GPU decoder
// gets them as uniforms of these names.
struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint32_t numBlocksX = 0, numBlocksY = 0;
    std::uint32_t numChromaBlocksX = 0, numChromaBlocksY = 0;
    bool alpha = false;
    std::uint32_t lumaRowDataOffset = 0;
    std::uint32_t chromaOffsetDataOffset = 0;
    std::uint32_t lumaControlDataOffset = 0;
    std::uint32_t alphaControlWordOffset = 0;
    std::uint32_t chromaDataOffset = 0;
    // Filled by checkFrame from W[7], W[8] and W[9].
    std::uint32_t chromaWords = 0;  // W[7]
    std::uint32_t alphaWords = 0;   // W[8]
    std::uint32_t alphaDataOffset = 0;
    std::uint32_t lumaDataOffset = 0;
    std::size_t uploadBytes = 0;    // the payload bytes the GPU gets
    bool lengthMismatch = false;    // W[9] differs from the decompressed length

    std::uint32_t numChromaBlocks() const { return numChromaBlocksX * numChromaBlocksY; }
};

// The largest picture side a frame may claim when the stream gives none.
inline constexpr std::uint32_t maxPictureSide = 16384;

// The table offsets for width x height; both must be 1..maxPictureSide.
Layout layoutFor(std::uint32_t width, std::uint32_t height, bool alpha);

// Checks a decompressed payload of `length` bytes before it goes anywhere.
// `width` and `height` are the stream's (0: take the frame's). W[9] is the
// payload's own length; when it differs from `length` the frame is used up
// to the shorter of the two and `lengthMismatch` is set for a warning.
Result checkFrame(const std::uint8_t* payload, std::size_t length, std::uint32_t width, std::uint32_t height,
                  Layout* layout);

// Reads a packet, decompresses it into out and checks the frame.
Result readFrame(const void* data, std::size_t size, std::uint8_t* out, std::size_t capacity, std::uint32_t width,
                 std::uint32_t height, Layout* layout);

} // namespace mh::notchlc
