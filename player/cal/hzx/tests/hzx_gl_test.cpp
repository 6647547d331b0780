// The HZX calibration drawing through an output: the composed frame drawn
// into the output's framebuffer, then bent through the channel's control
// points and faded at its blend edge by the library, read back at chosen
// pixels.
#include "HzxTestHost.h"

#include "cal/hzx/WarpBlendLibrary.h"
#include "cal/tests/CalGLFixture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kW = 64;
constexpr int kH = 48;

// The left channel of two_channel.hzx: its middle point bent to 0.2, its
// right edge blended over 0.1818 of its width for gamma 2.2.
constexpr float kGrid[3][3][2] = {{{0, 0}, {0.275f, 0}, {0.55f, 0}},
                                  {{0, 0.5f}, {0.2f, 0.5f}, {0.55f, 0.5f}},
                                  {{0, 1}, {0.275f, 1}, {0.55f, 1}}};

float sourceS(float u, float v)
{
    const int i = std::min(static_cast<int>(u * 2), 1);
    const int j = std::min(static_cast<int>(v * 2), 1);
    const float fx = u * 2 - i;
    const float fy = v * 2 - j;
    const float top = kGrid[j][i][0] + (kGrid[j][i + 1][0] - kGrid[j][i][0]) * fx;
    const float bottom = kGrid[j + 1][i][0] + (kGrid[j + 1][i + 1][0] - kGrid[j + 1][i][0]) * fx;
    return top + (bottom - top) * fy;
}

// Red of the composed frame is 256 s; what the output shows at (x, y).
int expectedRed(int x, int fromTop)
{
    const float u = (x + 0.5f) / kW;
    const float fade = std::pow(std::clamp((1.0f - u) / 0.1818f, 0.0f, 1.0f), 1.0f / 2.2f);
    return static_cast<int>(std::lround(256.0f * sourceS(u, (fromTop + 0.5f) / kH) * fade));
}

class HzxGL : public caltest::CalGLFixture<ch::HZX_ECalHandler, hzxtest::Host> {
protected:
    void SetUp() override
    {
        CalGLFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::vector<uint8_t> rgba(kW * kH * 4);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                uint8_t* p = &rgba[(static_cast<size_t>(y) * kW + x) * 4];
                p[0] = static_cast<uint8_t>(x * 4 + 2);
                p[3] = 255;
            }
        makeFrame(rgba.data(), kW, kH);
        makeTarget(kW, kH);
    }
    void TearDown() override
    {
        // Warpers first, while their GL objects' context is current.
        if (context && handler) {
            for (orx::ECal* cal : handler->cals)
                delete cal;
            handler->cals.clear();
        }
        CalGLFixture::TearDown();
        // The probe's reference, kept for the run, is given back: with the
        // library still loaded at exit, LeakSanitizer reports an allocation
        // the GL driver made through it.
        ch::releaseWarpBlend();
    }
};

TEST_F(HzxGL, OutputShowsItsChannelBentAndBlended)
{
    orx::ECal* cal = host.open(hzxtest::kData + "/two_channel.hzx");
    ASSERT_NE(cal, nullptr);
    host.calManager.gl_stepHandlers(0.0);
    ASSERT_TRUE(cal->flags.load() & orx::ECal::kGLStarted);
    host.playingCalPath = cal->path;

    out.engine = &host;
    out.w = kW;
    out.h = kH;
    out.index = 0;
    orx::EOutSource source{frame, nullptr};
    source.calibration = host.playingCalibration();
    out.draw(source);
    const std::vector<uint8_t> rgba = readPixels(0, 0, kW, kH);
    savePng("hzx_gl_channel0.png", rgba, kW, kH);

    // Left of the bend, at the bend, above it, and inside the ramp.
    const int places[][2] = {{8, 24}, {32, 24}, {32, 2}, {20, 36}, {56, 24}, {62, 10}};
    for (const auto& p : places) {
        const size_t i = (static_cast<size_t>(kH - 1 - p[1]) * kW + p[0]) * 4;
        EXPECT_NEAR(rgba[i], expectedRed(p[0], p[1]), 3) << "at " << p[0] << "," << p[1];
    }
    // The bend is there: straight, the centre would read 0.275 of the frame.
    EXPECT_LT(rgba[(static_cast<size_t>(kH - 1 - 24) * kW + 32) * 4], 256 * 0.25);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
