// The NotchLC frame format: packet header, LZF/LZ4/stored payloads, the
// table checks against hostile frames, and the test encoder's frames
// decoded by the CPU reference, also against the ffmpeg tool's decoder.
#include "orx/notchlc/notchlc.h"

#include "NotchLCMov.h"
#include "NotchLCReference.h"
#include "NotchLCWriter.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace n = mh::notchlc;
namespace gen = orx::notchlcgen;

namespace {

const std::uint8_t* bytes(const std::string& s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Builds the 16-byte packet header: magic, a zero word, compressed size, compressor. The size is
// written as given and not compared with a body, so a case can announce more bytes than it
// appends.
std::string header(const char magic[4], std::uint32_t compressedSize, std::uint32_t compressor)
{
    std::string s(magic, 4);
    gen::putLE32(s, 0);
    gen::putLE32(s, compressedSize);
    gen::putLE32(s, compressor);
    return s;
}

// Decompresses a packet into a buffer of `capacity`; empty when it fails.
std::string unpack(const std::string& packet, std::size_t capacity, n::Result* result = nullptr)
{
    n::Packet p;
    n::Result r = n::readPacket(packet.data(), packet.size(), &p);
    std::string out(capacity, '\0');
    std::size_t got = 0;
    if (r == n::Result::ok) {
        got = n::decompressPayload(p, reinterpret_cast<std::uint8_t*>(out.data()), capacity);
        // A count of 0 is the decompressor's failure signal, so a packet that unpacks to nothing
        // is reported as failed too.
        if (got == 0)
            r = n::Result::decompressFailed;
    }
    if (result)
        *result = r;
    return out.substr(0, got);
}

TEST(NotchLCPacket, HeaderAndCompressorsAreReadAsWritten)
{
    std::string thousand(1000, '\0');
    // The bytes repeat after 256, so LZ4 finds matches in the doubled string.
    for (std::size_t i = 0; i < thousand.size(); ++i)
        thousand[i] = static_cast<char>(i * 7);
    struct Case {
        const char* name;
        std::string packet;
        std::size_t capacity;
        n::Result result;
        std::string payload;
    };
    // The size cases sit right at their limits: 15 bytes against a 16-byte header, and slots of
    // 999 and 1999 bytes for one byte more. A compressed size of 0xFFFFFFF8 plus the header would
    // wrap to 8 in 32-bit arithmetic and look small enough. In the corrupt LZ4 block the token
    // 0xF0 and its extra length byte 0 announce 15 literals where two bytes are left.
    const std::vector<Case> cases = {
        {"\"1CLN\" is the magic in the file", header("1CLN", 3, 2) + "abc", 64, n::Result::ok, "abc"},
        {"\"NLC1\" is refused", header("NLC1", 3, 2) + "abc", 64, n::Result::notNotchLC, ""},
        {"shorter than the header", header("1CLN", 0, 2).substr(0, 15), 64, n::Result::notNotchLC, ""},
        {"empty packet", "", 64, n::Result::notNotchLC, ""},
        {"compressed size past the packet", header("1CLN", 4, 2) + "abc", 64, n::Result::payloadPastPacket, ""},
        {"compressed size near 2^32", header("1CLN", 0xFFFFFFF8u, 2) + "abc", 64, n::Result::payloadPastPacket, ""},
        {"stored 1000 bytes", header("1CLN", 1000, 2) + thousand, 1000, n::Result::ok, thousand},
        {"stored larger than the slot", header("1CLN", 1000, 2) + thousand, 999, n::Result::decompressFailed, ""},
        {"compressor 7", header("1CLN", 3, 7) + "abc", 64, n::Result::decompressFailed, ""},
        {"LZF", header("1CLN", 4, 0) + "\x02" "abc", 64, n::Result::ok, "abc"},
        {"LZ4", gen::packet(thousand + thousand, gen::lz4), 2000, n::Result::ok, thousand + thousand},
        {"LZ4 larger than the slot", gen::packet(thousand + thousand, gen::lz4), 1999, n::Result::decompressFailed,
         ""},
        {"LZ4 corrupt", header("1CLN", 4, 1) + std::string("\xF0\x00\x00\x00", 4), 2000, n::Result::decompressFailed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        n::Result r;
        const std::string got = unpack(c.packet, c.capacity, &r);
        EXPECT_EQ(r, c.result);
        if (c.result == n::Result::ok) {
            EXPECT_TRUE(got == c.payload);
        }
    }
}

TEST(NotchLCPacket, LzfBlocksDecodeWithinBothBuffers)
{
    struct Case {
        const char* name;
        std::string block;
        std::size_t capacity;
        std::string out;  // empty: the result is 0
    };
    // A control byte below 0x20 starts a literal run of its value plus one. Otherwise its top
    // three bits plus 2 give the copy length, and the stored distance is one less than the real
    // one. So 0x20 0x00 copies 3 bytes from distance 1, and 0xE0 0x03 0x01 copies 7 + 3 + 2 = 12
    // from distance 2, the extra length byte coming before the distance. Blocks with a zero byte
    // need an explicit length, or the string would end there; the split literals keep "abc" from
    // being read as hex digits.
    const std::vector<Case> cases = {
        {"literal run", std::string("\x02" "abc"), 16, "abc"},
        {"copy from distance 1 repeats its output", std::string("\x00" "a\x20\x00", 4), 16, "aaaa"},
        {"long copy with its extra length byte", std::string("\x01" "ab\xE0\x03\x01", 6), 32,
         "ababababababab"},
        {"distance before the first byte", std::string("\x00" "a\x20\x01", 4), 16, ""},
        {"copy with nothing written yet", std::string("\x20\x00", 2), 16, ""},
        {"literal run past the input", std::string("\x05" "abc"), 16, ""},
        {"literal run past the output", std::string("\x02" "abc"), 2, ""},
        {"copy past the output", std::string("\x00" "a\x20\x00", 4), 3, ""},
        {"copy without its distance byte", std::string("\x00" "a\x20", 3), 16, ""},
        {"long copy without its length byte", std::string("\x00" "a\xE0", 3), 16, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out(c.capacity, '\0');
        const std::size_t got =
            n::lzfDecompress(bytes(c.block), c.block.size(), reinterpret_cast<std::uint8_t*>(out.data()), c.capacity);
        EXPECT_EQ(out.substr(0, got), c.out);
    }
    // The test encoder's blocks, on data with long and short repeats.
    std::string data;
    // Of each 300 bytes, 200 come in runs of seven equal values and 100 are scattered by an
    // unsigned multiplication that wraps, so the block mixes copies with literal runs.
    for (int i = 0; i < 50000; ++i)
        data.push_back(static_cast<char>(i % 300 < 200 ? (i / 7) & 0xFF : (i * 2654435761u) >> 24));
    const std::string block = gen::lzfCompress(data);
    EXPECT_LT(block.size(), data.size());
    std::string out(data.size(), '\0');
    // The output has exactly the size of the data, so the decoder must fill it without needing
    // spare room.
    EXPECT_EQ(n::lzfDecompress(bytes(block), block.size(), reinterpret_cast<std::uint8_t*>(out.data()), out.size()),
              data.size());
    EXPECT_TRUE(out == data);
}

TEST(NotchLCLayout, TableOffsetsFollowThePictureSize)
{
    // Block counts round up: 1080 / 16 = 67.5 gives 68 chroma rows. The tables follow one another
    // in words: 10 for the header, 270 luma rows up to 280, then 8160 chroma offsets up to 8440.
    const n::Layout l = n::layoutFor(1920, 1080, false);
    EXPECT_EQ(l.numBlocksX, 480u);
    EXPECT_EQ(l.numBlocksY, 270u);
    EXPECT_EQ(l.numChromaBlocksX, 120u);
    EXPECT_EQ(l.numChromaBlocksY, 68u);
    EXPECT_EQ(l.numChromaBlocks(), 8160u);
    EXPECT_EQ(l.lumaRowDataOffset, 10u);
    EXPECT_EQ(l.chromaOffsetDataOffset, 280u);
    EXPECT_EQ(l.lumaControlDataOffset, 8440u);
    // The luma control table takes 130560 words, 16 for each chroma block, and not 480 * 270 =
    // 129600: it is as large as if the picture filled whole 16x16 blocks.
    EXPECT_EQ(l.alphaControlWordOffset, 139000u);
    EXPECT_EQ(l.chromaDataOffset, 139000u);
    // Alpha inserts two control words per chroma block, 16320 in all, ahead of the chroma data.
    EXPECT_EQ(n::layoutFor(1920, 1080, true).chromaDataOffset, 155320u);
}

// Mean absolute difference of one channel over all pixels, 0 to 255. The size of a sets the range,
// so b must be at least as long and a must not be empty.
double meanError(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int channel)
{
    double sum = 0;
    for (std::size_t i = channel; i < a.size(); i += 4)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size() / 4);
}

struct Variant {
    gen::Compressor compressor;
    bool alpha;
    int width, height;
};

// Shared by the source comparison and the ffmpeg comparison. Sizes such as 1x1, 17x9 and 333x77
// leave partly filled luma and chroma blocks at the right and bottom edges; 64x64 has none.
const Variant variants[] = {
    {gen::lzf, false, 1000, 562}, {gen::lz4, false, 1000, 562}, {gen::stored, false, 1000, 562},
    {gen::lzf, true, 1000, 562},  {gen::lz4, true, 333, 77},    {gen::stored, true, 17, 9},
    {gen::lz4, false, 1, 1},      {gen::lzf, true, 64, 64},     {gen::lz4, false, 333, 77},
};

std::string name(const Variant& v)
{
    // Indexed by the compressor's value, so the order has to stay that of the header field: 0 LZF,
    // 1 LZ4, 2 stored.
    static const char* names[] = {"lzf", "lz4", "stored"};
    return std::string(names[v.compressor]) + (v.alpha ? " alpha " : " ") + std::to_string(v.width) + "x" +
           std::to_string(v.height);
}

TEST(NotchLCFrame, EncodedPicturesDecodeCloseToTheSource)
{
    for (const Variant& v : variants) {
        SCOPED_TRACE(name(v));
        const gen::Picture pic = gen::testPicture(v.width, v.height);
        const std::string packet = gen::encode(pic, {v.compressor, v.alpha});
        // The extra 4096 bytes are for tiny pictures: 1x1 has 4 bytes of pixels, while the
        // payload's header words alone take 40.
        std::vector<std::uint8_t> slot(std::size_t(v.width) * v.height * 4 + 4096);
        n::Layout l;
        ASSERT_EQ(n::readFrame(packet.data(), packet.size(), slot.data(), slot.size(), v.width, v.height, &l),
                  n::Result::ok);
        EXPECT_EQ(l.alpha, v.alpha);
        EXPECT_FALSE(l.lengthMismatch);
        const std::vector<std::uint8_t> got = orx::notchlcref::decode(slot.data(), l);
        // Chroma is 2 bits per control point, so colour is only roughly kept;
        // a misplaced table or bit shows as errors of tens of levels.
        for (int c = 0; c < 3; ++c)
            EXPECT_LT(meanError(got, pic.rgba, c), 12.0) << "channel " << c;
        // A mean error cannot reach 256, so without alpha this bound accepts everything and the
        // exact test for 255 below does the work.
        EXPECT_LT(meanError(got, pic.rgba, 3), v.alpha ? 3.0 : 256.0);
        if (!v.alpha) {
            for (std::size_t i = 3; i < got.size(); i += 4)
                ASSERT_EQ(got[i], 255);
        }
    }
}

// Every size and offset from the file is bounded before the payload goes
// to the GPU: a frame that would send a read outside it is dropped.
TEST(NotchLCFrame, HostileTablesAreDropped)
{
    // At 40x24 there are 10x6 luma blocks and 3x2 chroma blocks, the last column and row of the
    // latter only partly covered.
    const gen::Picture pic = gen::testPicture(40, 24);
    const std::string good = gen::encodePayload(pic, {gen::stored, true});
    n::Layout base;
    ASSERT_EQ(n::checkFrame(bytes(good), good.size(), 40, 24, &base), n::Result::ok);
    // Overwrites word i in place, little-endian; the payload keeps its length, so a case changes
    // only what its edit names.
    auto word = [](std::string& s, std::size_t i, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            s[4 * i + k] = static_cast<char>(v >> (8 * k) & 0xFF);
    };
    const std::uint32_t total = static_cast<std::uint32_t>(good.size());
    struct Case {
        const char* name;
        std::function<void(std::string&)> edit;
        n::Result result;
    };
    // Words 7 and 8 are the chroma and alpha data lengths, word 9 the payload length. Cutting the
    // payload to 36 bytes removes word 9 itself, hence frameTooShort and not a table error.
    const std::vector<Case> cases = {
        {"width 0", [&](std::string& s) { word(s, 0, 0); }, n::Result::badPictureSize},
        {"another width than the stream's", [&](std::string& s) { word(s, 0, 44); }, n::Result::badPictureSize},
        {"chroma data length past the payload", [&](std::string& s) { word(s, 7, total); },
         n::Result::tablesPastPayload},
        {"chroma and alpha lengths wrap 32 bits",
         [&](std::string& s) {
             // Added in 32 bits the two lengths come to 0x10, which would fit easily; the sum has
             // to be taken wider to be caught.
             word(s, 7, 0xFFFFFFF0u);
             word(s, 8, 0x20);
         },
         n::Result::tablesPastPayload},
        {"payload length shorter than its tables", [&](std::string& s) { word(s, 9, 200); },
         n::Result::tablesPastPayload},
        {"payload length under the header", [&](std::string& s) { s.resize(36); }, n::Result::frameTooShort},
        {"luma row offset past the luma data", [&](std::string& s) { word(s, base.lumaRowDataOffset + 5, 1u << 20); },
         n::Result::lumaRowPastData},
        {"luma control asking for more bits than the last row has",
         [&](std::string& s) {
             // Four widths of 4 make the last block 64 bits long. The row now starts 2 bytes
             // before the payload's end, while its ten blocks need at least 9 * 2 + 8 = 26 bytes.
             word(s, base.lumaControlDataOffset + base.numBlocksX * base.numBlocksY - 1, 0xFF000000u);
             word(s, base.lumaRowDataOffset + base.numBlocksY - 1,
                  (total - 4 * base.lumaDataOffset) - 2);
         },
         n::Result::lumaRowPastData},
        {"chroma block offset past the chroma data",
         [&](std::string& s) { word(s, base.chromaOffsetDataOffset + 3, base.chromaWords); },
         n::Result::chromaBlockPastData},
        {"chroma block whose quadrants pass the chroma data",
         [&](std::string& s) {
             // Three words remain, enough for a pattern word and a single control set. Pattern
             // 0x10 is not zero, yet its four quadrant bits are clear, so the block needs 1 + 4 *
             // 8 = 33 words.
             word(s, base.chromaOffsetDataOffset + 1, base.chromaWords - 3);
             word(s, base.chromaDataOffset + base.chromaWords - 3, 0x10);
         },
         n::Result::chromaBlockPastData},
        {"coded alpha blocks past the alpha data",
         [&](std::string& s) {
             word(s, base.alphaControlWordOffset, 0x2);  // macro block 0 coded
             // One word is left where a coded block takes two.
             word(s, base.alphaControlWordOffset + 1, base.alphaWords - 1);
         },
         n::Result::alphaBlockPastData},
        {"a code-3 block counts towards the alpha data",
         [&](std::string& s) {
             word(s, base.alphaControlWordOffset, 0xFF | 0x2 << 8);  // codes 3, 3, 3, 3, 2
             // The code-2 block comes fifth, so its two words start 8 words after the offset, just
             // where the data ends. Were code 3 not counted, it would read the first two words and
             // pass.
             word(s, base.alphaControlWordOffset + 1, base.alphaWords - 8);
         },
         n::Result::alphaBlockPastData},
        {"alpha offset unread without coded blocks",
         [&](std::string& s) {
             // Codes 0 and 1 have no data, so the offset is never followed and its value must not
             // get the frame dropped.
             word(s, base.alphaControlWordOffset, 0x55);  // codes 1
             word(s, base.alphaControlWordOffset + 1, 0xFFFFFFFFu);
         },
         n::Result::ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string s = good;
        c.edit(s);
        n::Layout l;
        EXPECT_EQ(n::checkFrame(bytes(s), s.size(), 40, 24, &l), c.result);
    }

    // W[9] longer than the decompressed bytes: only those go to the GPU.
    std::string longer = good;
    word(longer, 9, total + 4096);
    n::Layout l;
    // Unlike the length of 200 above, one that is too large is accepted: the tables still lie
    // within the bytes that are present.
    ASSERT_EQ(n::checkFrame(bytes(longer), longer.size(), 40, 24, &l), n::Result::ok);
    EXPECT_TRUE(l.lengthMismatch);
    EXPECT_EQ(l.uploadBytes, good.size());
}

// --- against the ffmpeg tool's decoder ---------------------------------------

std::vector<std::uint8_t> readFile(const std::filesystem::path& p)
{
    // A file that is missing or cannot be opened gives an empty vector, which the caller notices
    // by its size.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(NotchLCFrame, FfmpegDecodesTheEncoderFramesAlike)
{
    orx::test::TempFolder dir("notchlc");
    for (const Variant& v : variants) {
        // ffmpeg's reader refuses frames with alpha and reads stored
        // payloads as something else; there the layout above is the format.
        if (v.alpha || v.compressor == gen::stored)
            continue;
        SCOPED_TRACE(name(v));
        const gen::Picture pic = gen::testPicture(v.width, v.height);
        const std::string packet = gen::encode(pic, {v.compressor, v.alpha});
        const auto mov = dir / "clip.mov", raw = dir / "clip.rgba";
        std::string error;
        ASSERT_TRUE(gen::writeMov(mov.string(), v.width, v.height, {packet}, 25, &error)) << error;
        // The variants reuse the same file names; without this a failed run could leave the
        // previous variant's picture to be compared.
        std::filesystem::remove(raw);
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + mov.string() +
                                "' -frames:v 1 -f rawvideo -pix_fmt rgba '" + raw.string() + "' 2>'" +
                                (dir / "ffmpeg.log").string() + "'";
        const int rc = std::system(cmd.c_str());
        const auto theirs = readFile(raw);

        std::vector<std::uint8_t> slot(std::size_t(v.width) * v.height * 4 + 4096);
        n::Layout l;
        ASSERT_EQ(n::readFrame(packet.data(), packet.size(), slot.data(), slot.size(), v.width, v.height, &l),
                  n::Result::ok);
        const auto ours = orx::notchlcref::decode(slot.data(), l);
        // Checked before the sizes, so that a failed ffmpeg run shows its own log instead of a
        // bare size mismatch.
        if (rc != 0) {
            const auto log = readFile(dir / "ffmpeg.log");
            FAIL() << std::string(log.begin(), log.end());
        }
        // Must hold before meanError, which indexes the second picture by the size of the first.
        ASSERT_EQ(theirs.size(), ours.size());
        // ffmpeg holds chroma constant between control points where the
        // GPU decoder blends, and converts to RGB by its own matrix; luma
        // and the table reading must agree, so the difference stays small.
        for (int c = 0; c < 3; ++c)
            EXPECT_LT(meanError(theirs, ours, c), 8.0) << "channel " << c;
    }
}

} // namespace
