// The element's draw pass: clipping, its background (legacy or styled) and
// the subtree in drawing order.
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Div.h"
#include "tb-ui/legacy/RMImg.h"

#include "plat/gl_context.h"
#include "tb-gl/Program.h"
#include "tbxMM/tbxGL_Helpers.h"

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>

#include <map>
#include <mutex>

namespace tbui {

namespace {

// Draws an element back to front: its background, its arrange script, then its children in list
// order. The background comes from legacy images or colours when there is no style path, otherwise
// from the style image or from a shader that draws a rounded, bordered rectangle. The shader
// program and its vertex array are kept per GL context in a map guarded by a mutex, made at first
// use and dropped by glReleaseBackground. Legacy calls use the loaded modelview matrix, while the
// shader and style image take frameMVP.
const char* kBackVert = R"(#version 430 core
uniform mat4 mvp;
uniform vec2 pos = vec2(0.0, 0.0);
uniform vec2 size = vec2(0.0, 0.0);
uniform float border_radius = 0.0;
out vec2 tuv;
flat out vec2 osize;
flat out vec2 bth;
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    tuv = corner * size;
    osize = size;
    bth = size / 2.0 - vec2(border_radius);
    gl_Position = mvp * vec4(pos + tuv, 0.0, 1.0);
}
)";

// Beyond bth on both axes a pixel lies in a corner and is judged by its distance d from the arc's
// centre. With radius 10 and border 2 the mix factor is d - 7 clamped to 0..1: fill up to 7, an
// even blend at 7.5, border from 8, and nothing drawn past 10.
const char* kBackFrag = R"(#version 430 core
uniform vec4 bkcolor = vec4(1.0, 1.0, 1.0, 1.0);
uniform vec4 border_color = vec4(0.0, 0.0, 0.0, 0.0);
uniform float border_size = 0.0;
uniform float border_radius = 0.0;
in vec2 tuv;
flat in vec2 osize;
flat in vec2 bth;
out vec4 out_color;
void main()
{
    if (border_radius > 0.0) {
        vec2 p = abs(tuv - osize / 2.0);
        if (p.x > bth.x && p.y > bth.y) {
            float d = length(p - bth);
            if (d > border_radius)
                discard;
            out_color = mix(bkcolor, border_color, clamp(d - border_radius + border_size + 1.0, 0.0, 1.0));
            return;
        }
    }
    if (border_size < tuv.x && tuv.x < osize.x - border_size && border_size < tuv.y && tuv.y < osize.y - border_size)
        out_color = bkcolor;
    else
        out_color = border_color;
}
)";

// tried is set before the build, so a program that fails to build is not compiled again at every
// draw.
struct BackProgram {
    tb::glsl::Program* program = nullptr;
    unsigned int vao = 0;
    bool tried = false;
};

// Every UI window draws in a context of its own, which cannot use a vertex
// array made in another: one program and vertex array per context.
std::mutex backMutex;
// Created at first use, and read or changed under backMutex.
std::map<const void*, BackProgram>* backPrograms;

// Needs a current GL context. The result is a copy, so the caller holds no reference into the map
// once the lock is released.
BackProgram currentBackProgram()
{
    std::lock_guard lock(backMutex);
    if (!backPrograms)
        backPrograms = new std::map<const void*, BackProgram>();
    BackProgram& p = (*backPrograms)[plat::GLContext::currentIdentity()];
    // A context made outside the platform layer where a destroyed one was
    // may have its identity.
    if (p.vao && !glIsVertexArray(p.vao)) {
        delete p.program;
        // Also resets tried, so the block below builds a new program and vertex array for this
        // context.
        p = BackProgram{};
    }
    if (!p.tried) {
        p.tried = true;
        glGenVertexArrays(1, &p.vao);
        // A generated name counts as a vertex array only after its first bind. Without this,
        // glIsVertexArray above would reject the name if the program failed to build, and every
        // draw would start over.
        glBindVertexArray(p.vao);
        glBindVertexArray(0);
        p.program = tb::glsl::Program::CreateFromVertFragText(kBackVert, kBackFrag);
    }
    return p;
}

} // namespace

// Must run with the context to be cleaned up current, since both the map key and the GL deletions
// refer to that context. A later draw in it builds a new entry.
void Div::glReleaseBackground()
{
    std::lock_guard lock(backMutex);
    if (!backPrograms)
        return;
    auto it = backPrograms->find(plat::GLContext::currentIdentity());
    if (it == backPrograms->end())
        return;
    if (it->second.program)
        it->second.program->Destroy();
    delete it->second.program;
    if (it->second.vao)
        glDeleteVertexArrays(1, &it->second.vao);
    backPrograms->erase(it);
}

