// Encoding with the in-memory image codec; what it writes is read back by
// ImageMagick or liblzo2, not by the codec's own decoders.
#include "codec_fixtures.h"

#include "tbxMM/ImageCodec.h"
#include "tbx_64/appmsg.h"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <array>
#include <functional>
#include <string>

using codectest::Bytes;

namespace {

using Rgb = std::array<uint8_t, 3>;

// Colours on the 6-level cube, so that an 8-bit palette can hold them exactly.
const Rgb kBlockColours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {51, 102, 153}, {204, 153, 0}};
// Multiples of 51, like the colours above, so grey blocks also lie on the 6-level cube.
const uint8_t kBlockGreys[] = {0, 51, 102, 153, 204, 255};

// 50 × 32: blocks of 16 × 16, an odd number of bytes per 24-bit row (BMP
// padding) and a partial JPEG block at the right.
constexpr uint32_t kWidth = 50;
// Two rows of blocks, which with three columns gives one block for each of the six colours.
constexpr uint32_t kHeight = 32;

// The last two columns, x 48 and 49, join the third block: (49, 20) gives min(3, 2) + 3 × 1 = 5.
size_t blockAt(uint32_t x, uint32_t y) { return std::min<size_t>(x / 16, 2) + 3 * (y / 16); }
// Leaves out a 2-pixel rim around each block and the narrow strip from x 48 on, where JPEG may mix
// neighbouring colours.
bool insideBlock(uint32_t x, uint32_t y) { return x < 48 && x % 16 >= 2 && x % 16 < 14 && y % 16 >= 2 && y % 16 < 14; }

// Builds the raster in the layout the encoder takes: one grey byte, or B, G, R with an optional
// fourth byte, rows top first and without padding.
Bytes blocks(uint32_t bpp)
{
    Bytes out;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const size_t b = blockAt(x, y);
            if (bpp == 8) {
                out.push_back(kBlockGreys[b]);
                continue;
            }
            const Rgb& c = kBlockColours[b];
            out.insert(out.end(), {c[2], c[1], c[0]});
            // The fourth byte changes with x, from 0x80 to 0xB1, so it can't be mistaken for a
            // constant opaque alpha.
            if (bpp == 32)
                out.push_back(uint8_t(0x80 + x));
        }
    return out;
}

// The same picture as the outside reader returns it: grey repeated three times, colours in R, G, B
// order, and no fourth byte.
Bytes blocksAsRgb(uint32_t bpp)
{
    Bytes out;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const size_t b = blockAt(x, y);
            if (bpp == 8)
                out.insert(out.end(), 3, kBlockGreys[b]);
            else
                out.insert(out.end(), kBlockColours[b].begin(), kBlockColours[b].end());
        }
    return out;
}

// The size is kept as the encoder reported it even on failure, while the stream is filled only on
// success.
struct Encoded {
    int ok = 0;
    unsigned long size = 0;
    Bytes stream;
};

Encoded encode(const Bytes& raster, uint32_t w, uint32_t h, uint32_t bpp, const char* format, int quality = 90,
               uint32_t bytesPerPixel = 0)
{
    Encoded e;
    // A marker value, so that a refusal which sets the size to 0 can be told from one that never
    // touches it.
    e.size = 0xABCD;
    // PNG is bounded by the raw size; everything else needs room for its worst case.
    Bytes dest(raster.size() * 2 + 4096);
    // A bytesPerPixel of 0 means the usual bpp / 8; the LZO test passes its own count to make the
    // two disagree.
    e.ok = tbx_iProc_FF_EncodeEntireImageFromBuffer(raster.data(), dest.data(), &e.size, w, h, bpp,
                                                    bytesPerPixel ? bytesPerPixel : bpp / 8, 8, format, quality);
    if (e.ok)
        e.stream.assign(dest.begin(), dest.begin() + ptrdiff_t(e.size));
    return e;
}

// Collects log lines for as long as it lives. The sink holds a pointer to this object, and the
// destructor puts the previous sink back, so captures must end in the reverse order of their
// creation.
class LogCapture {
public:
    LogCapture() { previous_ = appmsgSetSink(&LogCapture::take, this); }
    ~LogCapture() { appmsgSetSink(previous_); }
    std::vector<std::string> lines;

private:
    static void take(const char* line, void* self) { static_cast<LogCapture*>(self)->lines.push_back(line); }
    appmsgSink previous_;
};

} // namespace

