// Fonts and the ready-made drawing programs of the earlier interface,
// drawn into a framebuffer (origin top left, y down) and read back; the
// pictures compared are kept beside the test's run.
#include "../AppmsgCapture.h"
#include "EarlierGL.h"
#include "tb-gl/Font.h"
#include "tb-gl/ImageShader.h"
#include "tb-gl/Lib.h"
#include "tb-gl/Tex.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

using namespace earliertest;
using namespace tb::gl::util;
using tb::gl::Font;
using tb::gl::FontList;
using tb::gl::Tex;

namespace {

// Bakes fonts and runs the drawing programs in a compatibility context, then checks the pixels
// read back from a canvas. A check calls clear, which creates and binds a canvas of the wanted
// size, then draws, then calls read, which fills the pixels that at, solidNear and inkBox look at.
// Glyph advances are compared with FreeType's, obtained from a Python child process. One test
// leaves the fixture's canvas and draws on two threads, each with a context and framebuffer of its
// own. Textures and programs are released by the tests while a context is current.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The result of the read is not passed on, so a caller that must know has to look at the size, as
// the first font test does.
std::vector<unsigned char> dejaVu()
{
    std::vector<unsigned char> bytes;
    tb::gl::readFileBytes(bytes, kDejaVu);
    return bytes;
}

// Quadrants red, green (top), blue, white (bottom) of w × h pixels.
std::vector<uint8_t> quadrants(int w, int h)
{
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The halves are integer divisions: at 100 by 50, x 49 and y 24 are still red, x 50 is
            // green and y 25 is blue.
            const RGBA& c = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite);
            for (size_t k = 0; k < 4; ++k)
                px[size_t(y * w + x) * 4 + k] = uint8_t(c[k]);
        }
    return px;
}

// Advances (pixels) of the codes 33..126 as FreeType gives them at an em
// size of `em` pixels, read through Pillow.
std::vector<double> freetypeAdvances(int em)
{
    // The script prints all advances on one line separated by spaces. Its line breaks sit inside
    // double quotes, so the shell hands them to Python unchanged.
    const std::string cmd = std::string("/usr/bin/python3 -c \"from PIL import ImageFont\n"
                                        "f = ImageFont.truetype('") +
                            kDejaVu + "', " + std::to_string(em) +
                            ")\nprint(' '.join(str(f.getlength(chr(c))) for c in range(33, 127)))\"";
    std::vector<double> out;
    // The deleter closes the pipe and waits for the child on leaving the function; it is not
    // called for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    // No pipe gives an empty result, and so does a Python that prints nothing; the caller tells by
    // the count.
    if (!pipe)
        return out;
    std::string line;
    char buf[4096];
    // A long line arrives in pieces of up to 4095 characters. Joining them before parsing keeps a
    // number split between two pieces whole.
    while (std::fgets(buf, sizeof buf, pipe.get()))
        line += buf;
    std::istringstream in(line);
    for (double v; in >> v;)
        out.push_back(v);
    return out;
}

} // namespace

class EarlierDrawGL : public EarlierGL {
protected:
    void expectAt(int x, int y, const RGBA& want, const std::string& what, int tolerance = 3)
    {
        EXPECT_TRUE(near(at(x, y), want, tolerance))
            << what << " at " << x << "," << y << ": " << text(at(x, y)) << " instead of " << text(want);
    }

    // Whether one of the six pixels from (x, y) to the right is `want`.
    bool solidNear(int x, int y, const RGBA& want) const
    {
        // The outermost pixels of a stem may be only partly covered, so a few pixels further in
        // are tried too. There is no range check: x + 5 must stay below the canvas width, or the
        // index runs into the next row.
        for (int k = 0; k < 6; ++k)
            if (near(at(x + k, y), want))
                return true;
        return false;
    }

    // Bounding box (x0, y0, x1, y1 exclusive) of the pixels that are not
    // clear; x0 = -1 when there are none.
    std::array<int, 4> inkBox() const
    {
        std::array<int, 4> b{-1, -1, -1, -1};
        for (int y = 0; y < canvas.getHeight(); ++y)
            for (int x = 0; x < canvas.getWidth(); ++x)
                if (at(x, y)[3] != 0) {
                    // The first inked pixel replaces the -1 markers outright; otherwise std::min
                    // would keep -1 as the left and top side.
                    if (b[0] < 0)
                        b = {x, y, x + 1, y + 1};
                    // The right and bottom sides are exclusive: a single pixel at (5, 7) gives 5,
                    // 7, 6, 8, so that differences are sizes.
                    b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x + 1), std::max(b[3], y + 1)};
                }
        return b;
    }

    static void freeFont(Font* f)
    {
        // The texture name is stored in the font, so it is deleted first, with the context still
        // current.
        if (f->texture)
            glDeleteTextures(1, &f->texture);
        delete f;
    }
};

