#define GL_GLEXT_PROTOTYPES 1
#include "WarpRender.h"

#include "dwb/dwb.h"
#include "plat/gl_context.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>

namespace dwb {

namespace {

// A cell of the control grid is cut into sub-cells so that the bilinear
// place between its four points is followed closely; coarse grids get more
// cuts, up to about this many sub-cells a side in all.
constexpr int kCutsPerSide = 64;

constexpr const char* kVertexText = R"(#version 330 core
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 src;
uniform float warp;
out vec2 vPos;
out vec2 vSrc;
void main()
{
    vPos = pos;
    vSrc = mix(pos, src, warp);
    gl_Position = vec4(pos.x * 2.0 - 1.0, 1.0 - pos.y * 2.0, 0.0, 1.0);
}
)";

// The ramps fall linearly in light; the projector's gamma is undone so that
// two overlapping ramps add up to the full light on the screen.
constexpr const char* kFragmentText = R"(#version 330 core
uniform sampler2D frame;
uniform float blend;
uniform vec4 rampWidth; // left, right, top, bottom
uniform vec4 rampGamma;
in vec2 vPos;
in vec2 vSrc;
out vec4 color;
float ramp(float d, float w, float g)
{
    return w > 0.0 ? pow(clamp(d / w, 0.0, 1.0), 1.0 / g) : 1.0;
}
void main()
{
    vec4 c = texture(frame, vec2(vSrc.x, 1.0 - vSrc.y));
    float f = ramp(vPos.x, rampWidth.x, rampGamma.x) * ramp(1.0 - vPos.x, rampWidth.y, rampGamma.y) *
              ramp(vPos.y, rampWidth.z, rampGamma.z) * ramp(1.0 - vPos.y, rampWidth.w, rampGamma.w);
    color = vec4(c.rgb * mix(1.0, f, blend), 1.0);
}
)";

GLuint compile(GLenum type, const char* text)
{
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint linkProgram()
{
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertexText);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentText);
    GLuint program = 0;
    if (vs && fs) {
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

// Everything render changes, as it found it.
class SavedState {
public:
    SavedState()
    {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture0);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler0);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
        glGetIntegerv(GL_COLOR_WRITEMASK, colorMask);
        for (size_t i = 0; i < kCaps; ++i)
            enabled[i] = glIsEnabled(kCapList[i]);
    }
    ~SavedState()
    {
        for (size_t i = 0; i < kCaps; ++i)
            (enabled[i] ? glEnable : glDisable)(kCapList[i]);
        glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
        glBindSampler(0, sampler0);
        glBindTexture(GL_TEXTURE_2D, texture0);
        glActiveTexture(activeTexture);
        glBindBuffer(GL_ARRAY_BUFFER, arrayBuffer);
        glBindVertexArray(vertexArray);
        glUseProgram(program);
    }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

    // The switches that would change what the mesh draws.
    static constexpr GLenum kCapList[] = {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST,
                                          GL_CULL_FACE, GL_FRAMEBUFFER_SRGB, GL_RASTERIZER_DISCARD,
                                          GL_COLOR_LOGIC_OP};
    static constexpr size_t kCaps = sizeof kCapList / sizeof kCapList[0];

private:
    GLint program = 0;
    GLint vertexArray = 0;
    GLint arrayBuffer = 0;
    GLint activeTexture = GL_TEXTURE0;
    GLint texture0 = 0;
    GLint sampler0 = 0;
    GLint readFramebuffer = 0;
    GLint colorMask[4] = {1, 1, 1, 1};
    GLboolean enabled[kCaps] = {};
};

float lerp(float a, float b, float f) { return a + (b - a) * f; }

} // namespace

