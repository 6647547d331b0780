// The library drawing a channel into a framebuffer: the picture held there
// is bent through the control points (bilinear between them) and faded at
// the blend edges, read back at chosen pixels against the same mapping
// worked out here on the CPU; and the GL state it touched is as it was.
#include "DwbLibrary.h"
#include "GLFixture.h"
#include "orx/test/TempFolder.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Renders small pictures through the library and compares chosen pixels with a mapping computed on
// the CPU. Each test writes a grid as a calibration file, opens a warper on it, fills the target
// texture with a gradient that encodes position, and renders over it. A pixel's colour then tells
// which place of the picture it was read from and how far it was faded. Pixel places count rows
// from the top, while GL stores them from the bottom, so the helpers flip them. The last two tests
// check restored state and drawing from two contexts.
constexpr int kW = 64;
constexpr int kH = 32;

// Needs at least two columns and two rows, as sourceAt looks for a cell with a point on each side.
// `points` holds columns * rows pairs.
struct Grid {
    int columns;
    int rows;
    std::vector<float> points; // s, t, rows from the top
};

const Grid kIdentity = {2, 2, {0, 0, 1, 0, 0, 1, 1, 1}};
// s runs only from 0 to 0.5 across the output, so the left half fills the whole width: the
// output's middle reads s = 0.25.
const Grid kLeftHalf = {2, 2, {0, 0, 0.5f, 0, 0, 1, 0.5f, 1}};
// The middle point pulled to a quarter of the width.
const Grid kBent = {3, 3, {0, 0, 0.5f, 0, 1, 0, 0, 0.5f, 0.25f, 0.5f, 1, 0.5f, 0, 1, 0.5f, 1, 1, 1}};
// s = -0.5 + 1.5u, which is negative over the left third of the output, up to about column 21.
const Grid kPastLeft = {2, 2, {-0.5f, 0, 1, 0, -0.5f, 1, 1, 1}};

// `blends` goes in before the end line as it stands, so each blend line must bring its own
// newline.
std::string hzxText(const Grid& g, const std::string& blends)
{
    std::string text = "hzx 1\nchannel c\nrect 0 0 " + std::to_string(kW) + " " + std::to_string(kH) + "\ngrid " +
                       std::to_string(g.columns) + " " + std::to_string(g.rows) + "\n";
    for (size_t i = 0; i < g.points.size(); i += 2)
        text += "point " + std::to_string(g.points[i]) + " " + std::to_string(g.points[i + 1]) + "\n";
    return text + blends + "end\n";
}

// Where the picture is read at the output's place (u, v), bilinearly
// between the grid's points.
std::array<float, 2> sourceAt(const Grid& g, float u, float v)
{
    const float gx = u * (g.columns - 1);
    const float gy = v * (g.rows - 1);
    // At u = 1, gx equals columns - 1 and would start a cell past the last point. The clamp keeps
    // the last cell, with fx = 1.
    const int i = std::min(static_cast<int>(gx), g.columns - 2);
    const int j = std::min(static_cast<int>(gy), g.rows - 2);
    const float fx = gx - i;
    const float fy = gy - j;
    auto p = [&](int c, int r, int k) { return g.points[(static_cast<size_t>(r) * g.columns + c) * 2 + k]; };
    std::array<float, 2> st{};
    for (int k = 0; k < 2; ++k) {
        // Blends along the cell's top and bottom edges, then between them. For kBent at pixel (32,
        // 16), the top gives 0.262, the bottom 0.508 and fy is 0.031, so s is about 0.269: red 69,
        // where an unbent picture has 130.
        const float top = p(i, j, k) + (p(i + 1, j, k) - p(i, j, k)) * fx;
        const float bottom = p(i, j + 1, k) + (p(i + 1, j + 1, k) - p(i, j + 1, k)) * fx;
        st[k] = top + (bottom - top) * fy;
    }
    return st;
}

// `d` is the distance from the faded edge and `width` the ramp's length, both as fractions of the
// output. With width 0.25 and gamma 2.2, column 60 lies 0.055 from the right edge: 0.219 of the
// ramp, a factor of about 0.50. Past the ramp the clamp gives 1.
float ramp(float d, float width, float gamma) { return std::pow(std::clamp(d / width, 0.0f, 1.0f), 1.0f / gamma); }

