// Size query and decoding of the in-memory image codec. Every decode goes
// into a buffer of exactly the size the size query promised, so a decoder
// that writes one byte more is caught by AddressSanitizer.
#include "codec_fixtures.h"

#include "tbxMM/ImageCodec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

using codectest::Bytes;
using codectest::fixture;

namespace {

using Rgb = std::array<uint8_t, 3>;

// The 3 × 2 picture of the fixtures, top row first.
const std::vector<Rgb> kPicture = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}, {200, 100, 50}, {255, 255, 255}};
// One value per pixel of the picture, covering clear, opaque and steps between.
const Bytes kAlpha = {255, 128, 0, 64, 255, 1};
// Serves both as the corner colours of the JPEG picture and as the palette of the 2-bit PNG.
const std::vector<Rgb> kFour = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Packs pixels in the B, G, R order the decoder delivers. Alpha is either empty or has one entry
// per pixel: {10, 20, 30} with alpha 64 becomes 30, 20, 10, 64.
Bytes bgr(const std::vector<Rgb>& pixels, const Bytes& alpha = {})
{
    Bytes out;
    for (size_t i = 0; i < pixels.size(); ++i) {
        out.insert(out.end(), {pixels[i][2], pixels[i][1], pixels[i][0]});
        if (!alpha.empty())
            out.push_back(alpha[i]);
    }
    return out;
}

// Big-endian 16-bit R, G, B of 8-bit values widened by × 257.
Bytes rgb16(const std::vector<Rgb>& pixels)
{
    // Writing a byte twice is the same as multiplying by 257: 10 becomes 0x0A0A, or 2570, and the
    // byte order no longer matters within a sample.
    Bytes out;
    for (const Rgb& p : pixels)
        for (uint8_t v : p)
            out.insert(out.end(), {v, v});
    return out;
}

std::vector<Rgb> indexed(const std::vector<Rgb>& palette, const std::vector<int>& indices)
{
    std::vector<Rgb> out;
    for (int i : indices)
        out.push_back(palette[size_t(i)]);
    return out;
}

// 16 × 16, one flat 8 × 8 quadrant per value: top left, top right, bottom
// left, bottom right.
template <class Pixel>
Bytes quadrants(const std::vector<Pixel>& values, Bytes (*pack)(const std::vector<Pixel>&))
{
    // The index is column plus twice the row of the quadrant: pixel (9, 3) takes value 1 and (3,
    // 9) takes value 2. Edges fall on the 8 × 8 JPEG block grid, so each block is flat and loses
    // little in compression.
    std::vector<Pixel> pixels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            pixels.push_back(values[size_t(x / 8 + 2 * (y / 8))]);
    return pack(pixels);
}

// The default argument of bgr is not part of its type, so it can't be passed as pack directly;
// this wrapper has the one-parameter form.
Bytes bgrPixels(const std::vector<Rgb>& p) { return bgr(p); }
Bytes greyPixels(const std::vector<uint8_t>& p) { return p; }

// Starts with values no valid picture has, so a refused size query can't pass for an answer.
struct Decoded {
    int ok = 0;
    SIZE size{-1, -1};
    int bpp = -1;
    Bytes pixels;
};

// The way every caller of the system uses the pair: ask, size, decode.
Decoded sizeThenDecode(const Bytes& file, const char* format)
{
    Decoded d;
    // A refusal here leaves ok at 0 and the pixels empty.
    if (!tbx_iProc_FF_GetImageSizeFromBuffer(file.data(), uint32_t(file.size()), &d.size, format, &d.bpp))
        return d;
    const size_t bytes = size_t(d.size.cx) * size_t(d.size.cy) * size_t(d.bpp / 8);
    // The array starts zeroed, so copying it out below is defined even when the decode fails.
    // Callers must look at ok before they trust the pixels.
    auto buffer = std::make_unique<uint8_t[]>(bytes);
    d.ok = tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(file.data(), uint32_t(file.size()), buffer.get(),
                                                               uint32_t(d.size.cx), uint32_t(d.size.cy),
                                                               uint32_t(d.bpp), uint32_t(d.bpp / 8), 8, format);
    d.pixels.assign(buffer.get(), buffer.get() + bytes);
    return d;
}

