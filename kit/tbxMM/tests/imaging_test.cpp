/*
 * Checks the imaging kit against worked values: object trees, device-independent sections, alpha
 * blending, cursor strips, BMP reading and export, the clipboard, colour helpers, palettes, the
 * display list and camera conversions. Each test builds its own small pictures or loads fixtures,
 * calls the kit and compares single bytes, so rounding, B, G, R order and row padding are all part
 * of what is pinned. Tests share only constants and helpers, with no state carried between them.
 * The checks that need an X server look for DISPLAY first; the clipboard test also needs a second
 * thread, because the owner of the clipboard must process messages while another client reads.
 */
#include "tbx.h"
#include "tbxMM/ImageCodec.h"
#include "tbxMM/stgBMPDC.h"
#include "tbxMM/stgDibSection.h"
#include "tbxMM/stmmGDI.h"
#include "tbxMM/stxIProc.h"
#include "tbxMM/tbxDisplayPalette.h"
#include "orx/test/TempFolder.h"
#include "plat/messages.h"
#include "x11_observer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// fontconfig keeps a block of its configuration for the life of the
// process, unreachable by the time LeakSanitizer looks.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its name, hence the C linkage and default visibility. Each
    // line of the string is one rule, and this one drops leaks whose stack passes through the
    // fontconfig library.
    return "leak:libfontconfig.so\n";
}

namespace {

// Exact failure codes, compared as such because callers can tell the cases apart. Sections and
// blends return 0 for success, while the bitmap DC and several conversion helpers return 1, so an
// expectation can't be moved from one group to the other unchanged.
constexpr int kFail = 0x10000000;
// The literal is unsigned; the cast makes it the int −1, so comparisons with the int results stay
// signed.
constexpr int kNoDest = static_cast<int>(0xFFFFFFFF);
constexpr int kRefused = static_cast<int>(0xFFFFFFFE);

std::string fixture(const char* name)
{
    // CODEC_FIXTURES has to be defined by the build as the fixture folder's path, without a
    // trailing slash.
    return std::string(CODEC_FIXTURES) + "/" + name;
}

std::vector<unsigned char> readFile(const std::string& path)
{
    // Binary mode keeps the bytes as they are. A file that can't be opened gives an empty vector,
    // not an error.
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// A 32-bit image filled with one B, G, R, A pixel.
void fill32(CstgDibSection& s, int w, int h, const unsigned char (&px)[4])
{
    // ASSERT_EQ returns from this helper only, so a failed Create is reported but the calling test
    // goes on. The loops run to the section's own width, which may be rounded up from w; the
    // callers use multiples of 4, so nothing is added there.
    ASSERT_EQ(s.Create(w, h, 32), 0);
    for (int y = 0; y < s.m_height; ++y)
        for (int x = 0; x < s.m_width; ++x)
            std::memcpy(s.PixelAt(x, y), px, 4);
}

} // namespace

// Both directions of the link are checked: a dying child must leave its parent's array, and a
// dying parent must clear the pointer in its remaining child. `other` is a local, so it outlives
// the deleted parent and can still be asked.
TEST(KitBaseObject, DestructionLeavesNoTreePointingAtTheDeadObject)
{
    auto* parent = new tbx("Parent", nullptr);
    auto* child = new tbx("Child", nullptr);
    tbx other;
    child->setparent(parent);
    other.setparent(parent);
    ASSERT_EQ(parent->childcount(), 2);
    EXPECT_EQ(parent->childarray()[0], child);
    delete child;  // through the virtual destructor
    ASSERT_EQ(parent->childcount(), 1);
    EXPECT_EQ(parent->childarray()[0], &other);
    // The parent goes while `other` is still attached. If the pointer were kept, `other` would
    // hold a dangling parent when it is destroyed at the end of the test.
    delete parent;
    EXPECT_EQ(other.parent, nullptr);
}

// A copy takes the user words but not the children, since a child records a single parent and
// can't belong to two trees.
TEST(KitBaseObject, CopiesHaveNoChildrenAndUserWordsAreZeroedByClearinfo)
{
    tbx parent, child;
    parent <<= &child;
    parent.user[0] = &child;
    parent.user64[1] = 42;
    tbx copy(parent);
    EXPECT_EQ(copy.childcount(), 0);
    EXPECT_EQ(copy.user[0], &child);
    EXPECT_EQ(copy.user64[1], 42u);
    copy.clearinfo();
    EXPECT_EQ(copy.user[0], nullptr);
    EXPECT_EQ(copy.user64[1], 0u);
    // Clearing the user words must not touch the type name that isbasecontext compares.
    EXPECT_TRUE(copy.isbasecontext("tbx"));
    // Takes the child out by hand, as locals are destroyed in reverse order and the child would go
    // first.
    parent >>= &child;
}

TEST(DibSection, CreateRoundsTheWidthAndLaysRowsTopDown)
{
    CstgDibSection24 s;
    // Named through the base class because the 24-bit class has its own Create without a depth. A
    // zero width is refused and leaves the section empty.
    EXPECT_EQ(s.CstgDibSection::Create(0, 4, 24), kNoDest);
    EXPECT_TRUE(s.IsEmpty());
    ASSERT_EQ(s.Create(5, 2), 0);
    EXPECT_EQ(s.m_width, 8);
    // Width 5 is stored as 8, so a row takes 8 × 3 = 24 bytes. The positive offset shows that row
    // 1 follows row 0 in memory.
    EXPECT_EQ(s.PixelAt(0, 1) - s.m_bits, 24);
    // The three values go in byte order, blue first, so the 3 is found again at byte 2.
    s.SetPixel(1, 1, 1, 2, 3);
    unsigned char* before = s.m_bits;
    EXPECT_EQ(s.Create(8, 2), 0);
    EXPECT_EQ(s.m_bits, before);  // same size: kept
    EXPECT_EQ(s.PixelAt(1, 1)[2], 3);
    s(RGB(9, 8, 7));
    // Column 7 lies past the 5 columns asked for but inside the 8 stored. Byte 0 is blue, the 7 of
    // RGB(9, 8, 7).
    EXPECT_EQ(s.PixelAt(7, 1)[0], 7);  // padding filled too
}

TEST(DibSection, EveryClassLoadsFilesAndBuffersInTheImagesOwnDepth)
{
    const std::vector<unsigned char> rgb = readFile(fixture("rgb.png"));
    CstgDibSection8 s8;
    CstgDibSection24 s24;
    CstgDibSection32 s32;
    CstgDibSectionEx ex;
    // The class a section is declared as doesn't fix the depth of a loaded picture: even the 8-bit
    // one becomes 32-bit from rgba.png and then 24-bit from rgb.png. Loading twice into the same
    // object also checks that the first picture is replaced.
    CstgDibSection* all[] = {&s8, &s24, &s32, &ex};
    for (CstgDibSection* s : all) {
        EXPECT_EQ(s->CreateFromFile(fixture("rgba.png").c_str(), nullptr, 0), 0);
        EXPECT_EQ(s->BitsPerPixel(), 32);
        EXPECT_EQ(s->m_width, 4);
        // Row 1 of the picture is row 1 of the section: (10, 20, 30, 64).
        EXPECT_EQ(s->PixelAt(0, 1)[2], 10);
        EXPECT_EQ(s->PixelAt(0, 1)[3], 64);
        EXPECT_EQ(s->CreateFromBuffer(rgb.data(), static_cast<unsigned>(rgb.size()), "png", 0), 0);
        EXPECT_EQ(s->BitsPerPixel(), 24);
        EXPECT_EQ(s->PixelAt(1, 1)[0], 50);
        EXPECT_EQ(s->CreateFromFile("/nonexistent.png", nullptr, 0), kFail);
        // A failed load doesn't keep the previous picture; the section ends up empty.
        EXPECT_TRUE(s->IsEmpty());
    }
    // Grey with alpha would be misread as 16-bit colour: refused.
    EXPECT_EQ(s32.CreateFromFile(fixture("grey_alpha.png").c_str(), nullptr, 0), kFail);
}

TEST(DibSection, CopiesOwnTheirPicture)
{
    CstgDibSectionEx a;
    const unsigned char red[4] = {0, 0, 255, 255};
    fill32(a, 4, 2, red);
    a.SetComponentSize(2, 2);
    CstgDibSectionEx b(a);
    // Fatal, because the write through b that follows would prove nothing if both shared one
    // buffer.
    ASSERT_NE(b.m_bits, a.m_bits);
    b.PixelAt(0, 0)[2] = 7;
    EXPECT_EQ(a.PixelAt(0, 0)[2], 255);
    EXPECT_EQ(b.m_compW, 2);
    CstgDibSectionEx c;
    c = b;
    EXPECT_EQ(c.PixelAt(0, 0)[2], 7);
    EXPECT_NE(c.m_bits, b.m_bits);
}

TEST(DibSection, ComponentsTileAndRefuseAGridOfNoSize)
{
    CstgDibSection32 src, dst;
    // Column x holds blue x · 10, so each pixel tells which source column it came from. With 4 × 4
    // components the 8 × 4 picture has two, and component 1 starts at column 4 with the value 40.
    ASSERT_EQ(src.Create(8, 4), 0);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 4; ++y)
            src.SetPixel(x, y, x * 10, 0, 0);
    ASSERT_EQ(dst.Create(12, 4), 0);
    // No component size has been set yet, so there is no grid to pick from and the call must fail.
    EXPECT_EQ(src.compPut(dst.m_dc, 0, 0, 0, 0), kFail);
    src.SetComponentSize(4, 4);
    // Over 10 pixels: tiles 4, 4 and 2 wide, each from the component's left.
    src.PutComp(dst.m_dc, 1, 0, 0, 0, 10, 4);
    // The last two columns are outside the 10 pixels drawn and keep the 0 of a new section.
    const int want[12] = {40, 50, 60, 70, 40, 50, 60, 70, 40, 50, 0, 0};
    for (int x = 0; x < 12; ++x)
        EXPECT_EQ(dst.PixelAt(x, 2)[0], want[x]) << x;
}

