// The function view's transform, conversions, centring, grid steps and
// gestures.
#include "tb-ui/pz/FView.h"

#include "pz/Plane.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>

namespace tbui {

using plane::kCtrl;
using plane::kShift;
using plane::mapped;

void FView::OnCreate() { dSetOpt(DIV_CLIP); }

void FView::OnIterate(e_iterate* it)
{
    // With a negative content size nothing is recomputed, so viewMat and mvpNoMod keep their last
    // values.
    if (int(contentSize[0]) < 0 || int(contentSize[1]) < 0)
        return;
    const float s = float(scale);
    // Each call multiplies on the right, so a model point first loses the pivot, then is rotated,
    // scaled and moved by the offset. With offset 100, scale 2, pivot 10 and no rotation, model x
    // 15 lands on 100 + 2 * (15 - 10) = 110.
    glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(float(offset[0]), float(offset[1]), 0.0f));
    m = glm::scale(m, glm::vec3(s, s, s));
    // The angle is kept in degrees; the factor is pi / 180.
    m = glm::rotate(m, float(angle) * 0.017453292f, glm::vec3(0, 0, 1));
    m = glm::translate(m, glm::vec3(-float(pivot[0]), -float(pivot[1]), 0.0f));
    viewMat = m;
    glm::mat4 noMod = it->proj * it->view * contentMatNoView;
    std::memcpy(mvpNoMod, glm::value_ptr(noMod), sizeof mvpNoMod);
}

glm::vec2 FView::NoMod2Mat(float x, float y) const
{
    // Goes forward through contentMatNoView and back through the inverse of contentMat, which must
    // therefore be invertible. Mat2NoMod is the same path reversed.
    return mapped(glm::inverse(contentMat) * contentMatNoView, x, y);
}

glm::vec2 FView::Mat2NoMod(float x, float y) const
{
    return mapped(glm::inverse(contentMatNoView) * contentMat, x, y);
}

void FView::applyGLNoMod() { dApplyToGL_View(); }

bool FView::getXRange(float* out) const
{
    if (!out)
        return false;
    out[0] = NoMod2Mat(0, 0).x;
    out[1] = NoMod2Mat(contentSize[0], 0).x;
    return true;
}

bool FView::getYRange(float* out) const
{
    if (!out)
        return false;
    out[0] = NoMod2Mat(0, 0).y;
    out[1] = NoMod2Mat(0, contentSize[1]).y;
    return true;
}

void FView::CenterToPt(float x, float y)
{
    // Solves offset + x * scale = half the width, which holds for a pivot and angle of zero. For x
    // 10, scale 2 and width 200 the offset is 80, and 80 + 20 is the middle.
    offset[0] = float(-(x * scale - dGetCX() / 2));
    offset[1] = float(-(y * scale - dGetCY() / 2));
}

void FView::CenterToRect(float x1, float y1, float x2, float y2, float margin)
{
    CenterToRect(glm::vec2(x1, y1), glm::vec2(x2, y2), margin);
}

void FView::CenterToRect(const glm::vec2& a, const glm::vec2& b, float margin)
{
    const float w = float(dGetCX()), h = float(dGetCY());
    float s = (w - 2 * margin) / std::fabs(a.x - b.x);
    // The width fit gives way to the height fit when the rectangle would be too tall. In a 200 x
    // 100 view with margin 10, a 10 x 10 rectangle gets 18 from the width, needs 180 of the 80
    // pixels of height, and ends at 8. A rectangle of zero width starts at infinity and also falls
    // to the height.
    if (std::fabs(a.y - b.y) * s > h - 2 * margin)
        s = (h - 2 * margin) / std::fabs(a.y - b.y);
    // A rectangle without extent gives no scale: it is a point to centre on.
    if (std::isfinite(s))
        scale = s;
    const float sc = float(scale);
    offset[0] = -((a.x * sc + b.x * sc) * 0.5f - w * 0.5f);
    offset[1] = -((a.y * sc + b.y * sc) * 0.5f - h * 0.5f);
}