// Gives each test a current context, a loaded library and a bound framebuffer whose texture plays
// the window's back buffer. Render reads the picture from that texture and draws its result back
// into it.
class DwbRenderGL : public orx::test::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        // A skip or fatal failure in the base only returns from the base's own function, so it has
        // to be tested here before GL is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(lib.module) << lib.error;
        target = targetTexture(kW, kH);
        fbo = framebufferOn(target);
        glViewport(0, 0, kW, kH);
    }
    void TearDown() override
    {
        // There may be no context if the base setup stopped early. If this class's setup stopped
        // instead, the names are still 0, which GL ignores on deletion.
        if (context) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &fbo);
            glDeleteTextures(1, &target);
        }
        GLFixture::TearDown();
    }

    // The picture the window held before the library draws: red rises
    // with the column (256 s) and green with the row from the top (256 t).
    void fillPicture()
    {
        std::vector<uint8_t> rgba(kW * kH * 4);
        for (int y = 0; y < kH; ++y) {
            const int fromTop = kH - 1 - y;
            for (int x = 0; x < kW; ++x) {
                uint8_t* p = &rgba[(static_cast<size_t>(y) * kW + x) * 4];
                // The value is 256 times the pixel centre's fraction: column 20 gives 82, which is
                // 256 * 20.5 / 64. The largest values are 254 for red and 252 for green, so
                // neither overflows a byte.
                p[0] = static_cast<uint8_t>(x * 4 + 2);
                p[1] = static_cast<uint8_t>(fromTop * 8 + 4);
                p[2] = 0;
                p[3] = 255;
            }
        }
        glBindTexture(GL_TEXTURE_2D, target);
        // Replaces the pixels but keeps the texture's storage, so framebuffers attached to it stay
        // valid.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    dwb::Handle warper(const Grid& g, const std::string& blends = "")
    {
        // Every call overwrites the same file. That is fine because init has read it in full by
        // the time `open` returns.
        folder.write("c.hzx", hzxText(g, blends));
        int32_t result = 0;
        dwb::Handle w = lib.open((folder / "c.hzx").string(), "c", 0, &result);
        // A function that returns a value cannot use ASSERT, so callers check for null themselves.
        EXPECT_EQ(result, dwb::kOk);
        return w;
    }

    // Red and green at (x, y from the top).
    static std::array<int, 2> at(const std::vector<uint8_t>& rgba, int x, int fromTop)
    {
        // Row 0 from the top is the last row in the buffer; each pixel takes four bytes.
        const size_t i = (static_cast<size_t>(kH - 1 - fromTop) * kW + x) * 4;
        return {rgba[i], rgba[i + 1]};
    }
    // What the pixel should hold: the picture at its bent place, faded.
    static std::array<int, 2> expected(const Grid& g, int x, int fromTop, float fade = 1.0f)
    {
        // Takes the pixel's centre, the point at which GL evaluates a fragment.
        const std::array<float, 2> st = sourceAt(g, (x + 0.5f) / kW, (fromTop + 0.5f) / kH);
        // The factor 256 matches fillPicture, so an unbent, unfaded pixel gives back exactly the
        // value stored there.
        return {static_cast<int>(std::lround(256.0f * st[0] * fade)), static_cast<int>(std::lround(256.0f * st[1] * fade))};
    }

    // GoogleTest builds a new fixture for each test, so the library is loaded before SetUp and
    // unloaded after TearDown.
    dwbtest::Library lib{DWB_LIBRARY};
    orx::test::TempFolder folder{"dwbgl"};
    GLuint target = 0;
    GLuint fbo = 0;
};

constexpr uint32_t kAll = dwb::kRenderWarp | dwb::kRenderBlend;

