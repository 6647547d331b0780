/*
 * Draws blurred shapes and text into GL textures and judges them by the pixels read back. The text
 * tests fetch the texture, reduce it to its luminance and measure the box of bright pixels, which
 * shows alignment and size without depending on exact glyph shapes. One test compares that box
 * with what Pillow draws from the same font. The last fills a texture set from a folder of images.
 */
#include "gl_support.h"
#include "orx/test/TempFolder.h"
#include "tbxMM/tbxGL_2DTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Luminance of the text texture, rows top first.
std::vector<uint8_t> luminance(const CtbxGL_Texture& t)
{
    std::vector<uint8_t> la(static_cast<size_t>(t.width) * t.height * 2);
    glBindTexture(GL_TEXTURE_2D, t.name);
    // Rows are width × 2 bytes. With the default alignment of 4, GL would pad rows of odd width
    // and write past the end of the vector. The default is put back afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, la.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    std::vector<uint8_t> l(la.size() / 2);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = la[i * 2];
    return l;
}

// Right and bottom are the last pixels inside the box, and -1 means no ink was found.
struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;
};

// The ink box of rows [y0, y1): pixels above half intensity.
Box inkBox(const std::vector<uint8_t>& l, int w, int y0, int y1)
{
    Box b;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < w; ++x)
            if (l[static_cast<size_t>(y) * w + x] > 127) {
                if (b.left < 0 || x < b.left)
                    b.left = x;
                if (x > b.right)
                    b.right = x;
                // Rows are visited from the top, so the first hit fixes the top and the latest one
                // the bottom. Columns start again in each row and need a real comparison.
                if (b.top < 0)
                    b.top = y;
                b.bottom = y;
            }
    return b;
}

} // namespace

using TextTools = TbxGLTest;