// --- Fonts

TEST_F(EarlierDrawGL, DejaVuBakesIntoSquareAtlasesWithFreeTypesAdvances)
{
    std::vector<unsigned char> bytes = dejaVu();
    ASSERT_FALSE(bytes.empty());
    for (int height : {12, 20, 64}) {
        Font font(bytes, "dejavu", height);
        ASSERT_TRUE(font.isOK()) << height;
        EXPECT_EQ(font.atlasWidth, font.atlasHeight);
        // A power of two shares no bit with the number below it: 256 & 255 is 0, while 384 & 383
        // is 256.
        EXPECT_EQ(font.atlasWidth & (font.atlasWidth - 1), 0) << font.atlasWidth;
        // One record for each code from 32 to 255, with code 32 at index 0.
        EXPECT_EQ(font.glyphs.size(), 224u);
        EXPECT_EQ(font.getGlyph(31), nullptr);
        EXPECT_EQ(font.getGlyph(32), &font.glyphs[0]);
        EXPECT_EQ(font.getGlyph(256), nullptr);
        EXPECT_FLOAT_EQ(font.getPixHeight(), float(height));
        // The descent is negative, so subtracting it adds the part below the baseline.
        EXPECT_NEAR(font.getPixAscent() - font.getPixDescent(), float(height), 0.01f);

        // FreeType's em is (ascent - descent) * em / units-per-em of ours:
        // compare at the nearest whole em and scale back.
        const double emExact = height * 2048.0 / double(font.ascent - font.descent);
        // If ascent - descent were 2400, height 20 would give an exact em of 17.07. FreeType is
        // asked for 17, and its advances are multiplied by 17.07 / 17 before comparing.
        const int em = int(emExact + 0.5);
        const std::vector<double> advances = freetypeAdvances(em);
        // Codes 33 to 126 make 94 values. A shorter list has to stop the test here, since the loop
        // below indexes it without a check.
        ASSERT_EQ(advances.size(), 94u) << "Pillow's ImageFont did not answer";
        for (int code = 33; code <= 126; ++code)
            EXPECT_NEAR(font.getGlyph(code)->xadvance, advances[size_t(code - 33)] * emExact / em, 1.0)
                << "height " << height << " code " << code;
        glDeleteTextures(1, &font.texture);
    }

    // This constructor records a name and a height but bakes nothing.
    Font unbaked("dejavu", 20);
    EXPECT_FALSE(unbaked.isOK());
    EXPECT_EQ(unbaked.getGlyph(65), nullptr) << "a font without glyphs has no records";
    std::vector<unsigned char> none;
    // Empty data and a height of zero are both refused, and the font stays unusable after either.
    EXPECT_FALSE(unbaked.Create(none, "x", 20));
    EXPECT_FALSE(unbaked.Create(bytes, "x", 0));
    EXPECT_FALSE(unbaked.isOK());
}

