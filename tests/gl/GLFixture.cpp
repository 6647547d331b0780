/*
 * Gives GL tests a current context and helpers to make textures, draw into them and look at the
 * result. SetUp builds a small window, then a context on it, then loads the GL functions, and
 * TearDown takes these down in reverse. A test usually makes a target texture, puts a framebuffer
 * on it, draws, and reads the pixels back. All helpers need the context that SetUp made current,
 * except the PNG writer, which works on plain memory.
 */
#include "GLFixture.h"

#include "plat/x11.h"

#include <GL/glew.h>
#include <png.h>

#include <cstdio>

namespace orx::test {

void GLFixture::SetUp()
{
    if (!plat::displayAvailable())
        GTEST_SKIP() << "no X display";
    plat::WindowDesc desc;
    desc.proc = plat::defWindowProc;
    desc.title = "gltest";
    desc.w = desc.h = 1;
    desc.style = plat::WS_POPUP;
    window = plat::Window::create(desc);
    ASSERT_TRUE(window) << "no window with a GL pixel format";
    const GLContextOptions options = contextOptions();
    context = plat::GLContext::create(window.deviceContext(), options);
    ASSERT_TRUE(context) << "no " << options.major << "." << options.minor
                         << (options.core ? " core" : " compatibility") << " context";
    // Must come before glewInit, which looks up the functions of the context that is current.
    ASSERT_TRUE(context->makeCurrent(window.deviceContext()));
    // Core profiles hide the extension list from the old query GLEW makes.
    glewExperimental = GL_TRUE;
    const GLenum err = glewInit();
    ASSERT_EQ(err, GLEW_OK) << glewGetErrorString(err);
    // glewInit's own query can leave an error behind in a core profile.
    while (glGetError() != GL_NO_ERROR) {
    }
}

void GLFixture::TearDown()
{
    // The context is released before it is deleted, and the window it draws to goes last.
    // GoogleTest also calls this after a SetUp that stopped early, so `context` may still be null,
    // which reset() allows.
    plat::GLContext::releaseCurrent();
    context.reset();
    window.destroy();
}

// Reads from the framebuffer bound for reading. GL delivers the bottom row first, and savePng
// expects that order.
std::vector<uint8_t> GLFixture::readPixels(int x, int y, int w, int h)
{
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

bool GLFixture::savePng(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h)
{
    // Checked before the file is opened, so bad sizes leave no file behind.
    if (w <= 0 || h <= 0 || rgba.size() < static_cast<size_t>(w) * h * 4)
        return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // libpng reports an error by jumping back to this setjmp with a nonzero value. The writing is
    // then skipped, `ok` stays false and the cleanup below still runs.
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGBA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // PNG stores the top row first, so the rows are written from the last to the first: for h
        // = 2, row 1 and then row 0.
        for (int row = h - 1; row >= 0; --row)
            png_write_row(png, rgba.data() + static_cast<size_t>(row) * w * 4);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // The file is closed whatever happened before. A failed close can mean that buffered data was
    // lost, so it counts as a failure too.
    return std::fclose(f) == 0 && ok;
}

unsigned GLFixture::imageTexture(const uint8_t* rgba, int w, int h)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The default minifying filter needs mipmaps, and with a single level the texture would be
    // incomplete. GL_NEAREST also keeps texel values unblended.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

unsigned GLFixture::targetTexture(int w, int h)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, w, h);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

unsigned GLFixture::framebufferOn(unsigned texture)
{
    GLuint f = 0;
    glGenFramebuffers(1, &f);
    glBindFramebuffer(GL_FRAMEBUFFER, f);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // A failed check is only recorded, and the name is returned all the same. The framebuffer
    // stays bound, so drawing and readPixels use it right away.
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    return f;
}

} // namespace orx::test
