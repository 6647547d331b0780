// A 64×64 RGBA8 framebuffer to draw one full-viewport triangle into, and
// what the GL tests share besides.
#pragma once
#include "GLFixture.h"
#include "tb-gl/Lib.h"
#include "tb-gl/Program.h"

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tbgltest {

constexpr int kSize = 64;

inline const char* const kFillVert = R"(#version 330 core
void main()
{
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// "colour" at location 0, so that a write to location 0 of the wrong
// program shows.
inline const char* const kColourFrag = R"(#version 430 core
layout(location = 0) uniform vec4 colour;
out vec4 fragColour;
void main()
{
    fragColour = colour;
}
)";

class GLDraw : public orx::test::GLFixture {
protected:
    void SetUp() override
    {
        orx::test::GLFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(tb::glsl::initLib());
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &rbo);
        glBindRenderbuffer(GL_RENDERBUFFER, rbo);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, kSize, kSize);
        glGenVertexArrays(1, &vao);
    }

    void TearDown() override
    {
        if (fbo) {
            glUseProgram(0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteVertexArrays(1, &vao);
            glDeleteRenderbuffers(1, &rbo);
            glDeleteFramebuffers(1, &fbo);
        }
        orx::test::GLFixture::TearDown();
    }

    // Clears to black, draws with the current program, and reads back.
    std::vector<uint8_t> draw()
    {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindVertexArray(vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        return readPixels(0, 0, kSize, kSize);
    }

    // The first pixel that is not `rgba`, as text; empty when all are.
    static std::string firstOther(const std::vector<uint8_t>& px, std::array<uint8_t, 4> rgba)
    {
        if (px.size() != static_cast<size_t>(kSize * kSize * 4))
            return "size " + std::to_string(px.size());
        for (size_t i = 0; i < px.size(); i += 4)
            for (size_t c = 0; c < 4; ++c)
                if (px[i + c] != rgba[c])
                    return "pixel " + std::to_string(i / 4) + " = " + std::to_string(px[i]) + "," +
                           std::to_string(px[i + 1]) + "," + std::to_string(px[i + 2]) + "," + std::to_string(px[i + 3]);
        return {};
    }

    static GLint currentProgram()
    {
        GLint p = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &p);
        return p;
    }

    // The driver's own info log of `source`, compiled here without the
    // library, split into lines the way the library splits it.
    static std::vector<std::string> driverCompileLog(GLenum type, const char* source)
    {
        const GLuint s = glCreateShader(type);
        glShaderSource(s, 1, &source, nullptr);
        glCompileShader(s);
        GLint length = 0;
        glGetShaderiv(s, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<size_t>(length > 0 ? length : 1), '\0');
        glGetShaderInfoLog(s, length, nullptr, log.data());
        glDeleteShader(s);
        return splitLines(log.c_str());
    }

    static std::vector<std::string> splitLines(const std::string& log)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(log.substr(start, nl - start));
        return lines;
    }

    // The numbered lines the library prints for a parsed log.
    static std::vector<std::string> entryLines(const std::vector<std::string>& log, const char* prefix)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < log.size(); ++i) {
            std::string text = log[i];
            tb::glsl::e_error e{text.data(), 0, 0, 0};
            tb::glsl::ErrorList::ParseLine(&e);
            char buf[4096];
            std::snprintf(buf, sizeof buf, "%s     (%3d) [%d:%4d] \"%s\"", prefix, static_cast<int>(i + 1), e.source,
                          e.line, log[i].c_str());
            out.emplace_back(buf);
        }
        return out;
    }

    GLuint fbo = 0;
    GLuint rbo = 0;
    GLuint vao = 0;
};

} // namespace tbgltest