// The forms of PutWithAlpha round differently, and callers see the difference, so each has its own
// expected byte. Merging them into one formula would change results by 1 or 2.
TEST(AlphaBlend, WorkedValuesOfEveryForm)
{
    struct Case {
        const char* name;
        int alpha;
        int src;
        int dst;
        int form;  // 0 (x, y); 1 (x, y, 255); 2 sub-image 255; 3 (x, y, 300)
        int want;
    } cases[] = {
        {"whole, opaque white on black", 255, 255, 0, 0, 254},
        {"opacity 255, opaque white on black", 255, 255, 0, 1, 253},
        {"sub-image, opaque white on black", 255, 255, 0, 2, 253},
        {"sub-image, opaque white on white", 255, 255, 255, 2, 255},
        {"opacity 255, opaque white on white", 255, 255, 255, 1, 254},
        {"whole, alpha 0 on 255", 0, 77, 255, 0, 254},
        {"whole, alpha 0 on 100", 0, 77, 100, 0, 99},
        {"sub-image, alpha 0 leaves it", 0, 77, 100, 2, 100},
        {"opacity 300 is 255", 255, 255, 0, 3, 253},
    };
    // The values fit shifts by 8 that drop the remainder. Opaque white on black gives 255 · 255 >>
    // 8 = 254; with an opacity of 255 the alpha itself first falls to 254, and 254 · 255 >> 8 =
    // 253. The sub-image form fits a destination weight of 256 − alpha, so alpha 0 leaves 100 at
    // 100, where the whole form's 255 · 100 >> 8 gives 99.
    for (const Case& k : cases) {
        CstgDibSectionEx img;
        CstgDibSection32 d;
        const unsigned char s[4] = {static_cast<unsigned char>(k.src), static_cast<unsigned char>(k.src),
                                    static_cast<unsigned char>(k.src), static_cast<unsigned char>(k.alpha)};
        const unsigned char t[4] = {static_cast<unsigned char>(k.dst), static_cast<unsigned char>(k.dst),
                                    static_cast<unsigned char>(k.dst), 0};
        fill32(img, 4, 1, s);
        fill32(d, 4, 1, t);
        // The argument list selects the overload. Form 3 repeats form 1 with an opacity above the
        // range, which must be cut to 255.
        int r = k.form == 0   ? img.PutWithAlpha(&d, 0, 0)
                : k.form == 1 ? img.PutWithAlpha(&d, 0, 0, 255)
                : k.form == 2 ? img.PutWithAlpha(&d, 0, 0, 0, 0, 4, 1, 255)
                              : img.PutWithAlpha(&d, 0, 0, 300);
        EXPECT_EQ(r, 0) << k.name;
        EXPECT_EQ(d.PixelAt(1, 0)[1], k.want) << k.name;
    }
}

