/*
 * Checks the GL fixture by drawing with plain GL calls and comparing what its helpers return with
 * known colours. The core case clears two halves of a small texture, reads them back, saves them
 * as a PNG and decodes that with libpng, so one set of pixels passes through reading and saving.
 * The compatibility case overrides the context options and draws in immediate mode, while the
 * refusal case calls the saver without any GL work of its own.
 */
#include "GLFixture.h"

#include <GL/glew.h>
#include <png.h>

#include <cstdio>
#include <filesystem>

namespace {

using orx::test::GLContextOptions;
using orx::test::GLFixture;

// An empty result means failure. When the header cannot be read, `*w` and `*h` keep the caller's
// values; when only the decoding fails, they still receive the size.
std::vector<uint8_t> loadPng(const std::string& path, int* w, int* h)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> out;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return out;
    // Set before the buffer is sized, because PNG_IMAGE_SIZE derives the bytes per pixel from the
    // format: 4 × 2 in RGBA gives 32.
    image.format = PNG_FORMAT_RGBA;
    out.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr))
        out.clear();
    *w = static_cast<int>(image.width);
    *h = static_cast<int>(image.height);
    return out;
}

using CoreFixture = GLFixture;

TEST_F(CoreFixture, gives_a_current_4_5_core_context_that_reads_back_what_it_drew)
{
    GLint major = 0, minor = 0, mask = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_EQ(major * 10 + minor, 45);
    EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);

    // A 4×2 target with a different colour in its left and right halves.
    GLuint tex = 0, fbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 2);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // glClear ignores the viewport but obeys the scissor box, so each clear fills only its own 2×2
    // half.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 2, 2);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(2, 0, 2, 2);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    const std::vector<uint8_t> px = readPixels(0, 0, 4, 2);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ASSERT_EQ(px.size(), 32u);
    const std::vector<uint8_t> red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), red);
    // Bytes 12 to 15 are the fourth pixel of the bottom row, x = 3, in the blue half.
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + 12, px.begin() + 16), blue);

    // What was saved loads back the same, top row first.
    const std::string path = (std::filesystem::temp_directory_path() / "orx_gltest_halves.png").string();
    ASSERT_TRUE(savePng(path, px, 4, 2));
    int w = 0, h = 0;
    const std::vector<uint8_t> loaded = loadPng(path, &w, &h);
    std::remove(path.c_str());
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    // A row is 4 × 4 = 16 bytes, so the top row starts at byte 16 and goes first here.
    std::vector<uint8_t> upright(px.begin() + 16, px.end());
    upright.insert(upright.end(), px.begin(), px.begin() + 16);
    EXPECT_EQ(loaded, upright);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}

TEST(GLFixtureSave, refuses_a_picture_smaller_than_its_size)
{
    // Deriving from the fixture gives access to its protected `savePng`.
    struct Probe : GLFixture {
        void TestBody() override {}
        static bool save(const std::vector<uint8_t>& rgba, int w, int h) { return savePng("unused.png", rgba, w, h); }
    };
    // A 2×2 picture needs 16 bytes; 12 hold only three pixels.
    EXPECT_FALSE(Probe::save(std::vector<uint8_t>(12), 2, 2));
    // Here the byte count matches the size, yet an empty picture is refused too.
    EXPECT_FALSE(Probe::save({}, 0, 0));
}

class CompatibilityFixture : public GLFixture {
protected:
    GLContextOptions contextOptions() const override
    {
        GLContextOptions o;
        o.core = false;
        return o;
    }
};

TEST_F(CompatibilityFixture, gives_immediate_mode_drawing_into_the_window)
{
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_TRUE(mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
    glViewport(0, 0, 1, 1);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor4f(0, 1, 0, 1);
    // With the default identity matrices these corners span all of clip space, so the strip covers
    // the window's single pixel and green replaces the black clear.
    glBegin(GL_TRIANGLE_STRIP);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(-1, 1);
    glVertex2f(1, 1);
    glEnd();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(readPixels(0, 0, 1, 1), (std::vector<uint8_t>{0, 255, 0, 255}));
}

} // namespace
