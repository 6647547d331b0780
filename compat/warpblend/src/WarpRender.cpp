// Redraws the picture in the current draw framebuffer, bent through a channel's control points and
// dimmed at its blend edges. The constructor does the arithmetic without any GL call: it fills a
// table of blend factors and a triangle mesh. render then copies the viewport's picture into a
// texture and draws the mesh over the same viewport from that copy, while a SavedState puts the
// caller's GL state back. GL objects are made at the first render and kept until releaseGL; vertex
// arrays are kept per context, since contexts do not share them, while the other objects exist
// once.
#define GL_GLEXT_PROTOTYPES 1
#include "WarpRender.h"

#include "dwb/dwb.h"
#include "plat/gl_context.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>

namespace dwb {

namespace {

// Positions count from the top-left corner with y downwards: pos (0, 0) becomes (-1, 1) in clip
// space. The cell's four control points travel flat, so that the fragment stage can interpolate
// them bilinearly by vLocal. A bent place computed per vertex would be interpolated per triangle
// and could crease along the cell's diagonal.
constexpr const char* kVertexText = R"(#version 330 core
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 local;
layout(location = 2) in vec4 top;    // s, t of the cell's top-left and top-right points
layout(location = 3) in vec4 bottom; // and of its bottom-left and bottom-right
out vec2 vPos;
out vec2 vLocal;
flat out vec4 vTop;
flat out vec4 vBottom;
void main()
{
    vPos = pos;
    vLocal = local;
    vTop = top;
    vBottom = bottom;
    gl_Position = vec4(pos.x * 2.0 - 1.0, 1.0 - pos.y * 2.0, 0.0, 1.0);
}
)";

// The ramps come from a table (row 0 across, row 1 down) made once, so that
// the gamma's power is not paid for every pixel.
constexpr const char* kFragmentText = R"(#version 330 core
uniform sampler2D frame;
uniform sampler2D ramps;
uniform float warp;
uniform float blend;
in vec2 vPos;
in vec2 vLocal;
flat in vec4 vTop;
flat in vec4 vBottom;
out vec4 color;
void main()
{
    vec2 bent = mix(mix(vTop.xy, vTop.zw, vLocal.x), mix(vBottom.xy, vBottom.zw, vLocal.x), vLocal.y);
    vec2 src = mix(vPos, bent, warp);
    src.y = 1.0 - src.y;
    vec3 c = texture(frame, src).rgb;
    if (blend > 0.0)
        c *= texture(ramps, vec2(vPos.x, 0.25)).r * texture(ramps, vec2(vPos.y, 0.75)).r;
    color = vec4(c, 1.0);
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
    // Attached shaders are only marked here and live on with the program; a name of 0 from a
    // failed compile is ignored.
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
        // Read before the unit is switched, because the texture and sampler queries below answer
        // for whichever unit is active. The constructor leaves unit 0 active, and makeShared and
        // copySource bind their textures there.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture0);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler0);
        glActiveTexture(GL_TEXTURE1);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture1);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler1);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
        glGetIntegerv(GL_COLOR_WRITEMASK, colorMask);
        for (size_t i = 0; i < kCaps; ++i)
            enabled[i] = glIsEnabled(kCapList[i]);
    }
    // Runs on every way out of render once the state is saved, failures included. Both units are
    // refilled before the caller's active unit is set, as glBindTexture acts on the active one.
    ~SavedState()
    {
        for (size_t i = 0; i < kCaps; ++i)
            (enabled[i] ? glEnable : glDisable)(kCapList[i]);
        glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
        glBindSampler(1, sampler1);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, texture1);
        glBindSampler(0, sampler0);
        glActiveTexture(GL_TEXTURE0);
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
    GLint texture1 = 0;
    GLint sampler1 = 0;
    GLint readFramebuffer = 0;
    GLint colorMask[4] = {1, 1, 1, 1};
    GLboolean enabled[kCaps] = {};
};

} // namespace

