// Outputs drawing the composed frame into real windows: through the
// playing calibration, stretched by the quad program when none plays, at
// the window's present size, and with one window request at a time.
#include "cal/tests/TestCal.h"
#include "GLFixture.h"

#include "engine/Engine.h"
#include "engine/EngineCalMsg.h"
#include "engine/EngineMsg.h"
#include "plat/gl_context.h"
#include "tb-gl/Program.h"
#include "window/WindowManager.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// The quad program's interface, reduced to what the outputs ask of it:
// the rectangle, the vertical flip (flag 8) and the stretch (flag 32).
const char* kQuadVertex = R"(#version 330 core
uniform mat4 mvp;
uniform vec2 pos;
uniform vec2 size;
uniform int flags;
out vec2 tuv;
void main()
{
    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    tuv = c;
    if ((flags & 8) != 0)
        tuv.y = 1.0 - tuv.y;
    gl_Position = mvp * vec4(pos + c * size, 0.0, 1.0);
}
)";
const char* kQuadFragment = R"(#version 330 core
uniform sampler2D stex;
uniform vec4 color = vec4(1.0);
in vec2 tuv;
out vec4 fragColor;
void main()
{
    fragColor = texture(stex, tuv) * color;
}
)";

// A calibration that keeps every draw it was asked for and draws with its
// handler's "draw" program.
class DrawingCal : public caltest::TestCal {
public:
    struct Call {
        float x, y, w, h;
        uint32_t texture;
        int32_t outputIndex;
        uint32_t vertexArray;
    };

    bool draw(const float* mvp, const float* color, float x, float y, float w, float h, int32_t reserved,
              uint32_t texture, int32_t outputIndex, uint32_t vertexArray) override
    {
        (void)reserved;
        calls.push_back({x, y, w, h, texture, outputIndex, vertexArray});
        const auto it = handler->programs.find("draw");
        if (it == handler->programs.end() || !it->second->Use(false))
            return false;
        tb::glsl::Program* p = it->second;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        p->setUniform1i("stex", 0);
        p->setUniformMat4fv("mvp", const_cast<float*>(mvp), 1, GL_FALSE);
        p->setUniform4fv("color", const_cast<float*>(color), 1);
        p->setUniform2f("pos", x, y);
        p->setUniform2f("size", w, h);
        p->setUniform1i("flags", 40);
        glBindVertexArray(vertexArray);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        p->UnUse();
        return true;
    }

    std::vector<Call> calls;
};

class DrawingHandler : public caltest::TestHandler<DrawingCal, 1> {
public:
    bool OnGLStart() override
    {
        programs["draw"] = program;
        return TestHandler::OnGLStart();
    }
    tb::glsl::Program* program = nullptr;
};

// RGBA texels of the 2 × 2 frame, rows bottom-up as a framebuffer holds
// them: the picture's top row is green and white.
constexpr std::array<uint8_t, 16> kFrame = {255, 0, 0, 255, 0, 0, 255, 255,       // bottom: red, blue
                                            0, 255, 0, 255, 255, 255, 255, 255}; // top: green, white

class OutputGL : public orx::test::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        engine.frameLoop().outputList().engine = &engine.calHost();
        engine.frameLoop().calHandlers().setHost(&engine.calHost());
        quad = tb::glsl::Program::CreateFromVertFragText(kQuadVertex, kQuadFragment);
        ASSERT_TRUE(quad->isLinked());
        handler = engine.frameLoop().calHandlers().install<DrawingHandler>();
        handler->program = quad;
        handler->prefixes = {"test/"};
        frame = imageTexture(kFrame.data(), 2, 2);
        source = orx::EOutSource{.texture = frame, .quadProgram = quad};
    }
    void TearDown() override
    {
        if (context && quad) {
            context->makeCurrent(window.deviceContext());
            glDeleteTextures(1, &frame);
            quad->Destroy();
            delete quad;
        }
        plat::GLContext::releaseCurrent();
        windows.destroyAll();
        GLFixture::TearDown();
    }

    // One frame's output pass, after the main thread had its turn.
    void frameWithWindows()
    {
        windows.pump();
        context->makeCurrent(window.deviceContext());
        source.calibration = engine.frameLoop().playingCalibration();
        engine.frameLoop().outputList().gl_render(windows, context.get(), source);
    }
    DrawingCal* loadAndStart(const std::string& path)
    {
        orx::ECal* cal = nullptr;
        {
            const orx::ShowLock held(engine.showState());
            cal = orx::openCalibration(engine, engine.frameLoop(), held, path);
        }
        context->makeCurrent(window.deviceContext());
        engine.frameLoop().calHandlers().gl_stepHandlers(0.0);
        return static_cast<DrawingCal*>(cal);
    }
    void play(const std::string& path)
    {
        orx::EngineMsg msg;
        msg.code = orx::PlayCal;
        msg.path = path;
        orx::msgPlayCal(engine, engine.frameLoop(), &windows, msg);
    }
    // Draws the output again, with its context current, and reads the four
    // quadrant centres, top-left first.
    std::array<std::array<int, 4>, 4> quadrants(orx::EOut& out, const char* png)
    {
        source.calibration = engine.frameLoop().playingCalibration();
        out.draw(source);
        glReadBuffer(GL_BACK);
        const std::vector<uint8_t> rgba = readPixels(0, 0, out.w, out.h);
        savePng(png, rgba, out.w, out.h);
        auto at = [&](int x, int yFromTop) {
            const size_t i = (static_cast<size_t>(out.h - 1 - yFromTop) * out.w + x) * 4;
            return std::array<int, 4>{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
        };
        const int l = out.w / 4, r = out.w * 3 / 4, t = out.h / 4, b = out.h * 3 / 4;
        return {at(l, t), at(r, t), at(l, b), at(r, b)};
    }

    orx::Engine engine;
    orx::WindowManager windows;
    DrawingHandler* handler = nullptr;
    tb::glsl::Program* quad = nullptr;
    GLuint frame = 0;
    orx::EOutSource source;
};