bool Div::dApplyToGL(bool frame)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The matrix already contains the whole parent chain, so it replaces the modelview matrix
    // instead of being multiplied onto a parent's.
    glMultMatrixf(glm::value_ptr(frame ? frameMat : contentMat));
    return true;
}

bool Div::dApplyToGL_View()
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMultMatrixf(glm::value_ptr(contentMatNoView));
    return true;
}

// False means nothing was pushed, and the caller must then not pop.
bool Div::PushScissors(int x, int y, int w, int h)
{
    Canvas* canvas = dGetCanvas();
    if (!canvas)
        return false;
    canvas->PushScissors(x, y, w, h);
    return true;
}

// GL counts scissor rows from the bottom, so y is flipped: in a height of 600, a frame at 100 that
// is 50 high starts at 450. Taking the corners through frameMat assumes no rotation.
bool Div::PushFrameScissors(const e_draw* d)
{
    const glm::vec4 p0 = frameMat * glm::vec4(0, 0, 0, 1);
    const glm::vec4 p1 = frameMat * glm::vec4(realSize[0], realSize[1], 0, 1);
    const int h = int(p1.y - p0.y);
    return PushScissors(int(p0.x), d->height - int(p0.y) - h, int(p1.x - p0.x), h);
}

void Div::PopScissors()
{
    if (Canvas* canvas = dGetCanvas())
        canvas->PopScissors();
}

// An opacity of zero hides the whole subtree. An element without content area skips OnDraw and
// OnPostDraw, but its children are still drawn.
int Div::Draw(e_draw* d)
{
    if (opacity <= 0)
        return 0;
    const bool clip = dHasOpt(DIV_CLIP);
    if (clip)
        PushFrameScissors(d);
    const bool hasContent = int(contentSize[0]) > 0 && int(contentSize[1]) > 0;
    if (hasContent)
        OnDraw(d);
    // A child may delete itself or a sibling while it draws: walk a copy.
    std::vector<Div*> list;
    for (int i = 0; i < dGetChildrenCount(); ++i)
        list.push_back(dGetChild(i));
    for (Div* c : list)
        if (c && dGetChildIndex(c) >= 0)
            c->Draw(d);
    // Popped before OnPostDraw, which therefore draws without this element's own clip.
    if (clip && dGetCanvas())
        PopScissors();
    if (!hasContent)
        return 0;
    OnPostDraw(d);
    return 0;
}

void Div::OnDraw(e_draw*)
{
    drawBackground();
    UIArrange();
}

void Div::drawBackground()
{
    const double alpha = IsDisabled() ? 0.25 : 1.0;
    const int w = int(realSize[0]), h = int(realSize[1]);
    // Backgrounds start at the outer frame, so border and padding are covered; the content matrix
    // would shift them inward.
    dApplyToGL(true);

    if (stylePath.empty()) {
        if (legacyImgSet) {
            if (legacyImgSet->IsRect()) {
                if (RMImg* img = legacyImgSet->GetByImageID(stateIndex, 0))
                    img->DrawRect(int(contentSize[0]), int(contentSize[1]), 1.0, 1.0, 1.0, alpha);
            } else if (legacyImgSet->IsPart()) {
                if (RMImg* img = legacyImgSet->GetByImageID(stateIndex, 0))
                    img->Draw(1.0, 1.0, 1.0, alpha);
            }
            // A legacy image set suppresses the plain colours even if it has no image for this
            // state.
            return;
        }
        tbxGL_FillRect(0, 0, w, h, &legacyColors.c[0].fr);
        glColor4fv(&legacyColors.c[1].fr);
        tbxGL_DrawRect(0, 0, w, h);
        return;
    }

    if (styleImage.isValid()) {
        float white[4] = {1, 1, 1, 1};
        styleImage.draw(glm::value_ptr(frameMVP), 0, 0, float(w), float(h), white, imageFlags, stateIndex,
                        imageAlign[0], imageAlign[1], imageScale, 0, 0, true);
        return;
    }
    BackProgram back = currentBackProgram();
    if (!back.program || !back.program->Use(false))
        return;
    glActiveTexture(GL_TEXTURE0);
    back.program->setUniformMat4fv("mvp", glm::value_ptr(frameMVP), 1, 0);
    back.program->setUniform2f("pos", 0, 0);
    back.program->setUniform2f("size", realSize[0], realSize[1]);
    back.program->setUniform4fv("bkcolor", bkColor, 1);
    back.program->setUniform1f("border_size", borderSize);
    back.program->setUniform1f("border_radius", borderRadius);
    back.program->setUniform4fv("border_color", borderColor, 1);
    // The corners come from gl_VertexID and no attributes are read, yet a core profile draw still
    // needs a vertex array bound. Vertices 0 to 3 give the corners (0,0), (1,0), (0,1) and (1,1)
    // of the strip.
    glBindVertexArray(back.vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    back.program->UnUse();
}

} // namespace tbui