WarpRenderer::WarpRenderer(const HzxChannel& c)
{
    // The light falls linearly to the edge; the power undoes the projector's
    // gamma, so that two overlapping ramps add up to the full light.
    auto ramp = [&](Edge e, float d) {
        const HzxBlend& b = c.blend[e];
        // With width 0.2 and gamma 2, a place 0.05 from the edge gets 0.25 to the power 0.5 = 0.5,
        // which the projector shows as 0.25 of the light; a neighbour's matching ramp, at 0.15,
        // supplies the other 0.75. Width 0 gives factor 1 and skips the division.
        return b.width > 0.0f ? std::pow(std::clamp(d / b.width, 0.0f, 1.0f), 1.0f / b.gamma) : 1.0f;
    };
    ramps.resize(2 * kRampSamples);
    for (int i = 0; i < kRampSamples; ++i) {
        // Samples sit at texel centres. The shader reads the two rows at heights 0.25 and 0.75,
        // which are the rows' centres.
        const float f = (i + 0.5f) / kRampSamples;
        ramps[i] = ramp(kLeft, f) * ramp(kRight, 1.0f - f);
        ramps[kRampSamples + i] = ramp(kTop, f) * ramp(kBottom, 1.0f - f);
    }

    const int cellsX = c.columns - 1;
    const int cellsY = c.rows - 1;
    auto point = [&](int col, int row, int k) { return c.points[(static_cast<size_t>(row) * c.columns + col) * 2 + k]; };
    vertices.reserve(static_cast<size_t>(cellsX) * cellsY * 6 * kVertexFloats);
    for (int j = 0; j < cellsY; ++j)
        for (int i = 0; i < cellsX; ++i) {
            // The order is top-left, top-right, bottom-left, bottom-right, as the shader's top and
            // bottom inputs expect. All six vertices of a cell carry the same eight values, so it
            // does not matter which vertex supplies the flat inputs.
            const float corners[8] = {point(i, j, 0),     point(i, j, 1),     point(i + 1, j, 0),     point(i + 1, j, 1),
                                      point(i, j + 1, 0), point(i, j + 1, 1), point(i + 1, j + 1, 0), point(i + 1, j + 1, 1)};
            auto vertex = [&](int a, int b) {
                vertices.push_back(static_cast<float>(i + a) / cellsX);
                vertices.push_back(static_cast<float>(j + b) / cellsY);
                vertices.push_back(static_cast<float>(a));
                vertices.push_back(static_cast<float>(b));
                vertices.insert(vertices.end(), std::begin(corners), std::end(corners));
            };
            // Two triangles sharing the diagonal from top-right to bottom-left. Both run clockwise
            // on screen, a back face by GL's default, so the draw relies on culling being off.
            vertex(0, 0);
            vertex(1, 0);
            vertex(0, 1);
            vertex(1, 0);
            vertex(1, 1);
            vertex(0, 1);
        }
}

// Each object is guarded by its own name, so later calls make only what is absent. Bindings are
// changed and not put back, so this must run under render's SavedState.
bool WarpRenderer::makeShared()
{
    if (!program) {
        program = linkProgram();
        if (!program)
            return false;
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "frame"), 0);
        glUniform1i(glGetUniformLocation(program, "ramps"), 1);
        uWarp = glGetUniformLocation(program, "warp");
        uBlend = glGetUniformLocation(program, "blend");
    }
    if (!rampTexture) {
        glGenTextures(1, &rampTexture);
        glBindTexture(GL_TEXTURE_2D, rampTexture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_R32F, kRampSamples, 2);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kRampSamples, 2, GL_RED, GL_FLOAT, ramps.data());
        // Fine enough that the nearest sample is within a level of light.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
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
    // vertexArray() points attribute 0 at vbo. The test for a zero vbo above matters because an
    // attribute without a buffer reports 0 and would match.
    GLint buffer = 0;
    glGetVertexArrayIndexediv(vao, 0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
    return static_cast<GLuint>(buffer) == vbo;
}

unsigned WarpRenderer::vertexArray()
{
    // A new context gets an entry of 0, which fails the ownership test and leads to a new array.
    // The reference lets glGenVertexArrays write the name into the map. A name that turns out not
    // to be ours is overwritten, not deleted.
    GLuint& vao = vaos[plat::GLContext::currentIdentity()];
    if (ownsVertexArray(vao)) {
        glBindVertexArray(vao);
        return vao;
    }
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    // glVertexAttribPointer records the buffer bound at the time of the call, so vbo is bound
    // first. The offsets come to 0, 8, 16 and 32 bytes, in the order the constructor pushes the
    // values.
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const GLsizei stride = kVertexFloats * sizeof(float);
    const int sizes[] = {2, 2, 4, 4};
    size_t offset = 0;
    for (GLuint a = 0; a < 4; ++a) {
        glEnableVertexAttribArray(a);
        glVertexAttribPointer(a, sizes[a], GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
        offset += sizes[a] * sizeof(float);
    }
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
    // The read buffer is a setting of the framebuffer, which SavedState does not keep, so it is
    // put back here while that framebuffer is still bound for reading.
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
    // A sampler object left bound by the caller would override the textures' own filter, wrap and
    // border settings.
    glBindSampler(0, 0);
    glBindSampler(1, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, rampTexture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUseProgram(program);
    glUniform1f(uWarp, (flags & kRenderWarp) ? 1.0f : 0.0f);
    glUniform1f(uBlend, (flags & kRenderBlend) ? 1.0f : 0.0f);
    vertexArray();
    // The count comes from the vector, which must therefore stay filled after the upload: a 3 by 3
    // grid gives 4 cells and 24 vertices.
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size() / kVertexFloats));
    return kOk;
}

void WarpRenderer::releaseGL()
{
    const void* context = plat::GLContext::currentIdentity();
    if (!context)
        return;
    // The ownership test compares with vbo, so it has to come before vbo is deleted and zeroed.
    if (const auto it = vaos.find(context); it != vaos.end() && ownsVertexArray(it->second))
        glDeleteVertexArrays(1, &it->second);
    vaos.clear();
    if (program)
        glDeleteProgram(program);
    if (vbo)
        glDeleteBuffers(1, &vbo);
    if (texture)
        glDeleteTextures(1, &texture);
    if (rampTexture)
        glDeleteTextures(1, &rampTexture);
    // Zeroed names make the next render build the objects again from ramps and vertices, which are
    // kept.
    program = vbo = texture = rampTexture = 0;
    textureW = textureH = 0;
}

} // namespace dwb