TEST_F(DwbRenderGL, PictureIsBentBilinearlyThroughTheControlPoints)
{
    const struct {
        const char* what;
        // A reference, so that the address comparison with kBent below can recognise the case.
        const Grid& grid;
        uint32_t flags;
        const Grid& mapping; // what the result must follow
    } cases[] = {
        {"identity", kIdentity, kAll, kIdentity},
        {"left half stretched", kLeftHalf, kAll, kLeftHalf},
        {"bent middle", kBent, kAll, kBent},
        {"warp switched off", kBent, dwb::kRenderBlend, kIdentity},
    };
    // Column, then row from the top. At (32, 8) and (32, 16) the bend shows clearly: red is about
    // 97 and 69 instead of 130.
    const int places[][2] = {{20, 10}, {32, 16}, {32, 8}, {16, 16}, {48, 24}, {40, 4}, {8, 28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dwb::Handle w = warper(c.grid);
        ASSERT_NE(w, nullptr);
        // Needed for each case, since the previous render left its own result in the target.
        fillPicture();
        ASSERT_EQ(lib.render(w, dwb::kSourceBackBuffer, c.flags), dwb::kOk);
        const std::vector<uint8_t> rgba = readPixels(0, 0, kW, kH);
        if (&c.grid == &kBent && c.flags == kAll)
            savePng("dwb_bent.png", rgba, kW, kH);
        for (const auto& p : places) {
            const std::array<int, 2> want = expected(c.mapping, p[0], p[1]);
            const std::array<int, 2> got = at(rgba, p[0], p[1]);
            // The margin of 2 leaves room for 8-bit rounding and the precision of texture
            // filtering.
            EXPECT_NEAR(got[0], want[0], 2) << "red at " << p[0] << "," << p[1];
            EXPECT_NEAR(got[1], want[1], 2) << "green at " << p[0] << "," << p[1];
        }
        EXPECT_EQ(lib.destroy(w), dwb::kOk);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DwbRenderGL, PlacesPastThePictureShowBlack)
{
    dwb::Handle w = warper(kPastLeft);
    ASSERT_NE(w, nullptr);
    fillPicture();
    ASSERT_EQ(lib.render(w, dwb::kSourceBackBuffer, kAll), dwb::kOk);
    const std::vector<uint8_t> rgba = readPixels(0, 0, kW, kH);
    // Column 5 maps to s = -0.37. Its t is inside the picture and would give green 132, so green
    // must be black too, not only red.
    EXPECT_EQ(at(rgba, 5, 16), (std::array<int, 2>{0, 0}));
    // Column 50 maps to s = 0.68, inside the picture, with red about 175. A renderer that
    // blackened everything would fail here.
    EXPECT_NEAR(at(rgba, 50, 16)[0], expected(kPastLeft, 50, 16)[0], 2);
    lib.destroy(w);
}

TEST_F(DwbRenderGL, BlendEdgesFadeWithGammaCorrectedRamps)
{
    const struct {
        const char* what;
        std::string blends;
        uint32_t flags;
        // The expected light factor at a pixel. The lambdas capture nothing, so they convert to
        // this plain pointer.
        float (*fade)(int x, int fromTop);
    } cases[] = {
        {"right, gamma 2.2", "blend right 0.25 2.2\n", kAll,
         [](int x, int) { return ramp(1.0f - (x + 0.5f) / kW, 0.25f, 2.2f); }},
        {"top and bottom, gamma 1", "blend top 0.5 1\nblend bottom 0.25 1\n", kAll,
         [](int, int y) { return ramp((y + 0.5f) / kH, 0.5f, 1.0f) * ramp(1.0f - (y + 0.5f) / kH, 0.25f, 1.0f); }},
        {"blend switched off", "blend right 0.25 2.2\n", dwb::kRenderWarp, [](int, int) { return 1.0f; }},
    };
    // The right ramp starts at column 48, so 63, 60 and 52 lie on it and 20 does not. Rows 1 and
    // 10 lie on the top ramp, row 29 on the bottom one. Row 10 is 10.5 / 16 = 0.656 of the way up,
    // so green falls from 84 to 55.
    const int places[][2] = {{63, 16}, {60, 16}, {52, 16}, {20, 16}, {30, 1}, {30, 10}, {30, 29}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dwb::Handle w = warper(kIdentity, c.blends);
        ASSERT_NE(w, nullptr);
        fillPicture();
        ASSERT_EQ(lib.render(w, dwb::kSourceBackBuffer, c.flags), dwb::kOk);
        const std::vector<uint8_t> rgba = readPixels(0, 0, kW, kH);
        for (const auto& p : places) {
            const std::array<int, 2> want = expected(kIdentity, p[0], p[1], c.fade(p[0], p[1]));
            const std::array<int, 2> got = at(rgba, p[0], p[1]);
            EXPECT_NEAR(got[0], want[0], 2) << "red at " << p[0] << "," << p[1];
            EXPECT_NEAR(got[1], want[1], 2) << "green at " << p[0] << "," << p[1];
        }
        lib.destroy(w);
    }
}

TEST_F(DwbRenderGL, StateItTouchesIsRestored)
{
    dwb::Handle w = warper(kBent, "blend left 0.2 2.2\n");
    ASSERT_NE(w, nullptr);
    fillPicture();

    // A state unlike what the library needs, as a caller might leave it.
    GLuint vao = 0, buffer = 0, texture = 0, sampler = 0, readFbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGenSamplers(1, &sampler);
    // A bound sampler overrides the texture's own filter and wrap settings for that unit.
    glBindSampler(0, sampler);
    // Leaves a unit other than 0 active, so the unit 0 bindings and the active unit are checked as
    // separate things.
    glActiveTexture(GL_TEXTURE3);
    // A second framebuffer on the same texture makes the read and draw bindings differ, so a
    // restore that mixes them up is noticed.
    readFbo = framebufferOn(target);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glEnable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_SCISSOR_TEST);
    // One pixel of scissor box and a mask without green would block nearly the whole drawing if
    // the library left them in force.
    glScissor(0, 0, 1, 1);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);

    ASSERT_EQ(lib.render(w, dwb::kSourceBackBuffer, kAll), dwb::kOk);

    auto integer = [](GLenum what) {
        GLint v = 0;
        glGetIntegerv(what, &v);
        return v;
    };
    // The test bound no program, so 0 is the state to return to.
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
    EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(vao));
    EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffer));
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE3);
    // Texture and sampler bindings are queried through the active unit. The active unit itself
    // therefore had to be checked before this call changes it.
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture));
    EXPECT_EQ(integer(GL_SAMPLER_BINDING), static_cast<GLint>(sampler));
    EXPECT_EQ(integer(GL_READ_FRAMEBUFFER_BINDING), static_cast<GLint>(readFbo));
    EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(fbo));
    // This query concerns the framebuffer bound for reading, so it counts only after the read
    // binding was checked.
    EXPECT_EQ(integer(GL_READ_BUFFER), GL_COLOR_ATTACHMENT0);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    // Never enabled by the test, so it must still be off.
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
    // And it drew although the caller's scissor box and mask would not have let it.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The read binding is moved to the framebuffer that was drawn into before its pixels are
    // fetched.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    EXPECT_NEAR(at(readPixels(0, 0, kW, kH), 32, 16)[0], expected(kBent, 32, 16)[0], 2);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Destroy deletes the library's GL objects, so it must run while the context is current.
    lib.destroy(w);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(1, &texture);
    glDeleteSamplers(1, &sampler);
    glDeleteFramebuffers(1, &readFbo);
}