TEST(ImageCodecEncode, StillFormatsReopenInAnOutsideReader)
{
    // The mixed spellings show that format names match in either case and that jpeg and tiff work
    // as aliases. The extension is only for the outside reader, which needs it in the file name.
    const struct {
        const char* format;
        const char* extension;
        uint32_t bpp;
        // Largest allowed difference per channel. A value above 0 also limits the check to block
        // interiors.
        int tolerance;
    } cases[] = {
        {"PNG", "png", 24, 0}, {"png", "png", 8, 0},   {"JPG", "jpg", 24, 6},  {"jpeg", "jpg", 32, 6},
        {"JPG", "jpg", 8, 6},  {"BMP", "bmp", 8, 0},   {"bmp", "bmp", 24, 0},  {"BMP", "bmp", 32, 0},
        {"TIF", "tif", 8, 0},  {"tiff", "tif", 24, 0}, {"TIFF", "tif", 32, 0}, {"GIF", "gif", 8, 0},
        {"gif", "gif", 24, 0}, {"GIF", "gif", 32, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.bpp));
        const Bytes source = blocks(c.bpp);
        // The encoder sees the raster through a const pointer, but swapping channels in place
        // would still be possible behind a cast; this copy would reveal it.
        const Bytes untouched = source;
        const Encoded e = encode(source, kWidth, kHeight, c.bpp, c.format, 95);
        ASSERT_EQ(e.ok, 1);
        EXPECT_EQ(source, untouched) << "the caller's raster was rewritten";
        const Bytes rgb = codectest::readWithImageMagick(e.stream, c.extension);
        const Bytes expected = blocksAsRgb(c.bpp);
        // The reader returns no bytes when it can't open the file, so a broken stream stops here
        // before the loop indexes anything.
        ASSERT_EQ(rgb.size(), expected.size());
        // The index counts bytes: 151 belongs to pixel 50, which is x 0 in row 1.
        for (size_t i = 0; i < rgb.size(); ++i) {
            // JPEG smears colour across block edges; its block interiors must hold.
            const uint32_t x = uint32_t(i / 3 % kWidth), y = uint32_t(i / 3 / kWidth);
            if (c.tolerance && !insideBlock(x, y))
                continue;
            ASSERT_NEAR(rgb[i], expected[i], c.tolerance) << "x " << x << " y " << y;
        }
    }
}

TEST(ImageCodecEncode, GifKeepsTheAverageColourOfWhatItCannotHold)
{
    // Mid grey lies between two palette levels: error diffusion mixes them.
    const Bytes grey(32 * 32 * 3, 128);
    const Encoded e = encode(grey, 32, 32, 24, "GIF");
    ASSERT_EQ(e.ok, 1);
    const Bytes rgb = codectest::readWithImageMagick(e.stream, "gif");
    ASSERT_EQ(rgb.size(), grey.size());
    double sum = 0;
    for (uint8_t v : rgb)
        sum += v;
    // Rounding to one level would give a flat 102 or 153, at least 25 away from 128, so only a
    // mixture passes.
    EXPECT_NEAR(sum / double(rgb.size()), 128.0, 2.0);
}

TEST(ImageCodecEncode, PngRoundTripsAndTgaStoresRowsInSourceOrder)
{
    const Bytes source = blocks(24);
    const Encoded png = encode(source, kWidth, kHeight, 24, "PNG");
    ASSERT_EQ(png.ok, 1);
    // A PNG is accepted only up to the raw size, here 50 × 32 × 3 = 4800 bytes.
    EXPECT_LE(png.size, source.size());

    Bytes back(source.size());
    ASSERT_EQ(tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(png.stream.data(), uint32_t(png.size), back.data(),
                                                                   kWidth, kHeight, 24, 3, 8, "PNG"),
              1);
    EXPECT_EQ(back, source);

    for (uint32_t bpp : {24u, 32u}) {
        SCOPED_TRACE(bpp);
        const Bytes raster = blocks(bpp);
        const Encoded tga = encode(raster, kWidth, kHeight, bpp, "tga");
        ASSERT_EQ(tga.ok, 1);
        // An 18-byte header and the untouched pixels: 4818 bytes at 24 bits, 6418 at 32.
        ASSERT_EQ(tga.size, 18 + raster.size());
        const Bytes header(tga.stream.begin(), tga.stream.begin() + 18);
        // Type 2 is uncompressed true colour. Both dimensions fit their low byte, and the
        // descriptor stays 0 even for 32 bits.
        EXPECT_EQ(header, (Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, kWidth, 0, kHeight, 0, uint8_t(bpp), 0}));
        EXPECT_TRUE(std::equal(raster.begin(), raster.end(), tga.stream.begin() + 18));

        Bytes decoded(raster.size());
        ASSERT_EQ(tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(tga.stream.data(), uint32_t(tga.size),
                                                                       decoded.data(), kWidth, kHeight, bpp, bpp / 8,
                                                                       8, "TGA"),
                  1);
        const size_t stride = kWidth * bpp / 8;
        // The encoder keeps the row order but the decoder flips it, so a TGA sent through both
        // comes back upside down: decoded row 0 is source row 31.
        for (uint32_t y = 0; y < kHeight; ++y)
            ASSERT_TRUE(std::equal(decoded.begin() + ptrdiff_t(y * stride), decoded.begin() + ptrdiff_t((y + 1) * stride),
                                   raster.begin() + ptrdiff_t((kHeight - 1 - y) * stride)))
                << "row " << y;
    }
}

