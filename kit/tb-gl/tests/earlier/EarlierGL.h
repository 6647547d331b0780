// The earlier interface's GL tests: a 4.5 compatibility context (what the
// UI toolkit's windows have), a canvas framebuffer drawn with a y-down
// projection and read back top row first.
#pragma once
#include "GLFixture.h"
#include "tb-gl/FBO.h"
#include "tb-gl/Lib.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace earliertest {

using RGBA = std::array<int, 4>;

constexpr RGBA kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};
constexpr RGBA kClear{0, 0, 0, 0};

inline std::string text(const RGBA& c)
{
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
           std::to_string(c[3]);
}

inline bool near(const RGBA& a, const RGBA& b, int tolerance = 3)
{
    for (size_t k = 0; k < 4; ++k)
        if (std::abs(a[k] - b[k]) > tolerance)
            return false;
    return true;
}

// Where the pictures a person may want to look at are kept: beside the
// test program's run, in the build tree.
inline std::string keptPicture(const std::string& name)
{
    const std::filesystem::path dir = std::filesystem::current_path() / "tbgl_earlier_pictures";
    std::filesystem::create_directories(dir);
    return (dir / (name + ".png")).string();
}

class EarlierGL : public orx::test::GLFixture {
protected:
    orx::test::GLContextOptions contextOptions() const override
    {
        orx::test::GLContextOptions o;
        o.core = false;
        return o;
    }

    void SetUp() override
    {
        orx::test::GLFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(tb::gl::initLib());
        glGenVertexArrays(1, &vao);
    }

    void TearDown() override
    {
        if (context) {
            canvas.Destroy();
            glDeleteVertexArrays(1, &vao);
        }
        orx::test::GLFixture::TearDown();
    }

    // A cleared canvas of w × h, bound, with its viewport.
    void clear(int w, int h)
    {
        ASSERT_TRUE(canvas.Create(w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_TEXTURE_2D, GL_NEAREST, GL_NEAREST));
        canvas.Bind();
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        projection = glm::ortho(0.0f, float(w), float(h), 0.0f, -1.0f, 1.0f);
    }

    // Reads the canvas back, top row first; keeps a picture when named.
    void read(const std::string& keep = {})
    {
        canvas.Bind();
        const int w = canvas.getWidth(), h = canvas.getHeight();
        std::vector<uint8_t> up = readPixels(0, 0, w, h);
        if (!keep.empty())
            savePng(keptPicture(keep), up, w, h);
        pixels.assign(up.size(), 0);
        for (int y = 0; y < h; ++y)
            std::copy_n(up.begin() + long(y) * w * 4, w * 4, pixels.begin() + long(h - 1 - y) * w * 4);
        canvas.UnBind();
    }

    RGBA at(int x, int y) const
    {
        const uint8_t* p = &pixels[size_t(y * canvas.getWidth() + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    float* mvp() { return glm::value_ptr(projection); }

    tb::gl::FBO canvas;
    glm::mat4 projection{1.0f};
    std::vector<uint8_t> pixels;
    unsigned vao = 0;
};

} // namespace earliertest