WarpRenderer::WarpRenderer(const HzxChannel& c)
{
    for (int e = 0; e < kEdgeCount; ++e) {
        rampWidth[e] = c.blend[e].width;
        rampGamma[e] = c.blend[e].gamma;
    }
    const int cellsX = c.columns - 1;
    const int cellsY = c.rows - 1;
    const int cutsX = std::max(1, (kCutsPerSide + cellsX - 1) / cellsX);
    const int cutsY = std::max(1, (kCutsPerSide + cellsY - 1) / cellsY);
    auto point = [&](int col, int row, int k) { return c.points[(static_cast<size_t>(row) * c.columns + col) * 2 + k]; };
    // Position and bilinear source of a place (fx, fy) within cell (i, j).
    auto vertex = [&](int i, int j, float fx, float fy) {
        vertices.push_back((i + fx) / cellsX);
        vertices.push_back((j + fy) / cellsY);
        for (int k = 0; k < 2; ++k) {
            const float top = lerp(point(i, j, k), point(i + 1, j, k), fx);
            const float bottom = lerp(point(i, j + 1, k), point(i + 1, j + 1, k), fx);
            vertices.push_back(lerp(top, bottom, fy));
        }
    };
    vertices.reserve(static_cast<size_t>(cellsX) * cutsX * cellsY * cutsY * 6 * kVertexFloats);
    for (int j = 0; j < cellsY; ++j)
        for (int i = 0; i < cellsX; ++i)
            for (int b = 0; b < cutsY; ++b)
                for (int a = 0; a < cutsX; ++a) {
                    const float x0 = float(a) / cutsX, x1 = float(a + 1) / cutsX;
                    const float y0 = float(b) / cutsY, y1 = float(b + 1) / cutsY;
                    vertex(i, j, x0, y0);
                    vertex(i, j, x1, y0);
                    vertex(i, j, x0, y1);
                    vertex(i, j, x1, y0);
                    vertex(i, j, x1, y1);
                    vertex(i, j, x0, y1);
                }
}

bool WarpRenderer::makeShared()
{
    if (!program) {
        program = linkProgram();
        if (!program)
            return false;
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "frame"), 0);
        uWarp = glGetUniformLocation(program, "warp");
        uBlend = glGetUniformLocation(program, "blend");
        uRampWidth = glGetUniformLocation(program, "rampWidth");
        uRampGamma = glGetUniformLocation(program, "rampGamma");
    }
    if (!vbo) {
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                     GL_STATIC_DRAW);
    }
    return true;
}

bool WarpRenderer::ownsVertexArray(unsigned vao) const
{
    // A context made later at the address of a destroyed one could hold a
    // vertex array of its own under the same name: ours reads our mesh.
    if (!vao || !vbo || !glIsVertexArray(vao))
        return false;
    GLint buffer = 0;
    glGetVertexArrayIndexediv(vao, 0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
    return static_cast<GLuint>(buffer) == vbo;
}

unsigned WarpRenderer::vertexArray()
{
    GLuint& vao = vaos[plat::GLContext::currentIdentity()];
    if (ownsVertexArray(vao)) {
        glBindVertexArray(vao);
        return vao;
    }
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const GLsizei stride = kVertexFloats * sizeof(float);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(2 * sizeof(float)));
    return vao;
}

bool WarpRenderer::copySource(int x, int y, int w, int h)
{
    if (!texture || textureW != w || textureH != h) {
        // Immutable storage, made again when the window's size changed.
        if (texture)
            glDeleteTextures(1, &texture);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, w, h);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Places past the picture's edge show black.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, black);
        textureW = w;
        textureH = h;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    // The source is what the draw framebuffer holds: the back buffer of a
    // window, or the first colour buffer of a framebuffer object.
    GLint drawFramebuffer = 0;
    GLint drawBuffer = GL_BACK;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_DRAW_BUFFER0, &drawBuffer);
    if (drawBuffer == GL_NONE)
        return false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFramebuffer);
    GLint readBuffer = GL_BACK;
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glReadBuffer(drawBuffer);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
    glReadBuffer(readBuffer);
    return true;
}

int32_t WarpRenderer::render(uint32_t flags)
{
    if (!plat::GLContext::currentIdentity())
        return kGLError;
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] <= 0 || viewport[3] <= 0)
        return kBadArgument;

    SavedState saved;
    if (!makeShared())
        return kGLError;
    if (!copySource(viewport[0], viewport[1], viewport[2], viewport[3]))
        return kGLError;

    for (GLenum cap : SavedState::kCapList)
        glDisable(cap);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindSampler(0, 0);
    glUseProgram(program);
    glUniform1f(uWarp, (flags & kRenderWarp) ? 1.0f : 0.0f);
    glUniform1f(uBlend, (flags & kRenderBlend) ? 1.0f : 0.0f);
    glUniform4fv(uRampWidth, 1, rampWidth);
    glUniform4fv(uRampGamma, 1, rampGamma);
    vertexArray();
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size() / kVertexFloats));
    return kOk;
}

void WarpRenderer::releaseGL()
{
    const void* context = plat::GLContext::currentIdentity();
    if (!context)
        return;
    if (const auto it = vaos.find(context); it != vaos.end() && ownsVertexArray(it->second))
        glDeleteVertexArrays(1, &it->second);
    vaos.clear();
    if (program)
        glDeleteProgram(program);
    if (vbo)
        glDeleteBuffers(1, &vbo);
    if (texture)
        glDeleteTextures(1, &texture);
    program = vbo = texture = 0;
    textureW = textureH = 0;
}

} // namespace dwb