TEST(ImageCodecEncode, LzoStreamDecompressesToTheRawBytes)
{
    // The library has to be initialised before its decompressor is used.
    ASSERT_EQ(lzo_init(), LZO_E_OK);
    const struct {
        const char* format;
        uint32_t bpp, bytesPerPixel;
    } cases[] = {{"ippLZO", 32, 4}, {"IPPLZO", 8, 2}}; // the byte count, not the bits, sets the length
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Bytes raw = blocks(32);
        // The 32-bit raster has 6400 bytes. The second case cuts it to 50 × 32 × 2 = 3200, where
        // its 8 bits would suggest 1600.
        raw.resize(size_t(kWidth) * kHeight * c.bytesPerPixel);
        const Encoded e = encode(raw, kWidth, kHeight, c.bpp, c.format, 0, c.bytesPerPixel);
        ASSERT_EQ(e.ok, 1);
        ASSERT_GE(e.size, 3u);
        // An LZO1X stream closes with this end marker, and the decompressor relies on it to know
        // where to stop.
        EXPECT_EQ(Bytes(e.stream.end() - 3, e.stream.end()), (Bytes{0x11, 0, 0}));
        // The 16 spare bytes let output that is slightly too long show up as a mismatch; n goes in
        // as the capacity and comes out as the length written.
        Bytes back(raw.size() + 16);
        lzo_uint n = back.size();
        ASSERT_EQ(lzo1x_decompress_safe(e.stream.data(), e.size, back.data(), &n, nullptr), LZO_E_OK);
        back.resize(n);
        EXPECT_EQ(back, raw);
    }
}

TEST(ImageCodecEncode, RefusedEncodingsReportSizeZeroWithoutLogging)
{
    // 48 raw bytes can't be beaten: the PNG signature, IHDR, IEND and an empty IDAT already take
    // 57.
    Bytes noise(4 * 4 * 3);
    // A fixed seed gives the same noise in every run.
    uint32_t seed = 12345;
    for (uint8_t& v : noise)
        v = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    // The 16-bit cases halve the width so that the 1600 bytes of the 8-bit raster are exactly 25 ×
    // 32 × 2.
    const struct {
        const char* what;
        Bytes raster;
        uint32_t w, h, bpp;
        const char* format;
    } cases[] = {
        {"PNG larger than the raw pixels", noise, 4, 4, 24, "PNG"},
        {"32-bit PNG", blocks(32), kWidth, kHeight, 32, "PNG"},
        {"16-bit TGA", blocks(8), kWidth / 2, kHeight, 16, "TGA"},
        {"8-bit TGA", blocks(8), kWidth, kHeight, 8, "TGA"},
        {"16-bit BMP", blocks(8), kWidth / 2, kHeight, 16, "BMP"},
        {"16-bit GIF", blocks(8), kWidth / 2, kHeight, 16, "GIF"},
        {"unknown name", blocks(24), kWidth, kHeight, 24, "WEBP"},
        {"name with a trailing space", blocks(24), kWidth, kHeight, 24, "PNG "},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Encoded e = encode(c.raster, c.w, c.h, c.bpp, c.format);
        EXPECT_EQ(e.ok, 0);
        // The marker set by encode has been overwritten, so a refusal does write the size.
        EXPECT_EQ(e.size, 0u);
    }
    EXPECT_TRUE(log.lines.empty());
}

TEST(ImageCodecEncode, AMissingArgumentIsLoggedAndLeavesTheSizeAlone)
{
    struct Args {
        const void* src;
        void* dest;
        unsigned long* size;
        uint32_t w, h, bpp, bytes, bits;
        const char* format;
    };
    const Bytes raster = blocks(24);
    Bytes dest(raster.size() * 2);
    unsigned long size = 4321;
    // Listed in parameter order, so the trace's argument number names the parameter that was
    // cleared.
    const std::function<void(Args&)> zero[] = {
        [](Args& a) { a.src = nullptr; }, [](Args& a) { a.dest = nullptr; }, [](Args& a) { a.size = nullptr; },
        [](Args& a) { a.w = 0; },         [](Args& a) { a.h = 0; },          [](Args& a) { a.bpp = 0; },
        [](Args& a) { a.bytes = 0; },     [](Args& a) { a.bits = 0; },       [](Args& a) { a.format = nullptr; },
    };
    for (size_t i = 0; i < std::size(zero); ++i) {
        SCOPED_TRACE("argument " + std::to_string(i + 1));
        // Rebuilt for each round as a call that is otherwise complete, so that just one argument
        // is missing at a time.
        Args a{raster.data(), dest.data(), &size, kWidth, kHeight, 24, 3, 8, "TGA"};
        zero[i](a);
        LogCapture log;
        EXPECT_EQ(tbx_iProc_FF_EncodeEntireImageFromBuffer(a.src, a.dest, a.size, a.w, a.h, a.bpp, a.bytes, a.bits,
                                                           a.format, 90),
                  0);
        // Unlike a refused format, a missing argument returns before the size is written, and it
        // logs exactly one line.
        EXPECT_EQ(size, 4321u);
        EXPECT_EQ(log.lines, std::vector<std::string>{"[ERROR] tbx_iProc_FF_EncodeEntireImageFromBuffer"});
    }
}
