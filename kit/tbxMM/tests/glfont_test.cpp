/*
 * Draws text with CtbxGL_Font and CtbxGL_FixedTexFont and measures where the lit pixels fall.
 * FontTest writes a font file with a Python script, opens it and offers lit, which reduces the
 * target to the box around its bright pixels. Expected positions are computed from the loaded
 * glyph table and header, so the tests do not depend on one particular typeface. A test calls
 * target first to get a cleared surface, then writes, then measures. Altered copies of the same
 * file check how Open treats bad headers and tables.
 */
#include "gl_support.h"
#include "orx/test/TempFolder.h"
#include "tbxMM/tbxGL_Font.h"
#include "tbxMM/tbxGL_Helpers.h"
#include "tbxMM/tbxGL_Texture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The start values make the first lit pixel win each min and max; right stays at -1 when nothing
// was lit, which is what empty tests.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
    bool empty() const { return right < 0; }
};

// Each test gets a freshly written font and an open font_ with glyphs, or is skipped when the GL
// context or the Python font writer is unavailable.
class FontTest : public TbxGLTest {
protected:
    void SetUp() override
    {
        TbxGLTest::SetUp();
        // A skip inside the base SetUp returns just from that function, so it has to be checked
        // here before any GL call.
        if (IsSkipped())
            return;
        if (!*TBXMM_PYTHON3)
            GTEST_SKIP() << "the font writer needs a Python with Pillow (scripts/deps.sh test)";
        tbxGL_Init();
        path_ = (dir_ / "sans.txf").string();
        makeFont(path_, "");
        ASSERT_EQ(font_.Open(path_.c_str()), 0);
        ASSERT_TRUE(font_.HasGlyphs());
    }
    void TearDown() override
    {
        // The font is closed before the base class takes down the context that its atlas texture
        // lives in.
        font_.Close();
        TbxGLTest::TearDown();
    }

    void makeFont(const std::string& path, const std::string& args)
    {
        const std::string cmd = std::string(TBXMM_PYTHON3) + " " + TBXMM_MAKE_TEXFONT + " '" + path + "' " + args;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    // Pixels brighter than a quarter, in y-down coordinates.
    Box lit() const
    {
        std::vector<uint8_t> rgba = readPixels(0, 0, w_, h_);
        Box b;
        // glReadPixels delivers the bottom row first, so row y from the top is found at h_ - 1 -
        // y. Just the red byte is compared, which is enough for white text on black.
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (rgba[(static_cast<size_t>(h_ - 1 - y) * w_ + x) * 4] > 64) {
                    b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                    b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
                }
        return b;
    }

    // The cast keeps characters above 127 from becoming negative indexes where char is signed.
    const etbxGL_FONT_GLYPH& g(char c) const { return font_.glyphs[static_cast<unsigned char>(c)]; }
    float baseline() const { return static_cast<float>(font_.header->baseline); }
    float lineHeight() const { return static_cast<float>(font_.header->lineHeight); }

    orx::test::TempFolder dir_{"glfont"};
    std::string path_;
    CtbxGL_Font font_;
};

} // namespace

// Checks a single glyph's box, then the pen's steps, then text that contains a percent sign.
TEST_F(FontTest, WritePutsGlyphsWhereTheTableSays)
{
    EXPECT_EQ(font_.hasAtlas, 1);
    EXPECT_EQ(font_.atlasWidth, 512);
    target(200, 60);
    font_.Write(20, 10, 1, 1, 1, 1, "%s", "H");
    keep("tbxgl_font_write.png");
    const Box b = lit();
    ASSERT_FALSE(b.empty());
    // The glyph's yOffset counts upwards from the baseline, which itself lies baseline units below
    // the y given to Write.
    const float left = 20 + g('H').xOffset, top = 10 + baseline() - g('H').yOffset;
    EXPECT_NEAR(b.left, left, 1.5);
    // Box edges are inclusive, so right + 1 is the outer edge. The tolerance of 1.5 allows for
    // soft glyph borders.
    EXPECT_NEAR(b.right + 1, left + g('H').width, 1.5);
    EXPECT_NEAR(b.top, top, 1.5);
    EXPECT_NEAR(b.bottom + 1, top + g('H').height, 1.5);

    // Letter, space, letter: the pen steps three times, the space draws nothing.
    target(200, 60);
    font_.Write(0, 0, 1, 1, 1, 1, "H H");
    const Box two = lit();
    const float second = g('H').advance + g(' ').advance + g('H').xOffset;
    EXPECT_NEAR(two.right + 1, second + g('H').width, 1.5);
    EXPECT_FLOAT_EQ(font_.GetTextExtent("H H", -1), 2 * g('H').advance + g(' ').advance);
    // The last argument limits how many characters are measured: 1 takes the first H, -1 the whole
    // string.
    EXPECT_FLOAT_EQ(font_.GetTextExtent("H H", 1), g('H').advance);
    EXPECT_EQ(font_.GetTextExtent("", -1), 0.0f);

    // A text with a '%' is drawn as it is by the delegating writers.
    target(200, 60);
    const float white[4] = {1, 1, 1, 1};
    // The percent sign arrives as an argument, so it must not be run through formatting a second
    // time.
    font_.Write(0.0f, 0.0f, white, "%s", "100%d");
    EXPECT_FALSE(lit().empty());
}

