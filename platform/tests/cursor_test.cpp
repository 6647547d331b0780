/*
 * Builds cursor files in memory and checks what plat::parseCursorFile reads from them. A test
 * describes its pictures as Image values, dib() turns each into a bitmap with its mask, and
 * cursorFile() puts the directory in front. The results are compared by size, hot spot and pixels.
 * The refusal test starts from one good file and spoils a few bytes at fixed offsets, so it
 * depends on the exact layout written here.
 */
#include "plat/cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Low byte first whatever the machine's own order: 0x1234 is written as 34 12.
void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The pixel vectors are all indexed y * w + x. `argb` serves 24 and 32 bits, `index` the smaller
// depths; an empty `transparent` writes a mask of zeros.
struct Image {
    int w = 4, h = 2, bits = 32, hotX = 1, hotY = 0;
    // ARGB top row first; colours of palette images come from `palette`
    // through `index`.
    std::vector<uint32_t> argb;
    std::vector<uint32_t> palette;
    std::vector<int> index;
    std::vector<bool> transparent;  // the AND mask, top row first
};

// Writes the 40-byte header, the palette, the colour rows and then the mask rows, both sets bottom
// row first. The height field counts both sets, so an image of 2 rows says 4.
Bytes dib(const Image& im)
{
    Bytes b;
    put32(b, 40), put32(b, uint32_t(im.w)), put32(b, uint32_t(im.h * 2));
    put16(b, 1), put16(b, uint32_t(im.bits));
    put32(b, 0), put32(b, 0), put32(b, 0), put32(b, 0), put32(b, uint32_t(im.palette.size())), put32(b, 0);
    // A palette entry is blue, green, red and a zero byte, so the top byte is cleared.
    for (uint32_t c : im.palette)
        put32(b, c & 0xFFFFFF);
    // Rows are padded to whole 4-byte units: 4 pixels take 12 bytes at 24 bits, and 4 bytes at 1
    // bit although half a byte would hold them.
    const size_t stride = ((size_t(im.w) * im.bits + 31) / 32) * 4;
    for (int y = im.h - 1; y >= 0; --y) {
        Bytes row(stride);
        for (int x = 0; x < im.w; ++x) {
            const size_t i = size_t(y) * im.w + x;
            if (im.bits == 32)
                for (int k = 0; k < 4; ++k)
                    row[size_t(x) * 4 + k] = static_cast<unsigned char>(im.argb[i] >> (8 * k));
            else if (im.bits == 24)
                for (int k = 0; k < 3; ++k)
                    row[size_t(x) * 3 + k] = static_cast<unsigned char>(im.argb[i] >> (8 * k));
            else if (im.bits == 1 && im.index[i])
                row[size_t(x) / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            else if (im.bits == 4)
                row[size_t(x) / 2] |= static_cast<unsigned char>(im.index[i] << (x % 2 ? 0 : 4));
            else if (im.bits == 8)
                row[size_t(x)] = static_cast<unsigned char>(im.index[i]);
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    // The mask has one bit per pixel at every colour depth, with the same padding. The leftmost
    // pixel is the highest bit, so x = 2 sets 0x20.
    const size_t maskStride = ((size_t(im.w) + 31) / 32) * 4;
    for (int y = im.h - 1; y >= 0; --y) {
        Bytes row(maskStride);
        for (int x = 0; x < im.w; ++x)
            if (!im.transparent.empty() && im.transparent[size_t(y) * im.w + x])
                row[size_t(x) / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// Six header bytes, one 16-byte entry per image, then the bitmaps in the same order. Type 2 marks
// a cursor; in its entries the hot spot takes the place of an icon's planes and bit count.
Bytes cursorFile(const std::vector<Image>& images)
{
    Bytes head, body;
    put16(head, 0), put16(head, 2), put16(head, uint32_t(images.size()));
    // Offsets count from the start of the file: a single bitmap begins at 22, the first of two at
    // 38.
    size_t offset = 6 + 16 * images.size();
    for (const Image& im : images) {
        const Bytes d = dib(im);
        head.push_back(static_cast<unsigned char>(im.w)), head.push_back(static_cast<unsigned char>(im.h));
        head.push_back(0), head.push_back(0);
        put16(head, uint32_t(im.hotX)), put16(head, uint32_t(im.hotY));
        put32(head, uint32_t(d.size())), put32(head, uint32_t(offset));
        offset += d.size();
        body.insert(body.end(), d.begin(), d.end());
    }
    head.insert(head.end(), body.begin(), body.end());
    return head;
}

// Four columns by two rows. The alpha values differ, so a reader that ignores the stored alpha is
// caught, and the rows differ, so an upside-down result is too.
Image twoByFour()
{
    Image im;
    im.argb = {0xFFFF0000, 0x8000FF00, 0x00000000, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0x40102030, 0xFF808080};
    return im;
}

} // namespace

TEST(CursorFile, ImagesOfEveryDepthReadTopRowFirst)
{
    // At 24 bits the alpha in `argb` is never written, so 0x8000FF00 comes back as 0xFF00FF00. The
    // sixth pixel is opaque black in `argb` and comes back clear because of the mask.
    Image masked = twoByFour();
    masked.bits = 24;
    masked.transparent = {false, false, true, false, false, true, false, false};
    // The mask covers pixels 4 and 5, one black and one white: the white one is expected as
    // 0x00FFFFFF, its colour kept and only its alpha gone.
    Image mono;
    mono.bits = 1, mono.palette = {0x000000, 0xFFFFFF}, mono.index = {1, 0, 1, 0, 0, 1, 0, 1};
    mono.transparent = {false, false, false, false, true, true, false, false};
    // Three palette entries, fewer than the 16 that 4 bits can address. Indices 2 and 1 share the
    // first byte of their row as 0x21.
    Image nibbles;
    nibbles.bits = 4, nibbles.palette = {0x000000, 0x102030, 0x405060}, nibbles.index = {2, 1, 0, 1, 1, 2, 2, 0};
    Image bytes;
    bytes.bits = 8, bytes.palette = {0x000000, 0xABCDEF}, bytes.index = {0, 1, 1, 0, 1, 0, 0, 1};
    const struct {
        const char* name;
        Image image;
        std::vector<uint32_t> want;
    } rows[] = {
        {"32 bits carry their own alpha", twoByFour(), twoByFour().argb},
        {"24 bits take alpha from the mask", masked,
         {0xFFFF0000, 0xFF00FF00, 0x00000000, 0xFF0000FF, 0xFFFFFFFF, 0x00000000, 0xFF102030, 0xFF808080}},
        {"1 bit through its palette", mono,
         {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0x00000000, 0x00FFFFFF, 0xFF000000, 0xFFFFFFFF}},
        {"4 bits, high nibble first", nibbles,
         {0xFF405060, 0xFF102030, 0xFF000000, 0xFF102030, 0xFF102030, 0xFF405060, 0xFF405060, 0xFF000000}},
        {"8 bits", bytes,
         {0xFF000000, 0xFFABCDEF, 0xFFABCDEF, 0xFF000000, 0xFFABCDEF, 0xFF000000, 0xFF000000, 0xFFABCDEF}},
    };
    for (const auto& r : rows) {
        const Bytes file = cursorFile({r.image});
        plat::CursorImage got;
        ASSERT_TRUE(plat::parseCursorFile(file.data(), file.size(), &got)) << r.name;
        EXPECT_EQ(got.width, 4) << r.name;
        EXPECT_EQ(got.height, 2) << r.name;
        EXPECT_EQ(got.hotX, 1) << r.name;
        EXPECT_EQ(got.hotY, 0) << r.name;
        EXPECT_EQ(got.argb, r.want) << r.name;
    }
}

// The small image comes first, so taking the first entry would fail. The hot spot 31,29 is the
// last pixel of a 32x30 image and must still be accepted.
TEST(CursorFile, TheImageNearestThirtyTwoIsChosen)
{
    Image small = twoByFour();
    Image large;
    large.w = 32, large.h = 30, large.hotX = 31, large.hotY = 29;
    large.argb.assign(32 * 30, 0xFF00FF00);
    const Bytes file = cursorFile({small, large});
    plat::CursorImage got;
    ASSERT_TRUE(plat::parseCursorFile(file.data(), file.size(), &got));
    EXPECT_EQ(got.width, 32);
    EXPECT_EQ(got.height, 30);
    EXPECT_EQ(got.hotX, 31);
    EXPECT_EQ(got.hotY, 29);
}

TEST(CursorFile, BrokenFilesAreRefused)
{
    // The good file has 102 bytes: 6 of header, 16 of directory, 40 of bitmap header, 32 of pixels
    // and 8 of mask. Byte 10 is the hot spot's x, 14 the size, 18 the offset and 22 the start of
    // the bitmap. Setting byte 22 + 5 to 2 thus makes the width 4 + 512 = 516.
    const Bytes good = cursorFile({twoByFour()});
    const struct {
        const char* name;
        std::function<void(Bytes&)> spoil;
    } rows[] = {
        {"an icon, not a cursor", [](Bytes& b) { b[2] = 1; }},
        {"no images", [](Bytes& b) { b[4] = 0; }},
        {"cut inside the pixels", [](Bytes& b) { b.erase(b.end() - 5, b.end()); }},
        {"cut inside the directory", [](Bytes& b) { b.erase(b.begin() + 10, b.end()); }},
        {"an offset past the end", [](Bytes& b) { b[18] = 0xFF, b[19] = 0x7F; }},
        {"a size past the end", [](Bytes& b) { b[15] = 0x10; }},
        {"a hot spot outside the image", [](Bytes& b) { b[10] = 4; }},
        {"a compressed image", [](Bytes& b) { b[22 + 16] = 3; }},
        {"a depth of 16 bits", [](Bytes& b) { b[22 + 14] = 16; }},
        {"a width past 256", [](Bytes& b) { b[22 + 5] = 2; }},
        {"a PNG image", [](Bytes& b) { std::memcpy(&b[22], "\x89PNG", 4); }},
    };
    for (const auto& r : rows) {
        // A fresh copy for each row, so that one row's damage does not hide the next one's.
        Bytes b = good;
        r.spoil(b);
        plat::CursorImage got;
        EXPECT_FALSE(plat::parseCursorFile(b.data(), b.size(), &got)) << r.name;
    }
    // With no data and no place for a result, the call must refuse before it follows either
    // pointer.
    EXPECT_FALSE(plat::parseCursorFile(nullptr, 0, nullptr));
}
