// drawTexture against the quad program drawn by hand: whichever program a
// draw takes, the pixels are the ones the program's own text gives.
#include "GLFixture.h"

#include "gl/GLTexture.h"
#include "gl/NormProgram.h"
#include "tb-gl/Lib.h"
#include "tb-gl/Program.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Unequal sides, so a draw that mixed up width and height would give other pixels. The
// framebuffer, the viewport and the quad all use this size, so a stretched picture has every pixel
// to cover.
constexpr int kW = 24;
constexpr int kH = 16;

// An aggregate: a case that stops after its flags is drawn in white, at full opacity and as a
// picture of its own. The name only labels a failure.
struct DrawCase {
    const char* name;
    int flags;
    std::array<float, 4> color = {1, 1, 1, 1};
    float op = 1;
    std::array<int, 2> picSize = {0, 0}; // a tile of a larger picture
};

class NormDraw : public orx::test::GLFixture {
protected:
    // Clears the framebuffer to grey and draws the 2×2 picture over all of
    // it, through drawTexture or with the program's own draw call.
    static std::vector<uint8_t> draw(tb::glsl::Program* program, GLuint texture, GLuint vao, const DrawCase& c,
                                     bool direct);
};

// The caller has bound the framebuffer, set its viewport and turned blending off. Both ways start
// from the same clear and the same uniforms, so a difference in the returned pixels comes from the
// draw call alone.
std::vector<uint8_t> NormDraw::draw(tb::glsl::Program* program, GLuint texture, GLuint vao, const DrawCase& c,
                                    bool direct)
{
    glClearColor(0.25f, 0.25f, 0.25f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Origin at the top left, y down.
    float mvp[16] = {2.0f / kW, 0, 0, 0, 0, -2.0f / kH, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    std::array<float, 4> color = c.color; // the setters take non-const pointers
    EXPECT_TRUE(program->Use(false));
    // drawTexture has no parameter for these three, so they are set before the branch and hold for
    // either way of drawing. Setting them each time also keeps one case's opacity or picture size
    // out of the next.
    program->setUniform1f("op", c.op);
    program->setUniform2i("pic_size", c.picSize[0], c.picSize[1]);
    program->setUniform1i("tile_bg", 1);
    if (direct) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        // The sampler takes the number of the texture unit, not the texture's name: 0 stands for
        // GL_TEXTURE0, made active above.
        program->setUniform1i("stex", 0);
        program->setUniformMat4fv("mvp", mvp, 1, GL_FALSE);
        program->setUniform4fv("color", color.data(), 1);
        program->setUniform2f("pos", 0, 0);
        program->setUniform2f("size", kW, kH);
        program->setUniform1i("flags", c.flags);
        glBindVertexArray(vao);
        // Four vertices as a strip make the quad's two triangles. The bound array has no buffer
        // attached, which is enough because the corners come from the vertex index.
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        program->UnUse();
    } else {
        orx::norm::drawTexture(program, texture, vao, mvp, color.data(), 0, 0, kW, kH, c.flags);
    }
    return readPixels(0, 0, kW, kH);
}

} // namespace

// Each case is drawn twice with one program, texture and vertex array: by hand for the wanted
// pixels, then through drawTexture.
TEST_F(NormDraw, DrawTextureGivesThePixelsOfTheProgramsOwnText)
{
    using namespace orx::norm;
    const std::vector<DrawCase> cases = {
        {"stretched and filtered", kStretch},
        {"stretched and flipped both ways", kStretch | kFlipX | kFlipY},
        {"an output's draw: flipped, tinted and half opaque", kStretch | kFlipY, {1, 0.5f, 1, 1}, 0.5f},
        {"stretched with the exact texel", kStretch | kNearest},
        {"a stretched tile covers only its part", kStretch, {1, 1, 1, 1}, 1, {4, 4}},
        {"fitted, not stretched", kFlipY},
    };
    ASSERT_TRUE(tb::glsl::initLib());
    tb::glsl::Program* program = createProgram();
    // Red, green, blue and a half-opaque yellow: four different texels, so a flip along either
    // axis changes the picture.
    const std::vector<uint8_t> quad = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 128};
    orx::GLTexture texture;
    ASSERT_TRUE(texture.Create(2, 2, GL_RGBA8, GL_RGBA, quad.data()));
    orx::GLFrameBuffer fb;
    ASSERT_TRUE(fb.Resize(kW, kH));
    glBindFramebuffer(GL_FRAMEBUFFER, fb.fbo);
    glViewport(0, 0, kW, kH);
    glDisable(GL_BLEND);
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);

    glClearColor(0.25f, 0.25f, 0.25f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // What the clear alone leaves, in the same grey that draw() uses. Two draws that both put
    // nothing on the framebuffer would agree with each other; comparing with this catches them.
    const std::vector<uint8_t> grey = readPixels(0, 0, kW, kH);
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> wanted = draw(program, texture.name, vao, c, true);
        const std::vector<uint8_t> got = draw(program, texture.name, vao, c, false);
        // The loop below indexes both vectors by the size of one, so a mismatch has to end the
        // test here.
        ASSERT_EQ(got.size(), wanted.size());
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(int(got[i]) - int(wanted[i])));
        // One step of 255 is left for rounding: 127 against 128 passes, 126 against 128 does not.
        EXPECT_LE(worst, 1) << "a channel differs by " << worst;
        EXPECT_NE(wanted, grey) << "the case draws nothing";
    }
    // GL keeps an error until it is read, so one look after the loop covers the draws of all the
    // cases.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    glDeleteVertexArrays(1, &vao);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fb.release();
    texture.release();
    program->Destroy();
    delete program;
}

