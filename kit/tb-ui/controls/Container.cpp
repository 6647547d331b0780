// The scrolling container and the drawn container.
#include "tb-ui/controls/Container.h"

#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Instance.h"
#include "tbx_64/stString.h"
#include "plat/messages.h"
#include "plat/window.h"
#include "tbxMM/tbxGL_FBO.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>

namespace tbui {

namespace {

// The children's real rectangles' bounding box; zero without children.
RECT childBox(const Div* d)
{
    RECT rc{0, 0, 0, 0};
    d->GetChildBoundingBox(&rc, nullptr, 1);
    return rc;
}

} // namespace

void Container::OnIterate(e_iterate*)
{
    const int w = dGetCX(), h = dGetCY();
    if (w < 0 || h < 0)
        return;
    const RECT box = childBox(this);
    scrollStartX = scrollStartY = 0;
    scrollExtentX = std::max(0, box.right - w + 10);
    scrollExtentY = std::max(0, box.bottom - h + 10);
}

bool Container::OnMTEvent(e_mtevent* e)
{
    if (IsDisabled() || e->type != 0x1051)
        return false;
    childOffsetTarget[1] += (e->dir > 0 ? 1.0 : -1.0) * wheelStep;
    return true;
}

DContainer::DContainer(const DContainer& other) : Static(other)
{
    copyState(other);
}

DContainer& DContainer::operator=(const DContainer& other)
{
    if (this != &other) {
        Static::operator=(other);
        copyState(other);
    }
    return *this;
}

void DContainer::copyState(const DContainer& other)
{
    instance = other.instance;
    samples = other.samples;
    depthFlag = other.depthFlag;
    depthStencilFlag = other.depthStencilFlag;
    scrollX = other.scrollX, scrollY = other.scrollY;
    targetScrollX = other.targetScrollX, targetScrollY = other.targetScrollY;
    zoom = other.zoom, targetZoom = other.targetZoom;
}

DContainer::~DContainer() { release(); }

void DContainer::release()
{
    if (canvas) {
        // The canvas must not reach this container, nor the instance this
        // canvas, once the container is gone: it leaves the instance's list
        // as it is deleted. A canvas no longer listed is being deleted by its
        // instance, which deletes all its canvases: that one is left to it.
        const bool listed = instance && std::find(instance->canvases.begin(), instance->canvases.end(), canvas) !=
                                            instance->canvases.end();
        if (listed || !instance) {
            canvas->owner = nullptr;
            delete canvas;
        }
        canvas = nullptr;
    }
    if (fbo) {
        fbo->Destroy();
        delete fbo;
        fbo = nullptr;
    }
}

void DContainer::OnCreate()
{
    if (!instance)
        instance = dGetInstance();
    if (!instance || canvas)
        return;
    canvas = instance->CreateCanvas();
    canvas->dSetName("");
    // The container iterates its canvas itself, against its own size; an
    // iteration by the instance too would lay it out against the window.
    canvas->noIterate = 1;
    canvas->noDraw = 1;
    canvas->owner = this;
}

void DContainer::applyView()
{
    canvas->viewMat = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(float(scrollX), float(scrollY), 0.0f)),
                                 glm::vec3(float(zoom), float(zoom), 1.0f));
}

void DContainer::OnIterate(e_iterate*)
{
    const int w = dGetCX(), h = dGetCY();
    if (w < 0 || h < 0 || !canvas)
        return;
    const int bottom = childBox(canvas).bottom;
    if (bottom > h) {
        if (targetScrollY > 0)
            targetScrollY = 0;
        if (-(bottom - h) > targetScrollY)
            targetScrollY = -(bottom - h);
    } else {
        targetScrollY = scrollY = 0;
    }
    scrollX = stEasyEasyDP(scrollX, targetScrollX, 3.0, 0.01);
    scrollY = stEasyEasyDP(scrollY, targetScrollY, 3.0, 0.01);
    zoom = stEasyEasyDP(zoom, targetZoom, 3.0, 0.01);

    if (!fbo)
        fbo = new CtbxGL_FBO;
    if (fbo->width != w || fbo->height != h) {
        ++fboMade;
        fbo->Create(w, h, depthFlag, samples, GL_RGB, GL_TEXTURE_2D, depthStencilFlag);
    }
    canvas->setViewport(0, 0, w, h);
    applyView();
    canvas->Iterate();
    if (fbo->width >= 1 && fbo->height >= 1)
        renderInner();
}

void DContainer::renderInner()
{
    // The window's frame continues after this: its viewport, scissor,
    // blending and matrices come back as they were.
    glPushAttrib(GL_VIEWPORT_BIT | GL_SCISSOR_BIT | GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    fbo->Begin2D(0.15f, 0.15f, 0.15f, 1.0f);
    canvas->setViewport(0, 0, fbo->width, fbo->height);
    OnFBODraw_Under();
    fbo->Set2D(-1, -1);
    canvas->Draw();
    fbo->Set2D(-1, -1);
    OnFBODraw_Over();
    fbo->End(nullptr);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

void DContainer::OnDraw(e_draw* d)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(glm::value_ptr(contentMat));
    if (fbo && fbo->width >= 1 && fbo->height >= 1)
        fbo->Draw(1, 1, 1, 1, 0);
    Static::OnDraw(d);
}

bool DContainer::OnMTEvent(e_mtevent* e)
{
    if (IsDisabled())
        return false;
    const int mods = (plat::keyDown(plat::VK_CONTROL) ? 1 : 0) | (plat::keyDown(plat::VK_SHIFT) ? 2 : 0) |
                     (plat::keyDown(plat::VK_MENU) ? 4 : 0);
    switch (e->type) {
    case 0x1011:
    case 0x1021:
        return canvas && canvas->ProcessMTEvent(int(e->type), e->x, e->y, 0.0, mods);
    case 0x1012:
    case 0x1022:
    case 0x1000:
        if (canvas)
            canvas->ProcessMTEvent(int(e->type), e->x, e->y, 0.0, mods);
        return false;
    case 0x1051:
        targetScrollY += e->dir > 0 ? 200.0 : -200.0;
        return false;
    default:
        return false;
    }
}

} // namespace tbui