// Three equal words in a box wide enough for two give one wrapped line and one last line. Their
// ink edges are then compared for each alignment.
TEST_F(FontTest, WriteRectWrapsAndAlignsEachLine)
{
    const float word = font_.GetTextExtent("HHH", -1);
    const float two = font_.GetTextExtent("HHH HHH", -1);
    const float width = two + word / 2;  // two words fit, three do not
    // Lit pixels show the ink, not the pen's advance, so the empty space to the right of an H is
    // taken off each expected right edge.
    const float lastRight = g('H').advance - g('H').xOffset - g('H').width;  // right bearing
    const int W = static_cast<int>(width) + 4, H = static_cast<int>(3 * lineHeight()) + 4;
    // With align 1 the first line spans (width - two) / 2 to (width + two) / 2, and the single
    // word starts at (width - word) / 2. Align 2 moves both lines to the right edge.
    const struct {
        int align;
        float line1Right, line2Left;
    } cases[] = {
        {0, two - lastRight, g('H').xOffset},
        {1, (width + two) / 2 - lastRight, (width - word) / 2 + g('H').xOffset},
        {2, width - lastRight, width - word + g('H').xOffset},
        // Justify: the wrapped line ends at the right edge; the last line stays left.
        {3, width - lastRight, g('H').xOffset},
    };
    for (const auto& c : cases) {
        target(W, H);
        font_.WriteRect(width, 100.0f, 1, 1, 1, 1, c.align, 0.0f, "HHH HHH HHH");
        const Box all = lit();
        ASSERT_FALSE(all.empty()) << c.align;
        // Split the lit pixels by line: between the first baseline and the
        // second line's top.
        const int split = static_cast<int>((2 * baseline() + lineHeight() - g('H').yOffset) / 2);
        std::vector<uint8_t> rgba = readPixels(0, 0, w_, h_);
        Box l1, l2;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (rgba[(static_cast<size_t>(h_ - 1 - y) * w_ + x) * 4] > 64) {
                    // The border lies midway between the first baseline and the ink top of the
                    // second line. With baseline 20, line height 24 and yOffset 16 these are 20
                    // and 28, so the split is at 24.
                    Box& b = y < split ? l1 : l2;
                    b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                    b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
                }
        ASSERT_FALSE(l1.empty()) << c.align;
        ASSERT_FALSE(l2.empty()) << "the third word goes to the second line, align " << c.align;
        EXPECT_NEAR(l1.right + 1, c.line1Right, 1.5) << "align " << c.align;
        EXPECT_NEAR(l2.left, c.line2Left, 1.5) << "align " << c.align;
        EXPECT_NEAR(l2.top - l1.top, lineHeight(), 1.5) << "align " << c.align;
    }
    double ext[2] = {};
    ASSERT_EQ(font_.GetTextExtent(ext, width, 0, 2.0f, "HHH HHH HHH"), 0);
    // The width reported is the wrapping width passed in, not the ink's. The height is two lines,
    // each with the extra spacing of 2 added.
    EXPECT_EQ(ext[0], static_cast<double>(width));
    EXPECT_DOUBLE_EQ(ext[1], 2 * (2.0 + font_.header->lineHeight));

    // Too narrow for any character: nothing at all.
    target(W, H);
    // A width of 1 is less than one H, so no line can take a character; the call must still return
    // and draw nothing.
    font_.WriteRect(1.0f, 100.0f, 1, 1, 1, 1, 0, 0.0f, "HHH");
    EXPECT_TRUE(lit().empty());
}

// Compares boxes of the same text drawn with different pass counts, then checks right alignment at
// double scale.
TEST_F(FontTest, WriteExPassesAndAlignment)
{
    const double white[4] = {1, 1, 1, 1};
    target(300, 60);
    font_.WriteEx(10, 5, 1.0f, 0, 0, white, "HI");
    const Box one = lit();
    target(300, 60);
    font_.WriteEx(10, 5, 1.0f, 0, 2, white, "HI");
    const Box three = lit();
    EXPECT_EQ(three.left, one.left);
    // Each extra pass shifts the text one unit to the right, so the left edge stays and the right
    // edge grows by 2.
    EXPECT_EQ(three.right, one.right + 2) << "two extra passes, one unit apart";
    target(300, 60);
    font_.WriteEx(200, 5, 2.0f, 2, -1, white, "HI");
    EXPECT_TRUE(lit().empty()) << "a negative pass count draws nothing";
    // The target needs no new clearing, as the call before left it black.
    font_.WriteEx(200, 5, 2.0f, 2, 0, white, "HI");
    const Box right = lit();
    const float extent = font_.GetTextExtent("HI", -1) * 2;
    // With align 2, x is where the text ends, so it starts at 200 minus the doubled extent. The
    // H's xOffset is scaled by 2 as well.
    EXPECT_NEAR(right.left, 200 - extent + 2 * g('H').xOffset, 2.0);
}