// Builds an uncompressed or deliberately odd TGA with little-endian dimensions. The number of
// pixel bytes is not checked against width, height and depth, so a caller has to supply a matching
// count or choose a wrong one on purpose.
Bytes tga(uint8_t type, uint8_t depth, uint16_t width, uint16_t height, size_t pixelBytes)
{
    Bytes t(18 + pixelBytes, 0x5A);
    std::fill_n(t.begin(), 18, 0);
    t[2] = type;
    t[12] = uint8_t(width);
    t[13] = uint8_t(width >> 8);
    t[14] = uint8_t(height);
    t[15] = uint8_t(height >> 8);
    t[16] = depth;
    return t;
}

// Appends one PNG chunk: big-endian body length, four-letter type, body, then CRC.
void putChunk(Bytes& png, const char* type, const Bytes& body)
{
    const uint32_t n = uint32_t(body.size());
    png.insert(png.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    // Taken after the length field because the CRC covers the type and the body but not the
    // length.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    const uLong crc = crc32(0, png.data() + start, uInt(png.size() - start));
    png.insert(png.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
}

// A PNG that ends after the start of its image data: enough for the size.
Bytes pngHeaderOnly(uint32_t width, uint32_t height)
{
    Bytes png = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    for (uint32_t v : {width, height})
        ihdr.insert(ihdr.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA
    putChunk(png, "IHDR", ihdr);
    putChunk(png, "IDAT", {});
    return png;
}

// The count must not exceed the size of b, as the range would then run past its end.
Bytes head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + ptrdiff_t(n)); }

} // namespace

