// What the drawing tests of the media kinds share: a handler of one kind on
// the fake media engine, started as the GL thread starts it, frames stepped
// until a condition holds, and the picture on show drawn into a framebuffer
// and read back.
#pragma once

#include "GLFixture.h"

#include "gl/GLTexture.h"
#include "gl/Ortho.h"
#include "media/EMediaHandler.h"
#include "media/tests/FakeMediaSink.h"
#include "orx/test/LogLines.h"
#include "orx/test/WaitUntil.h"
#include "tb-gl/Lib.h"
#include "tb-gl/Program.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace mediatest {

template <typename Handler>
class MediaGLFixture : public orx::test::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(tb::glsl::initLib());
        engine.initMsgRing();
        handler = static_cast<Handler*>(engine.mediaManager.install(new Handler));
        ASSERT_NE(handler, nullptr);
        frame();
        ASSERT_EQ(handler->state, orx::EMediaHandler::kRunning);
    }
    void TearDown() override
    {
        if (handler) {
            EXPECT_TRUE(engine.mediaManager.endWorkers(workerLimit));
            releaseMediaGL();
            for (auto& [name, program] : handler->programs) {
                program->Destroy();
                delete program;
            }
            handler->programs.clear();
        }
        fb.release();
        GLFixture::TearDown();
    }
    // What the kind's media hold in GL, let go while the context is current.
    virtual void releaseMediaGL() {}

    void frame() { engine.mediaManager.glStep(orx::MediaTick{}); }
    // Frames until `cond` holds after one.
    bool framesUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return orx::test::waitUntil(
            [&] {
                frame();
                return cond();
            },
            limit);
    }

    // Draws the picture on show at w x h over blue with `color` and `flags`,
    // blended as the composition blends when `blend`; rows come back
    // bottom-up.
    std::vector<uint8_t> drawOverBlue(orx::EMedia* m, int w, int h, const float* color, int flags, bool blend)
    {
        EXPECT_TRUE(fb.Resize(w, h));
        glBindFramebuffer(GL_FRAMEBUFFER, fb.fbo);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (blend) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        }
        const auto mvp = orx::topLeftOrtho(float(w), float(h));
        EXPECT_TRUE(m->OnGLDraw(mvp.data(), color, 0, 0, float(w), float(h), flags));
        glDisable(GL_BLEND);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        std::vector<uint8_t> px = readPixels(0, 0, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return px;
    }

    FakeMediaEngine engine;
    Handler* handler = nullptr;
    std::chrono::seconds workerLimit{30}; // for the workers to end at TearDown
    orx::GLFrameBuffer fb;
    // After the engine: the log closes before the engine goes.
    orx::test::LogLines lines;
};

} // namespace mediatest