// Two contexts sharing the program draw in turns, as the composition's and
// an output's do: each draw shows the colour it was given, also where the
// other context set that colour last and this one drew another since.
TEST_F(NormDraw, ContextsSharingTheProgramEachDrawTheColourTheyGive)
{
    ASSERT_TRUE(tb::glsl::initLib());
    tb::glsl::Program* program = orx::norm::createProgram();
    // A single white texel leaves the tint as it is, so the pixel read back is the colour given to
    // the draw.
    const std::vector<uint8_t> white = {255, 255, 255, 255};
    orx::GLTexture texture;
    ASSERT_TRUE(texture.Create(1, 1, GL_RGBA8, GL_RGBA, white.data()));
    const std::unique_ptr<plat::GLContext> other =
        plat::GLContext::create(window.deviceContext(), contextOptions(), context.get());
    ASSERT_TRUE(other);
    // Framebuffers and vertex arrays are each context's own.
    struct Side {
        plat::GLContext* context;
        orx::GLFrameBuffer fb;
        GLuint vao = 0;
    };
    Side sides[2] = {{context.get(), {}, 0}, {other.get(), {}, 0}};
    for (Side& side : sides) {
        // Resize and glGenVertexArrays work on whichever context is current, so each side is
        // switched to before its objects are made.
        ASSERT_TRUE(side.context->makeCurrent(window.deviceContext()));
        ASSERT_TRUE(side.fb.Resize(kW, kH));
        glGenVertexArrays(1, &side.vao);
    }
    // Column by column. The corner x = 24, y = 16 goes to 24 * 2/24 - 1 = 1 and 16 * -2/16 + 1 =
    // -1, the bottom right; 0, 0 goes to -1, 1, the top left.
    float mvp[16] = {2.0f / kW, 0, 0, 0, 0, -2.0f / kH, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    // Bindings, viewport and blending belong to a context, so they are set again after every
    // switch. The pixel is read while the side's framebuffer is still bound.
    const auto drawn = [&](Side& side, std::array<float, 4> color) {
        EXPECT_TRUE(side.context->makeCurrent(window.deviceContext()));
        glBindFramebuffer(GL_FRAMEBUFFER, side.fb.fbo);
        glViewport(0, 0, kW, kH);
        glDisable(GL_BLEND);
        EXPECT_TRUE(program->Use(false));
        orx::norm::drawTexture(program, texture.name, side.vao, mvp, color.data(), 0, 0, kW, kH, orx::norm::kStretch);
        const std::vector<uint8_t> px = readPixels(kW / 2, kH / 2, 1, 1);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return std::array<int, 3>{px[0], px[1], px[2]};
    };
    const std::array<float, 4> red = {1, 0, 0, 1};
    const std::array<float, 4> blue = {0, 0, 1, 1};
    // The order matters. By the fourth draw side 0 has given red and then blue, and side 1 red;
    // side 0 must now show red again. The sixth repeats this with blue, and the seventh gives side
    // 1 the colour it gave last.
    EXPECT_EQ(drawn(sides[0], red), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(drawn(sides[0], blue), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(drawn(sides[1], red), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(drawn(sides[0], red), (std::array<int, 3>{255, 0, 0})) << "the colour this context gave before";
    EXPECT_EQ(drawn(sides[1], blue), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(drawn(sides[0], blue), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(drawn(sides[1], blue), (std::array<int, 3>{0, 0, 255}));

    // Each side's own objects are deleted with its context current; the same names in the other
    // context would mean other objects.
    for (Side& side : sides) {
        ASSERT_TRUE(side.context->makeCurrent(window.deviceContext()));
        glDeleteVertexArrays(1, &side.vao);
        side.fb.release();
    }
    // The shared texture and program go last, and the fixture's own context is current again when
    // the test ends.
    ASSERT_TRUE(context->makeCurrent(window.deviceContext()));
    texture.release();
    program->Destroy();
    delete program;
}
