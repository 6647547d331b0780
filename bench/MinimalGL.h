// The yardstick of the player's frames: the least a GL program does to
// show a picture. A visible window, one texture, one shader that samples
// it over the whole window, a swap per frame paced as the player's outputs
// are. Nothing else: no composition, no calibration, no show.
#pragma once
#include "plat/gl_context.h"
#include "plat/messages.h"
#include "plat/window.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace bench {

class MinimalGL {
public:
    // False when there is no display or no context.
    bool open(int w, int h)
    {
        plat::WindowDesc desc;
        desc.proc = plat::defWindowProc;
        desc.title = "minimal";
        desc.w = w;
        desc.h = h;
        desc.style = plat::WS_POPUP | plat::WS_VISIBLE;
        window = plat::Window::create(desc);
        if (!window)
            return false;
        plat::GLContextOptions options;
        options.debug = std::getenv("ORX_MINIMAL_DEBUG") != nullptr;
        context = plat::GLContext::create(window.deviceContext(), options);
        if (!context || !context->makeCurrent(window.deviceContext()))
            return false;
        glewExperimental = GL_TRUE;
        if (glewInit() != GLEW_OK)
            return false;
        glGetError();
        width = w;
        height = h;
        program = build();
        glGenVertexArrays(1, &vao);
        return program != 0;
    }

    // A picture of w × h pixels, 3 or 4 bytes each (B, G, R(, A)), rows
    // top-down, as the image codec decodes it.
    unsigned upload(const std::vector<uint8_t>& pixels, int w, int h, int bytesPerPixel)
    {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, w, h);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, bytesPerPixel == 4 ? GL_BGRA : GL_BGR, GL_UNSIGNED_BYTE,
                        pixels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        return t;
    }

    // One frame: the texture over the whole window, then the swap.
    void frame(unsigned texture) { present(program, &texture, 1); }

    // One frame of `textures` (units 0, 1, ...) through `drawing`, a
    // program of build(), then the swap.
    void present(unsigned drawing, const unsigned* textures, int count)
    {
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(drawing);
        for (int i = 0; i < count; ++i) {
            glActiveTexture(GL_TEXTURE0 + unsigned(i));
            glBindTexture(GL_TEXTURE_2D, textures[i]);
        }
        glBindVertexArray(vao);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        plat::swapBuffers(window.deviceContext());
    }

    // A program that runs `fragment` (given `in vec2 uv`, writing `out vec4
    // colour`) over the whole window; 0 when it does not build.
    static unsigned build(const char* fragment = kSampleFragment)
    {
        const GLuint p = glCreateProgram();
        glAttachShader(p, shader(GL_VERTEX_SHADER, R"(#version 330 core
out vec2 uv;
void main() {
    vec2 c = vec2(gl_VertexID & 1, gl_VertexID >> 1);
    uv = vec2(c.x, 1.0 - c.y);
    gl_Position = vec4(c * 2.0 - 1.0, 0.0, 1.0);
})"));
        glAttachShader(p, shader(GL_FRAGMENT_SHADER, fragment));
        glLinkProgram(p);
        GLint linked = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &linked);
        return linked ? p : 0;
    }

    // Whether the window lost what the last frame drew there (exposed or
    // uncovered since), for a loop that draws a still picture only then.
    bool lost() const { return window.drawingLost(); }

    void close()
    {
        plat::GLContext::releaseCurrent();
        context.reset();
        if (window)
            window.destroy();
    }

private:
    static GLuint shader(GLenum kind, const char* text)
    {
        const GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        return s;
    }
    static constexpr const char* kSampleFragment = R"(#version 330 core
uniform sampler2D stex;
in vec2 uv;
out vec4 colour;
void main() { colour = texture(stex, uv); })";

    plat::Window window;
    std::unique_ptr<plat::GLContext> context;
    GLuint program = 0;
    GLuint vao = 0;
    int width = 0;
    int height = 0;
};

} // namespace bench
