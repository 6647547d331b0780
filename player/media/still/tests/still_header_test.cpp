// A PNG's geometry read from its chunks must be the codec's own answer, or
// no answer, for every kind of PNG a show may hold.
#include "media/still/StillHeader.h"

#include "tbxMM/ImageCodec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

void chunk(Bytes& out, const char* type, const Bytes& body, bool damaged = false)
{
    put32(out, uint32_t(body.size()));
    const size_t from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    const uLong crc = crc32(crc32(0, nullptr, 0), out.data() + from, uInt(out.size() - from));
    put32(out, uint32_t(crc) ^ (damaged ? 1u : 0u));
}

struct Extra {
    const char* type;
    Bytes body;
};

// A 5x3 picture of the colour type and depth, `before` between its header
// and its (valid) pixel data.
Bytes png(uint8_t colour, uint8_t depth, const std::vector<Extra>& before = {}, uint8_t interlace = 0,
          bool damagedHeader = false)
{
    const uint32_t w = 5, h = 3;
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    ihdr.insert(ihdr.end(), {depth, colour, 0, 0, interlace});
    chunk(out, "IHDR", ihdr, damagedHeader);
    for (const Extra& e : before)
        chunk(out, e.type, e.body);
    const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    const size_t row = 1 + (size_t(w) * channels * depth + 7) / 8;
    // Rows enough for either layout; the header read never inflates them.
    const Bytes raw(row * h * 2, 0);
    Bytes packed(compressBound(uLong(raw.size())));
    uLongf packedSize = uLongf(packed.size());
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    packed.resize(packedSize);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

} // namespace

