// The drawing shaders and the fonts, drawn into a framebuffer with the
// player's projection (origin top left, y down) and read back.
#include "AppmsgCapture.h"
#include "GLDraw.h"
#include "tb-gl/FBO.h"
#include "tb-gl/Font.h"
#include "tb-gl/ImageShader.h"
#include "tb-gl/Tex.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <string>

using namespace tbgltest;
using namespace tb::gl::util;
using tb::gl::Font;
using tb::gl::FontList;
using tb::gl::Tex;

namespace {

using RGBA = std::array<int, 4>;

// Draws with the library's image, rectangle and font classes into a 400 by 400 canvas and compares
// single pixels with the colours the geometry predicts. The fixture prepares the canvas, a y-down
// projection and a four-coloured image for each test. A check runs in the order clear, draw, read,
// look: clear leaves the canvas bound for the draw, read copies it into pixels and unbinds it, and
// at and expectAt see whatever the last read left there. The font tests measure the ink of a text
// against its layout box, and check which font data is refused and which list entries are reused.
constexpr RGBA kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};
constexpr RGBA kBg{0, 0, 0, 0};

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string text(const RGBA& c)
{
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
           std::to_string(c[3]);
}

} // namespace

class DrawGL : public GLDraw {
protected:
    static constexpr int kW = 400, kH = 400;

