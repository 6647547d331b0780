// The pan-and-zoom canvas: per-frame transform, conversions, centring,
// visible ranges, grid steps and pointer gestures.
#include "tb-ui/pz/View.h"

#include "pz/Plane.h"

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tbui::pz {

using plane::kCtrl;
using plane::kShift;
using plane::mapped;

// The cast is valid only after the check of the class name. With another parent, or none, view is
// null, and callMouse then does nothing.
void ViewObj::OnCreate()
{
    Div* p = dGetParent();
    view = p && p->dIsClass("tbui::pz::View") ? static_cast<View*>(p) : nullptr;
}

void Canvas::OnCreate() { ViewObj::OnCreate(); }

// Runs once per frame. The scale limits are handed over before the gesture's matrix is read. While
// a gesture is active it determines the transform, so changes made to it elsewhere are overwritten
// here.
void Canvas::OnIterate(e_iterate* it)
{
    gesture.setScaleRangeX(scaleRangeX[0], scaleRangeX[1]);
    gesture.setScaleRangeY(scaleRangeY[0], scaleRangeY[1]);
    if (gesture.isActive())
        transform = gesture.mat();
    viewMat = transform.matrix();
    glm::mat4 noMod = it->proj * it->view * contentMatNoView;
    std::memcpy(mvpNoMod, glm::value_ptr(noMod), sizeof mvpNoMod);
}

// Goes from the unmoved content into the space both matrices share, then back through the inverse
// of the moved one. A scale of 0 would leave that matrix without an inverse.
glm::vec2 Canvas::NoMod2Mat(float x, float y) const
{
    return mapped(glm::inverse(contentMat) * contentMatNoView, x, y);
}

glm::vec2 Canvas::Mat2NoMod(float x, float y) const
{
    return mapped(glm::inverse(contentMatNoView) * contentMat, x, y);
}

void Canvas::applyGLNoMod() { dApplyToGL_View(); }

float* Canvas::applyMat()
{
    dApplyToGL(false);
    return getMVP();
}

// The returned array belongs to the canvas and is refreshed by OnIterate, so it holds the values
// of the last frame.
float* Canvas::applyMatNoMod()
{
    dApplyToGL_View();
    return mvpNoMod;
}

// Solves offset + x * scale = half the size. With a width of 801, a scale of 2 and x = 100 the
// offset is 400 - 200 = 200. Rounding the half down puts the point on a whole pixel.
void Canvas::CenterToPt(float x, float y)
{
    transform.offset.x = -(x * transform.scale.x - std::floor(dGetCX() * 0.5));
    transform.offset.y = -(y * transform.scale.y - std::floor(dGetCY() * 0.5));
    transform.offset.z = 0;
}

// With fit, the scale comes from the width and is lowered if the height would not fit. A 100 by
// 100 rectangle in an 800 by 600 canvas with margin 50 gets 7 first, then 5, since 700 exceeds the
// 500 available. Without fit the scale stays as it is.
void Canvas::CenterToRect(float x1, float y1, float x2, float y2, int margin, bool fit)
{
    const int w = dGetCX(), h = dGetCY();
    if (fit) {
        float s = float(w - 2 * margin) / std::fabs(x1 - x2);
        if (std::fabs(y1 - y2) * s > float(h - 2 * margin))
            s = float(h - 2 * margin) / std::fabs(y1 - y2);
        // A rectangle without extent gives no scale: it is a point to
        // centre on.
        if (std::isfinite(s))
            transform.scale.x = transform.scale.y = s;
    }
    // The sum of two edges times half the scale is the scaled middle of the rectangle.
    const float halfX = float(transform.scale.x * 0.5), halfY = float(transform.scale.y * 0.5);
    transform.offset.x = -(double(x1 + x2) * halfX - std::floor(w * 0.5));
    transform.offset.y = -(double(y1 + y2) * halfY - std::floor(h * 0.5));
    transform.offset.z = 0;
}

// Sorted, because a negative scale swaps the two ends.
glm::vec2 Canvas::getXRange() const
{
    const float x0 = NoMod2Mat(0, 0).x, x1 = NoMod2Mat(contentSize[0], 0).x;
    return {std::min(x0, x1), std::max(x0, x1)};
}

glm::vec2 Canvas::getYRange() const
{
    const float y0 = NoMod2Mat(0, 0).y, y1 = NoMod2Mat(0, contentSize[1]).y;
    return {std::min(y0, y1), std::max(y0, y1)};
}

// Takes the smallest step that is at least minSpacing pixels wide, so the table has to stay in
// ascending order. At a scale of 3 and a spacing of 50, 10 gives 30 pixels and 20 gives 60, so the
// step is 20. Entries are pairs of plane value and pixel; on false the list is empty.
bool Canvas::rulerCalculate(std::vector<std::pair<double, double>>& out, bool vertical, int minSpacing,
                            int subdivisions) const
{
    static const double steps[] = {double(0.01f), double(0.02f), double(0.025f), double(0.05f), double(0.1f),
                                   double(0.2f), 0.25, 0.5, 1, 2, 2.5, 5, 10, 20, 50, 100, 200, 500, 1000,
                                   2000, 5000, 10000};
    out.clear();
    if (minSpacing < 10)
        return false;
    const glm::vec2 r = vertical ? getYRange() : getXRange();
    const double axisScale = std::fabs(vertical ? transform.scale.y : transform.scale.x);
    double step = 0;
    // Truncated in double: an int would overflow for a plane zoomed far in.
    for (double s : steps) {
        if (std::trunc(axisScale * s) >= minSpacing) {
            step = s;
            break;
        }
    }
    if (step == 0)
        return false;
    // Starts at a multiple of the step at or before the visible edge. fmod keeps the sign of its
    // first argument, so a negative edge needs one more step: -30 with step 20 gives -20, then
    // -40.
    double first = r[0] - std::fmod(double(r[0]), step);
    if (r[0] < 0)
        first -= step;
    const double end = double(r[1]) + step;
    const double increment = subdivisions > 0 ? step / subdivisions : step;
    // The entry limit also ends the loop when many subdivisions make the increment tiny.
    for (double t = first; t <= end && out.size() < kMaxRulerEntries; t += increment) {
        const float ft = float(t);
        const double pixel = vertical ? Mat2NoMod(0, ft).y : Mat2NoMod(ft, 0).x;
        out.emplace_back(t, pixel);
    }
    return true;
}

void Canvas::callMouse(const e_mtevent* e)
{
    if (mouseCBSuppressed || !view || !view->mouseCB)
        return;
    e_mouseinfo info;
    info.type = e->type;
    info.x = e->x, info.y = e->y;
    info.vx = e->vx, info.vy = e->vy;
    view->mouseCB(info);
}

// Passes pointer events to the view's callback and turns some of them into gestures. Events that
// start a drag only record it; the transform follows in OnIterate, or when the gesture ends.
bool Canvas::OnMTEvent(e_mtevent* e)
{
    const bool ctrl = (e->id & kCtrl) != 0, shift = (e->id & kShift) != 0;
    const float pixel[2] = {e->vx, e->vy}, model[2] = {e->x, e->y};
    switch (e->type) {
    case 0x1000:
        callMouse(e);
        if (gesture.isActive())
            gesture.feed(pixel, model);
        return false;
    case 0x1011:
        pressTransform = transform;
        // With ctrl alone neither a gesture starts nor the callback runs.
        if (ctrl && shift)
            gesture.start(transform, pixel, model, SetMat::DragZoom);
        else if (!ctrl)
            callMouse(e);
        return true;
    case 0x1021:
        pressTransform = transform;
        if (!ctrl) {
            callMouse(e);
            return false;
        }
        gesture.start(transform, pixel, model, SetMat::Pan);
        return true;
    case 0x1031:
        pressTransform = transform;
        gesture.start(transform, pixel, model, SetMat::Pan);
        callMouse(e);
        return true;
    case 0x1012:
    case 0x1022:
    case 0x1032:
        callMouse(e);
        // Each of these three events ends an active gesture, whichever event started it. The final
        // matrix has to be taken before stop.
        if (gesture.isActive()) {
            transform = gesture.mat();
            gesture.stop();
        }
        // Cleared after callMouse, so suppression still covers this event and ends with it.
        mouseCBSuppressed = 0;
        return true;
    case 0x1051:
        pressTransform = transform;
        callMouse(e);
        if (ctrl) {
            // Start, feed and stop happen within one event, so no gesture stays active afterwards.
            // Shift makes the zoom step ten times as large.
            gesture.start(transform, pixel, model, SetMat::WheelZoom);
            gesture.feed_from_wheel(shift ? e->dir * 10 : e->dir);
            transform = gesture.mat();
            gesture.stop();
        } else if (shift) {
            // Counts from the offset saved before the callback ran, so an offset the callback sets
            // is overwritten.
            transform.offset.x = pressTransform.offset.x + e->dir * wheelStepX;
            transform.offset.y = pressTransform.offset.y;
        } else {
            transform.offset.x = pressTransform.offset.x;
            transform.offset.y = pressTransform.offset.y + e->dir * wheelStepY;
        }
        return true;
    default:
        return false;
    }
}

} // namespace tbui::pz
