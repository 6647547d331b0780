/*
 * Draws a resource image as one textured rectangle with OpenGL, either scaled into the rectangle
 * or as a frame tiled from a sheet of three by three cells. draw() gets the shader programs and
 * vertex array of the current context, picks a program by the image's type, sets the uniforms and
 * draws four vertices. The GL objects are made at the first draw in a context and kept in a map
 * under a mutex until glRelease() runs with that context current.
 */
#include "tb-ui/res/Image.h"

#include "tb-gl/Program.h"
#include "plat/gl_context.h"

#include <GL/glew.h>

#include <map>
#include <mutex>

namespace tbui::res {

// draw() takes this when the caller gives no colour; while it is all ones, the texels come out
// unchanged.
float Img::defaultColor[4] = {1, 1, 1, 1};

namespace {

// One quad without vertex buffers: the corners come from the vertex index.
const char* kSimpleVert = R"(#version 330 core
uniform mat4 mvp;
uniform vec2 pos = vec2(0.0, 0.0);
uniform vec2 size = vec2(0.0, 0.0);
uniform sampler2D stex;
uniform ivec2 align = ivec2(1, 1);
uniform int flags = 0;
uniform ivec2 section_pos = ivec2(0, 0);
uniform ivec2 section_size = ivec2(0, 0);
uniform float scale = 1.0;
uniform vec2 off = vec2(0.0, 0.0);
out vec2 uv;
out vec2 tuv;
flat out int vflags;
const vec2 corners[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
float alignOffset(int a, float room, float used)
{
    if (a == 1)
        return room / 2.0 - used / 2.0;
    if (a == 2)
        return room - used;
    return 0.0;
}
void main()
{
    vec2 v = corners[gl_VertexID] * size;
    vec2 texSize = vec2(textureSize(stex, 0));
    vec2 tso = section_size.x <= 0 ? texSize : vec2(section_size);
    vec2 k2 = size / tso;
    float k = (flags & 1) != 0 ? max(k2.x, k2.y) : min(k2.x, k2.y);
    vec2 ts = (flags & 2) != 0 ? tso * scale : tso * k;
    vec2 o = vec2(alignOffset(align.x, size.x, ts.x), alignOffset(align.y, size.y, ts.y));
    uv = (v - o - off) / ts;
    if ((flags & 4) != 0)
        uv.x = 1.0 - uv.x;
    if ((flags & 8) != 0)
        uv.y = 1.0 - uv.y;
    tuv = section_size.x <= 0 ? uv : (vec2(section_pos) + vec2(section_size) * uv) / texSize;
    vflags = flags;
    gl_Position = mvp * vec4(pos + v, 0.0, 1.0);
}
)";

// uv runs from 0 to 1 over the placed image, so the rest of the rectangle gets bg_color, which
// draw() leaves at its default of zeros. With a 200x100 rectangle, a 50x50 section and no flags,
// the scale is min(4, 2) = 2; centred, the 100x100 image covers x from 50 up to 150. Flag 16 reads
// the exact texel instead of a filtered one.
const char* kSimpleFrag = R"(#version 330 core
in vec2 uv;
in vec2 tuv;
flat in int vflags;
uniform vec4 color = vec4(1.0, 1.0, 1.0, 1.0);
uniform vec4 bg_color = vec4(0.0, 0.0, 0.0, 0.0);
uniform sampler2D stex;
out vec4 frag;
void main()
{
    if (uv.x >= 0.0 && uv.x < 1.0 && uv.y >= 0.0 && uv.y < 1.0) {
        vec4 t = (vflags & 16) != 0 ? texelFetch(stex, ivec2(tuv * vec2(textureSize(stex, 0))), 0)
                                    : texture(stex, tuv);
        frag = t * color;
    } else {
        frag = bg_color;
    }
}
)";

const char* kFrameVert = R"(#version 330 core
uniform mat4 mvp;
uniform vec2 pos = vec2(0.0, 0.0);
uniform vec2 size = vec2(0.0, 0.0);
uniform ivec2 section_pos = ivec2(0, 0);
uniform ivec2 section_size = ivec2(0, 0);
uniform ivec2 section_sep = ivec2(0, 0);
flat out ivec2 sp;
flat out ivec2 ss;
flat out ivec2 sd;
flat out ivec2 ts;
out vec2 p;
const vec2 corners[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
void main()
{
    sp = section_pos;
    ss = section_size;
    sd = section_sep;
    ts = ivec2(size);
    p = corners[gl_VertexID] * size;
    gl_Position = mvp * vec4(pos + p, 0.0, 1.0);
}
)";

// The cells of the sheet start at 0, d and 2d on each axis. With s = 8, d = 10 and t = 100, v = 3
// gives 3 (first cell), v = 50 gives 10 + 50 % 8 = 12 (middle cell, repeated) and v = 95 gives 20
// + 95 - 100 + 8 = 23 (last cell). The test of s avoids a modulo by zero.
const char* kFrameFrag = R"(#version 330 core
flat in ivec2 sp;
flat in ivec2 ss;
flat in ivec2 sd;
flat in ivec2 ts;
in vec2 p;
uniform vec4 color = vec4(1.0, 1.0, 1.0, 1.0);
uniform sampler2D stex;
out vec4 frag;
int tile(int v, int s, int d, int t)
{
    if (v < s)
        return v;
    if (v >= t - s)
        return 2 * d + v - t + s;
    return d + (s > 0 ? v % s : 0);
}
void main()
{
    ivec2 v = ivec2(p);
    ivec2 c = ivec2(tile(v.x, ss.x, sd.x, ts.x), tile(v.y, ss.y, sd.y, ts.y));
    frag = texelFetch(stex, c + sp, 0) * color;
}
)";

