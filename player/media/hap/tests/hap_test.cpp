// The HAP frame decoder against hand-made section layouts (the generator of
// tools/hap) and against packets the ffmpeg tool encodes at test time; a
// `-compressor none` packet is the oracle for the snappy paths.
#include "orx/hap/hap.h"

#include "HapWriter.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace gen = orx::hapgen;

namespace {

// What decode() hands back to the tests. The defaults are marks for values that were not set: a
// packet refused while its section is looked up leaves format at 0xDEAD, so the tables use 0xDEAD
// for cases whose format is not to be compared.
struct Decoded {
    int result = -1;
    unsigned format = 0xDEAD;
    std::string bytes;  // the texture on success
};

// A runner that starts one thread per job, as a pool would run them at once.
class ThreadRunner : public mh::HapChunkRunner {
public:
    // The lambda copies job, table and i, so a thread keeps its own index while the loop goes on.
    // The threads are joined before the return because the caller's chunk table must outlive the
    // jobs that read it. The counters are written before a thread starts and need no lock.
    void hapCB(mh::hapChunkJob job, mh::hapChunk* table, unsigned count) override
    {
        ++batches;
        lastCount = count;
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < count; ++i)
            threads.emplace_back([=] { job(table, i); });
        for (auto& t : threads)
            t.join();
    }
    // Adds up over the runner's life and is not reset between decodes, so a test that reuses a
    // runner must count from the earlier value.
    int batches = 0;
    unsigned lastCount = 0;
};

// Runs the decoder's two steps, section lookup then texture decode, and checks on the way what
// holds for any packet: no write past the capacity, and no size reported on failure. With a null
// runner, chunked frames still have to decode.
Decoded decode(const std::string& packet, std::size_t capacity, mh::HapChunkRunner* runner = nullptr)
{
    Decoded d;
    const void* section = nullptr;
    std::size_t length = 0;
    unsigned type = 0;
    d.result = mh::hapGetTextureSection(packet.data(), packet.size(), &section, &length, &type);
    if (d.result != mh::hapResultOk)
        return d;
    // A guard zone after the capacity shows writes past it.
    std::string out(capacity + 64, '\x5A');
    // A mark that no one reads as a size: it must still be there after a failed decode.
    std::size_t used = 0xBAD;
    d.result = mh::hapDecodeTexture(section, length, type, runner, out.data(), capacity, &used, &d.format);
    // Compared inside EXPECT_TRUE so that a failure prints the message and not the raw bytes.
    EXPECT_TRUE(out.substr(capacity) == std::string(64, '\x5A')) << "written past the capacity";
    if (d.result == mh::hapResultOk) {
        EXPECT_LE(used, capacity);
        d.bytes = out.substr(0, used);
    } else {
        EXPECT_EQ(used, 0xBADu) << "bytes used written on failure";
    }
    // A texture that does not fit must be refused before the first byte is written, so here the
    // whole buffer is compared, not just the guard zone. Other failures, such as corrupt snappy
    // data, are only held to the guard zone.
    if (d.result == mh::hapResultBufferTooSmall) {
        EXPECT_TRUE(out == std::string(capacity + 64, '\x5A')) << "output written before its size was checked";
    }
    return d;
}

// Texture-like bytes: compressible but not trivially.
std::string texture(std::size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    unsigned x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps by definition, so a seed gives the same bytes in any run. The
        // state moves on for the bytes that do not use it too.
        x = x * 1103515245u + 12345u;
        // In a group of 16 bytes the first 8 hold the number of their 64-byte run and the last 8
        // the generator's top byte. Byte 130 has 130 % 16 = 2 and becomes 130 / 64 = 2, while byte
        // 137 has remainder 9 and is noise.
        s[i] = static_cast<char>(i % 16 < 8 ? (i / 64) & 0xFF : x >> 24);
    }
    return s;
}

std::string le32(std::uint32_t v)
{
    std::string s;
    gen::putLE32(s, v);
    return s;
}

// A chunked section from hand-written tables; `data` is the frame data.
std::string chunkedWith(const std::string& tables, const std::string& data, unsigned containerType = 0x01)
{
    // The tables are a section of their own inside the outer one, and the frame data follows it
    // directly. Chunk offsets therefore count from the end of the inner section: offset 0 is the
    // first byte of `data`.
    return gen::section(gen::chunked | gen::dxt1, gen::section(containerType, tables) + data);
}

