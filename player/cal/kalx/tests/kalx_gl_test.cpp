// The KALX calibration drawing a known composed frame into an output's
// framebuffer: upright through the output's own draw, at the rectangle and
// tinted by the colour it is given, and nothing where there is nothing to
// draw.
#include "cal/kalx/KALX_ECal.h"
#include "cal/tests/CalGLFixture.h"
#include "gl/Ortho.h"
#include "output/EOut.h"
#include "tb-gl/Program.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Pixel = std::array<int, 4>;

// RGBA texels of the 2 × 2 frame, rows bottom-up as the composition holds
// them: the picture's top row is green and white.
constexpr std::array<uint8_t, 16> kFrame = {255, 0, 0, 255, 0, 0, 255, 255,       // bottom: red, blue
                                            0, 255, 0, 255, 255, 255, 255, 255}; // top: green, white

constexpr int kWidth = 64;
constexpr int kHeight = 32;
constexpr Pixel kGrey = {64, 64, 64, 255};

class KalxGL : public caltest::CalGLFixture<ch::KALX_ECalHandler> {
protected:
    void SetUp() override
    {
        CalGLFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        makeFrame(kFrame.data(), 2, 2);
        makeTarget(kWidth, kHeight);
    }

    // Opened as the engine opens calibrations, then the frame step that
    // builds the handler's program and starts the calibration's GL.
    ch::KALX_ECal* openAndStart(const std::string& path)
    {
        orx::ECal* cal = host.open(path);
        host.calManager.gl_stepHandlers(0.0);
        return static_cast<ch::KALX_ECal*>(cal);
    }
    void clearGrey()
    {
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(kGrey[0] / 255.0f, kGrey[1] / 255.0f, kGrey[2] / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The framebuffer's pixel at (x, y) counted from the top-left corner.
    Pixel at(int x, int yFromTop, const char* png)
    {
        const std::vector<uint8_t> rgba = readPixels(0, 0, kWidth, kHeight);
        if (png)
            savePng(png, rgba, kWidth, kHeight);
        const size_t i = (static_cast<size_t>(kHeight - 1 - yFromTop) * kWidth + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

TEST_F(KalxGL, TheOutputShowsTheComposedFrameUprightThroughKalx)
{
    ch::KALX_ECal* cal = openAndStart("$[kalx]/[custom]/0,0,64,32");
    ASSERT_NE(cal, nullptr);
    ASSERT_TRUE(cal->flags.load() & orx::ECal::kGLStarted);
    ASSERT_TRUE(handler->programs.count("draw"));
    host.playingCalPath = cal->path;

    out.engine = &host;
    out.w = kWidth;
    out.h = kHeight;
    orx::EOutSource source{frame, nullptr};
    source.calibration = host.playingCalibration();
    out.draw(source);
    const std::array<Pixel, 4> quadrants = {at(16, 8, "kalx_gl_upright.png"), at(48, 8, nullptr),
                                            at(16, 24, nullptr), at(48, 24, nullptr)};
    EXPECT_EQ(quadrants, (std::array<Pixel, 4>{Pixel{0, 255, 0, 255}, Pixel{255, 255, 255, 255},
                                               Pixel{255, 0, 0, 255}, Pixel{0, 0, 255, 255}}));
}

TEST_F(KalxGL, ADrawFillsItsRectangleOnlyAndOnlyWhenThereIsSomethingToDraw)
{
    ch::KALX_ECal* cal = openAndStart("$[kalx]/[custom]/0,0,64,32");
    ASSERT_NE(cal, nullptr);
    const std::array<float, 16> mvp = orx::topLeftOrtho(kWidth, kHeight);
    constexpr std::array<float, 4> kYellow = {1.0f, 1.0f, 0.0f, 1.0f};
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);

    // The frame at (16, 8) 32 × 16, tinted yellow; grey around it.
    clearGrey();
    EXPECT_TRUE(cal->draw(mvp.data(), kYellow.data(), 16, 8, 32, 16, 0, frame, 0, vao));
    const std::array<Pixel, 5> drawn = {at(24, 12, "kalx_gl_rectangle.png"), at(40, 12, nullptr),
                                        at(24, 20, nullptr), at(40, 20, nullptr), at(4, 4, nullptr)};
    EXPECT_EQ(drawn, (std::array<Pixel, 5>{Pixel{0, 255, 0, 255}, Pixel{255, 255, 0, 255}, Pixel{255, 0, 0, 255},
                                           Pixel{0, 0, 0, 255}, kGrey}));

    struct Case {
        const char* what;
        float w, h;
        GLuint texture;
    } refused[] = {
        {"zero width", 0, 16, frame},
        {"negative height", 32, -16, frame},
        {"no frame", 32, 16, 0},
    };
    for (const Case& c : refused) {
        clearGrey();
        EXPECT_FALSE(cal->draw(mvp.data(), kYellow.data(), 16, 8, c.w, c.h, 0, c.texture, 0, vao)) << c.what;
        EXPECT_EQ(at(32, 16, nullptr), kGrey) << c.what;
    }

    // A handler that has not built its program yet has nothing to draw with.
    tb::glsl::Program* program = handler->programs["draw"];
    handler->programs.erase("draw");
    clearGrey();
    EXPECT_FALSE(cal->draw(mvp.data(), kYellow.data(), 16, 8, 32, 16, 0, frame, 0, vao));
    EXPECT_EQ(at(32, 16, nullptr), kGrey);
    handler->programs["draw"] = program;
    glDeleteVertexArrays(1, &vao);
}

} // namespace
