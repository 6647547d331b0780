// The GL wrappers and the quad program "norm", drawn into a framebuffer and
// read back.
#include "GLFixture.h"

#include "gl/GLTexture.h"
#include "gl/NormProgram.h"
#include "tb-gl/Lib.h"
#include "tb-gl/Program.h"

#include <GL/glew.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using MediaGL = orx::test::GLFixture;

// Binds the texture to GL_TEXTURE_2D on the active unit to query it and leaves that unit with
// texture 0, so a caller must bind again before using the texture.
GLint texParameter(GLuint tex, GLenum name)
{
    // A query that GL rejects leaves v untouched, so it returns 0 instead of an indeterminate
    // value.
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
}

} // namespace

TEST_F(MediaGL, TextureCreateMakesAnImmutableClampedTextureAndRefusesAnEmptySize)
{
    // The last pixel has four different bytes and an alpha other than 255, so swapped channels or
    // a dropped alpha show up in the read-back.
    const std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 8, 7, 6};
    orx::GLTexture t;
    ASSERT_TRUE(t.Create(2, 2, GL_RGBA8, GL_RGBA, pixels.data()));
    EXPECT_NE(t.name, 0u);
    EXPECT_EQ(t.width, 2);
    EXPECT_EQ(t.height, 2);
    EXPECT_EQ(t.target, static_cast<unsigned>(GL_TEXTURE_2D));
    EXPECT_EQ(t.internal_format, static_cast<unsigned>(GL_RGBA8));
    EXPECT_EQ(t.format, static_cast<unsigned>(GL_RGBA));
    EXPECT_EQ(t.type, static_cast<unsigned>(GL_UNSIGNED_BYTE));
    // GL reports this as true for textures allocated with glTexStorage, whose size and format
    // can't be respecified. A new size therefore needs a new texture name, as the second Create
    // below expects.
    EXPECT_EQ(texParameter(t.name, GL_TEXTURE_IMMUTABLE_FORMAT), GL_TRUE);
    EXPECT_EQ(texParameter(t.name, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(texParameter(t.name, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(texParameter(t.name, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(texParameter(t.name, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);

    std::vector<uint8_t> back(pixels.size());
    glBindTexture(GL_TEXTURE_2D, t.name);
    // With alignment 1 the rows are packed without padding, so the 2×2 RGBA picture takes exactly
    // the 16 bytes of back.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(back, pixels);

    // The old name is kept because Create overwrites t.name. glIsTexture answers for a name, not
    // for an object, so the check below also needs the new texture to have got a different name.
    const unsigned old = t.name;
    ASSERT_TRUE(t.Create(3, 1, GL_RGBA8, GL_RGBA, nullptr)) << "storage without pixels";
    EXPECT_FALSE(glIsTexture(old));
    const unsigned held = t.name;
    EXPECT_FALSE(t.Create(0, 4, GL_RGBA8, GL_RGBA, nullptr));
    EXPECT_EQ(t.name, 0u);
    EXPECT_FALSE(glIsTexture(held)) << "the old texture goes even when the new one is refused";
    // By now the object holds no texture, so this covers a refusal with nothing to let go, and a
    // negative height next to the zero width.
    EXPECT_FALSE(t.Create(4, -1, GL_RGBA8, GL_RGBA, nullptr));
    // GL keeps an error until it is read, so this one check covers the calls above. A refused size
    // must be caught before it reaches GL, which would record an error for a negative one.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(MediaGL, FrameBufferResizeKeepsItsSizeRemakesOtherSizesAndDropsAnEmptyOne)
{
    orx::GLFrameBuffer fb;
    ASSERT_TRUE(fb.Resize(8, 4));
    ASSERT_NE(fb.fbo, 0u);
    ASSERT_NE(fb.texture.name, 0u);
    glBindFramebuffer(GL_FRAMEBUFFER, fb.fbo);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(fb.texture.internal_format, static_cast<unsigned>(GL_RGBA8));

    const unsigned fbo = fb.fbo;
    const unsigned tex = fb.texture.name;
    // Asking for the current size must keep both names, so a caller can resize before each draw
    // without losing the contents.
    ASSERT_TRUE(fb.Resize(8, 4));
    EXPECT_EQ(fb.fbo, fbo);
    EXPECT_EQ(fb.texture.name, tex);

    ASSERT_TRUE(fb.Resize(16, 4));
    EXPECT_EQ(fb.texture.width, 16);
    EXPECT_EQ(fb.texture.height, 4);

    // The names are taken again because the resize to 16×4 may have replaced the ones saved
    // earlier.
    const unsigned wideFbo = fb.fbo;
    const unsigned wideTex = fb.texture.name;
    EXPECT_FALSE(fb.Resize(0, 0));
    EXPECT_EQ(fb.fbo, 0u);
    EXPECT_EQ(fb.texture.name, 0u);
    EXPECT_FALSE(glIsFramebuffer(wideFbo));
    EXPECT_FALSE(glIsTexture(wideTex));
    // Dropping an already empty framebuffer must again return false and raise no GL error.
    EXPECT_FALSE(fb.Resize(0, 0));
    EXPECT_FALSE(fb.Resize(-3, 4));

    // Guards the same-size shortcut: a size remembered from before the drop must not count as a
    // match while there is no framebuffer behind it.
    ASSERT_TRUE(fb.Resize(16, 4)) << "the size it had before it was dropped";
    EXPECT_NE(fb.fbo, 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    fb.release();
}

namespace {

// x runs from 0 to 15 and y from 0 to 7. The expected colour is what the framebuffer holds, after
// tint and opacity.
struct Probe {
    int x, y; // pixel in the case's cell, from its top-left corner
    std::array<int, 4> rgba;
};

// A case names just what differs from these defaults, in declaration order, as designated
// initializers require. The defaults centre the whole picture and fit it inside the cell: align 0
// is left or top, 1 centre, 2 right or bottom, and a section_size of 0 takes the whole texture.
struct NormCase {
    const char* name;
    int flags = orx::norm::kNearest;
    std::array<int, 2> align = {1, 1};
    float scale = 1;
    std::array<int, 2> section_pos = {0, 0};
    std::array<int, 2> section_size = {0, 0};
    std::array<float, 2> off = {0, 0};
    std::array<float, 4> color = {1, 1, 1, 1};
    float op = 1;
    bool redGreen = false; // the 2×1 source instead of the 2×2 one
    std::vector<Probe> probes;
};

// Probes and sizes are in units of a 16×8 cell, drawn kZoom times larger
// so that the kept picture can be seen; an odd zoom puts the centre of the
// probed pixel on the centre of its unit.
constexpr int kCellW = 16;
constexpr int kCellH = 8;
constexpr int kZoom = 5;
constexpr std::array<int, 4> R = {255, 0, 0, 255};
constexpr std::array<int, 4> G = {0, 255, 0, 255};
constexpr std::array<int, 4> B = {0, 0, 255, 255};
constexpr std::array<int, 4> Y = {255, 255, 0, 255};
// The background uniform of 0.25 gives 0.25 × 255 = 63.75, stored as 64.
constexpr std::array<int, 4> BG = {64, 64, 64, 255};

} // namespace

// Each case draws a 2×2 picture (red, green over blue, yellow) or a 2×1 one
// (red, green) into a rectangle of its own; the cases are stacked in
// one framebuffer, kept as a picture for a person to look at.
TEST_F(MediaGL, TheNormProgramPlacesFitsFlipsAndSamplesAsItsFlagsSay)
{
    using namespace orx::norm;
    // Worked in cell units: fit scales the 2×2 picture by min(16/2, 8/2) = 4, so it covers x 4 to
    // 11 and leaves background at 2 and 13. Cover scales by 8 to 16×16 and cuts four units off the
    // top and bottom, so red still meets blue at y = 4. Scale 2 gives 4×4, centred on x 6 to 9 and
    // y 2 to 5. Half opacity turns red into 127.5, stored as 128, in both red and alpha.
    const std::vector<NormCase> cases = {
        {.name = "fit centres the picture",
         .probes = {{2, 4, BG}, {5, 1, R}, {10, 1, G}, {5, 6, B}, {10, 6, Y}, {13, 4, BG}}},
        {.name = "cover fills the rectangle",
         .flags = kCover | kNearest,
         .probes = {{0, 0, R}, {0, 3, R}, {15, 3, G}, {0, 4, B}, {15, 7, Y}}},
        {.name = "scale overrides cover",
         .flags = kScale | kCover | kNearest,
         .scale = 2,
         .probes = {{6, 2, R}, {9, 5, Y}, {5, 3, BG}, {7, 1, BG}}},
        {.name = "align left and top",
         .flags = kScale | kNearest,
         .align = {0, 0},
         .scale = 2,
         .probes = {{0, 0, R}, {3, 3, Y}, {4, 0, BG}, {0, 4, BG}}},
        {.name = "align right and bottom",
         .flags = kScale | kNearest,
         .align = {2, 2},
         .scale = 2,
         .probes = {{12, 4, R}, {15, 7, Y}, {11, 4, BG}, {12, 3, BG}}},
        {.name = "flip horizontally", .flags = kFlipX | kNearest, .probes = {{5, 1, G}, {10, 1, R}, {5, 6, Y}}},
        {.name = "flip vertically", .flags = kFlipY | kNearest, .probes = {{5, 1, B}, {10, 6, G}}},
        {.name = "stretch ignores the aspect",
         .flags = kStretch | kNearest,
         .probes = {{0, 0, R}, {14, 1, G}, {1, 6, B}, {15, 7, Y}}},
        {.name = "stretch flips the texture only",
         .flags = kStretch | kFlipX | kFlipY | kNearest,
         .probes = {{1, 1, Y}, {14, 6, R}}},
        {.name = "a section is the source",
         .section_pos = {1, 0},
         .section_size = {1, 1},
         .probes = {{5, 1, G}, {10, 6, G}, {2, 4, BG}}},
        {.name = "offset moves the picture",
         .off = {2, 0},
         .probes = {{5, 1, BG}, {6, 1, R}, {13, 1, G}, {14, 1, BG}}},
        {.name = "colour and opacity multiply",
         .flags = kStretch | kNearest,
         .color = {1, 0.5f, 1, 1},
         .op = 0.5f,
         .probes = {{1, 1, {128, 0, 0, 128}}, {14, 6, {128, 64, 0, 128}}}},
        {.name = "filtered sampling blends neighbours and clamps at the edge",
         .flags = kStretch,
         .redGreen = true,
         .probes = {{7, 4, {143, 112, 0, 255}}, {0, 4, R}, {15, 4, G}}},
        {.name = "nearest takes the exact texel",
         .flags = kStretch | kNearest,
         .redGreen = true,
         .probes = {{7, 4, R}, {8, 4, G}}},
    };

    ASSERT_TRUE(tb::glsl::initLib());
    tb::glsl::Program* program = createProgram();
    ASSERT_TRUE(program->Use(false));

    // The first row uploaded is red, green, and the probes expect it at the top of the cell, so
    // the unflipped picture has its first row uppermost.
    const std::vector<uint8_t> quad = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};
    // For the filtered case, the centre of unit 7 lies at 7.5/16 of the width, which is 0.4375 of
    // the way from the red texel's centre to the green one's. That gives 0.5625 × 255 = 143 red
    // and 0.4375 × 255 = 112 green.
    const std::vector<uint8_t> pair = {255, 0, 0, 255, 0, 255, 0, 255};
    // Create sets linear filtering and nothing here changes it, so the exact texels in the
    // kNearest cases must come from the program's flag.
    orx::GLTexture quadTex, pairTex;
    ASSERT_TRUE(quadTex.Create(2, 2, GL_RGBA8, GL_RGBA, quad.data()));
    ASSERT_TRUE(pairTex.Create(2, 1, GL_RGBA8, GL_RGBA, pair.data()));

    // 14 cases of 16×8 units at zoom 5 make 80×560 pixels; a new case just makes the framebuffer
    // taller.
    const int w = kCellW * kZoom;
    const int h = kCellH * kZoom * static_cast<int>(cases.size());
    orx::GLFrameBuffer fb;
    ASSERT_TRUE(fb.Resize(w, h));
    glBindFramebuffer(GL_FRAMEBUFFER, fb.fbo);
    glViewport(0, 0, w, h);
    // Without blending the program's output is stored as it is, so the opacity case can read back
    // its alpha of 128.
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // A core profile refuses to draw without a bound vertex array, even though no vertex
    // attributes are set up here.
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);

    // Origin at the top left, y down.
    float mvp[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    float bg[4] = {0.25f, 0.25f, 0.25f, 1};
    for (size_t i = 0; i < cases.size(); ++i) {
        const NormCase& c = cases[i];
        std::array<float, 4> color = c.color; // the setters take non-const pointers
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, c.redGreen ? pairTex.name : quadTex.name);
        program->setUniformMat4fv("mvp", mvp, 1, 0);
        // Case i starts 40 × i pixels from the top, the same stacking the probe loop uses to find
        // its row.
        program->setUniform2f("pos", 0, static_cast<float>(kCellH * kZoom * static_cast<int>(i)));
        program->setUniform2f("size", kCellW * kZoom, kCellH * kZoom);
        program->setUniform1i("stex", 0);
        program->setUniform2i("align", c.align[0], c.align[1]);
        program->setUniform1i("flags", c.flags);
        program->setUniform2i("section_pos", c.section_pos[0], c.section_pos[1]);
        program->setUniform2i("section_size", c.section_size[0], c.section_size[1]);
        // Lengths are sent in framebuffer pixels, so scale and offset grow with the zoom: scale 2
        // becomes 10 pixels a texel, and the 2×2 picture 20 pixels, or 4 units. Cases without
        // kScale get a value here too, and their probes expect it to have no effect.
        program->setUniform1f("scale", c.scale * kZoom);
        program->setUniform2f("off", c.off[0] * kZoom, c.off[1] * kZoom);
        program->setUniform4fv("color", color.data(), 1);
        program->setUniform1f("op", c.op);
        program->setUniform4fv("bg_color", bg, 1);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
    program->UnUse();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Must run while fb is still bound, as the pixels are read from the bound framebuffer.
    const std::vector<uint8_t> pixels = readPixels(0, 0, w, h);
    // Saved before the probes are compared, so a failing run leaves its picture too.
    savePng("media_norm_program.png", pixels, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (const Probe& p : cases[i].probes) {
            // Picks the middle pixel of the unit: x = 7 gives 7 × 5 + 2 = 37, whose centre 37.5 is
            // exactly 7.5 units.
            const int x = p.x * kZoom + kZoom / 2;
            const int y = (kCellH * static_cast<int>(i) + p.y) * kZoom + kZoom / 2;
            const uint8_t* px = &pixels[(static_cast<size_t>(h - 1 - y) * w + x) * 4]; // read back bottom-up
            // A difference of up to 2 absorbs rounding, such as 127.5 stored as 127 or 128, and
            // the limited precision of texture filtering.
            for (int k = 0; k < 4; ++k)
                EXPECT_LE(std::abs(px[k] - p.rgba[k]), 2)
                    << "pixel (" << p.x << "," << p.y << ") channel " << k << " is " << int(px[k]) << ", wanted "
                    << p.rgba[k];
        }
    }
    fb.release();
    quadTex.release();
    pairTex.release();
    program->Destroy();
    delete program;
}
