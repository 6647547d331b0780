// The tbxMM GL tests' common ground: a 4.5 compatibility context, an
// offscreen target with the kit's 2D projection, and pixel reads.
#pragma once
#include "LogCapture.h"
#include "GLFixture.h"

#include "tbx_64/appmsg.h"

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

class TbxGLTest : public orx::test::GLFixture {
protected:
    orx::test::GLContextOptions contextOptions() const override { return {4, 5, false, false}; }

    void TearDown() override
    {
        if (fbo_) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &fbo_);
            glDeleteRenderbuffers(1, &rb_);
        }
        GLFixture::TearDown();
    }

    // A w × h RGBA target, cleared to black, with origin top-left and y down.
    void target(int w, int h)
    {
        if (!fbo_) {
            glGenFramebuffers(1, &fbo_);
            glGenRenderbuffers(1, &rb_);
        }
        glBindRenderbuffer(GL_RENDERBUFFER, rb_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb_);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        w_ = w, h_ = h;
        glViewport(0, 0, w, h);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, w, h, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glColor4d(1, 1, 1, 1);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // RGBA of the pixel at (x, y), y counted down from the top.
    uint32_t px(int x, int y) const
    {
        uint8_t p[4];
        glReadPixels(x, h_ - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

    // The whole target, rows top-down, for a picture a person can look at.
    void keep(const char* name) const
    {
        std::vector<uint8_t> rgba = readPixels(0, 0, w_, h_);
        savePng(name, rgba, w_, h_);
    }

    int w_ = 0, h_ = 0;
    GLuint fbo_ = 0, rb_ = 0;
};