// One row of a table test. The results are plain numbers: 0 is success, 1 bad arguments, 2 output
// too small, 3 a bad frame, and 4 a snappy failure in a section without chunks. The same snappy
// damage inside a chunk is expected as 3.
struct Case {
    const char* name;
    std::string packet;
    std::size_t capacity;
    int result;
    unsigned format;  // checked when not 0xDEAD
    std::string bytes;  // checked on success
};

TEST(HapDecoder, SectionLayoutsDecodeToTheirTexture)
{
    const std::string tex = texture(4096);
    const std::string eight = "ABCDEFGH";
    // Another seed and another size than the colour texture, so a decoder that took the second
    // section would be noticed.
    const std::string alpha = texture(1024, 7);
    // Several failing rows still expect a format, as it must be reported even when the body is
    // refused. Packets with zero bytes are built with an explicit length, because a plain literal
    // would end at the first zero. In 00 00 00 AB 08 00 the short length is 0, which calls for an
    // 8-byte header, but only 6 bytes are there.
    const std::vector<Case> cases = {
        {"0xAB with an 8-byte body", gen::section(0xAB, eight), 64, 0, mh::hapFormatDXT1, eight},
        {"8-byte header: body from byte 8", gen::section(0xAB, eight, true), 64, 0, mh::hapFormatDXT1, eight},
        {"0xA7 is no format", gen::section(0xA7, eight), 64, 3, 0, ""},
        {"RGTC1 stored", gen::section(0xA1, eight), 64, 0, mh::hapFormatRGTC1, eight},
        {"BPTC snappy", gen::section(0xBC, gen::snappy(tex)), 4096, 0, mh::hapFormatBPTC, tex},
        {"YCoCg snappy", gen::section(0xBF, gen::snappy(tex)), 4096, 0, mh::hapFormatYCoCgDXT5, tex},
        {"compressor nibble 0xD keeps the format", gen::section(0xDE, eight), 64, 3, mh::hapFormatDXT5, ""},
        {"0x0D: first section used, alpha ignored",
         gen::container({gen::section(0xBE, gen::snappy(tex)), gen::section(0xA1, alpha)}), 4096, 0,
         mh::hapFormatDXT5, tex},
        {"HapM: YCoCg chunked plus RGTC1 alpha, 8-byte headers",
         gen::container({gen::section(0xCF, gen::chunkedBody(gen::split(tex, 3), {true, true, true}), true),
                         gen::section(0xB1, gen::snappy(alpha), true)},
                        true),
         4096, 0, mh::hapFormatYCoCgDXT5, tex},
        {"0x0D empty is bad arguments", gen::section(0x0D, ""), 64, 1, 0xDEAD, ""},
        {"0x0D with 3 bytes", gen::section(0x0D, "abc"), 64, 3, 0xDEAD, ""},
        {"0x0D inner section longer than the container",
         gen::section(0x0D, gen::section(0xAB, eight).substr(0, 10)), 64, 3, 0xDEAD, ""},
        {"0x0D inner 8-byte header cut", gen::section(0x0D, std::string("\0\0\0\xAB\x08\0", 6)), 64, 3, 0xDEAD,
         ""},
        {"3 bytes", std::string("\x08\0\0", 3), 64, 3, 0xDEAD, ""},
        {"length24 0 with 6 bytes", std::string("\0\0\0\xAB\x08\0", 6), 64, 3, 0xDEAD, ""},
        {"body cut short", gen::section(0xAB, eight).substr(0, 11), 64, 3, 0xDEAD, ""},
        {"stored larger than the output", gen::section(0xAB, eight), 7, 2, mh::hapFormatDXT1, ""},
        {"snappy larger than the output", gen::section(0xBE, gen::snappy(tex)), 4095, 2, mh::hapFormatDXT5, ""},
        {"snappy length unreadable", gen::section(0xBE, "\xFF\xFF\xFF\xFF\xFF\xFF"), 4096, 4, mh::hapFormatDXT5,
         ""},
        {"snappy body corrupt", gen::section(0xBE, gen::snappy(tex).substr(0, 40)), 4096, 4, mh::hapFormatDXT5, ""},
    };
    for (const Case& c : cases) {
        // The rows share the same expectations, so only this name tells which one failed.
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.packet, c.capacity);
        EXPECT_EQ(d.result, c.result);
        if (c.format != 0xDEAD) {
            EXPECT_EQ(d.format, c.format);
        }
        if (c.result == 0) {
            EXPECT_TRUE(d.bytes == c.bytes);
        }
    }
}