TEST(AlphaBlend, MaxAndMinKeepTheBrighterOrDarkerByte)
{
    CstgDibSectionEx img;
    CstgDibSection32 d;
    const unsigned char half[4] = {100, 100, 100, 128};
    const unsigned char dst[4] = {200, 10, 100, 0};
    fill32(img, 4, 1, half);
    fill32(d, 4, 1, dst);
    // v = (128·100 + 127·d) >> 8: 149, 54, 99 for d = 200, 10, 100.
    CstgDibSection32 d2 = d;
    // The blended values 149, 54 and 99 are compared with the old 200, 10 and 100 byte by byte, so
    // one pixel can mix both sources: the maximum is 200, 54, 100 and the minimum 149, 10, 99. The
    // second destination was copied before this call, so both start from the same bytes.
    EXPECT_EQ(img.PutWithAlphaAsMax(&d, 0, 0, 255), 0);
    EXPECT_EQ(d.PixelAt(0, 0)[0], 200);
    EXPECT_EQ(d.PixelAt(0, 0)[1], 54);
    EXPECT_EQ(d.PixelAt(0, 0)[2], 100);
    EXPECT_EQ(img.PutWithAlphaAsMin(&d2, 0, 0, 255), 0);
    EXPECT_EQ(d2.PixelAt(0, 0)[0], 149);
    EXPECT_EQ(d2.PixelAt(0, 0)[1], 10);
    EXPECT_EQ(d2.PixelAt(0, 0)[2], 99);
}

TEST(AlphaBlend, PlacementAndClippingResults)
{
    CstgDibSectionEx img;
    CstgDibSection32 d;
    const unsigned char white[4] = {255, 255, 255, 255};
    const unsigned char black[4] = {0, 0, 0, 0};
    fill32(img, 4, 2, white);
    fill32(d, 8, 2, black);
    // The two codes separate the cases: x = 8 is already past the 8-wide destination, while at −5
    // the start is valid to clip but the 4 columns end at −1 and nothing is left to draw.
    EXPECT_EQ(img.PutWithAlpha(&d, 8, 0), kNoDest);
    EXPECT_EQ(img.PutWithAlpha(&d, -5, 0), kRefused);
    // The cast is needed because a bare nullptr fits both the section and the CDC overload.
    EXPECT_EQ(img.PutWithAlpha(static_cast<CstgDibSection*>(nullptr), 0, 0), kNoDest);
    EXPECT_EQ(img.PutWithAlpha(&d, -3, 0), 0);  // one column lands
    EXPECT_EQ(d.PixelAt(0, 0)[0], 254);
    EXPECT_EQ(d.PixelAt(1, 0)[0], 0);
    // Source x −3 with width 10: the 4 columns there are, 3 to the right.
    fill32(d, 8, 2, black);
    // Source columns −3 to −1 don't exist, so source column 0 lands at x = 3 and column 3 at x =
    // 6. Destination columns 0 to 2 and 7 must stay black: clipping on the source side shifts the
    // target instead of sliding the picture left.
    EXPECT_EQ(img.PutWithAlpha(&d, 0, 0, -3, 0, 10, 2, 255), 0);
    EXPECT_EQ(d.PixelAt(2, 0)[0], 0);
    EXPECT_EQ(d.PixelAt(3, 0)[0], 253);
    EXPECT_EQ(d.PixelAt(6, 1)[0], 253);
    EXPECT_EQ(d.PixelAt(7, 1)[0], 0);
    // Source x 4 is one past the last column of the 4-wide image. In the next call rows −2 and −1
    // are all that is asked for, so again nothing remains, but the code differs.
    EXPECT_EQ(img.PutWithAlpha(&d, 0, 0, 4, 0, 2, 2, 255), kRefused);
    EXPECT_EQ(img.PutWithAlpha(&d, 0, 0, 0, -2, 2, 2, 255), kNoDest);
}

