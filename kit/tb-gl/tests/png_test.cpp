// The library's PNG reader against libpng, on files libpng writes here, and
// on hand-made files that a reader must refuse without reading or holding
// too much.
#include "Png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using tb::gl::PngImage;
using tb::gl::readPng;

namespace {

using Bytes = std::vector<uint8_t>;

struct Kind {
    int colorType;
    int depth;
    bool interlaced;
    bool transparency;  // tRNS: a key, or alpha for part of the palette
    int width;
    int height;
};

std::string name(const Kind& s)
{
    return "type " + std::to_string(s.colorType) + " depth " + std::to_string(s.depth) +
           (s.interlaced ? " interlaced" : "") + (s.transparency ? " tRNS" : "") + " " + std::to_string(s.width) +
           "x" + std::to_string(s.height);
}

// Grey and palette images fall to the default, with one sample for each pixel.
int channelsOf(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGBA:
        return 4;
    default:
        return 1;
    }
}

// libpng's write callback: it appends each piece to the vector registered with png_set_write_fn,
// so the file builds up in memory.
void toVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Random samples, with runs and repeated rows so that every filter and
// back-references of every length come up. Keys are made to occur.
Bytes writePng(const Kind& s, uint32_t seed)
{
    // The seed fixes the samples, the palette and the alpha values, so a failing case can be
    // produced again from its seed.
    std::mt19937 rng(seed);
    const int channels = channelsOf(s.colorType);
    // Rounds up to whole bytes: 33 grey pixels of 4 bits are 132 bits, which take 17 bytes.
    const size_t rowBytes = (size_t(s.width) * channels * s.depth + 7) / 8;
    // An 8-bit palette gets only 200 entries, so samples must be reduced below that. At smaller
    // depths the palette is full and any bit pattern is a valid index.
    const int paletteSize = s.colorType == PNG_COLOR_TYPE_PALETTE ? (1 << s.depth) - (s.depth == 8 ? 56 : 0) : 0;
    std::vector<Bytes> rows(size_t(s.height), Bytes(rowBytes));
    for (int y = 0; y < s.height; ++y) {
        Bytes& row = rows[size_t(y)];
        // About one row in four repeats the one above, which gives long matches and suits the
        // filter that works from the previous row.
        if (y > 0 && rng() % 4 == 0) {
            row = rows[size_t(y) - 1];
            continue;
        }
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = rng() % 3 == 0 && i > 0 ? row[i - 1] : uint8_t(rng());
        if (s.colorType == PNG_COLOR_TYPE_PALETTE && s.depth == 8)
            for (auto& b : row)
                b = uint8_t(b % paletteSize);
    }
    // Six bytes are exactly one 16-bit RGB pixel, so the first pixel equals the key. At 8 bits the
    // first three bytes are the RGB key, and for grey the first sample is the key. Narrower rows
    // are left random.
    if (s.transparency && s.colorType != PNG_COLOR_TYPE_PALETTE && rowBytes >= 6)
        std::memcpy(rows[0].data(), "\x12\x34\x56\x78\x9a\xbc", 6);  // the key below

    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // An empty result stands for failure, and the test asserts against it before using the
        // file.
        return {};
    }
    png_set_write_fn(png, &out, toVector, nullptr);
    png_set_IHDR(png, info, uint32_t(s.width), uint32_t(s.height), s.depth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Lets libpng choose among all the filters row by row, so the reader meets more than one kind.
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    std::vector<png_color> palette;
    if (paletteSize) {
        for (int i = 0; i < paletteSize; ++i)
            palette.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
        png_set_PLTE(png, info, palette.data(), paletteSize);
    }
    if (s.transparency) {
        std::vector<png_byte> alpha;
        png_color_16 key{};
        const int max = (1 << s.depth) - 1;
        if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
            // Covers just over half the palette: 101 of 200 entries at depth 8, 3 of 4 at depth 2.
            // Entries without an alpha value are opaque by the PNG standard, and the reader has to
            // fill them in.
            for (int i = 0; i < paletteSize / 2 + 1; ++i)
                alpha.push_back(uint8_t(rng()));
        } else if (s.depth >= 8) {
            key.gray = key.red = s.depth == 16 ? 0x1234 : 0x12;
            key.green = s.depth == 16 ? 0x5678 : 0x34;
            key.blue = s.depth == 16 ? 0x9abc : 0x56;
        } else {
            // This is 1 at each of the small depths, as max + 1 is at least 2.
            key.gray = uint16_t(1 % (max + 1));
        }
        // Either the alpha list or the key is passed, never both: palette images use the list and
        // the others the key.
        png_set_tRNS(png, info, alpha.empty() ? nullptr : alpha.data(), int(alpha.size()),
                     alpha.empty() ? &key : nullptr);
    }
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    for (auto& r : rows)
        pointers.push_back(r.data());
    // Writes all passes of an interlaced image itself, so the row pointers must stay valid and in
    // order until it returns.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A read position in a file held in memory; the bytes belong to the caller and must outlive it.