TEST(HapDecoder, ChunkTablesAreReadAsTheFileLaysThemOut)
{
    const std::string tex = texture(10000);
    // One layout drives both the body and the outer header, so longHeaders applies to the two
    // together.
    auto chunked = [](const std::vector<gen::Chunk>& chunks, gen::ChunkedLayout layout = {}) {
        return gen::section(gen::chunked | gen::dxt1, gen::chunkedBody(chunks, layout), layout.longHeaders);
    };
    // Chunk 1 becomes a stored chunk: its compressor byte and its bytes change together, the raw
    // bytes being 2000 to 3999 of the texture. The other four stay as split made them.
    std::vector<gen::Chunk> mixed = gen::split(tex, 5);
    mixed[1].compressor = 0x0A;
    mixed[1].stored = tex.substr(10000 / 5, 10000 / 5);
    std::vector<gen::Chunk> badByte = gen::split(tex, 4);
    // Only the compressor byte changes and the chunk's bytes stay intact, so the byte alone must
    // fail the frame.
    badByte[2].compressor = 0x0C;
    // Three chunks of one byte fit "abc" exactly, which leaves the differing table lengths as the
    // reason for refusal.
    const std::string c3 = "\x0B\x0B\x0B", sizes3 = le32(1) + le32(1) + le32(1);

    const std::vector<Case> cases = {
        {"back to back", chunked(gen::split(tex, 4)), 10000, 0, mh::hapFormatDXT1, tex},
        {"offset table, stored last to first", chunked(gen::split(tex, 4), {true, true}), 10000, 0, 0xDEAD, tex},
        {"8-byte headers", chunked(gen::split(tex, 4), {true, false, true}), 10000, 0, 0xDEAD, tex},
        {"one chunk", chunked(gen::split(tex, 1)), 10000, 0, 0xDEAD, tex},
        {"stored and snappy chunks mixed", chunked(mixed), 10000, 0, 0xDEAD, tex},
        {"64 chunks", chunked(gen::split(tex, 64)), 10000, 0, 0xDEAD, tex},
        {"0 chunks decode to nothing", chunkedWith(gen::section(0x02, "") + gen::section(0x03, ""), ""), 64, 0,
         0xDEAD, ""},
        {"unknown table types are skipped",
         chunkedWith(gen::section(0x07, "xyz") + gen::section(0x02, "\x0A") + gen::section(0x03, le32(8)), "ABCDEFGH"),
         64, 0, 0xDEAD, "ABCDEFGH"},
        {"compressor table of 4, size table of 3",
         chunkedWith(gen::section(0x02, "\x0A\x0A\x0A\x0A") + gen::section(0x03, sizes3), "abc"), 64, 3, 0xDEAD, ""},
        {"offset table of 2 after tables of 3",
         chunkedWith(gen::section(0x02, c3) + gen::section(0x03, sizes3) + gen::section(0x04, le32(0) + le32(1)),
                     "abc"),
         64, 3, 0xDEAD, ""},
        {"no size table", chunkedWith(gen::section(0x02, "\x0A"), "abc"), 64, 3, 0xDEAD, ""},
        {"no compressor table", chunkedWith(gen::section(0x03, le32(3)), "abc"), 64, 3, 0xDEAD, ""},
        {"container type not 0x01", chunkedWith(gen::section(0x02, "\x0A") + gen::section(0x03, le32(3)), "abc", 0x05),
         64, 3, 0xDEAD, ""},
        {"container empty", gen::section(0xCB, gen::section(0x01, "") + "abc"), 64, 3, 0xDEAD, ""},
        {"container not filled exactly",
         chunkedWith(gen::section(0x02, "\x0A") + gen::section(0x03, le32(3)) + "\x01\x00", "abc"), 64, 3, 0xDEAD,
         ""},
        {"container longer than the section", gen::section(0xCB, gen::section(0x01, "abcdefgh").substr(0, 9)), 64, 3,
         0xDEAD, ""},
        {"compressor byte 0x0C fails the frame", chunked(badByte), 10000, 3, 0xDEAD, ""},
        {"chunks larger than the output, nothing written", chunked(gen::split(tex, 4)), 9999, 2, 0xDEAD, ""},
        {"snappy chunk with unreadable length",
         chunkedWith(gen::section(0x02, "\x0B") + gen::section(0x03, le32(3)), "\xFF\xFF\xFF"), 64, 3, 0xDEAD, ""},
        {"snappy chunk corrupt",
         chunkedWith(gen::section(0x02, "\x0B") + gen::section(0x03, le32(6)), gen::snappy(tex).substr(0, 6)), 10000,
         3, 0xDEAD, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.packet, c.capacity);
        EXPECT_EQ(d.result, c.result);
        if (c.format != 0xDEAD) {
            EXPECT_EQ(d.format, c.format);
        }
        if (c.result == 0) {
            EXPECT_TRUE(d.bytes == c.bytes);
        }
    }
}