TEST(AlphaBlend, NoFormReadsOrWritesOutsideItsPictures)
{
    // Under AddressSanitizer these touched memory past the pictures.
    CstgDibSectionEx img;
    CstgDibSection32 d;
    const unsigned char white[4] = {255, 255, 255, 255};
    const unsigned char black[4] = {0, 0, 0, 0};
    fill32(img, 4, 2, white);
    fill32(d, 8, 4, black);
    img.SetComponentSize(4, 2);
    // A component block reaching past the image is cut to it.
    EXPECT_EQ(img.PutCompWithAlpha(&d, 0, 0, 0, 0, 255, -1, -1, 8, 4), 0);
    // The image covers 4 × 2 pixels: this is its last one, and the next two probes are just right
    // of it and just below it.
    EXPECT_EQ(d.PixelAt(3, 1)[0], 253);
    EXPECT_EQ(d.PixelAt(4, 1)[0], 0);
    EXPECT_EQ(d.PixelAt(0, 2)[0], 0);
    // A tiled rectangle larger than the destination is cut to it.
    fill32(d, 8, 4, black);
    // The tiles must fill the whole 8 × 4 destination, so the farthest corner is probed.
    EXPECT_EQ(img.PutWithAlpha(&d, CRect(-4, -4, 40, 40), 0, 0, 4, 2, 255), 0);
    EXPECT_EQ(d.PixelAt(7, 3)[0], 253);
    // Images that are not 32 bits are refused rather than read as 32.
    CstgDibSectionEx rgb;
    // The qualified name picks the base loader whatever the derived class declares. The check of
    // the depth after it ensures that the refusals below are due to 24 bits and not to an empty
    // image.
    ASSERT_EQ(rgb.CstgDibSection::CreateFromFile(fixture("rgb.png").c_str(), nullptr, 0), 0);
    ASSERT_EQ(rgb.BitsPerPixel(), 24);
    EXPECT_EQ(rgb.PutWithAlpha(&d, 0, 0), kRefused);
    EXPECT_EQ(rgb.PutWithAlpha(&d, 0, 0, 128), kRefused);
    EXPECT_EQ(rgb.PutWithAlpha(&d, 0, 0, 0, 0, 2, 2, 128), kRefused);
}

TEST(AlphaBlend, CompositingOntoAContextTouchesOnlyItsArea)
{
    CstgDibSectionEx img;
    CstgDibSection32 d;
    const unsigned char white[4] = {255, 255, 255, 255};
    const unsigned char grey[4] = {50, 50, 50, 0};
    fill32(img, 4, 2, white);
    fill32(d, 12, 6, grey);
    EXPECT_EQ(img.PutWithAlpha(static_cast<CDC*>(nullptr), 0, 0), kFail);
    // At (2, 2) the image covers columns 2 to 5 and rows 2 to 3. The probes are two opposite
    // corners, then one pixel to the left, to the right and below, which must keep the grey 50.
    EXPECT_EQ(img.PutWithAlpha(d.m_dc, 2, 2, 255), 0);
    EXPECT_EQ(d.PixelAt(2, 2)[0], 253);
    EXPECT_EQ(d.PixelAt(5, 3)[0], 253);
    EXPECT_EQ(d.PixelAt(1, 2)[0], 50);
    EXPECT_EQ(d.PixelAt(6, 2)[0], 50);
    EXPECT_EQ(d.PixelAt(2, 4)[0], 50);
}

TEST(CursorImages, StripsAreCutIntoWholeCellsOnly)
{
    CstmmCursorAlphaImageList list;
    // The strip is rgba.png: 3 × 2, stored 4 wide.
    EXPECT_EQ(list.AddListFromResourceComp(5, "PNG", nullptr, "png", 2, 2, -1, 1, 2, 100), 0);
    // The stored width of 4 gives two cells of 2 columns. Asking for −1 takes what fits, and
    // asking for 10 below is cut to the same two.
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.AddListFromResourceComp(5, "PNG", nullptr, "png", 2, 2, 10, 1, 2, 200), 0);
    EXPECT_EQ(list.GetCount(), 4);
    // Ids count up from the last argument, so 201 is the second cell of the second strip. It
    // starts at column 2, where the strip's blue pixel is.
    ASSERT_NE(list.GetImageByID(201), nullptr);
    EXPECT_EQ(list.GetImageByID(201)->m_image.PixelAt(0, 0)[0], 255);  // the blue pixel
    EXPECT_EQ(list.AddListFromResourceComp(99, "PNG", nullptr, "png", 2, 2, -1, 1, 2, 300), kFail);
    EXPECT_EQ(list.GetImageByIndex(-1), nullptr);
    // Index 4 being empty also shows that the failed call above added nothing to the 4 images.
    EXPECT_EQ(list.GetImageByIndex(4), nullptr);
    list.AddFromResource(100, 0, 0, 5, "PNG", nullptr, "png");
    // Id 100 is already taken by the first strip; a lookup must still find the earliest image with
    // that id.
    EXPECT_EQ(list.GetImageByID(100), list.GetImageByIndex(0));
}

namespace {

// A BMP file image: 14-byte file header, 40-byte info header, colours, rows.
std::string bmp(int w, int h, int bpp, uint32_t clrUsed, const std::vector<unsigned char>& colours,
                const std::vector<unsigned char>& rows)
{
    // Beyond the two letters the file header stays zero, including the offset of the rows. A
    // reader has to work out where they start from the info header and the number of colours.
    std::string f(14 + 40, '\0');
    f[0] = 'B';
    f[1] = 'M';
    BITMAPINFOHEADER hd{40, w, h, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0, clrUsed, 0};
    // Copied with memcpy because offset 14 isn't aligned for the header's 4-byte fields.
    std::memcpy(f.data() + 14, &hd, 40);
    f.append(colours.begin(), colours.end());
    f.append(rows.begin(), rows.end());
    return f;
}

} // namespace