struct Reader {
    const Bytes* in;
    size_t at;
};

void fromVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // The check comes before the copy, and png_error does not return: it jumps back to the setjmp
    // in oracle, which then reports failure.
    if (r->at + length > r->in->size())
        png_error(png, "short");
    std::memcpy(data, r->in->data() + r->at, length);
    r->at += length;
}

// libpng's RGBA8 of the file: expanded, 16-bit samples cut to their high
// byte, grey made RGB, opaque alpha added where the file has none.
bool oracle(const Bytes& file, Bytes& rgba, uint32_t& w, uint32_t& h)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    Reader reader{&file, 0};
    png_set_read_fn(png, &reader, fromVector);
    png_read_info(png, info);
    // The conversions must all be requested before png_read_update_info, which applies them to the
    // row layout. After it, each row is four bytes a pixel, the size the buffer below relies on.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    w = png_get_image_width(png, info);
    h = png_get_image_height(png, info);
    // One block for the whole image, with no padding between rows, so that it can be compared byte
    // for byte with the reader's output.
    rgba.assign(size_t(w) * h * 4, 0);
    std::vector<png_bytep> rows;
    for (uint32_t y = 0; y < h; ++y)
        rows.push_back(rgba.data() + size_t(y) * w * 4);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void putBe32(Bytes& out, uint32_t v)
{
    // The counter is signed so that the loop can end below zero. The value 13 is written as 0, 0,
    // 0, 13.
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

void chunk(Bytes& out, const char* type, const Bytes& body)
{
    // The length counts the body alone, while the checksum covers type and body. That is why start
    // is taken after the length has been written.
    putBe32(out, uint32_t(body.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    putBe32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Signature and IHDR chunk, 33 bytes in all. The values go in unchecked, which lets the tests
// build headers that are not valid.
Bytes header(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType)
{
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    putBe32(ihdr, w);
    putBe32(ihdr, h);
    ihdr.insert(ihdr.end(), {depth, colorType, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    return out;
}

Bytes deflated(const Bytes& raw)
{
    // compressBound gives the worst case size; compress2 then puts the real one in size, and the
    // vector is cut to it.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes z(size);
    compress2(z.data(), &size, raw.data(), uLong(raw.size()), 9);
    z.resize(size);
    return z;
}

// A file of the given header whose image data inflates to `raw`.
Bytes file(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, const Bytes& raw)
{
    // The raw bytes must include the filter byte in front of each row, as nothing here adds it.
    Bytes out = header(w, h, depth, colorType);
    chunk(out, "IDAT", deflated(raw));
    chunk(out, "IEND", {});
    return out;
}

// Offset of the chunk of this type in a file.
size_t findChunk(const Bytes& f, const char* type)
{
    // Starts behind the 8-byte signature and steps over length, type and checksum, 12 bytes, plus
    // the body. The result 0 means not found, since no chunk can start there.
    for (size_t at = 8; at + 8 <= f.size(); at += 12 + be32(&f[at]))
        if (std::memcmp(&f[at + 4], type, 4) == 0)
            return at;
    return 0;
}

int decodeError(const Bytes& f)
{
    PngImage image;
    Bytes px;
    readPng(image, px, f.data(), f.size());
    return image.error;
}

} // namespace

TEST(Png, EqualsLibpngOnEveryColourTypeDepthAndInterlace)
{
    // Rows with fewer than five depths are filled with zeros, which the loop skips. The order must
    // match that of types below.
    const int depths[5][5] = {{1, 2, 4, 8, 16}, {8, 16}, {1, 2, 4, 8}, {8, 16}, {8, 16}};
    const int types[5] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE, PNG_COLOR_TYPE_GRAY_ALPHA,
                          PNG_COLOR_TYPE_RGBA};
    const int sizes[][2] = {{1, 1}, {3, 2}, {7, 5}, {33, 17}, {130, 67}};
    uint32_t seed = 1;
    int cases = 0;
    for (int t = 0; t < 5; ++t)
        for (int depth : depths[t]) {
            if (!depth)
                continue;
            for (bool interlaced : {false, true})
                for (bool trns : {false, true}) {
                    // The PNG standard does not allow tRNS for types that already carry alpha.
                    if (trns && (types[t] == PNG_COLOR_TYPE_GRAY_ALPHA || types[t] == PNG_COLOR_TYPE_RGBA))
                        continue;
                    for (const auto& size : sizes) {
                        const Kind s{types[t], depth, interlaced, trns, size[0], size[1]};
                        const Bytes f = writePng(s, seed++);
                        ASSERT_FALSE(f.empty()) << name(s);
                        Bytes expected;
                        uint32_t w = 0, h = 0;
                        ASSERT_TRUE(oracle(f, expected, w, h)) << name(s);
                        PngImage image;
                        Bytes px;
                        readPng(image, px, f.data(), f.size());
                        ASSERT_EQ(image.error, 0) << name(s);
                        EXPECT_EQ(image.width, w) << name(s);
                        EXPECT_EQ(image.height, h) << name(s);
                        EXPECT_TRUE(px == expected) << name(s);
                        ++cases;
                    }
                }
        }
    // Comes to 260: sizes by interlacing by depths, doubled for tRNS where it applies. It catches
    // a loop that quietly skips cases.
    EXPECT_EQ(cases, 5 * 2 * (5 * 2 + 2 * 2 + 4 * 2) + 5 * 2 * (2 + 2));
}

TEST(Png, SamplesBelowEightBitsScaleToTheFullRange)
{
    // 4-bit grey 5 and 15; 1-bit grey 0 and 1.
    PngImage image;
    Bytes px;
    // One row: filter byte 0, then 5 and 15 packed in one byte, high half first. Scaling by 17
    // gives 85 and 255.
    Bytes f = file(2, 1, 4, 0, {0, 0x5f});
    readPng(image, px, f.data(), f.size());
    ASSERT_EQ(image.error, 0);
    EXPECT_EQ(px, (Bytes{85, 85, 85, 255, 255, 255, 255, 255}));
    // The top two bits of 0x40 are 0 and 1, giving black and white.
    f = file(2, 1, 1, 0, {0, 0x40});
    readPng(image, px, f.data(), f.size());
    ASSERT_EQ(image.error, 0);
    EXPECT_EQ(px, (Bytes{0, 0, 0, 255, 255, 255, 255, 255}));
}

TEST(Png, DamagedChecksumsStillDecodeAndChunksAreJudgedByTheirCase)
{
    // Each row is a filter byte and two RGBA pixels, so 9 bytes.
    const Bytes good = file(2, 2, 8, 6, Bytes(2 * 9, 0));
    Bytes badCrc = good;
    // Past length and type, 8 bytes, and the body lies the chunk's checksum, whose first byte is
    // flipped. One byte before it, used next, is the last byte of the zlib stream's own checksum.
    badCrc[findChunk(badCrc, "IDAT") + 8 + be32(&badCrc[findChunk(badCrc, "IDAT")])] ^= 0xff;
    Bytes badAdler = good;
    badAdler[findChunk(badAdler, "IDAT") + 8 + be32(&badAdler[findChunk(badAdler, "IDAT")]) - 1] ^= 0xff;
    auto withChunk = [&](const char* type) {
        // Splits the file after the signature and IHDR, 33 bytes, and puts the extra chunk between
        // them and the image data.
        Bytes f(good.begin(), good.begin() + 33);
        chunk(f, type, {1, 2, 3});
        f.insert(f.end(), good.begin() + 33, good.end());
        return f;
    };
    EXPECT_EQ(decodeError(badCrc), 0);
    EXPECT_EQ(decodeError(badAdler), 0);
    EXPECT_EQ(decodeError(withChunk("prIv")), 0);
    // A capital first letter marks a chunk as critical, so an unknown one must be refused, while
    // the lower-case one above may be skipped.
    EXPECT_EQ(decodeError(withChunk("PRIV")), 69);
}

TEST(Png, MalformedAndHostileFilesAreRefused)
{
    const Bytes good = file(4, 4, 8, 6, Bytes(4 * 17, 0));
    const size_t idat = findChunk(good, "IDAT");
    Bytes hugeLength = good;
    // Only the top byte of the length changes, which takes it to 2^31 or more, beyond what PNG
    // allows.
    hugeLength[idat] = 0x80;
    Bytes nearHugeLength = good;  // 2^31 - 1: no wrap in the chunk arithmetic
    nearHugeLength[idat] = 0x7f;
    nearHugeLength[idat + 1] = nearHugeLength[idat + 2] = nearHugeLength[idat + 3] = 0xff;
    // Nothing has been output when the match is read, so any distance points before the start of
    // the data.
    Bytes earlyBackReference = header(4, 4, 8, 6);
    // A fixed block whose first code is a match of distance 1.
    chunk(earlyBackReference, "IDAT", {0x78, 0x01, 0x03, 0x02, 0x00});
    chunk(earlyBackReference, "IEND", {});

    struct Case {
        const char* what;
        Bytes file;
        int error;
    };
    // The cut at 28 bytes falls inside the IHDR chunk, which ends at 33. The cut at idat + 12
    // leaves 4 bytes of compressed data. Four rows of 17 bytes need 68, so the short case has 67.
    const Case cases[] = {
        {"empty", {}, 48},
        {"28 bytes", Bytes(good.begin(), good.begin() + 28), 27},
        {"cut inside the image data", Bytes(good.begin(), good.begin() + long(idat) + 12), 35},
        {"chunk length with its top bit", hugeLength, 63},
        {"chunk length 2^31-1", nearHugeLength, 35},
        {"width 0", file(0, 4, 8, 6, Bytes(4, 0)), tb::gl::kPngZeroSize},
        {"height 0", file(4, 0, 8, 6, {}), tb::gl::kPngZeroSize},
        {"over the pixel cap", file(100000, 100000, 8, 6, Bytes(8, 0)), tb::gl::kPngTooManyPixels},
        {"4-byte sides, 2^64 bits", file(0xffffffffu, 0xffffffffu, 16, 6, Bytes(8, 0)), tb::gl::kPngTooManyPixels},
        {"data shorter than the rows", file(4, 4, 8, 6, Bytes(4 * 17 - 1, 0)), tb::gl::kPngDataShort},
        {"back-reference before the start", earlyBackReference, tb::gl::kPngBackReferenceBeforeStart},
        {"bit depth 3", file(4, 4, 3, 0, Bytes(4 * 3, 0)), 37},
        {"colour type 5", file(4, 4, 8, 5, Bytes(4 * 5, 0)), 31},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeError(c.file), c.error) << c.what;
}

TEST(Png, AStreamThatInflatesPastTheImageIsCutAtTheImage)
{
    // 16 MB of zeros behind a 16 by 16 header: the rows come out and the
    // rest is never held.
    const Bytes f = file(16, 16, 8, 6, Bytes(16u << 20, 0));
    // Makes sure the input really is tiny next to the 16 MB it inflates to; the image itself needs
    // only 16 rows of 65 bytes.
    ASSERT_LT(f.size(), 30000u);
    PngImage image;
    Bytes px;
    readPng(image, px, f.data(), f.size());
    ASSERT_EQ(image.error, 0);
    EXPECT_EQ(px, Bytes(16 * 16 * 4, 0));
}