// Offsets and sizes come from the file: none may send a job outside the
// frame data, by passing its end or by wrapping a 32-bit sum.
TEST(HapDecoder, HostileChunkTablesAreBadFrames)
{
    // Sixteen bytes that name their own position, so an expected output shows which offsets were
    // read.
    const std::string data = "0123456789abcdef";
    // Empty offsets leave the offset table out, and the chunks are then taken back to back.
    auto table = [&](const std::string& compressors, const std::vector<std::uint32_t>& sizes,
                     const std::vector<std::uint32_t>& offsets) {
        std::string s, o;
        for (auto v : sizes)
            s += le32(v);
        for (auto v : offsets)
            o += le32(v);
        std::string t = gen::section(0x02, compressors) + gen::section(0x03, s);
        if (!offsets.empty())
            t += gen::section(0x04, o);
        return chunkedWith(t, data);
    };
    // Chunks of size 0 need neither frame data nor output, so only their count can refuse this
    // table. The test before has 64 chunks accepted.
    std::string many(65, '\x0A');
    std::vector<std::uint32_t> ones(65, 0);
    // 0xFFFFFFF0 + 0x20 wraps to 0x10, which would pass as the end of 16 bytes, and 0xFFFFFFF8 +
    // 0x10 wraps to 8. Those two rows get a capacity of 1 << 20 so that a wrapped sum would not be
    // stopped by the output size instead. Output follows the table's order: offsets 8 and 0 give
    // the second half first.
    const std::vector<Case> cases = {
        {"offset + size past the end", table("\x0A\x0A", {8, 8}, {0, 9}), 64, 3, 0xDEAD, ""},
        {"offset past the end", table("\x0A", {0}, {17}), 64, 3, 0xDEAD, ""},
        {"offset + size wraps 32 bits", table("\x0A\x0A", {8, 0x20}, {0, 0xFFFFFFF0u}), 1 << 20, 3, 0xDEAD, ""},
        {"sizes summing past 32 bits", table("\x0A\x0A", {0xFFFFFFF8u, 0x10}, {}), 1 << 20, 3, 0xDEAD, ""},
        {"back-to-back chunk past the end", table("\x0A\x0A", {8, 9}, {}), 64, 3, 0xDEAD, ""},
        {"65 chunks", table(many, ones, {}), 64, 3, 0xDEAD, ""},
        {"exactly the frame data", table("\x0A\x0A", {8, 8}, {8, 0}), 64, 0, 0xDEAD, "89abcdef01234567"},
        {"chunks may overlap in the packet", table("\x0A\x0A", {8, 8}, {4, 4}), 64, 0, 0xDEAD, "456789ab456789ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.packet, c.capacity);
        EXPECT_EQ(d.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(d.bytes, c.bytes);
        }
    }
}

TEST(HapDecoder, SeveralChunksGoToTheRunnerInOneBatch)
{
    // 50000 does not divide by 7, so the chunks cannot all have the same size.
    const std::string tex = texture(50000);
    ThreadRunner runner;
    const Decoded many = decode(gen::section(0xCE, gen::chunkedBody(gen::split(tex, 7))), tex.size(), &runner);
    EXPECT_EQ(many.result, 0);
    EXPECT_TRUE(many.bytes == tex);
    EXPECT_EQ(runner.batches, 1);
    EXPECT_EQ(runner.lastCount, 7u);

    // The runner is the one used above, so a count still at 1 means this decode did not call it.
    const Decoded one = decode(gen::section(0xCE, gen::chunkedBody(gen::split(tex, 1))), tex.size(), &runner);
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(runner.batches, 1) << "a single chunk is decoded in the caller's thread";
}

// --- packets of the ffmpeg encoder ----------------------------------------

std::string readFile(const std::filesystem::path& p)
{
    // Binary mode keeps the bytes untranslated. A file that cannot be opened gives an empty
    // string.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One frame as one raw packet: the rawvideo muxer writes packets as they are.
std::string ffmpegPacket(const orx::test::TempFolder& dir, const std::string& size, const std::string& format,
                         const std::string& compressor, int chunks)
{
    // The name holds all four parameters, as in 64x48hapsnappy4.hap, so the packets of one folder
    // do not overwrite each other.
    const auto out = dir / (size + format + compressor + std::to_string(chunks) + ".hap");
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                            ":rate=1 -frames:v 1 -c:v hap -format " + format + " -compressor " + compressor +
                            " -chunks " + std::to_string(chunks) + " -f rawvideo '" + out.string() + "'";
    // ADD_FAILURE records the error without leaving the function, which the fatal macros cannot do
    // in one that returns a value.
    if (std::system(cmd.c_str()) != 0)
        ADD_FAILURE() << "ffmpeg failed: " << cmd;
    return readFile(out);
}

TEST(HapDecoder, FfmpegSnappyPacketsEqualTheUncompressedOnes)
{
    orx::test::TempFolder dir("hap");
    struct Kind {
        const char* format;
        unsigned reported;
        int bytesPerBlock;
    };
    // The last number is the size of a 4x4 block: 8 bytes for DXT1, 16 for the DXT5 kinds.
    const Kind kinds[] = {{"hap", mh::hapFormatDXT1, 8}, {"hap_alpha", mh::hapFormatDXT5, 16},
                          {"hap_q", mh::hapFormatYCoCgDXT5, 16}};
    // Both sizes are multiples of 4, so the block count below needs no rounding up.
    for (const char* size : {"64x48", "1000x564"}) {
        // atoi stops at the 'x', so "1000x564" gives 1000, then 564 from the text after it.
        const int w = std::atoi(size), h = std::atoi(std::strchr(size, 'x') + 1);
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(size) + " " + k.format);
            const Decoded none = decode(ffmpegPacket(dir, size, k.format, "none", 1), std::size_t(w) * h * 4);
            // Fatal, because the checks below compare against these bytes.
            ASSERT_EQ(none.result, 0);
            EXPECT_EQ(none.format, k.reported);
            // For 64x48 that is 16 * 12 blocks: 1536 bytes as DXT1 and 3072 for the other two.
            EXPECT_EQ(none.bytes.size(), std::size_t(w / 4) * (h / 4) * k.bytesPerBlock);
            for (int chunks : {1, 4, 13}) {
                SCOPED_TRACE(chunks);
                // A fresh runner for each chunk count, so batches starts at 0 and must stay there
                // for a single chunk.
                ThreadRunner runner;
                const Decoded d = decode(ffmpegPacket(dir, size, k.format, "snappy", chunks), std::size_t(w) * h * 4,
                                         &runner);
                ASSERT_EQ(d.result, 0);
                EXPECT_EQ(d.format, k.reported);
                EXPECT_TRUE(d.bytes == none.bytes) << "snappy output differs from the stored texture";
                EXPECT_EQ(runner.batches, chunks > 1 ? 1 : 0);
            }
            // The same texture in the layouts the encoder does not write.
            const unsigned nibble = k.reported == mh::hapFormatDXT1 ? gen::dxt1
                                    : k.reported == mh::hapFormatDXT5 ? gen::dxt5
                                                                      : gen::ycocg;
            // RGTC1 takes 8 bytes for 16 pixels, hence w * h / 2. The decode must pass over this
            // second section.
            const std::string alpha = gen::section(gen::snappyBlock | gen::rgtc1, gen::snappy(texture(w * h / 2)));
            const std::string relaid = gen::container(
                {gen::section(gen::chunked | nibble, gen::chunkedBody(gen::split(none.bytes, 6), {true, true, true})),
                 alpha});
            const Decoded r = decode(relaid, std::size_t(w) * h * 4);
            ASSERT_EQ(r.result, 0);
            EXPECT_TRUE(r.bytes == none.bytes);
        }
    }
}

} // namespace