TEST_F(EarlierDrawGL, FontListsFindFontsByNameAndHeight)
{
    std::vector<unsigned char> bytes = dejaVu();
    FontList list;
    Font* a = list.add(bytes, "sans", 20);
    // Name and height together are the key: the same pair returns the stored font, while another
    // height makes a new one.
    EXPECT_EQ(list.add(bytes, "sans", 20), a);
    Font* b = list.add(bytes, "sans", 24);
    EXPECT_NE(b, a);
    EXPECT_EQ(list.find("sans", 24), b);
    EXPECT_EQ(list.find("Sans", 24), nullptr);
    // A file that cannot be read adds no entry, as the count after it shows.
    EXPECT_EQ(list.addFromFilePath("/no/such/font.ttf", 20), nullptr);
    EXPECT_EQ(list.getCount(), 2);
    Font* c = list.addFromFilePath(kDejaVu, 12);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isOK());
    // The path serves as the lookup key here, so asking again does not bake a second font.
    EXPECT_EQ(list.addFromFilePath(kDejaVu, 12), c);

    // Bytes that are no font: each add appends another unusable font.
    std::vector<unsigned char> junk(64, 'x');
    Font* j1 = list.add(junk, "junk", 20);
    Font* j2 = list.add(junk, "junk", 20);
    EXPECT_NE(j1, j2);
    EXPECT_FALSE(j1->isOK());
    // The failed font has lost its name, so a later search for "junk" cannot match it; that is why
    // the second add made another entry.
    EXPECT_EQ(j2->name, "");
    // Three usable fonts, at heights 20, 24 and 12, and two unusable ones.
    EXPECT_EQ(list.getCount(), 5);
    // A font cut short: its table directory points past its end.
    std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + 4096);
    Font shortFont(cut, "cut", 20);
    EXPECT_FALSE(shortFont.isOK());
    // Asking for an unknown name and height adds an unbaked entry, which add without bytes then
    // finds again.
    Font* named = list.get("later", 30);
    EXPECT_EQ(list.add("later", 30), named);
    EXPECT_FALSE(named->isOK());
    // Five entries came before, so the new one has index 5, and index 6 is past the end and gives
    // null.
    EXPECT_EQ(list.get(5), named);
    EXPECT_EQ(list.get(6), nullptr);
    for (Font* f : list.fonts)
        freeFont(f);
}

TEST_F(EarlierDrawGL, TextDrawsWhiteWhereTheGlyphRecordsSay)
{
    std::vector<unsigned char> bytes = dejaVu();
    Font font(bytes, "dejavu", 40);
    ASSERT_TRUE(font.isOK());
    clear(200, 120);
    font.write(mvp(), nullptr, 10, 10, "H");
    read("text_white");
    const tb::gl::e_fontglyph* h = font.getGlyph('H');
    // The program floors every corner.
    const int x0 = int(std::floor(10 + std::floor(h->xoff + 0.5f)));
    // The baseline lies one ascent below the y given to write, and yoff counts from there,
    // negative upwards. With ascent 37.1 and yoff -29.2 the inner floor gives -29, and 10 + 37.1 -
    // 29 = 18.1 becomes 18.
    const int y0 = int(std::floor(10 + font.getPixAscent() + std::floor(h->yoff + 0.5f)));
    const std::array<int, 4> ink = inkBox();
    EXPECT_GE(ink[0], x0);
    EXPECT_GE(ink[1], y0);
    // tsize is the size of the glyph's cell; the ink has to stay inside it and, below, fill its
    // width to within two pixels.
    EXPECT_LE(ink[2], x0 + int(h->tsize[0]));
    EXPECT_LE(ink[3], y0 + int(h->tsize[1]));
    EXPECT_GE(ink[2] - ink[0], int(h->tsize[0]) - 2);
    // The left stem's middle is solid white.
    EXPECT_TRUE(solidNear(ink[0], (ink[1] + ink[3]) / 2, kWhite)) << "H stem";

    // A second line lies one pixel height lower.
    clear(200, 120);
    font.write(mvp(), nullptr, 10, 10, "H\nH");
    read("text_two_lines");
    const std::array<int, 4> both = inkBox();
    // Both lines hold the same letter, so the ink grows by exactly the line distance, the font's
    // height of 40.
    EXPECT_EQ(both[3] - both[1], ink[3] - ink[1] + 40);

    // Centred on a point.
    clear(200, 120);
    float red[4] = {1, 0, 0, 1};
    font.write(mvp(), red, 100, 60, 1, 1, 0, "HH");
    read("text_centred");
    const std::array<int, 4> c = inkBox();
    // The middle of the ink may miss 100 slightly, because the layout also counts the empty space
    // beside the letters.
    EXPECT_NEAR((c[0] + c[2]) / 2.0, 100, 3);
    EXPECT_TRUE(solidNear(c[0], (c[1] + c[3]) / 2, kRed)) << "red stem";

    // A formatted text longer than the format buffer is cut, not overrun.
    clear(200, 120);
    const std::string many(6000, 'H');
    font.writeFormat(mvp(), nullptr, 0, 0, "%s|%d", many.c_str(), 7);
    read();
    // Most of the text runs off the 200 pixels of the canvas, so the check asks only that some ink
    // arrived.
    EXPECT_GE(inkBox()[0], 0);
    glDeleteTextures(1, &font.texture);
}