TEST(BitmapDC, BmpFilesAreReadWithinWhatTheyHold)
{
    orx::test::TempFolder tmp("tbxmm");
    // 2 × 2, 8 bits, no colour count (so 256 entries): index 255 is red.
    std::vector<unsigned char> table(256 * 4, 0);
    // Entries are 4 bytes in B, G, R order, so byte 2 makes entry 255 red and byte 1 makes entry 1
    // green. The rows below are 2 indices padded to 4 bytes.
    table[255 * 4 + 2] = 255;
    table[1 * 4 + 1] = 255;
    tmp.write("ok.bmp", bmp(2, 2, 8, 0, table, {255, 1, 0, 0, 1, 255, 0, 0}));
    // Headers stating more than the file holds.
    tmp.write("short.bmp", bmp(64, 64, 24, 0, {}, std::vector<unsigned char>(100)));
    // 4000 colours would need 16000 bytes, far more than the 1024 of the table and the 8 after it.
    // In the next file the width times 32 bits exceeds a 32-bit integer, so a size check done in
    // 32 bits could wrap and pass.
    tmp.write("colours.bmp", bmp(2, 2, 8, 4000, table, std::vector<unsigned char>(8)));
    tmp.write("huge.bmp", bmp(0x7FFFFFFF, 1, 32, 0, {}, std::vector<unsigned char>(16)));
    CstgBMPDC dc;
    EXPECT_EQ(dc.CreateFromFile((tmp / "ok.bmp").c_str()), 1);
    ASSERT_EQ(dc.GetSize(), CSize(2, 2));
    EXPECT_EQ(dc.GetDC()->GetPixel(0, 1), RGB(255, 0, 0));  // bottom-up: first row is the bottom
    EXPECT_EQ(dc.GetDC()->GetPixel(1, 1), RGB(0, 255, 0));
    EXPECT_EQ(dc.GetDC()->GetPixel(1, 0), RGB(255, 0, 0));
    for (const char* bad : {"short.bmp", "colours.bmp", "huge.bmp", "missing.bmp"}) {
        // A new DC for each file, so the (0, 0) size can only come from the failed read.
        CstgBMPDC b;
        EXPECT_EQ(b.CreateFromFile((tmp / bad).c_str()), 0) << bad;
        EXPECT_EQ(b.GetSize(), CSize(0, 0)) << bad;
    }
}

TEST(BitmapDC, ExportsWriteEveryPixelBottomRowFirst)
{
    CstgBMPDC dc;
    // An empty or negative size counts as success but leaves no picture, so the export that
    // follows has nothing to return.
    EXPECT_EQ(dc.Create(0, 0), 1);
    EXPECT_EQ(dc.Create(-1, 5), 1);
    EXPECT_EQ(dc.CopyDataToRGB24(), nullptr);
    ASSERT_EQ(dc.Create(30, 20), 1);
    dc.GetDC()->FillSolidRect(0, 0, 30, 20, RGB(10, 20, 30));
    dc.GetDC()->FillSolidRect(0, 19, 30, 1, RGB(1, 2, 3));  // bottom row
    HGLOBAL b24 = dc.CopyDataToRGB24();
    ASSERT_NE(b24, nullptr);
    auto* p = static_cast<unsigned char*>(GlobalLock(b24));
    // The 30 columns are stored as 32, making a row 96 bytes. The pixels follow the 40-byte
    // header, bottom row first and in B, G, R order, so RGB(1, 2, 3) begins with 3.
    EXPECT_EQ(reinterpret_cast<BITMAPINFOHEADER*>(p)->biWidth, 32);
    const unsigned char* first = p + 40;
    EXPECT_EQ(first[0], 3);
    EXPECT_EQ(first[2], 1);
    // Columns 30 and 31 are padding and must be zero, not leftover memory.
    EXPECT_EQ(first[30 * 3], 0);
    EXPECT_EQ(first[31 * 3 + 2], 0);
    EXPECT_EQ(first[32 * 3], 30);  // second row up
    // Filled with 0xEE so that a byte the export doesn't write differs from the first export. The
    // comparison has to come before GlobalFree, as `first` points into that block.
    std::vector<unsigned char> buf(20 * 32 * 3, 0xEE);
    EXPECT_EQ(dc.GetBufferRGB24(buf.data()), 1);
    EXPECT_EQ(0, std::memcmp(buf.data(), first, buf.size()));
    GlobalFree(b24);
    HGLOBAL b32 = dc.CopyDataToRGB32();
    ASSERT_NE(b32, nullptr);
    auto* q = static_cast<unsigned char*>(GlobalLock(b32));
    // At 32 bits the pixels begin 52 bytes in. The second group is the padding after column 29,
    // which here reads 255, 0, 0, 0 and not zero as in the 24-bit export.
    const unsigned char want[8] = {3, 2, 1, 0, 255, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(q + 52, want, 4));
    EXPECT_EQ(0, std::memcmp(q + 52 + 30 * 4, want + 4, 4));
    GlobalFree(b32);
    EXPECT_EQ(dc.GetBufferRGB24(nullptr), 0);
}

TEST(BitmapDC, ScreenGrabsAndComponentTiles)
{
    CstgBMPDC dc;
    if (std::getenv("DISPLAY")) {
        // The right and bottom edges are included, so 0 to 99 and 0 to 49 make 100 × 50.
        EXPECT_EQ(dc.CopyDisplayRect(0, 0, 99, 49), 1);
        EXPECT_EQ(dc.GetSize(), CSize(100, 50));
    }
    CstgComponentDC comp;
    EXPECT_EQ(comp.Put(nullptr, CRect(0, 0, 4, 4), 0, 0), kNoDest);
    comp.CreateEmpty(8, 4, 4, 4, 0);
    for (int x = 0; x < 8; ++x)
        comp.GetDC()->FillSolidRect(x, 0, 1, 4, RGB(x * 10, 0, 0));
    CstgDibSection32 d;
    ASSERT_EQ(d.Create(12, 4), 0);
    // A blue background with no red: the test reads only the red byte, so the two columns outside
    // the rectangle show 0.
    d(RGB(0, 0, 99));
    EXPECT_EQ(comp.Put(d.m_dc, CRect(0, 0, 10, 4), 1, 0), 0);
    const int want[12] = {40, 50, 60, 70, 40, 50, 60, 70, 40, 50, 0, 0};
    for (int x = 0; x < 12; ++x)
        EXPECT_EQ(d.PixelAt(x, 1)[2], want[x]) << x;
    // An empty width and an empty height have separate codes, −2 and −3.
    EXPECT_EQ(comp.Put(d.m_dc, CRect(0, 0, 0, 4), 1, 0), kRefused);
    EXPECT_EQ(comp.Put(d.m_dc, CRect(0, 0, 4, 0), 1, 0), static_cast<int>(0xFFFFFFFD));
}

