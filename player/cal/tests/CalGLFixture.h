// What the calibrations' drawing tests share: a handler of one kind on a
// test host, a composed frame as a texture, and an output's framebuffer to
// draw it into and read back.
#pragma once

#include "GLFixture.h"

#include "cal/tests/CalTestHost.h"
#include "output/EOut.h"
#include "tb-gl/Program.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace caltest {

template <typename Handler, typename Host = CalTestHost>
class CalGLFixture : public orx::test::GLFixture {
protected:
    // Installs the handler; a fixture's SetUp then makes its frame and
    // framebuffer, unless this skipped or failed.
    void SetUp() override
    {
        GLFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        handler = host.calManager.template install<Handler>();
        ASSERT_NE(handler, nullptr);
    }
    void TearDown() override
    {
        if (context) {
            // The handler keeps its programs for its life; the context goes first.
            if (handler) {
                for (auto& [key, program] : handler->programs) {
                    program->Destroy();
                    delete program;
                }
                handler->programs.clear();
            }
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &fbo);
            glDeleteTextures(1, &target);
            glDeleteTextures(1, &frame);
            out.engine = nullptr;
        }
        GLFixture::TearDown();
    }

    // The composed frame, RGBA rows bottom-up as the composition holds them,
    // sampled without filtering.
    void makeFrame(const uint8_t* rgba, int w, int h) { frame = imageTexture(rgba, w, h); }
    // The output's framebuffer, bound and read from.
    void makeTarget(int w, int h)
    {
        target = targetTexture(w, h);
        fbo = framebufferOn(target);
    }

    Host host;
    Handler* handler = nullptr;
    orx::EOut out;
    GLuint frame = 0;
    GLuint target = 0;
    GLuint fbo = 0;
};

} // namespace caltest
