// The canvas's frame passes, modal and scissor stacks, and the tooltip.
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/res/Instance.h"

#include "tb-gl/Font.h"
#include "tbxMM/tbxGL_Helpers.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>

namespace tbui {

namespace {

// x 0..width to -1..1, y 0..height to 1..-1: the origin at the top left.
glm::mat4 surfaceProjection(int width, int height)
{
    return glm::ortho(0.0f, float(width), float(height), 0.0f, -1.0f, 1.0f);
}

} // namespace

Canvas::Canvas()
{
    hoverWatch.Start();
}

Canvas::~Canvas()
{
    // The children go while instance is still set; the instance then drops its queued messages for
    // this canvas and the canvas itself, so that it keeps no pointer to a deleted object.
    dDestroyChildren();
    if (instance) {
        instance->ForgetQueued(this);
        instance->ForgetCanvas(this);
    }
}

bool Canvas::Create(Instance* inst)
{
    instance = inst;
    // A canvas is the root of its own tree, so it leaves any parent it was given.
    if (Div* parent = dGetParent())
        parent->dDetachChild(this);
    startTime = appGetTime();
    return true;
}

void Canvas::setViewport(int x, int y, int width, int height)
{
    viewportX = x;
    viewportY = y;
    viewportWidth = width;
    viewportHeight = height;
}

int Canvas::Iterate()
{
    time = appGetTime() - startTime;
    dSetPos(viewportX, viewportY, 0);
    dSetSize(viewportWidth, viewportHeight, 0);
    const glm::mat4 proj = surfaceProjection(viewportWidth, viewportHeight);
    const glm::mat4 view(1.0f);
    float size[2] = {float(viewportWidth), float(viewportHeight)};
    // This must come before the children's pass: contentMVP and the matrix handed to each child
    // are built from contentMat.
    dUpdateMat(glm::mat4(1.0f), size);
    contentMVP = proj * view * contentMat;

    e_iterate it;
    it.time = time;
    it.depth = 0;
    it.x = viewportX, it.y = viewportY, it.width = viewportWidth, it.height = viewportHeight;
    it.proj = proj, it.view = view, it.mvp = contentMVP;
    // A child may delete itself or a sibling in its pass: walk a copy.
    std::vector<Div*> list;
    list.reserve(size_t(dGetChildrenCount()));
    for (int i = 0; i < dGetChildrenCount(); ++i)
        list.push_back(dGetChild(i));
    // The index lookup tells whether a copied pointer is still a child before it is used. A child
    // added during the pass waits for the next one.
    for (Div* c : list)
        if (c && dGetChildIndex(c) >= 0)
            c->Div::Iterate(&it, contentMat);
    return 0;
}

int Canvas::Draw()
{
    const glm::mat4 proj = surfaceProjection(viewportWidth, viewportHeight);
    const glm::mat4 view(1.0f);
    e_draw d;
    d.time = time;
    d.x = viewportX, d.y = viewportY, d.width = viewportWidth, d.height = viewportHeight;
    d.proj = proj, d.view = view, d.mvp = proj * view * contentMat;

    glViewport(0, 0, viewportWidth, viewportHeight);
    // The fixed-function matrices repeat surfaceProjection, so drawing that relies on GL state
    // lands where drawing with a passed matrix does.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glScalef(1, 1, 1);
    glOrtho(0, viewportWidth, viewportHeight, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    scissorStack.clear();
    std::vector<Div*> list;
    list.reserve(size_t(dGetChildrenCount()));
    for (int i = 0; i < dGetChildrenCount(); ++i)
        list.push_back(dGetChild(i));
    for (Div* c : list)
        if (c && dGetChildIndex(c) >= 0)
            c->Div::Draw(&d);
    // Scissors left pushed by a child are dropped, and applying the empty stack opens the clip to
    // the whole viewport, so the tooltip is not cut by them.
    scissorStack.clear();
    ApplyScissorsStack();

    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(glm::value_ptr(contentMatNoView));
    drawTooltip();
    return 0;
}

Canvas::TipBox Canvas::tooltipBox(float textWidth, float textHeight, int padding, int minWidth) const
{
    // The minimum width counts before the padding. A text of 30 x 12 with padding 5 and minimum 50
    // gives a box of 60 x 22; with the tooltip position at (100, 100) it starts at (115, 110). In
    // a viewport 160 wide its right edge would be at 175, so left becomes 100.
    TipBox b;
    b.width = std::max(float(minWidth), textWidth) + 2.0f * float(padding);
    b.height = textHeight + 2.0f * float(padding);
    b.left = tooltipPos[0] + 20.0f - float(padding);
    b.top = tooltipPos[1] + 15.0f - float(padding);
    // Kept in at the right and at the bottom only: the pointer's corner is
    // where a box too big for the viewport stays readable from.
    if (b.left + b.width > float(viewportWidth))
        b.left = float(viewportWidth) - b.width;
    if (b.top + b.height > float(viewportHeight))
        b.top = float(viewportHeight) - b.height;
    return b;
}

void Canvas::drawTooltip()
{
    // The fade advances by one step per draw and must run even while nothing shows, or the tooltip
    // could never fade in.
    tooltipAlpha = stEasyEasyDP(tooltipAlpha, tooltipTarget, 5.0, 0.01);
    if (tooltipAlpha <= 0)
        return;
    tb::gl::Font* tipFont = font("!tooltip.tip-font");
    if (!tipFont)
        return;
    // The colours are copied because their alpha is scaled by the fade below; the looked-up values
    // must stay as they are.
    float back[4], ink[4], border[4];
    std::copy_n(color("!tooltip.tip-color-back"), 4, back);
    std::copy_n(color("!tooltip.tip-color-font"), 4, ink);
    std::copy_n(color("!tooltip.tip-color-border"), 4, border);
    const int padding = value1i("!tooltip.padding", 5);
    const int minWidth = value1i("!tooltip.min-lenght", 50);
    back[3] *= float(tooltipAlpha);
    ink[3] *= float(tooltipAlpha);
    border[3] *= float(tooltipAlpha);

    tb::gl::FontGlyphVector glyphs;
    glyphs.Process(tipFont, 1e10f, 1e10f, 0, 0, 1, 1, 0, tooltipText);
    float box[4] = {0, 0, 0, 0};
    glyphs.calculateBoundindBox(box);
    // The floor of 0 keeps an inverted box from giving a negative size.
    const TipBox b = tooltipBox(std::max(0.0f, box[2] - box[0]), std::max(0.0f, box[3] - box[1]), padding, minWidth);

    tbxGL_FillRect(b.left, b.top, b.width, b.height, back);
    glColor4fv(border);
    tbxGL_DrawRect(b.left, b.top, b.width, b.height);
    tipFont->write(getMVP(), ink, b.left + float(padding), b.top + float(padding), tooltipText);
}

bool Canvas::OnMsg(e_msg* m)
{
    // The div carried in p1 is deleted before the owner sees the message, so the owner must not
    // use that pointer.
    if (m && m->msg == 100 && m->p1)
        delete static_cast<Div*>(m->p1);
    return owner ? owner->OnMsg(m) : true;
}

bool Canvas::makeModal(Div* div, bool center, int width, int height, unsigned int flags)
{
    if (!div)
        return false;
    if (Div* parent = div->dGetParent())
        parent->dMoveChildToFront(div);
    div->dSetOpt(flags);
    // A width or height of 0 keeps the size the div already has.
    if (width > 0)
        div->dSetCX(float(width), 0);
    if (height > 0)
        div->dSetCY(float(height), 0);
    if (center)
        div->dSetPos(realSize[0] / 2 - float(width / 2), realSize[1] / 2 - float(height / 2), 0);
    // The stack holds bare pointers and takes no ownership; releaseModal takes one entry out
    // again.
    modalStack.push_back(div);
    return true;
}

bool Canvas::releaseModal(Div* div)
{
    // The entry may sit anywhere in the stack, not just on top. The div itself is neither hidden
    // nor destroyed.
    auto it = std::find(modalStack.begin(), modalStack.end(), div);
    if (!div || it == modalStack.end())
        return false;
    modalStack.erase(it);
    return true;
}

void Canvas::PushScissors(int x, int y, int width, int height)
{
    scissorStack.push_back({x, y, width, height});
    ApplyScissorsStack();
}

void Canvas::PopScissors()
{
    // A pop on an empty stack only applies the viewport clip again.
    if (!scissorStack.empty())
        scissorStack.pop_back();
    ApplyScissorsStack();
}

void Canvas::ApplyScissorsStack()
{
    glEnable(GL_SCISSOR_TEST);
    // The clip is the overlap of the viewport with every pushed rectangle, so a nested one can
    // only narrow it: x 80 and width 50 in a viewport 0..100 leaves 80..100.
    int left = viewportX, top = viewportY;
    int right = viewportX + viewportWidth, bottom = viewportY + viewportHeight;
    for (const Scissor& s : scissorStack) {
        left = std::max(left, s.x);
        top = std::max(top, s.y);
        right = std::min(right, s.x + s.width);
        bottom = std::min(bottom, s.y + s.height);
    }
    // glScissor rejects a negative size and would keep the previous clip; a box of zero size
    // instead hides everything when the rectangles do not overlap.
    if (right <= left || bottom <= top)
        left = top = right = bottom = 0;
    glScissor(left, top, right - left, bottom - top);
}

} // namespace tbui