bool FView::rulerCalculate(std::vector<std::pair<float, float>>& out, bool vertical, int minSpacing,
                           int subdivisions) const
{
    out.clear();
    auto along = [vertical](const glm::vec2& p) { return vertical ? p.y : p.x; };
    auto pixelOf = [&](float t) { return along(vertical ? Mat2NoMod(0, t) : Mat2NoMod(t, 0)); };
    const float spacing = float(minSpacing);
    const float length =
        along(vertical ? NoMod2Mat(0, spacing) : NoMod2Mat(spacing, 0)) - along(NoMod2Mat(0, 0));
    // Written as a negation so that NaN is refused along with zero and mirrored axes; out is
    // already empty then.
    if (!(length > 0))
        return false;
    // Truncated in float: an int would overflow for a plane zoomed far out.
    const float decade = std::trunc(std::pow(10.0f, std::floor(std::log10(length))));
    const float pix0 = pixelOf(0);
    float step = decade * 5;
    // Takes the first round step that is wide enough on screen. At scale 3, 100 pixels span 33.3
    // units, so the decade is 10; steps 10, 20 and 25 give 30, 60 and 75 pixels, and 50 wins with
    // 150.
    for (float k : {1.0f, 2.0f, 2.5f, 5.0f}) {
        if (pixelOf(decade * k) - pix0 >= spacing) {
            step = decade * k;
            break;
        }
    }
    float r[2];
    if (vertical)
        getYRange(r);
    else
        getXRange(r);
    // Starting on a multiple of the step ties the lines to model values, so they move with the
    // plane during a pan. A range of 37 to 170 with step 50 gives 0, 50, 100, 150 and 200.
    const float first = std::floor(r[0] / step) * step;
    const float end = r[1] + step;
    const int parts = subdivisions > 0 ? subdivisions : 1;
    // In single precision a step far below the values no longer moves t:
    // the count, not t, has to end the walk.
    for (float t = first; t <= end && out.size() < kMaxRulerEntries; t += step) {
        for (int j = 0; j < parts && out.size() < kMaxRulerEntries; ++j) {
            // Entry j = 0 is the main line itself, so a subdivided list also contains the main
            // positions.
            const float v = subdivisions > 0 ? t + float(j) * step / float(subdivisions) : t;
            out.emplace_back(v, pixelOf(v));
        }
    }
    return true;
}

void FView::recordStart(const e_mtevent* e)
{
    startPix[0] = e->vx, startPix[1] = e->vy;
    startModel[0] = e->x, startModel[1] = e->y;
    startOffset[0] = offset[0], startOffset[1] = offset[1];
    startScale = scale;
    startAngle = angle;
}

double FView::clampedScale(double s) const
{
    // The floor of 0.1 comes first, so a scaleMin below it has no effect, while a scaleMax below
    // it still wins.
    if (s < 0.1)
        s = 0.1;
    if (s > scaleMax)
        return scaleMax;
    if (s < scaleMin)
        return scaleMin;
    return s;
}

bool FView::OnMTEvent(e_mtevent* e)
{
    const bool ctrl = (e->id & kCtrl) != 0, shift = (e->id & kShift) != 0;
    switch (e->type) {
    case 0x1011:
        recordStart(e);
        if (!ctrl)
            return false;
        if (shift)
            dragState = 2;
        return true;
    case 0x1021:
        recordStart(e);
        if (!ctrl)
            return false;
        dragState = 1;
        return true;
    case 0x1000:
        if (dragState == 1) {
            // Computed from the state at the press, not from the last move, so rounding does not
            // add up.
            offset[0] = startOffset[0] + (e->vx - startPix[0]);
            offset[1] = startOffset[1] + (e->vy - startPix[1]);
        } else if (dragState == 2) {
            scale = clampedScale(startScale + (e->vx - startPix[0]) * 0.1);
            // The offset follows from the clamped scale, so that the pressed model point stays
            // under the press pixel; this order matters.
            offset[0] = startPix[0] - scale * startModel[0];
            offset[1] = startPix[1] - scale * startModel[1];
        } else if (dragState == 3) {
            angle = startAngle + (e->vx - startPix[0]) * 0.1;
        }
        return false;
    case 0x1012:
    case 0x1022:
        dragState = 0;
        return false;
    case 0x1051:
        if (!ctrl) {
            // Refreshes startOffset, which the next line scrolls from by 10 pixels per unit of
            // dir.
            recordStart(e);
            offset[1] = startOffset[1] + e->dir * 10;
        } else {
            scale = clampedScale(scale + e->dir * 0.1);
            offset[0] = e->vx - scale * e->x;
            offset[1] = e->vy - scale * e->y;
        }
        return false;
    default:
        return false;
    }
}

} // namespace tbui