// Each UI window has its own context, sharing nothing: text must draw in
// every one of them, on its own thread.
TEST_F(EarlierDrawGL, TwoWindowsOnTwoThreadsBothDrawText)
{
    std::vector<unsigned char> bytes = dejaVu();
    // This thread's context draws first, as the first window would.
    {
        Font font(bytes, "dejavu", 30);
        clear(64, 48);
        font.write(mvp(), nullptr, 4, 4, "H");
        read();
        EXPECT_GE(inkBox()[0], 0);
        glDeleteTextures(1, &font.texture);
    }
    constexpr int kWindows = 2;
    plat::Window windows[kWindows];
    // The windows are made here, before either thread starts, and are destroyed here after both
    // have ended. One pixel is enough, as the text goes into a framebuffer object.
    for (plat::Window& w : windows) {
        plat::WindowDesc desc;
        desc.proc = plat::defWindowProc;
        desc.title = "earlier text";
        desc.w = desc.h = 1;
        desc.style = plat::WS_POPUP;
        w = plat::Window::create(desc);
        ASSERT_TRUE(w);
    }
    int inked[kWindows] = {0, 0};
    // Runs on a worker thread. A failed set-up just returns, leaving inked[i] at 0, which the
    // expectations after the joins report. Each thread writes its own element, so no lock is
    // needed.
    auto draw = [&](int i) {
        orx::test::GLContextOptions options;
        options.core = false;
        std::unique_ptr<plat::GLContext> ctx = plat::GLContext::create(windows[i].deviceContext(), options);
        // A new context shares nothing with the fixture's, so it has to be made current and the
        // library initialised in it before any font is baked.
        if (!ctx || !ctx->makeCurrent(windows[i].deviceContext()) || !tb::gl::initLib())
            return;
        Font font(bytes, "dejavu", 30);
        tb::gl::FBO fbo;
        fbo.Create(64, 48, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_TEXTURE_2D, GL_NEAREST, GL_NEAREST);
        fbo.Bind();
        glViewport(0, 0, 64, 48);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glm::mat4 p = glm::ortho(0.0f, 64.0f, 48.0f, 0.0f, -1.0f, 1.0f);
        font.write(glm::value_ptr(p), nullptr, 4, 4, "H");
        std::vector<uint8_t> px = readPixels(0, 0, 64, 48);
        savePng(keptPicture("text_window_" + std::to_string(i)), px, 64, 48);
        // Starts at the first alpha byte and steps by whole pixels, counting those that are nearly
        // opaque.
        for (size_t k = 3; k < px.size(); k += 4)
            inked[i] += px[k] > 200;
        fbo.UnBind();
        fbo.Destroy();
        glDeleteTextures(1, &font.texture);
        // The context is detached from this thread once its GL objects are deleted and before its
        // window is destroyed.
        plat::GLContext::releaseCurrent();
    };
    std::thread first(draw, 0), second(draw, 1);
    // Both joins come before the windows are destroyed and before the counts are read.
    first.join();
    second.join();
    for (plat::Window& w : windows)
        w.destroy();
    EXPECT_GT(inked[0], 20);
    EXPECT_GT(inked[1], 20);
    // The fixture's tear-down deletes GL objects on this thread and so needs its own context
    // current again.
    EXPECT_TRUE(context->makeCurrent(window.deviceContext()));
}

// --- Drawing programs