using Quadrants = std::array<std::array<int, 4>, 4>;
constexpr Quadrants kUpright = {{{0, 255, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}}};
constexpr Quadrants kBlack = {{{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}}};

TEST_F(OutputGL, TheOutputShowsTheFrameUprightThroughThePlayingCalibration)
{
    handler->placements = {{"out0", 0, 0, 64, 48, 0}};
    DrawingCal* cal = loadAndStart("test/wall");
    play("test/wall");
    ASSERT_EQ(engine.frameLoop().outputList().size(), 1u);
    orx::EOut& out = *engine.frameLoop().outputList().at(0);

    frameWithWindows(); // the window is made, gets its context and the first render
    const std::shared_ptr<orx::Window> wnd = windows.find("out0");
    ASSERT_TRUE(wnd && wnd->hglrc);
    EXPECT_EQ(out.drawFrameCount, 1u);
    EXPECT_EQ(out.swapSeries.count, 1u);
    EXPECT_EQ((std::array<int, 2>{out.w, out.h}), (std::array<int, 2>{64, 48}));
    ASSERT_EQ(cal->calls.size(), 1u);
    const DrawingCal::Call& c = cal->calls[0];
    EXPECT_EQ((std::array<float, 4>{c.x, c.y, c.w, c.h}), (std::array<float, 4>{0, 0, 64, 48}));
    EXPECT_EQ(c.texture, frame);
    EXPECT_EQ(c.outputIndex, 0);
    EXPECT_NE(c.vertexArray, 0u);
    EXPECT_EQ(c.vertexArray, out.vao);

    // The same output under the other conditions the draw knows.
    struct Case {
        const char* what;
        std::string playing;
        uint32_t texture;
        Quadrants expected;
        size_t calDraws;
    } cases[] = {
        {"through the calibration", "test/wall", frame, kUpright, 1},
        {"under another separator", "test\\wall", frame, kUpright, 1},
        {"no calibration playing: stretched by the quad program", "", frame, kUpright, 0},
        {"no composed frame", "test/wall", 0, kBlack, 0},
    };
    for (const Case& k : cases) {
        engine.frameLoop().setPlayingCalibration(k.playing);
        source.texture = k.texture;
        cal->calls.clear();
        const std::string png = "output_gl_" + std::to_string(&k - cases) + ".png";
        EXPECT_EQ(quadrants(out, png.c_str()), k.expected) << k.what;
        EXPECT_EQ(cal->calls.size(), k.calDraws) << k.what;
    }

    // A calibration waiting for its GL start draws nothing, and the quad
    // program does not stand in for it.
    handler->calGLStartFailures = 1000;
    DrawingCal* waiting = loadAndStart("test/later");
    engine.frameLoop().setPlayingCalibration("test/later");
    source.texture = frame;
    wnd->hglrc->makeCurrent(wnd->hdc);
    EXPECT_EQ(quadrants(out, "output_gl_waiting.png"), kBlack);
    EXPECT_TRUE(waiting->calls.empty());
}

TEST_F(OutputGL, TheNextRenderFollowsAWindowResizedByHand)
{
    handler->placements = {{"out0", 0, 0, 64, 48, 0}};
    DrawingCal* cal = loadAndStart("test/wall");
    play("test/wall");
    frameWithWindows();
    ASSERT_EQ(cal->calls.size(), 1u);

    windows.postRequest(orx::wnd_msg_create, "out0", 0, 0, 100, 30, 0, 0);
    frameWithWindows();
    const orx::EOut& out = *engine.frameLoop().outputList().at(0);
    EXPECT_EQ((std::array<int, 2>{out.w, out.h}), (std::array<int, 2>{100, 30}));
    ASSERT_EQ(cal->calls.size(), 2u);
    EXPECT_EQ((std::array<float, 2>{cal->calls[1].w, cal->calls[1].h}), (std::array<float, 2>{100, 30}));
}

TEST_F(OutputGL, AMissingWindowIsAskedForOnceUntilItExistsOrTheOutputMoves)
{
    engine.frameLoop().outputList().Add("out0", 0, 0, 32, 32, 0);
    context->makeCurrent(window.deviceContext());
    engine.frameLoop().outputList().gl_render(windows, context.get(), source); // asks for the window
    // A destroy queued behind that request: were the next frame to ask
    // again, its request would bring the window back after the destroy.
    windows.postRequest(orx::wnd_msg_destroy, "out0", 0, 0, 0, 0, 0, 0);
    engine.frameLoop().outputList().gl_render(windows, context.get(), source);
    windows.pump();
    EXPECT_FALSE(windows.find("out0")) << "a second request brought the window back";

    // Re-placed, the output asks again, for its new place.
    engine.frameLoop().outputList().Add("out0", 5, 6, 40, 30, 0);
    frameWithWindows();
    frameWithWindows();
    const std::shared_ptr<orx::Window> wnd = windows.find("out0");
    ASSERT_NE(wnd, nullptr);
    EXPECT_EQ(wnd->hwnd.rect(), (plat::WindowRect{5, 6, 40, 30}));
    EXPECT_EQ(engine.frameLoop().outputList().at(0)->drawFrameCount, 1u);
}

} // namespace