TEST_F(TextTools, BlurredStripeReadsBackAsTheBoxAverage)
{
    target(96, 32);
    glColor4d(1, 1, 1, 1);
    glBegin(GL_QUADS);  // a white column at x = 10 of the left 32 × 32 square
    glVertex2d(10, 0);
    glVertex2d(11, 0);
    glVertex2d(11, 32);
    glVertex2d(10, 32);
    glEnd();
    CtbxGL_Blur blur;
    // Before glCreate there is no program to draw with, so the call is refused.
    EXPECT_EQ(blur.glApply(40, 0, 0, 0, 32, 32, 1, 0, 32, 2, 0, 0), 0x10000000);
    ASSERT_EQ(blur.glCreate(32, 32), 0);
    ASSERT_NE(blur.program, 0u);
    // The result is drawn 40 pixels to the right, clear of the source square, so column x of the
    // source is read at 40 + x.
    ASSERT_EQ(blur.glApply(40, 0, 0, 0, 32, 32, 1, 0, 32, 2, 0, 0), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    keep("blur_stripe.png");
    // Radius 2: five columns averaged, one of them white.
    for (int x = 8; x <= 12; ++x)
        EXPECT_NEAR(int(px(40 + x, 16) >> 24), 51, 2) << x;
    EXPECT_EQ(px(40 + 7, 16) >> 24, 0u);
    EXPECT_EQ(px(40 + 13, 16) >> 24, 0u);
}

TEST_F(TextTools, DibTextRendersOnlyOnChangeAndSizesItself)
{
    CtbxGL_DibText t;
    ASSERT_EQ(t.Create("DejaVu Sans", 20, 0, 0, 1, 0), 0);
    ASSERT_EQ(t.SetText(0, 0, "Hello %s", "World"), 0);
    EXPECT_EQ(t.renderCount, 1);
    ASSERT_EQ(t.SetText(0, 0, "Hello %s", "World"), 0);
    // The formatted text equals the last one, so nothing is drawn again; the added "!" below
    // raises the count.
    EXPECT_EQ(t.renderCount, 1);
    EXPECT_EQ(t.GetWidth() % 4, 0);
    EXPECT_GT(t.GetWidth(), 80);
    EXPECT_GT(t.GetHeight(), 18);
    const int oneLine = t.GetWidth();
    ASSERT_EQ(t.SetText(0, 0, "Hello %s!", "World"), 0);
    EXPECT_EQ(t.renderCount, 2);
    EXPECT_GE(t.GetWidth(), oneLine);

    CtbxGL_DibText over;
    // The factor 2 draws the text at twice the size: the texture is 200 wide while GetWidth still
    // reports 100. With the last argument 1 the texture itself is brought down to 100.
    over.Create("DejaVu Sans", 20, 0, 0, 2, 0);
    ASSERT_EQ(over.SetText(100, 30, "x"), 0);
    EXPECT_EQ(over.texture.width, 200);
    EXPECT_EQ(over.GetWidth(), 100);
    EXPECT_EQ(over.GetHeight(), 30);
    CtbxGL_DibText shrunk;
    shrunk.Create("DejaVu Sans", 20, 0, 0, 2, 1);
    ASSERT_EQ(shrunk.SetText(100, 30, "x"), 0);
    EXPECT_EQ(shrunk.texture.width, 100);
    EXPECT_EQ(shrunk.GetWidth(), 100);

    // An overlong face name and text are cut to their room.
    CtbxGL_DibText longOne;
    const std::string face(400, 'f'), text(20000, 'a');
    longOne.Create(face.c_str(), 10, 0, 0, 1, 0);
    // 400 characters are cut to 255, which leaves room for the ending zero.
    EXPECT_EQ(std::string(longOne.settings.face).size(), 255u);
    ASSERT_EQ(longOne.SetText(64, 16, "%s", text.c_str()), 0);
    EXPECT_EQ(std::string(longOne.lastText).size(), size_t(tbxDIBTEXT_BUFFER - 1));
}

TEST_F(TextTools, JustifiedLinesEndAtTheRightEdge)
{
    CtbxGL_DibText t;
    t.Create("DejaVu Sans", 16, 0, 0, 1, 0);
    t.settings.alignment = 3;  // justified
    ASSERT_EQ(t.SetText(200, 80, "one two three four five six seven eight nine"), 0);
    const std::vector<uint8_t> l = luminance(t.texture);
    const int w = t.texture.width;
    // Only the top 18 rows are scanned, to measure the first line alone.
    Box first = inkBox(l, w, 0, 18);
    EXPECT_LE(first.left, 2);
    EXPECT_GE(first.right, w - 3);  // the line's last word ends at the edge
    // Left, centred and right keep their sides.
    std::vector<Box> boxes;
    // The alignment values 0, 1 and 2 are also the places in boxes, which the checks below rely
    // on.
    for (int a : {0, 1, 2}) {
        CtbxGL_DibText s;
        s.Create("DejaVu Sans", 16, 0, 0, 1, 0);
        s.settings.alignment = a;
        ASSERT_EQ(s.SetText(200, 24, "middle"), 0);
        boxes.push_back(inkBox(luminance(s.texture), s.texture.width, 0, 24));
    }
    EXPECT_LE(boxes[0].left, 2);
    EXPECT_GE(boxes[2].right, 200 - 3);
    // The middle of a 200 pixel wide texture is 100.
    EXPECT_NEAR((boxes[1].left + boxes[1].right) / 2.0, 100, 3);
}

TEST_F(TextTools, InkBoxMatchesFreeTypeThroughPillow)
{
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // An empty interpreter path means no suitable Python was found, so the test is skipped, not
    // failed.
    if (!*TBXMM_PYTHON3 || !std::ifstream(font))
        GTEST_SKIP() << "no Python with Pillow or no DejaVu Sans";
    orx::test::TempFolder dir("inkbox");
    const std::string out = (dir / "box.txt").string();
    // The script stands in double quotes for the shell, so the Python code itself uses single
    // quotes only. It applies the same threshold as inkBox, above 127, to make the boxes
    // comparable.
    const std::string cmd = std::string(TBXMM_PYTHON3) + " -c \"from PIL import ImageFont, Image, ImageDraw\n" +
                            "f = ImageFont.truetype('" + font + "', 32)\n"
                            "im = Image.new('L', (400, 64), 0)\n"
                            "ImageDraw.Draw(im).text((0, 0), 'Ink Box', font=f, fill=255)\n"
                            "open('" + out + "', 'w').write(' '.join(map(str, im.point(lambda v: 255 if v > 127 else 0).getbbox())))\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out);
    int l = 0, tp = 0, r = 0, b = 0;
    in >> l >> tp >> r >> b;
    CtbxGL_DibText t;
    t.Create("DejaVu Sans", 32, 0, 0, 1, 0);
    ASSERT_EQ(t.SetText(400, 64, "Ink Box"), 0);
    Box ours = inkBox(luminance(t.texture), t.texture.width, 0, 64);
    // Pillow's box is exclusive at the right and bottom.
    EXPECT_NEAR(ours.left, l, 2);
    EXPECT_NEAR(ours.right + 1, r, 2);
    // Only the heights are compared, not the top edges, so a different vertical start of the line
    // does not matter.
    EXPECT_NEAR(ours.bottom - ours.top + 1, b - tp, 2);
}

TEST_F(TextTools, FolderTextureSet)
{
    orx::test::TempFolder dir("texset");
    for (const char* n : {"a.jpg", "b.png"}) {
        std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i color=c=red:s=8x8 -frames:v 1 '") +
                          (dir / n).string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // A file that is not an image must not be counted: the set holds 2 textures, not 3.
    dir.write("c.txt", "x");
    CtbxGL_FolderTexSet set;
    // An empty set has nothing to choose from and returns null.
    EXPECT_EQ(set.GetRandom(), nullptr);
    ASSERT_EQ(set.Create(dir.str().c_str(), GL_TEXTURE_2D), 0);
    ASSERT_EQ(set.GetCount(), 2);
    EXPECT_EQ(set.Get(0)->width, 8);
    EXPECT_NE(set.GetRandom(), nullptr);
    EXPECT_EQ(set.Get(2), nullptr);
    EXPECT_EQ(set.Destroy(), 0);
    EXPECT_EQ(set.GetCount(), 0);
}