// Separates two outcomes: an unusable glyph count still opens but gives a font without glyphs,
// while sizes that contradict the file make Open fail.
TEST_F(FontTest, GlyphCountsOutsideTheRangeAndLyingFiles)
{
    const std::string good = [&] {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    for (int count : {0, 4096, -1}) {
        std::string b = good;
        // The glyph count is the 32-bit value at byte 4. Measuring such a font fails and writing
        // with it draws nothing.
        std::memcpy(b.data() + 4, &count, 4);
        dir_.write("n.txf", b);
        CtbxGL_Font f;
        EXPECT_EQ(f.Open((dir_ / "n.txf").string().c_str()), 0) << count;
        EXPECT_FALSE(f.HasGlyphs()) << count;
        double ext[2];
        EXPECT_EQ(f.GetTextExtent(ext, 100, 0, 0, "x"), 0x10000000) << count;
        target(10, 10);
        f.Write(0, 0, 1, 1, 1, 1, "x");
        EXPECT_TRUE(lit().empty());
    }
    // Works on a copy of the good file, so each case differs from it in one 32-bit value.
    const auto poke = [&](size_t at, uint32_t v) {
        std::string b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    const struct {
        const char* name;
        std::string bytes;
    } lies[] = {
        {"PNG bytes past the end", poke(8, 1u << 30)},
        {"atlas wider than any texture", poke(12, 1u << 20)},
        {"atlas larger than its PNG can hold", poke(16, 60000)},
        {"glyph table past the end", good.substr(0, 48 + 100 * 28)},
        {"header cut", good.substr(0, 20)},
    };
    for (const auto& c : lies) {
        dir_.write("lie.txf", c.bytes);
        CtbxGL_Font f;
        EXPECT_EQ(f.Open((dir_ / "lie.txf").string().c_str()), 0x10000000) << c.name;
        EXPECT_FALSE(f.HasGlyphs()) << c.name;
        // A failed Open must leave no atlas texture behind.
        EXPECT_EQ(f.atlas, 0u) << c.name;
    }
    CtbxGL_Font f;
    EXPECT_EQ(f.Open((dir_ / "none.txf").string().c_str()), 0x10000000);
    EXPECT_EQ(f.OpenFromResource(4242, "FONT", nullptr), 0x10000000) << "a missing resource";

    // Without a decoder the glyph table still loads.
    tbxGL_MEDIAMAN_CB old = tbxGLMediaMan.callback;
    // The atlas is decoded through the media manager's callback. Without it Open still succeeds,
    // but hasAtlas stays 0. The callback is global, so it is put back below.
    tbxGLMediaMan.callback = nullptr;
    EXPECT_EQ(f.Open(path_.c_str()), 0);
    EXPECT_TRUE(f.HasGlyphs());
    EXPECT_EQ(f.hasAtlas, 0);
    tbxGLMediaMan.callback = old;
}

// Uses a plain white strip, so the lit box shows exactly which cells were drawn.
TEST_F(FontTest, FixedCellsSitSideBySide)
{
    CtbxGL_Texture tex;
    std::vector<uint8_t> white(24 * 12 * 3, 255);
    ASSERT_EQ(tex.Create(24, 12, kGL_TEXTURE_RECTANGLE, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, white.data(), 1), 0);
    CtbxGL_FixedTexFont ff;
    EXPECT_EQ(ff.SetGlyph(65, 0, 0, 1, 1), 0x10000000) << "no texture yet";
    ASSERT_EQ(ff.Create(&tex, 8, 12, "ABC"), 0);
    // Cells are x, y, width and height. Characters take them from left to right, so B is the
    // second cell and starts at 8; the 24 pixels hold three.
    EXPECT_EQ(std::vector<int32_t>(ff.cells['B'], ff.cells['B'] + 4), (std::vector<int32_t>{8, 0, 8, 12}));
    EXPECT_EQ(ff.SetGlyph(256, 0, 0, 1, 1), 0x10000000);
    target(40, 12);
    // A character without a cell does not move the pen: A fills 0 to 7 and C follows at 8 to 15,
    // so the width returned is 16.
    EXPECT_EQ(ff.Write(1, 1, 1, 1, "AxC"), 16) << "x has no cell";
    const Box b = lit();
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.right, 15);
    target(40, 12);
    // Here a character is 10 wide instead of the cell's 8, so two of them return 20.
    EXPECT_EQ(ff.WriteEx2(0, 0, 10, 4.0, 1, 1, 1, 1, "AB"), 20);
    tex.Destroy();
}