TEST_F(DwbRenderGL, EachContextDrawsThroughAVertexArrayOfItsOwn)
{
    dwb::Handle w = warper(kBent);
    ASSERT_NE(w, nullptr);
    // Sharing with the first context makes textures, buffers and programs common to both; vertex
    // arrays and framebuffers stay separate.
    std::unique_ptr<plat::GLContext> second = plat::GLContext::create(window.deviceContext(), {}, context.get());
    ASSERT_TRUE(second);

    // A failed ASSERT leaves only this lambda, and the test carries on with the next context.
    auto renderAndCheck = [&](GLuint framebuffer) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        // The viewport belongs to the context, so the second one needs it set as well.
        glViewport(0, 0, kW, kH);
        fillPicture();
        ASSERT_EQ(lib.render(w, dwb::kSourceBackBuffer, kAll), dwb::kOk);
        const std::vector<uint8_t> rgba = readPixels(0, 0, kW, kH);
        EXPECT_NEAR(at(rgba, 32, 16)[0], expected(kBent, 32, 16)[0], 2);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    };
    renderAndCheck(fbo);
    // Framebuffers are not shared: the second context draws into its own
    // on the same (shared) texture.
    ASSERT_TRUE(second->makeCurrent(window.deviceContext()));
    const GLuint secondFbo = framebufferOn(target);
    renderAndCheck(secondFbo);
    // Has to happen while the second context is current: in the first, the same number may name
    // another framebuffer.
    glDeleteFramebuffers(1, &secondFbo);
    ASSERT_TRUE(context->makeCurrent(window.deviceContext()));
    // Back in the first context, the renderer must pick that context's vertex array again, not the
    // one it used last.
    renderAndCheck(fbo);
    // Runs with the first context current, which frees the shared objects and that context's
    // vertex array. The second context's array goes when it is reset.
    lib.destroy(w);
    second.reset();
}

} // namespace