TEST(StillHeader, GivesTheCodecsGeometryOrLeavesThePictureToIt)
{
    const Bytes palette2(3 * 2, 0x40), palette4(3 * 4, 0x80);
    struct Case {
        const char* what;
        Bytes file;
        bool read; // answered from the chunks
    };
    const Case cases[] = {
        {"grey 1-bit", png(0, 1), true},
        {"grey 8-bit", png(0, 8), true},
        {"grey 16-bit", png(0, 16), true},
        {"grey with alpha", png(4, 8), true},
        {"grey with alpha 16-bit", png(4, 16), true},
        {"colour", png(2, 8), true},
        {"colour 16-bit", png(2, 16), true},
        {"colour with alpha", png(6, 8), true},
        {"colour with alpha 16-bit", png(6, 16), true},
        {"interlaced colour", png(2, 8, {}, 1), true},
        {"text before the pixels", png(2, 8, {{"tEXt", {'a', 0, 'b'}}}), true},
        {"palette", png(3, 2, {{"PLTE", palette4}}), true},
        {"palette with transparency", png(3, 8, {{"PLTE", palette4}, {"tRNS", {0, 255}}}), true},
        {"palette suggested for colour", png(2, 8, {{"PLTE", palette4}}), true},
        {"transparency longer than the depth's palette", png(3, 1, {{"PLTE", palette4}, {"tRNS", {0, 0, 0}}}), false},
        {"transparency before the palette", png(3, 8, {{"tRNS", {0}}, {"PLTE", palette2}}), false},
        {"palette picture without a palette", png(3, 8), false},
        {"palette in a grey picture", png(0, 8, {{"PLTE", palette2}}), false},
        {"unknown critical chunk", png(2, 8, {{"ABCD", {1}}}), false},
        {"header check sum damaged", png(2, 8, {}, 0, true), false},
        {"depth that does not go with colour", png(2, 4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SIZE size{};
        int bits = 0;
        const bool codec = tbx_iProc_FF_GetImageSizeFromBuffer(c.file.data(), uint32_t(c.file.size()), &size, "png",
                                                               &bits) != 0;
        const std::optional<mh::StillGeometry> head = mh::pngHeadGeometry(c.file.data(), c.file.size());
        EXPECT_EQ(head.has_value(), c.read);
        if (head) {
            ASSERT_TRUE(codec);
            EXPECT_EQ(*head, (mh::StillGeometry{size.cx, size.cy, bits}));
        }
        mh::StillGeometry g;
        EXPECT_EQ(mh::stillGeometry(c.file, "png", g), codec);
        if (codec) {
            EXPECT_EQ(g, (mh::StillGeometry{size.cx, size.cy, bits}));
        }
    }
}

TEST(StillHeader, AHeadThatEndsBeforeThePixelsIsLeftToTheCodec)
{
    const Bytes file = png(2, 8, {{"tEXt", Bytes(100, 'x')}});
    for (const size_t cut : {size_t(8), size_t(20), size_t(33), size_t(60)})
        EXPECT_FALSE(mh::pngHeadGeometry(file.data(), cut).has_value()) << cut;
}

// A four-component JPEG's samples are inks stored inverted, with Adobe's
// marker or without it, as the programs that write and read them have them.
TEST(StillHeader, CmykSamplesShowTheirColours)
{
    struct Case {
        const char* what;
        std::array<uint8_t, 4> cmyk;
        std::array<uint8_t, 4> bgra;
    };
    const Case cases[] = {
        {"red", {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"blue", {0, 0, 255, 255}, {255, 0, 0, 255}},
        {"paper", {255, 255, 255, 255}, {255, 255, 255, 255}},
        {"black", {255, 255, 255, 0}, {0, 0, 0, 255}},
        {"half black", {255, 255, 255, 127}, {127, 127, 127, 255}},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 4> px = c.cmyk;
        mh::cmykToBgra(px.data(), 1);
        EXPECT_EQ(px, c.bgra) << c.what;
    }
}

namespace {

Bytes bytesOf(std::initializer_list<std::string> parts)
{
    Bytes out;
    for (const std::string& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A GIF of `pictures` 1x1 pictures, after an extension block, with or
// without its trailer.
Bytes gif(int pictures, bool trailer = true)
{
    Bytes out = bytesOf({"GIF89a"});
    out.insert(out.end(), {1, 0, 1, 0, 0x80, 0, 0});      // screen, a 2-entry table
    out.insert(out.end(), {0, 0, 0, 255, 255, 255});       // the table
    out.insert(out.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0}); // graphic control
    for (int i = 0; i < pictures; ++i) {
        out.insert(out.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0});
        out.insert(out.end(), {2, 2, 0x4C, 0x01, 0});
    }
    if (trailer)
        out.push_back(0x3B);
    return out;
}

} // namespace

// The formats the stills do not play are known by their first bytes; an
// animated GIF, and anything merely starting alike, is not taken for one.
TEST(StillHeader, PicturesOfOtherFormatsAreKnownByTheirFirstBytes)
{
    Bytes bmp = bytesOf({"BM", std::string(12, '\0')});
    bmp.insert(bmp.end(), {40, 0, 0, 0});
    Bytes bmpText = bytesOf({"BMW and more text that goes on"});
    const Bytes oneGif = gif(1);
    const Bytes cutGif(oneGif.begin(), oneGif.end() - 3);
    struct Case {
        const char* what;
        Bytes head;
        std::string format;
    };
    const Case cases[] = {
        {"bmp", bmp, "BMP"},
        {"text starting BM", bmpText, ""},
        {"tiff, Intel order", bytesOf({std::string("II*\0", 4), "...."}), "TIFF"},
        {"tiff, Motorola order", bytesOf({std::string("MM\0*", 4), "...."}), "TIFF"},
        {"webp", bytesOf({"RIFF", std::string("\x10\0\0\0", 4), "WEBPVP8 "}), "WebP"},
        {"wav", bytesOf({"RIFF", std::string("\x10\0\0\0", 4), "WAVEfmt "}), ""},
        {"gif of one picture", gif(1), "GIF"},
        {"gif of one picture, no trailer", gif(1, false), ""},
        {"animated gif", gif(2), ""},
        {"gif cut in its picture", cutGif, ""},
        {"png", png(2, 8), ""},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mh::otherPictureFormat(c.head.data(), c.head.size()), c.format) << c.what;
}

// A PNG is whole when its chunks run from the signature to IEND within the
// file; only their headers are read.
TEST(StillHeader, APngIsWholeWhenItsChunksReachIend)
{
    const Bytes whole = png(2, 8, {{"tEXt", Bytes(100, 'x')}});
    const size_t idat = 8 + 25 + 112; // after the signature, IHDR and tEXt
    struct Case {
        const char* what;
        size_t size;
        bool whole;
    };
    const Case cases[] = {
        {"whole", whole.size(), true},
        {"cut inside IEND", whole.size() - 4, false},
        {"cut before IEND", whole.size() - 12, false},
        {"cut in the pixel data", idat + 14, false},
        {"the signature alone", 8, false},
    };
    for (const Case& c : cases) {
        size_t reads = 0;
        const bool got = mh::pngChunksWhole(c.size, [&](uint64_t at, uint8_t* out, size_t count) {
            ++reads;
            if (at + count > c.size)
                return false;
            std::copy(whole.begin() + long(at), whole.begin() + long(at + count), out);
            return true;
        });
        EXPECT_EQ(got, c.whole) << c.what;
        EXPECT_LE(reads, 4u) << c.what << ": one read a chunk";
    }
}

// A JPEG's segments, its coded data (stuffed bytes and restart markers in
// it), a second scan as a progressive picture has, and what a camera puts
// in a segment: a thumbnail with its own end marker.
Bytes jpegParts()
{
    Bytes out = {0xFF, 0xD8};
    const auto segment = [&](uint8_t marker, const Bytes& body) {
        out.insert(out.end(), {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
        out.insert(out.end(), body.begin(), body.end());
    };
    segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xD8, 0xFF, 0xD9, 7});
    segment(0xDB, Bytes(65, 1));
    segment(0xDA, Bytes(8, 0));
    out.insert(out.end(), {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0x00});
    segment(0xC4, Bytes(20, 2));
    segment(0xDA, Bytes(8, 0));
    out.insert(out.end(), {0x78, 0xFF, 0xFF, 0xD9});
    return out;
}

// The picture ends where its file's structure says, whatever follows it,
// however the bytes come in; a file whose structure cannot be followed is
// read to its end.
TEST(StillHeader, APicturesEndIsFoundFromItsStructureWhateverFollowsIt)
{
    const Bytes pngBytes = png(2, 8, {{"tEXt", {'I', 'E', 'N', 'D'}}});
    const Bytes jpegBytes = jpegParts();
    struct Case {
        const char* what;
        const char* format;
        Bytes picture;
        Bytes after;
        bool lost;
    };
    const Case cases[] = {
        {"png padded with zeros", "png", pngBytes, Bytes(4096, 0), false},
        {"png followed by another", "png", pngBytes, pngBytes, false},
        {"jpeg padded with zeros", "jpg", jpegBytes, Bytes(4096, 0), false},
        {"jpeg followed by another", "jpg", jpegBytes, jpegBytes, false},
        {"no png", "png", Bytes(64, 0), {}, true},
        {"no jpeg", "jpg", {0xFF, 0xD8, 0x00, 0x00}, {}, true},
    };
    for (const Case& c : cases) {
        Bytes file = c.picture;
        file.insert(file.end(), c.after.begin(), c.after.end());
        for (const size_t piece : {size_t(1), size_t(7), file.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", fed " + std::to_string(piece) + " bytes at a time");
            mh::StillPictureEnd end(c.format);
            for (size_t fed = 0; fed < file.size() && !end.end && !end.lost;) {
                fed = std::min(file.size(), fed + piece);
                end.feed(file.data(), fed);
            }
            EXPECT_EQ(end.lost, c.lost);
            if (!c.lost) {
                ASSERT_TRUE(end.end.has_value());
                EXPECT_EQ(*end.end, c.picture.size());
            }
        }
    }
}

// A JPEG is whole when its segments and scans reach the end-of-image
// marker: an 0xFF stuffed or starting a restart inside coded data, and a
// thumbnail's own end marker inside a segment, end nothing.
TEST(StillHeader, AJpegIsWholeWhenItsScansReachItsEnd)
{
    const auto segment = [](uint8_t marker, const std::string& body) {
        std::string s = {char(0xFF), char(marker), char((body.size() + 2) >> 8), char((body.size() + 2) & 0xFF)};
        return s + body;
    };
    const std::string thumbnail = std::string("Exif\0\0", 6) + std::string("\xFF\xD8\xFF\xD9", 4);
    const std::string coded = std::string("\x12\xFF\x00\x34\xFF\xD0\x56\xFF\xFF\x00\x78", 11);
    const std::string head = std::string("\xFF\xD8", 2) + segment(0xE1, thumbnail) + segment(0xDB, "quant");
    const std::string scan = segment(0xDA, "scan..") + coded;
    const std::string end = "\xFF\xD9";
    const std::string whole = head + scan + end;
    const std::string progressive = head + scan + segment(0xC4, "table") + scan + std::string("\xFF\xFF", 2) + end;
    struct Case {
        const char* what;
        std::string bytes;
        bool whole;
    };
    const Case cases[] = {
        {"whole", whole, true},
        {"whole, zeros after it", whole + std::string(4096, '\0'), true},
        {"two scans, a fill byte before the end", progressive, true},
        {"cut before the end marker", whole.substr(0, whole.size() - 2), false},
        {"cut in the coded data", head + scan.substr(0, scan.size() - 4), false},
        {"cut after the thumbnail's end", whole.substr(0, 2 + 4 + thumbnail.size()), false},
        {"cut in a segment's length", whole.substr(0, 3), false},
        {"no start marker", whole.substr(2), false},
    };
    for (const Case& c : cases) {
        mh::StillPictureEnd picture("jpg");
        picture.feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(picture.reached(c.bytes.size()), c.whole) << c.what;
    }
}

// The frame header says which JPEGs the stills do not decode.
TEST(StillHeader, AJpegsFrameHeaderTellsALosslessOrDeepPicture)
{
    const auto frame = [](uint8_t marker, uint8_t precision) {
        const std::string app = std::string("\xFF\xE0\x00\x06JFIF", 8);
        return std::string("\xFF\xD8", 2) + app + std::string{char(0xFF), char(marker), 0, 11, char(precision)} +
               std::string("\x00\x30\x00\x40\x01\x01\x11\x00", 8);
    };
    struct Case {
        const char* what;
        std::string head;
        std::string kind;
    };
    const Case cases[] = {
        {"baseline", frame(0xC0, 8), ""},
        {"progressive", frame(0xC2, 8), ""},
        {"arithmetic", frame(0xC9, 8), ""},
        {"lossless", frame(0xC3, 8), "lossless"},
        {"extended, 12-bit", frame(0xC1, 12), "12-bit"},
        {"no frame header", std::string("\xFF\xD8\xFF\xD9", 4), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mh::jpegUnplayedKind(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()), c.kind)
            << c.what;
}