TEST_F(EarlierDrawGL, ImagesFitCoverScaleTileFlipAndStretch)
{
    std::vector<uint8_t> px = quadrants(100, 50);
    Tex image;
    ASSERT_TRUE(image.Create(100, 50, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, px.data(), GL_TEXTURE_2D, GL_LINEAR,
                             GL_LINEAR));
    struct Probe {
        int x, y;
        RGBA want;
    };
    struct Case {
        const char* name;
        int flags;
        float scale;
        std::vector<Probe> probes;
    };
    // The flags, by case: 1 cover, 2 use the scale, 4 and 8 flip x and y, 16 nearest, 32 stretch,
    // 64 tile. Fitted, the 100 by 50 image fills rows 25 to 74; covering, it doubles and x runs
    // from -50 to 150; scaled by 0.5, it spans 25 to 75 across and 37.5 to 62.5 down. The tile
    // above the centred one ends at row 25, so y 12 shows its blue lower half.
    const Case cases[] = {
        {"fit", 0, 1, {{25, 37, kRed}, {75, 37, kGreen}, {25, 62, kBlue}, {75, 62, kWhite}, {50, 10, kClear},
                       {50, 90, kClear}}},
        {"cover", 1, 1, {{25, 25, kRed}, {75, 25, kGreen}, {25, 75, kBlue}, {75, 75, kWhite}, {1, 1, kRed}}},
        {"scaled", 2, 0.5f, {{37, 43, kRed}, {62, 43, kGreen}, {37, 56, kBlue}, {62, 56, kWhite},
                             {10, 50, kClear}, {50, 30, kClear}}},
        {"mosaic", 64, 1, {{25, 12, kBlue}, {25, 37, kRed}, {25, 62, kBlue}, {25, 87, kRed}, {75, 87, kGreen}}},
        {"flip_x", 4, 1, {{25, 37, kGreen}, {75, 37, kRed}, {25, 62, kWhite}}},
        {"flip_y", 8, 1, {{25, 37, kBlue}, {25, 62, kRed}, {75, 62, kGreen}}},
        {"stretch", 32, 1, {{25, 25, kRed}, {75, 75, kWhite}}},
        // Twice the size, so texel edges fall between pixels: only the
        // nearest texel gives a pure colour there.
        {"nearest", 2 | 16, 2, {{50, 30, kGreen}, {49, 30, kRed}, {50, 70, kWhite}}},
    };
    ImageShader shader;
    for (const Case& c : cases) {
        clear(100, 100);
        ASSERT_TRUE(shader.Draw(int(image.getID()), mvp(), 0, 0, 100, 100, 1, 1, c.flags, c.scale, nullptr,
                                nullptr, 1))
            << c.name;
        read(std::string("image_") + c.name);
        for (const Probe& p : c.probes)
            expectAt(p.x, p.y, p.want, c.name);
    }
    // Without the nearest flag the same edge blends.
    clear(100, 100);
    // Pixel 50 has its centre at 50.5, which is (50.5 + 50) / 2 = 50.25 in the image. Linear
    // filtering mixes a quarter of red texel 49 with three quarters of green texel 50, about (64,
    // 191, 0), far from pure green.
    shader.Draw(int(image.getID()), mvp(), 0, 0, 100, 100, 1, 1, 2, 2, nullptr, nullptr, 1);
    read();
    EXPECT_FALSE(near(at(50, 30), kGreen));
    shader.program.Destroy();
    image.Destroy();
}

TEST_F(EarlierDrawGL, ColourAdjustmentsAndGradientLookups)
{
    const uint8_t one[4] = {127, 64, 200, 10};
    Tex pixel;
    ASSERT_TRUE(pixel.Create(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, (void*)one, GL_TEXTURE_2D, GL_NEAREST,
                             GL_NEAREST));
    ImageShaderEx ex;
    clear(20, 20);
    ASSERT_TRUE(ex.Draw(int(pixel.getID()), mvp(), 0, 0, 20, 20, 1, 1, 32, 1, nullptr, nullptr, 1, 0, 0, 0));
    read("imageex_neutral");
    // The texel's own alpha of 10 does not come through: the result is opaque.
    expectAt(10, 10, {127, 64, 200, 255}, "neutral adjustments keep the colour, alpha 1");
    clear(20, 20);
    float half[4] = {1, 1, 1, 0.5f};
    ex.Draw(int(pixel.getID()), mvp(), 0, 0, 20, 20, 1, 1, 32, 1, half, nullptr, 1, 0, 0, -1);
    read("imageex_grey");
    // 37.97 + 37.57 + 22.8 = 98.34, so 98 is expected in all three components; the alpha of 0.5
    // comes from the colour argument and reads back as 128.
    const int luma = int(0.299 * 127 + 0.587 * 64 + 0.114 * 200 + 0.5);
    expectAt(10, 10, {luma, luma, luma, 128}, "no saturation gives the luma");
    ex.program.Destroy();

    // Reds 64 and 191 looked up in a gradient of two texels, blue and yellow.
    const uint8_t reds[8] = {64, 0, 0, 255, 191, 0, 0, 255};
    const uint8_t ramp[8] = {0, 0, 255, 255, 255, 255, 0, 255};
    Tex image, gradient;
    ASSERT_TRUE(image.Create(2, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, (void*)reds, GL_TEXTURE_2D, GL_NEAREST,
                             GL_NEAREST));
    ASSERT_TRUE(gradient.Create(2, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, (void*)ramp, GL_TEXTURE_2D, GL_LINEAR,
                                GL_LINEAR));
    ImageGradientShader grad;
    clear(40, 20);
    ASSERT_TRUE(grad.Draw(int(image.getID()), int(gradient.getID()), mvp(), 0, 0, 40, 20, 1, 1, 32, 1, nullptr,
                          nullptr, 1));
    read("gradient");
    // The two texel centres lie at 0.25 and 0.75. 64 / 255 = 0.251 and 191 / 255 = 0.749 almost
    // meet them, so linear filtering leaves nearly pure colours.
    expectAt(10, 10, kBlue, "red 64 at a quarter", 6);
    expectAt(30, 10, {255, 255, 0, 255}, "red 191 at three quarters", 6);
    // The draw binds two textures and has to leave unit 0 active, so that later binds go where
    // callers expect.
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    grad.program.Destroy();
    pixel.Destroy();
    image.Destroy();
    gradient.Destroy();
}