TEST(ImageCodecDecode, EveryKindOfFileArrivesAsThePromisedPackedRaster)
{
    struct Case {
        const char* file;
        const char* format;
        int width, height, bpp;
        Bytes expected;
        // Zero demands exact bytes; only the two JPEG files, being lossy, are allowed a difference
        // of 3.
        int tolerance;
    };
    // Each expected raster is packed top row first without padding, so its length also fixes the
    // promised depth: rgb16.png gives 3 × 2 × 6 = 36 bytes.
    const Case cases[] = {
        {"rgb.png", "png", 3, 2, 24, bgr(kPicture), 0},
        {"rgba.png", "PNG", 3, 2, 32, bgr(kPicture, kAlpha), 0},
        {"grey.png", "Png", 3, 2, 8, {0, 128, 255, 1, 2, 3}, 0},
        {"grey_alpha.png", "png", 3, 2, 16, {0, 255, 128, 128, 255, 0, 1, 64, 2, 255, 3, 1}, 0},
        // 1-bit grey and palettes are widened to whole bytes per pixel.
        {"bilevel.png", "png", 3, 2, 8, {255, 0, 255, 0, 255, 255}, 0},
        {"palette.png", "png", 3, 2, 24, bgr(kPicture), 0},
        {"palette_trns.png", "png", 3, 2, 32, bgr(kPicture, kAlpha), 0},
        {"palette2.png", "png", 3, 2, 24, bgr(indexed(kFour, {0, 1, 2, 3, 2, 1})), 0},
        // 16-bit samples stay big-endian and in R, G, B order.
        {"grey16.png", "png", 3, 2, 16, {0x01, 0x02, 0x80, 0x00, 0xFF, 0xFF, 0, 0, 0, 1, 0x12, 0x34}, 0},
        {"rgb16.png", "png", 3, 2, 48, rgb16(kPicture), 0},
        {"interlaced.png", "png", 3, 2, 24, bgr(kPicture), 0},
        {"colour.jpg", "jpg", 16, 16, 24, quadrants(kFour, bgrPixels), 3},
        {"grey.jpg", "JPEG", 16, 16, 8, quadrants<uint8_t>({0, 85, 170, 255}, greyPixels), 3},
        // Stored bottom-up, as TGA files are by default.
        {"rgb.tga", "tga", 3, 2, 24, bgr(kPicture), 0},
        {"rgba.tga", "TGA", 3, 2, 32, bgr(kPicture, kAlpha), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Decoded d = sizeThenDecode(fixture(c.file), c.format);
        EXPECT_EQ(d.size.cx, c.width);
        EXPECT_EQ(d.size.cy, c.height);
        EXPECT_EQ(d.bpp, c.bpp);
        ASSERT_EQ(d.ok, 1);
        // Must hold before the loop, which indexes both vectors with one counter.
        ASSERT_EQ(d.pixels.size(), c.expected.size());
        for (size_t i = 0; i < d.pixels.size(); ++i)
            ASSERT_NEAR(d.pixels[i], c.expected[i], c.tolerance) << "byte " << i;
    }
}

TEST(ImageCodecDecode, TgaRowsAreAlwaysFlippedWhateverTheDescriptorSays)
{
    // Two 1-pixel rows stored A then B, with the "top-down" descriptor bit set.
    Bytes file = tga(2, 24, 1, 2, 6);
    // This bit declares the first stored row to be the top one, which would make a flip
    // unnecessary for a reader that obeyed it.
    file[17] = 0x20;
    const Bytes rows = {1, 2, 3, 4, 5, 6};
    std::copy(rows.begin(), rows.end(), file.begin() + 18);
    const Decoded d = sizeThenDecode(file, "TGA");
    ASSERT_EQ(d.ok, 1);
    // Row B now comes first although the file claims A is on top; the three bytes inside each row
    // keep their order.
    EXPECT_EQ(d.pixels, (Bytes{4, 5, 6, 1, 2, 3}));
}

TEST(ImageCodecDecode, RefusedFilesAndNamesLeaveTheAnswersUntouched)
{
    const Bytes rgbTga = fixture("rgb.tga");
    const Bytes rgbPng = fixture("rgb.png");
    const Bytes jpg = fixture("colour.jpg");
    struct Case {
        const char* what;
        Bytes file;
        const char* format;
    };
    // Several entries sit just past a limit. The short TGA has 17 of the 3 × 2 × 3 = 18 pixel
    // bytes it needs, and the PNG over the cap is one column wider than the 16384 × 16384 picture
    // the next test accepts.
    const Case cases[] = {
        {"run-length TGA", fixture("rle.tga"), "TGA"},
        {"16-bit TGA", tga(2, 16, 3, 2, 12), "TGA"},
        {"TGA with an image id", [] { Bytes t = tga(2, 24, 1, 1, 3); t[0] = 1; return t; }(), "TGA"},
        {"TGA one byte short of its rows", head(rgbTga, 18 + 17), "TGA"},
        {"17-byte TGA", head(rgbTga, 17), "TGA"},
        {"TGA of no pixels", tga(2, 24, 0, 2, 0), "TGA"},
        {"7-byte PNG", head(rgbPng, 7), "PNG"},
        {"PNG with a broken signature", [&] { Bytes p = rgbPng; p[1] = 'Q'; return p; }(), "PNG"},
        {"PNG over the pixel cap", pngHeaderOnly(16385, 16384), "PNG"},
        {"JPEG cut in its header", head(jpg, 40), "JPG"},
        {"not a JPEG", rgbPng, "JPEG"},
        {"BMP is not decoded", rgbPng, "BMP"},
        {"unknown name", rgbPng, "WEBP"},
        {"name that only starts right", rgbPng, "PNGX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No real answer is negative, so finding -7 afterwards proves that nothing was stored.
        SIZE size{-7, -7};
        int bpp = -7;
        EXPECT_EQ(tbx_iProc_FF_GetImageSizeFromBuffer(c.file.data(), uint32_t(c.file.size()), &size, c.format, &bpp),
                  0);
        EXPECT_EQ(size.cx, -7);
        EXPECT_EQ(size.cy, -7);
        EXPECT_EQ(bpp, -7);
        // Exactly 32 × 32 × 4 bytes, so the buffer matches the dimensions passed below and the
        // refusal has to come from the file or its name.
        Bytes room(4096, 0xEE);
        EXPECT_EQ(tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(c.file.data(), uint32_t(c.file.size()),
                                                                       room.data(), 32, 32, 32, 4, 8, c.format),
                  0);
    }
    // A null format name is refused even though the bytes are a good PNG.
    EXPECT_EQ(tbx_iProc_FF_GetImageSizeFromBuffer(rgbPng.data(), uint32_t(rgbPng.size()), nullptr, nullptr, nullptr),
              0);
    // The dimensions and depth are right for this file, which leaves the null destination as the
    // reason for refusal.
    EXPECT_EQ(tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(rgbPng.data(), uint32_t(rgbPng.size()), nullptr, 3,
                                                                   2, 24, 3, 8, "PNG"),
              0);
}

TEST(ImageCodecDecode, SizeQueryAcceptsTheLargestAllowedPicture)
{
    // A header is enough for the query; decoding a picture this large would need 16384 × 16384 × 4
    // bytes, a full GiB.
    const Bytes png = pngHeaderOnly(16384, 16384);
    SIZE size{};
    int bpp = 0;
    ASSERT_EQ(tbx_iProc_FF_GetImageSizeFromBuffer(png.data(), uint32_t(png.size()), &size, "png", &bpp), 1);
    EXPECT_EQ(size.cx, 16384);
    EXPECT_EQ(size.cy, 16384);
    // The header declares 8-bit RGBA, four channels of 8 bits.
    EXPECT_EQ(bpp, 32);
    // Null answers are allowed.
    EXPECT_EQ(tbx_iProc_FF_GetImageSizeFromBuffer(png.data(), uint32_t(png.size()), nullptr, "png", nullptr), 1);
}

TEST(ImageCodecDecode, ADestinationSmallerThanTheImageIsNeverWritten)
{
    const struct {
        const char* file;
        const char* format;
    } cases[] = {{"rgb.png", "PNG"}, {"palette2.png", "PNG"}, {"colour.jpg", "JPG"}, {"rgb.tga", "TGA"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = fixture(c.file);
        SIZE size{};
        int bpp = 0;
        ASSERT_EQ(tbx_iProc_FF_GetImageSizeFromBuffer(file.data(), uint32_t(file.size()), &size, c.format, &bpp), 1);
        // Say one row less than the file has, and fill exactly that much.
        const uint32_t w = uint32_t(size.cx), h = uint32_t(size.cy) - 1, bytes = uint32_t(bpp) / 8;
        // For rgb.png this is 3 × 1 × 3 = 9 bytes. The fill value makes a partial write visible
        // even if it stays inside the buffer.
        Bytes dest(size_t(w) * h * bytes, 0xEE);
        EXPECT_EQ(tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(file.data(), uint32_t(file.size()), dest.data(),
                                                                       w, h, uint32_t(bpp), bytes, 8, c.format),
                  0);
        // Returning 0 is not enough: the mismatch has to be found before the first row is stored.
        EXPECT_EQ(dest, Bytes(dest.size(), 0xEE));
    }
}

TEST(ImageCodecDecode, APngCutInItsImageDataFailsToDecode)
{
    // The signature and IHDR take the first 33 bytes, so 50 bytes still answer the size query but
    // can't hold the whole picture.
    const Bytes png = head(fixture("rgb.png"), 50);
    SIZE size{};
    int bpp = 0;
    ASSERT_EQ(tbx_iProc_FF_GetImageSizeFromBuffer(png.data(), uint32_t(png.size()), &size, "PNG", &bpp), 1);
    Bytes dest(size_t(size.cx) * size.cy * bpp / 8);
    EXPECT_EQ(tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(png.data(), uint32_t(png.size()), dest.data(),
                                                                   uint32_t(size.cx), uint32_t(size.cy), uint32_t(bpp),
                                                                   uint32_t(bpp) / 8, 8, "PNG"),
              0);
}

// A decode whose thread was asked to stop gives up; the stop is the
// thread's own, and cleared it lets the next decode run whole.
TEST(ImageCodecDecode, ADecodeAskedToStopFailsAndOnlyOnItsThread)
{
    // Covers both plain and interlaced PNG as well as colour and grey JPEG, so the stop is tried
    // on each kind.
    for (const char* name : {"rgb.png", "interlaced.png", "colour.jpg", "grey.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes file = fixture(name);
        const char* format = std::strstr(name, ".png") ? "PNG" : "JPG";
        std::atomic<bool> stop{true};
        // The decoder is handed a pointer to a local flag, so it has to be withdrawn before this
        // loop round ends.
        tbx_iProc_FF_SetDecodeStop(&stop);
        EXPECT_EQ(sizeThenDecode(file, format).ok, 0) << "stopped";
        int elsewhere = 0;
        // The new thread has registered no flag of its own. Joining it first makes the plain int
        // ready to read.
        std::thread([&] { elsewhere = sizeThenDecode(file, format).ok; }).join();
        EXPECT_EQ(elsewhere, 1) << "another thread's decode runs";
        // Clearing the flag is enough; the pointer stays registered and needs no second call.
        stop = false;
        EXPECT_EQ(sizeThenDecode(file, format).ok, 1) << "the flag cleared";
        // Raised again before the pointer is withdrawn, so the success that follows can only mean
        // that the flag is no longer consulted.
        stop = true;
        tbx_iProc_FF_SetDecodeStop(nullptr);
        EXPECT_EQ(sizeThenDecode(file, format).ok, 1) << "no flag";
    }
}