// The map entry owns the two programs. Copies share its pointers, and a non-zero vao marks the set
// as made.
struct Programs {
    tb::glsl::Program* simple = nullptr;
    tb::glsl::Program* frame = nullptr;
    unsigned int vao = 0;
};

// Every UI window has its own unshared context: programs and vertex arrays
// made in one are unknown in the others.
std::mutex programsMutex;                       // guards contextPrograms
// Null until currentPrograms() first runs, hence the test in glRelease().
std::map<const void*, Programs>* contextPrograms;  // by context identity

// Does not call Destroy(): glRelease() does that first, and after a lost context the old names
// mean nothing in the current one. The reset to zero makes currentPrograms() build a new set.
void forget(Programs& p)
{
    delete p.simple;
    delete p.frame;
    p = Programs{};
}

// Needs a current GL context. A program that comes back null stays null, because the vao is
// already set and nothing is built again; draw() then returns false for that image type.
Programs currentPrograms()
{
    std::lock_guard lock(programsMutex);
    if (!contextPrograms)
        contextPrograms = new std::map<const void*, Programs>();
    Programs& p = (*contextPrograms)[plat::GLContext::currentIdentity()];
    // A context made outside the platform layer where a destroyed one was
    // may have its identity.
    if (p.vao && !glIsVertexArray(p.vao))
        forget(p);
    if (!p.vao) {
        glGenVertexArrays(1, &p.vao);
        // glGenVertexArrays only reserves a name, and glIsVertexArray stays false until the first
        // bind. Without this bind the next call would take the set for a stale one and rebuild it.
        glBindVertexArray(p.vao);
        glBindVertexArray(0);
        p.simple = tb::glsl::Program::CreateFromVertFragText(kSimpleVert, kSimpleFrag);
        p.frame = tb::glsl::Program::CreateFromVertFragText(kFrameVert, kFrameFrag);
    }
    return p;
}

} // namespace

// The entry is found by the current context's identity, so call this while the context that drew
// is still current.
void Img::glRelease()
{
    std::lock_guard lock(programsMutex);
    if (!contextPrograms)
        return;
    auto it = contextPrograms->find(plat::GLContext::currentIdentity());
    if (it == contextPrograms->end())
        return;
    if (it->second.simple)
        it->second.simple->Destroy();
    if (it->second.frame)
        it->second.frame->Destroy();
    glDeleteVertexArrays(1, &it->second.vao);
    forget(it->second);
    contextPrograms->erase(it);
}

unsigned int Img::getTexID() const
{
    return base ? base->getTexID() : 0;
}

int Img::getWidth() const
{
    const int* s = base ? base->getSectionSize() : nullptr;
    return s ? s[0] : 0;
}

int Img::getHeight() const
{
    const int* s = base ? base->getSectionSize() : nullptr;
    return s ? s[1] : 0;
}

glm::vec2 Img::getSize() const
{
    return glm::vec2(float(getWidth()), float(getHeight()));
}

bool Img::draw(float* mvp, float x, float y, float w, float h, float* color, int flags, int version, int alignX,
               int alignY, float scale, float offX, float offY, bool fitSection)
{
    if (!base)
        return false;
    Programs progs = currentPrograms();
    Img::Type t = base->getType();
    tb::glsl::Program* prog = t == Plain ? progs.simple : t == Frame ? progs.frame : nullptr;
    if (!prog)
        return false;
    if (!prog->Use(false))
        return true;
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, base->getTexID());
    if (fitSection) {
        // Each side is filled in by itself: w = 0 and h = 40 with a 64x32 section give a 64x40
        // rectangle.
        if (w <= 0)
            w = float(getWidth());
        if (h <= 0)
            h = float(getHeight());
    }
    int verPos[2];
    int* sectionSize = base->getSectionSize();
    prog->setUniform1i("stex", 0);
    prog->setUniformMat4fv("mvp", mvp, 1, 0);
    prog->setUniform2f("pos", x, y);
    prog->setUniform2f("size", w, h);
    prog->setUniform4fv("color", color ? color : defaultColor, 1);
    prog->setUniform1i("flags", flags);
    prog->setUniform2i("align", alignX, alignY);
    prog->setUniform2iv("section_pos", base->getVerPos(verPos, version), 1);
    prog->setUniform2iv("section_size", sectionSize ? sectionSize : verPos, sectionSize ? 1 : 0);
    prog->setUniform2iv("section_sep", base->getSectionSep(), 1);
    prog->setUniform1f("scale", scale);
    prog->setUniform2f("off", offX, offY);
    // The core profile refuses to draw without a bound vertex array, even though the shaders take
    // no attributes.
    glBindVertexArray(progs.vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    prog->UnUse();
    return true;
}

} // namespace tbui::res