    void SetUp() override
    {
        GLDraw::SetUp();
        // A skip or fatal failure in the base SetUp returns here normally, so it has to be tested
        // before any GL object is made.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(canvas.create(kW, kH, GL_RGBA8, 0, GL_TEXTURE_2D, 1, GL_NEAREST, GL_NEAREST, true));
        // Bottom is kH and top is 0, so y 0 maps to clip +1, the last row in GL's bottom-up order;
        // read turns the rows over to match.
        projection = glm::ortho(0.0f, float(kW), float(kH), 0.0f, -1.0f, 1.0f);
        // 200 by 100, quarters red, green (top), blue, white (bottom).
        std::vector<uint8_t> px(200 * 100 * 4);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) {
                const RGBA& c = y < 50 ? (x < 100 ? kRed : kGreen) : (x < 100 ? kBlue : kWhite);
                for (int k = 0; k < 4; ++k)
                    px[size_t(y * 200 + x) * 4 + k] = uint8_t(c[size_t(k)]);
            }
        ASSERT_TRUE(image.create(200, 100, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, px.data(), GL_TEXTURE_2D,
                                 GL_NEAREST, GL_NEAREST, 1, true));
    }

    void TearDown() override
    {
        // Deleting textures and framebuffers needs a current context, so this comes before the
        // base class's tear-down.
        image.destroy();
        canvas.destroy();
        GLDraw::TearDown();
    }

    void clear(float alpha = 0)
    {
        // The canvas stays bound afterwards, which is what sends the following draw calls into it.
        canvas.bind();
        glViewport(0, 0, kW, kH);
        glClearColor(0, 0, 0, alpha);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Top-down rows of the canvas.
    void read(const char* keep = nullptr)
    {
        // Binding again lets read be called twice in a row, since it ends by unbinding the canvas.
        canvas.bind();
        std::vector<uint8_t> up = readPixels(0, 0, kW, kH);
        // The picture is saved from the rows as GL returned them, before they are turned over.
        if (keep)
            savePng(keep, up, kW, kH);
        pixels.resize(up.size());
        // GL's row 0 is the bottom one: y 0 is copied to row 399 and y 399 to row 0.
        for (int y = 0; y < kH; ++y)
            std::copy_n(up.begin() + long(y) * kW * 4, kW * 4, pixels.begin() + long(kH - 1 - y) * kW * 4);
        canvas.unBind();
    }

    // Counts y from the top and checks no range; pixels is empty until the first read. For (300,
    // 100) the offset is (100 * 400 + 300) * 4 = 161200.
    RGBA at(int x, int y) const
    {
        const uint8_t* p = &pixels[size_t(y * kW + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    // The components are ints, so a difference such as 0 - 255 stays negative instead of wrapping.
    // The tolerance absorbs rounding, as when half of 255 is stored as 127 or 128.
    static bool near(const RGBA& a, const RGBA& b, int tolerance = 2)
    {
        for (size_t k = 0; k < 4; ++k)
            if (std::abs(a[k] - b[k]) > tolerance)
                return false;
        return true;
    }

    void expectAt(int x, int y, const RGBA& want, const std::string& what)
    {
        EXPECT_TRUE(near(at(x, y), want)) << what << " at " << x << "," << y << ": " << text(at(x, y))
                                          << " instead of " << text(want);
    }

    // Points into the fixture's own matrix, so the draw calls see later changes to projection.
    float* mvp() { return glm::value_ptr(projection); }

    tb::gl::FBO canvas;
    glm::mat4 projection{1.0f};
    Tex image;
    std::vector<uint8_t> pixels;
};

TEST_F(DrawGL, ImagesFitAlignFlipAndTileInTheirRectangle)
{
    ImageShader shader;
    float bg[4] = {0, 0, 0, 0};
    struct Probe {
        int x, y;
        RGBA colour;
    };
    struct Case {
        const char* what;
        int alignX, alignY, flags;
        float scale;
        std::vector<Probe> probes;
    };
    // Contained, the 200 by 100 image doubles to 400 by 200 and fills rows 100 to 299. Covering
    // takes a factor of 4, so x runs from -200 to 600 and the sides are cut. Scaled by 0.5 it
    // spans (150, 175) to (250, 225). Tiled, the copy above the centred one ends at row 100, so y
    // 50 falls in its blue lower half.
    const Case cases[] = {
        {"contain", 1, 1, 0, 1, {{200, 50, kBg}, {100, 150, kRed}, {300, 250, kWhite}, {200, 350, kBg}}},
        {"cover", 1, 1, Cover, 1, {{100, 100, kRed}, {300, 100, kGreen}, {10, 390, kBlue}, {390, 390, kWhite}}},
        {"scaled", 1, 1, UseScale, 0.5f, {{160, 180, kRed}, {240, 220, kWhite}, {100, 100, kBg}, {200, 240, kBg}}},
        {"stretched", 1, 1, Stretch, 1, {{100, 100, kRed}, {300, 300, kWhite}}},
        {"at the origin", 0, 0, 0, 1, {{100, 50, kRed}, {100, 300, kBg}}},
        {"at the far corner", 2, 2, 0, 1, {{100, 250, kRed}, {100, 150, kBg}}},
        {"mirrored", 1, 1, FlipX, 1, {{100, 150, kGreen}, {300, 150, kRed}}},
        {"upside down", 1, 1, FlipY, 1, {{100, 150, kBlue}, {100, 250, kRed}}},
        {"turned", 1, 1, FlipX | FlipY, 1, {{100, 150, kWhite}}},
        {"tiled", 1, 1, Mosaic, 1, {{100, 50, kBlue}, {100, 150, kRed}, {300, 350, kGreen}}},
        {"nearest", 1, 1, Nearest, 1, {{100, 150, kRed}, {300, 250, kWhite}}},
    };
    for (const Case& c : cases) {
        // Without a fresh clear, an image of an earlier case would show where this one expects
        // background.
        clear();
        ASSERT_TRUE(shader.Draw(image, mvp(), 0, 0, kW, kH, c.alignX, c.alignY, c.flags, c.scale, nullptr, bg, 1));
        read();
        for (const Probe& p : c.probes)
            expectAt(p.x, p.y, p.colour, c.what);
    }
    read("tbgl_image_tiled.png");

    // Tint and opacity multiply every component.
    float tint[4] = {1, 0.5f, 1, 1};
    clear();
    ASSERT_TRUE(shader.Draw(image, mvp(), 0, 0, kW, kH, 1, 1, Stretch, 1, tint, bg, 0.5f));
    read();
    // White times the tint and the opacity 0.5 gives 127.5, 63.75, 127.5, 127.5, which the
    // tolerance of 2 accepts either way it rounds.
    expectAt(300, 300, {128, 64, 128, 128}, "tinted");
}

TEST_F(DrawGL, CreatingAgainReplacesTheProgramAndANullMatrixKeepsTheLastOne)
{
    ImageShader shader;
    ASSERT_TRUE(shader.Create(nullptr));
    const unsigned vao = shader.vao;
    ASSERT_TRUE(shader.CreateAsGreyscale());
    // The vertex array survives the second creation, and two shaders instead of four show that the
    // first pair was dropped.
    EXPECT_EQ(shader.vao, vao);
    EXPECT_EQ(shader.program.shaders.size(), 2u);
    clear();
    ASSERT_TRUE(shader.Draw(image, mvp(), 0, 0, kW, kH, 1, 1, Stretch, 1, nullptr, nullptr, 1));
    // A program keeps its uniforms between draws, so a null matrix depends on the call above
    // having set one.
    ASSERT_TRUE(shader.Draw(image, nullptr, 0, 0, kW, kH, 1, 1, Stretch, 1, nullptr, nullptr, 1));
    read();
    // The greyscale program spreads the red component over all three: green has red 0 and turns
    // black, while red and white both have 255 and turn white.
    expectAt(300, 100, {0, 0, 0, 255}, "green as grey");
    expectAt(300, 300, kWhite, "white as grey");
    expectAt(100, 100, kWhite, "red as grey");
}

TEST_F(DrawGL, ColourAdjustmentsAndGradientsMapTheImage)
{
    ImageShaderEx ex;
    float opaque[4] = {1, 1, 1, 1};
    clear();
    ASSERT_TRUE(ex.Draw(int(image.id), mvp(), 0, 0, kW, kH, 1, 1, Stretch, 1, opaque, nullptr, 1, 0, 0, 0));
    read();
    expectAt(100, 100, kRed, "unchanged");
    clear();
    ASSERT_TRUE(ex.Draw(int(image.id), mvp(), 0, 0, kW, kH, 1, 1, Stretch, 1, opaque, nullptr, 1, 0, 0, -1));
    read();
    // The last three arguments are brightness, contrast and saturation. Without saturation, pure
    // red falls to its luma, 0.299 * 255 = 76.
    expectAt(100, 100, {76, 76, 76, 255}, "saturation -1");
    clear();
    ASSERT_TRUE(ex.Draw(int(image.id), mvp(), 0, 0, kW, kH, 1, 1, Stretch, 1, opaque, nullptr, 1, 0.25f, -1, 0));
    read();
    // Contrast -1 flattens every component to 0.5; brightness adds 0.25, and 0.75 * 255 = 191.
    expectAt(100, 100, {191, 191, 191, 255}, "contrast -1, brightness 0.25");

    // A gradient of 256 steps, black to blue: red 0 takes the left end,
    // red 255 the right end.
    std::vector<uint8_t> ramp(256 * 4);
    for (int i = 0; i < 256; ++i) {
        // Red and green keep the zeros the vector was filled with, so blue alone tells the
        // position in the gradient.
        ramp[size_t(i) * 4 + 2] = uint8_t(i);
        ramp[size_t(i) * 4 + 3] = 255;
    }
    Tex gradient(256, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, ramp.data(), GL_TEXTURE_2D, GL_LINEAR, GL_LINEAR, 1,
                 true);
    ImageGradientShader grad;
    clear();
    ASSERT_TRUE(grad.Draw(int(image.id), int(gradient.id), mvp(), 0, 0, kW, kH, 1, 1, Stretch, 1, opaque, nullptr, 1));
    read();
    expectAt(100, 100, {0, 0, 255, 255}, "red 255");
    expectAt(300, 100, {0, 0, 0, 255}, "red 0");
    gradient.destroy();
}

TEST_F(DrawGL, RectanglesFillAndSimpleImagesTurnAboutTheirAnchor)
{
    RectShader rect;
    float yellow[4] = {1, 1, 0, 1};
    clear();
    ASSERT_TRUE(rect.Draw(mvp(), 50, 60, 100, 20, yellow, nullptr, 0, 0));
    read();
    // The rectangle spans x 50 to 150 and y 60 to 80, so x 160 is just past its right side.
    expectAt(60, 70, {255, 255, 0, 255}, "inside");
    expectAt(160, 70, kBg, "outside");

    SimpleImage simple;
    // Drawing before Create reports failure, because there is no program yet.
    EXPECT_FALSE(simple.glDraw(&image, mvp(), nullptr, 1, false));
    ASSERT_TRUE(simple.Create());
    ASSERT_TRUE(simple.Create());  // again: still one program
    clear();
    // A quarter turn about the centre, placed at (200, 200): the red
    // quarter (top left) comes to the top right.
    ASSERT_TRUE(simple.glDrawTSR(&image, mvp(), 200, 200, 1, 90, 0.5f, 0.5f, 1, false));
    read("tbgl_simple_turned.png");
    // Turned, the image is 100 wide and 200 tall, from (150, 100) to (250, 300); its red quarter
    // covers x 200 to 250 and y 100 to 200.
    expectAt(225, 120, kRed, "turned red");
    expectAt(175, 280, kWhite, "turned white");
    expectAt(100, 200, kBg, "outside the turned image");
    // A null image is accepted as nothing to draw while the program exists; after Destroy the
    // missing program makes the draw fail.
    EXPECT_TRUE(simple.glDraw(nullptr, mvp(), nullptr, 1, false));
    simple.Destroy();
    EXPECT_FALSE(simple.glDraw(&image, mvp(), nullptr, 1, false));
}

TEST_F(DrawGL, TextInDejaVuCoversItsBoundingBox)
{
    Font font;
    ASSERT_TRUE(font.Create(kDejaVu, 32));
    // The text program is kept for this context, found by its handle.
    ASSERT_NE(Font::m_GLProg, nullptr);
    // An entry under the null handle would mean the program was stored with no context current.
    EXPECT_EQ(Font::m_GLProg->count(nullptr), 0u);
    ASSERT_NE(font.program, nullptr);
    // 31 and 256 are the codes just outside the baked range 32 to 255.
    EXPECT_EQ(font.getGlyph(31), nullptr);
    EXPECT_EQ(font.getGlyph(256), nullptr);
    ASSERT_NE(font.getGlyph('g'), nullptr);
    EXPECT_GT(font.getGlyph('g')->ybottom, 0);  // below the baseline

    float white[4] = {1, 1, 1, 1};
    // The canvas starts opaque black, so the blended white text is found by its red component.
    clear(1);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    font.write(mvp(), white, 20, 30, "Orvanta gjy 1.2");
    glDisable(GL_BLEND);
    read();

    // The box starts inside out, so the first inked pixel sets all four sides. x1 and y1 are
    // exclusive, and x1 stays -1 when nothing was drawn.
    int x0 = kW, y0 = kH, x1 = -1, y1 = -1;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (at(x, y)[0] > 0) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x + 1);
                y1 = std::max(y1, y + 1);
            }
    ASSERT_GE(x1, 0) << "nothing drawn";
    // The layout's box, placed where write puts it: the ink lies inside it
    // and reaches its sides (the pen's last advance and the line's ascent
    // and descent are all it adds).
    const glm::vec4 bb = font.getGV().getBB();
    // The layout's y is measured from the baseline, whereas write takes the top of the line, so
    // the ascent is added to y but nothing to x.
    const float ox = 20, oy = 30 + font.getPixAscent();
    EXPECT_GE(x0, bb.x + ox - 1);
    EXPECT_LE(x1, bb.z + ox + 1);
    EXPECT_GE(y0, bb.y + oy - 1);
    EXPECT_LE(y1, bb.w + oy + 1);
    // These upper limits keep the box from passing merely by being far too large.
    EXPECT_LE(x0 - (bb.x + ox), 4);
    EXPECT_LE(bb.z + ox - x1, 6);
    EXPECT_LE(y0 - (bb.y + oy), 8);
    EXPECT_LE(bb.w + oy - y1, 4);

    // For a person: the box drawn around the text, one pixel outside it.
    RectShader frame;
    float red[4] = {1, 0, 0, 1};
    const float x = bb.x + ox - 1, y = bb.y + oy - 1, w = bb.z - bb.x + 2, h = bb.w - bb.y + 2;
    // read unbound the canvas; it is bound again without clearing, so that the frame lands on top
    // of the text.
    canvas.bind();
    frame.Draw(mvp(), x, y, w, 1, red, nullptr, 0, 0);
    frame.Draw(mvp(), x, y + h - 1, w, 1, red, nullptr, 0, 0);
    frame.Draw(mvp(), x, y, 1, h, red, nullptr, 0, 0);
    frame.Draw(mvp(), x + w - 1, y, 1, h, red, nullptr, 0, 0);
    read("tbgl_text.png");
}

TEST_F(DrawGL, FontsRefuseWhatCannotBeBakedAndAreKeptOncePerNameAndHeight)
{
    Font zero;
    std::vector<uint8_t> bytes;
    ASSERT_GT(tb::gl::readFileBytes(bytes, kDejaVu), 0u);
    EXPECT_FALSE(zero.Create(bytes, "DejaVu", 0));
    EXPECT_EQ(zero.program, nullptr);
    // The refusal left neither a program nor a vertex array behind.
    EXPECT_EQ(zero.vao, 0u);

    AppmsgCapture log;
    Font huge;
    EXPECT_FALSE(huge.Create(bytes, "DejaVu", 1500));
    EXPECT_FALSE(huge.isOK());
    // Comparing the whole vector also demands that nothing else was logged since the capture
    // began.
    EXPECT_EQ(log.lines, std::vector<std::string>{"[ERROR] NO SUITABLE SIZE FOR FONT"});

    FontList list;
    Font* a = list.add(bytes, "DejaVu", 20);
    ASSERT_TRUE(a->isOK());
    // A font is found by its exact name, case included, together with its exact height.
    EXPECT_EQ(list.find("DejaVu", 20), a);
    EXPECT_EQ(list.find("dejavu", 20), nullptr);
    EXPECT_EQ(list.find("DejaVu", 21), nullptr);

    // Bytes whose table directory points past their end, or that are too
    // short to hold one, are refused before the font parser reads them.
    const std::vector<std::vector<uint8_t>> broken = {
        {0x00, 0x01, 0x00},
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4096),
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12 + 16 * 3),
    };
    // The cuts are 3 bytes, less than the 12-byte header; 4096 bytes, where tables lie beyond the
    // end; and 60 bytes, the header with three directory entries of 16.
    for (std::vector<uint8_t> b : broken) {
        Font f;
        EXPECT_FALSE(f.Create(b, "cut", 20)) << b.size() << " bytes";
        EXPECT_FALSE(f.isOK());
    }

    // A font that will not bake is kept once, not once per request.
    std::vector<uint8_t> junk(1000, 0x5a);
    Font* bad = list.add(junk, "Junk", 20);
    EXPECT_FALSE(bad->isOK());
    EXPECT_EQ(list.add(junk, "Junk", 20), bad);
    // The usable DejaVu entry and the single Junk entry.
    EXPECT_EQ(list.getCount(), 2);
    // The list holds plain pointers, and the test deletes the fonts itself.
    for (Font* f : list.fonts)
        delete f;
}