namespace {

// Another program asks for the clipboard while this one reads its events,
// as its message loop would.
struct ClipboardRead {
    std::string targets, png, bmp;
};

// Reads the clipboard as a second X client on its own thread, while this thread answers. Waiting
// on the reader without dispatching messages would stall it, since the requests it sends are
// served from here. A format that isn't offered comes back as an empty string.
ClipboardRead readClipboard()
{
    plat_test::X11Observer other;
    ClipboardRead got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        got.targets = other.selection("CLIPBOARD", "TARGETS", 5000);
        got.png = other.selection("CLIPBOARD", "image/png", 5000);
        got.bmp = other.selection("CLIPBOARD", "image/bmp", 5000);
        done = true;
    });
    // `done` is atomic because both threads use it. The strings aren't, so they are only handed on
    // after join, which also keeps the captured locals alive until the thread has ended.
    while (!done) {
        plat::Msg msg;
        while (plat::peekMessage(&msg))
            plat::dispatchMessage(msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reader.join();
    return got;
}

} // namespace

TEST(BitmapDC, APictureCopiedIsReadByAnotherProgramAsPngAndBmp)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server";
    CstgBMPDC dc;
    ASSERT_EQ(dc.Create(6, 4), 1);
    dc.GetDC()->FillSolidRect(0, 0, 6, 4, RGB(0, 0, 255));
    dc.GetDC()->FillSolidRect(0, 0, 3, 2, RGB(255, 0, 0));
    ASSERT_EQ(dc.CopyToClipboard(), 1);
    const ClipboardRead got = readClipboard();
    EXPECT_EQ(got.targets, "TARGETS\nimage/png\nimage/bmp\n");
    SIZE size{};
    int bits = 0;
    // Size and depth are fatal checks because the buffer below is sized for exactly 6 × 4 pixels
    // of 3 bytes, 72 in all.
    ASSERT_EQ(tbx_iProc_FF_GetImageSizeFromBuffer(got.png.data(), static_cast<uint32_t>(got.png.size()), &size, "PNG",
                                                  &bits),
              1);
    ASSERT_EQ(size.cx, 6);
    ASSERT_EQ(size.cy, 4);
    ASSERT_EQ(bits, 24);
    std::vector<uint8_t> bgr(6 * 4 * 3);
    ASSERT_EQ(tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(got.png.data(), static_cast<uint32_t>(got.png.size()),
                                                                 bgr.data(), 6, 4, 24, 3, 8, "PNG"),
              1);
    // Red at the top left, blue elsewhere: the rows come top first.
    const auto at = [&](int x, int y) { return std::vector<uint8_t>(&bgr[(y * 6 + x) * 3], &bgr[(y * 6 + x) * 3] + 3); };
    EXPECT_EQ(at(0, 0), (std::vector<uint8_t>{0, 0, 255}));
    EXPECT_EQ(at(5, 0), (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(at(0, 3), (std::vector<uint8_t>{255, 0, 0}));
    ASSERT_EQ(got.bmp.size(), 54u + 4 * 20); // rows of 18 bytes padded to 20
    EXPECT_EQ(got.bmp.substr(0, 2), "BM");
    // Bottom row first: its first pixel is blue, the top row's red.
    EXPECT_EQ(got.bmp.substr(54, 3), std::string("\xff\x00\x00", 3));
    // Row 3 of the file is the picture's top row. The length is passed to std::string because a
    // plain C string would stop at the zero bytes.
    EXPECT_EQ(got.bmp.substr(54 + 3 * 20, 3), std::string("\x00\x00\xff", 3));

    // Without a picture the clipboard is emptied.
    CstgBMPDC none;
    // Copying without a picture succeeds as well, and must remove the formats offered before so
    // that no stale image can be pasted.
    ASSERT_EQ(none.CopyToClipboard(), 1);
    const ClipboardRead empty = readClipboard();
    EXPECT_EQ(empty.targets, "TARGETS\n");
    EXPECT_EQ(empty.png, "");
}

TEST(GdiFunctions, ColourArithmetic)
{
    // With one colour the percentage moves towards white, or towards black when negative: 50 takes
    // 128 halfway to 255, 191.5, expected as 192 (0xC0). Values past the end stop at white or
    // black. With two colours the percentage may pass 100 and goes beyond the second one: 1.5 ·
    // 128 = 192. The top byte is dropped.
    EXPECT_EQ(gdiBlendColor(0x00808080, 50), 0x00C0C0C0u);
    EXPECT_EQ(gdiBlendColor(0x00808080, -100), 0u);
    EXPECT_EQ(gdiBlendColor(0x00808080, 200), 0x00FFFFFFu);
    EXPECT_EQ(gdiBlendColor(0xFF102030, 0x00405060, 100), 0x00405060u);
    EXPECT_EQ(gdiBlendColor(0x00000000, 0x00808080, 150), 0x00C0C0C0u);
    const RGBQUAD table[3] = {{0, 0, 0, 0}, {10, 10, 20, 0}, {10, 10, 0, 0}};
    // RGBQUAD lists blue first, so entries 1 and 2 are both 10 away in red alone, and the earlier
    // one wins the tie. An empty table gives 0.
    EXPECT_EQ(gdiGetNearestColor(table, 3, 10, 10, 10), 1);
    EXPECT_EQ(gdiGetNearestColor(table, 0, 10, 10, 10), 0);
    EXPECT_EQ(stmmGetRGBIntensity(255, 255, 255), 255);
    // Fits the usual luma weights: 0.299 · 200 + 0.587 · 100 + 0.114 · 50 = 124.2, cut to 124.
    EXPECT_EQ(stmmGetRGBIntensity(200, 100, 50), 124);
    EXPECT_EQ(stmmGetRGBIntensity(255, 0, 0), 76);
    struct Hsv {
        float r, g, b, h, s, v;
    } toHsv[] = {{0, 0, 0, -1, 0, 0}, {0.5f, 0.5f, 0.5f, 0, 0, 0.5f}, {0, 0, 1, 240, 1, 1}};
    // Black has no hue and reports −1, while grey reports 0.
    for (const Hsv& k : toHsv) {
        float h, s, v;
        stmmRGBtoHSV(k.r, k.g, k.b, &h, &s, &v);
        EXPECT_FLOAT_EQ(h, k.h);
        EXPECT_FLOAT_EQ(s, k.s);
        EXPECT_FLOAT_EQ(v, k.v);
    }
    struct Rgb {
        float h, r, g, b;
    } toRgb[] = {{360, 1, 0, 1}, {0, 1, 0, 0}, {120, 0, 1, 0}};
    // Hue 360 isn't folded onto 0: the two are pinned to different colours.
    for (const Rgb& k : toRgb) {
        float r, g, b;
        stmmHSVtoRGB(&r, &g, &b, k.h, 1, 1);
        EXPECT_FLOAT_EQ(r, k.r) << k.h;
        EXPECT_FLOAT_EQ(g, k.g) << k.h;
        EXPECT_FLOAT_EQ(b, k.b) << k.h;
    }
    // Hues with no sector still give colours in range.
    for (float h : {1e30f, -1e30f, NAN, INFINITY}) {
        // Starting outside the range shows up any output left unset, and the range test also fails
        // for NaN, as each comparison with it is false.
        float r = -9, g = -9, b = -9;
        stmmHSVtoRGB(&r, &g, &b, h, 0.5f, 1);
        for (float c : {r, g, b})
            EXPECT_TRUE(c >= 0 && c <= 1) << h;
    }
}

TEST(GdiFunctions, RasterCopiesStayInsideTheSection)
{
    CstgDibSection8 s;
    ASSERT_EQ(s.Create(4, 2), 0);
    std::vector<unsigned char> samples(64 * 2, 0);
    samples[0] = 0xBC;
    samples[1] = 0x0A;
    // 64 samples into 8 bytes of section: only 8 are written.
    EXPECT_EQ(stmmConvertRasterRawBufferToDibSection(&s, samples.data(), 64, 1, 12), 1);
    EXPECT_EQ(s.m_bits[0], 0xAB);
    EXPECT_EQ(stmmConvertRasterRawBufferToDibSection(&s, samples.data(), 8, 1, 16), 0);
    CstgDibSection24 s24;
    ASSERT_EQ(s24.Create(4, 2), 0);
    EXPECT_EQ(stmmConvertRasterRawBufferToDibSection(&s24, samples.data(), 8, 1, 12), 0);
    const unsigned char px[4] = {255, 0, 0, 0};  // blue, B G R order
    unsigned char hsv[3];
    EXPECT_EQ(stmmCalculateHSV(hsv, 0, px, 1, 1, 0, 32), 1);
    EXPECT_EQ(hsv[0], 170);  // 240 × 0.7083333 in single precision
    EXPECT_EQ(hsv[1], 255);
    EXPECT_EQ(stmmCalculateHSV(hsv, 0, px, 1, 1, 0, 16), 0);
}

TEST(GdiFunctions, TextIsMeasuredWithoutWritingItAndShapesLeaveThePen)
{
    CSize one, three;
    // Literals live in read-only memory: splitting them in place would crash.
    gdiGetRectTextExtentScreen("Wide line", one, nullptr);
    gdiGetRectTextExtentScreen("Wide line\n\nx", three, nullptr);
    EXPECT_GT(one.cx, 0);
    // The width is that of the longest line, and the blank line in the middle counts as a full
    // line of height.
    EXPECT_EQ(three.cx, one.cx);
    EXPECT_EQ(three.cy, 3 * one.cy);
    CFont* f = gdiCreateFont("DejaVu Sans", 0.2, 0, 0, 0, 1, 1);
    ASSERT_NE(f, nullptr);
    delete f;
    CstgDibSection32 d;
    ASSERT_EQ(d.Create(12, 12), 0);
    d(RGB(255, 255, 255));
    // Taken before drawing, so the check after the cross proves that the helper put the context's
    // own pen back. A pen left selected would change later drawing.
    HGDIOBJ pen = GetCurrentObject(d.m_dc->GetSafeHdc(), OBJ_PEN);
    gdiDrawCross(d.m_dc, 5, 5, RGB(255, 0, 0), 2);
    EXPECT_EQ(GetCurrentObject(d.m_dc->GetSafeHdc(), OBJ_PEN), pen);
    // Arms of size 2 reach 2 pixels out on each side (end point + 1 left out).
    EXPECT_EQ(d.m_dc->GetPixel(3, 5), RGB(255, 0, 0));
    EXPECT_EQ(d.m_dc->GetPixel(7, 5), RGB(255, 0, 0));
    EXPECT_EQ(d.m_dc->GetPixel(8, 5), RGB(255, 255, 255));
    EXPECT_EQ(d.m_dc->GetPixel(5, 7), RGB(255, 0, 0));
    EXPECT_EQ(d.m_dc->GetPixel(2, 5), RGB(255, 255, 255));
    gdiDrawRectangle(d.m_dc, 0, 0, 4, 4, RGB(0, 0, 255));
    // The right and bottom edges are left out, so a rectangle to 4 ends at pixel 3.
    EXPECT_EQ(d.m_dc->GetPixel(3, 3), RGB(0, 0, 255));
    EXPECT_EQ(d.m_dc->GetPixel(4, 3), RGB(255, 255, 255));
}

TEST(Palette, EntriesAreTheImagesOwnTopRow)
{
    CtbxMM_Palette p;
    ASSERT_EQ(p.CreateFromFile(fixture("rgb.png").c_str()), 0);
    // 3 pixels wide: no entry from the row's padding.
    ASSERT_EQ(p.GetCount(), 3);
    // Positions outside 0 to 1 are held to the first or last entry. Inside, the values fit an
    // index of position · (count − 1) cut to a whole number: 0.5 · 2 = 1 and 0.999 · 2 = 1.998,
    // still 1.
    EXPECT_FLOAT_EQ(p.Get(-3.0f)[0], 1.0f);  // red
    EXPECT_FLOAT_EQ(p.Get(0.5f)[1], 1.0f);   // green
    EXPECT_FLOAT_EQ(p.Get(0.999f)[1], 1.0f); // still entry 1
    EXPECT_FLOAT_EQ(p.Get(7.0f)[2], 1.0f);   // blue
    EXPECT_FLOAT_EQ(p.Get(7.0f)[3], 1.0f);
    ASSERT_EQ(p.CreateFromFile(fixture("rgba.png").c_str()), 0);
    EXPECT_NEAR(p.Get(0.5f)[3], 128 / 255.0, 1e-6);
    for (const char* bad : {"grey.png", "missing.png"}) {
        // The palette holds entries from the load before, so the zeros below show that a failed
        // load drops them.
        EXPECT_EQ(p.CreateFromFile(fixture(bad).c_str()), kFail) << bad;
        EXPECT_EQ(p.Get(0.5f)[0], 0.0f);
        EXPECT_EQ(p.Get(0.5f)[3], 0.0f);
    }
}

TEST(DisplayList, PairsMonitorsWithTheirOutputs)
{
    setenv("ORX_DISPLAYS", "1920x1080+0+0,1280x1024+1920+0", 1);
    CtbxDisplayID list;
    EXPECT_EQ(list.Retrieve(), 0);
    // Removed before the first fatal check, so a failing test can't leave the fake monitors to
    // later ones. The list keeps what it read.
    unsetenv("ORX_DISPLAYS");
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list(1)->device, "virtual2");
    EXPECT_EQ(list(1)->left, 1920);
    EXPECT_EQ(list(1)->width, 1280);
    EXPECT_EQ(list.Get(2), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
    // Names are matched without regard to case.
    EXPECT_NE(list.dispFindByName("VIRTUAL1"), nullptr);
    EXPECT_EQ(list.dispFindByName(nullptr), nullptr);
}

TEST(CameraConversions, MonochromeKeepsTheMiddleBits)
{
    const unsigned char s12[2] = {0xBC, 0x0A}, s14[2] = {0xBC, 0x2A};
    unsigned char out = 0x55;
    EXPECT_EQ(stxIProc_Convert_Mono12_To_Mono8(&out, s12, 1, 1), 0);
    EXPECT_EQ(out, 0xAB);
    // 0x2ABC has 14 bits, so 6 are dropped instead of 4: 0x2ABC >> 6 = 0xAA.
    EXPECT_EQ(stxIProc_Convert_Mono14_To_Mono8(&out, s14, 1, 1), 0);
    EXPECT_EQ(out, 0xAA);
    out = 0x55;
    EXPECT_EQ(stxIProc_Convert_Mono12_To_Mono8(&out, s12, 1, 0), kFail);
    // With a height of 0 the call fails before it writes, so the marker 0x55 remains.
    EXPECT_EQ(out, 0x55);
}

TEST(CameraConversions, DemosaicInterpolatesTheInsideByPattern)
{
    // GRBG mosaic: red sites 200, green 100, blue 50.
    unsigned char mosaic[16];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            mosaic[y * 4 + x] = (y % 2 == 0) ? (x % 2 ? 200 : 100) : (x % 2 ? 100 : 50);
    unsigned char rgb[48], grey[16];
    std::memset(rgb, 0x77, sizeof rgb);
    EXPECT_EQ(stxIProc_Convert_Bayer8_To_RGB_and_GRAY_Mode1(rgb, grey, mosaic, 4, 4), 0);
    // (1, 1) is a green site with blue 50 to its left and right and red 200 above and below, so
    // each average is exact. The output is stored B, G, R.
    const unsigned char* p = rgb + (1 * 4 + 1) * 3;
    EXPECT_EQ(p[0], 50);
    EXPECT_EQ(p[1], 100);
    EXPECT_EQ(p[2], 200);
    EXPECT_EQ(grey[5], 124);
    EXPECT_EQ(rgb[0], 0x77);  // the frame is left alone
    // Mode 2 takes (1, 1) for a red site.
    EXPECT_EQ(stxIProc_Convert_Bayer8_To_RGB_Mode2(rgb, mosaic, 4, 4), 0);
    // Read as a red site, the pixel's own sample of 100 becomes its red value.
    EXPECT_EQ(p[2], 100);
    // Twins give the same picture.
    unsigned char a[48], b[48];
    for (auto [m1, m2] : {std::pair{2, 3}, std::pair{1, 5}}) {
        // Both buffers are cleared first, because the conversion may leave the outer frame
        // unwritten and memcmp covers it too.
        std::memset(a, 0, sizeof a);
        std::memset(b, 0, sizeof b);
        stxIProc_Convert_Bayer8_To_RGB(a, mosaic, 4, 4, m1);
        stxIProc_Convert_Bayer8_To_RGB(b, mosaic, 4, 4, m2);
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << m1 << " and " << m2;
    }
    // An unknown mode fails and leaves a black frame.
    std::memset(rgb, 0x77, sizeof rgb);
    EXPECT_EQ(stxIProc_Convert_Bayer8_To_RGB(rgb, mosaic, 4, 4, 6), kFail);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[47], 0);
    // Only the frame is blackened; the inside keeps its old bytes, so a caller must not show the
    // picture after a failure.
    EXPECT_EQ(p[0], 0x77);
    // Frames of fewer than 3 rows have no inside and still succeed.
    EXPECT_EQ(tbxIProc_Convert_Bayer8_To_RGB_RGGB(rgb, mosaic, 4, 2), 0);
    // Too few rows is still a success, but a zero width is an error.
    EXPECT_EQ(stxIProc_Convert_Bayer8_To_GRAY(grey, mosaic, 0, 4, 1), kFail);
}