TEST_F(EarlierDrawGL, RectanglesTakeExtraCodeAndRebuildFromScratch)
{
    RectShader rect;
    ASSERT_TRUE(rect.Create("out_color = bg_color;"));
    float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    clear(40, 40);
    // Both colours are passed: the extra line assigns bg_color to the output, so blue must win
    // over the red fill.
    ASSERT_TRUE(rect.Draw(mvp(), 10, 10, 20, 20, red, blue, 0, 0));
    read("rect_bg_color");
    expectAt(20, 20, kBlue, "extra text paints bg_color");
    expectAt(5, 5, kClear, "outside");
    // The rectangle spans 10 to 30 and its far sides are exclusive, so pixel (30, 30) is already
    // outside.
    expectAt(30, 30, kClear, "outside");
    rect.program.Destroy();

    // A broken extra text fails every build, and no build keeps the
    // shaders of the one before.
    AppmsgCapture log;
    RectShader broken;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(broken.Create("this is not GLSL"));
        // The count stays at two after each round, where shaders piling up would give 2, 4 and 6.
        EXPECT_EQ(broken.program.shaders.GetCount(), 2);
    }
    // No vertex array is left after builds that failed.
    EXPECT_EQ(broken.vao, 0u);
    broken.program.Destroy();
}

TEST_F(EarlierDrawGL, SimpleImagesTurnAboutTheirPivot)
{
    std::vector<uint8_t> px(40 * 20 * 4);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            for (size_t k = 0; k < 4; ++k)
                px[size_t(y * 40 + x) * 4 + k] = uint8_t((x < 20 ? kRed : kGreen)[k]);
    Tex tex;
    ASSERT_TRUE(tex.Create(40, 20, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, px.data(), GL_TEXTURE_2D, GL_NEAREST,
                           GL_NEAREST));
    SimpleImage image;
    // Without Create there is no program, so the draw is refused.
    EXPECT_FALSE(image.glDraw(&tex, mvp(), nullptr, 1, false));
    ASSERT_TRUE(image.Create());
    clear(100, 100);
    ASSERT_TRUE(image.glDrawTSR(&tex, mvp(), 50, 50, 1, 90, 0.5f, 0.5f, 1, false));
    read("simple_image_turned");
    // 20 wide, 40 tall about (50, 50); the image's left half on top.
    expectAt(50, 40, kRed, "left half");
    expectAt(50, 60, kGreen, "right half");
    // A positive angle turns clockwise on the screen. The 40 by 20 image then covers x 40 to 60
    // and y 30 to 70, so (45, 35) lies close to its top left corner.
    expectAt(45, 35, kRed, "inside");
    expectAt(35, 50, kClear, "left of the turned image");
    expectAt(50, 25, kClear, "above the turned image");
    clear(100, 100);
    // The position is the top left corner here: doubled, the image covers x 10 to 90 and y 20 to
    // 60.
    ASSERT_TRUE(image.glDrawTS(&tex, mvp(), 10, 20, 2, 1, false));
    read("simple_image_scaled");
    expectAt(12, 22, kRed, "top left");
    expectAt(88, 58, kGreen, "bottom right");
    expectAt(92, 30, kClear, "right of it");
    image.Destroy();
    // Destroy resets the pointer to null, which makes the object count as not created again.
    EXPECT_EQ(image.program, nullptr);
    tex.Destroy();
}
