// The element's geometry: units and alignment resolved into matrices by the
// iterate pass, conversions between canvas and content coordinates, and the
// hit test.
#include "tb-ui/core/Div.h"
#include "tb-ui/core/Instance.h"

#include "tbx_64/stString.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tbui {

namespace {

// Turns requested positions and sizes into matrices and maps points back through them. Setters
// only store a request; Iterate eases scrolling and opacity, calls dUpdateMat and then passes the
// content matrix, shifted by the children offset, down to the children. A parent must be resolved
// before its children, because their units and alignment refer to its content size. Hit tests and
// conversions invert the matrices of the last pass, so they do not see a request made since.
glm::mat4 translated(const glm::mat4& m, double x, double y)
{
    return glm::translate(m, glm::vec3(float(x), float(y), 0.0f));
}

// A requested coordinate in its unit, against the parent's extent.
float resolve(float v, int unit, float extent)
{
    if (unit == 0)
        return v;
    // Unit 1 is a fraction and other non-zero units are percent: 0.5 in unit 1 and 50 in unit 2
    // both give 100 of an extent of 200.
    return unit == 1 ? v * extent : v * extent * 0.01f;
}

// A requested size: a negative (or undefined) one is the extent less that
// amount in the same unit.
float resolveSize(float v, int unit, float extent)
{
    // Against an extent of 200, -20 in unit 0 gives 180 and -25 in unit 2 gives 150.
    if (v < 0 || std::isnan(v))
        return extent - resolve(-v, unit, extent);
    return resolve(v, unit, extent);
}

// The position is an offset from the aligned place. With position 10, size 50 and extent 200,
// align 1 gives 85 and align 2 gives 160.
float aligned(float pos, int align, float extent, float size)
{
    if (align == 1)
        return pos + extent * 0.5f - size * 0.5f;
    if (align == 2)
        return pos + extent - size;
    return pos;
}

// One ease step of the children offset on whole pixels. Rounding toward the
// target: flooring alone would stall an offset that climbs back up (from -9
// the step to -8.1 floors to -9 again), leaving the children out of place.
double stepOffset(double current, double target, double factor, double threshold)
{
    double next = stEasyEasyDP(current, target, factor, threshold);
    // The bound keeps rounding from passing a fractional target: a step to 2.2 toward 2.5 would
    // round up to 3 and is held at 2.5.
    if (next > current)
        return std::min(std::ceil(next), std::max(target, current));
    if (next < current)
        return std::max(std::floor(next), std::min(target, current));
    return next;
}

float* mapPoint(const glm::mat4& m, float* out, double x, double y)
{
    glm::vec4 p = m * glm::vec4(float(x), float(y), 0.0f, 1.0f);
    out[0] = p.x;
    out[1] = p.y;
    return out;
}

} // namespace

void Div::dSetPos(float x, float y, int unit)
{
    reqPos[0] = x;
    reqPos[1] = y;
    // The low four bits hold the x unit and the high four the y unit, so unit 2 is stored as 0x22.
    posUnit = static_cast<uint8_t>((unit & 15) | ((unit & 15) << 4));
}

void Div::dSetX(float x, int unit)
{
    reqPos[0] = x;
    // Replaces the x unit alone: 0x22 with unit 1 becomes 0x21. dSetY does the same to the high
    // half, giving 0x12.
    posUnit = static_cast<uint8_t>((posUnit & 0xF0) | (unit & 15));
}

void Div::dSetY(float y, int unit)
{
    reqPos[1] = y;
    posUnit = static_cast<uint8_t>((posUnit & 0x0F) | ((unit & 15) << 4));
}

void Div::dSetSize(float cx, float cy, int unit)
{
    reqSize[0] = cx;
    reqSize[1] = cy;
    sizeUnit = static_cast<uint8_t>((unit & 15) | ((unit & 15) << 4));
}

void Div::dSetCX(float cx, int unit)
{
    reqSize[0] = cx;
    sizeUnit = static_cast<uint8_t>((sizeUnit & 0xF0) | (unit & 15));
}

void Div::dSetCY(float cy, int unit)
{
    reqSize[1] = cy;
    sizeUnit = static_cast<uint8_t>((sizeUnit & 0x0F) | ((unit & 15) << 4));
}

void Div::dSetPosAndSize(int x, int y, int cx, int cy, int unit)
{
    dSetPos(x, y, unit);
    dSetSize(cx, cy, unit);
}

// Sets the target alone. Iterate moves the children toward it and limits it to the scroll range
// unless DIV_FREE_SCROLL is set.
void Div::setChildrenOffset(double x, double y)
{
    childOffsetTarget[0] = x;
    childOffsetTarget[1] = y;
}

// Adds to the target, not to the offset reached so far, so two quick steps of 30 make 60 even
// while the first is still easing.
void Div::setChildrenOffsetDelta(double dx, double dy)
{
    childOffsetTarget[0] += dx;
    childOffsetTarget[1] += dy;
}

// Without a buffer the result points at the element's own array, whose values change with the next
// pass. dGetRealSize and dGetSize follow the same rule.
float* Div::dGetRealPos(float* out)
{
    if (!out)
        return realPos;
    std::memcpy(out, realPos, sizeof realPos);
    return out;
}

float* Div::dGetRealSize(float* out)
{
    if (!out)
        return realSize;
    std::memcpy(out, realSize, sizeof realSize);
    return out;
}

// The content size, inside border and padding; dGetRealSize gives the outer frame.
float* Div::dGetSize(float* out)
{
    if (!out)
        return contentSize;
    std::memcpy(out, contentSize, sizeof contentSize);
    return out;
}

int Div::dGetSize(SIZE* out) const
{
    if (!out)
        return kDivNoOut;
    out->cx = static_cast<int32_t>(contentSize[0]);
    out->cy = static_cast<int32_t>(contentSize[1]);
    return 0;
}

int Div::dGetPos(POINT* out) const
{
    if (!out)
        return kDivNoOut;
    out->x = dGetX();
    out->y = dGetY();
    return 0;
}

bool Div::dGetClientRect(int* rc) const
{
    if (!rc)
        return false;
    rc[0] = rc[1] = 0;
    rc[2] = dGetCX();
    rc[3] = dGetCY();
    return true;
}

bool Div::dGetClientRect(float* rc) const
{
    if (!rc)
        return false;
    rc[0] = rc[1] = 0;
    rc[2] = contentSize[0];
    rc[3] = contentSize[1];
    return true;
}

void Div::dUpdateMat(const glm::mat4& parentMat, float* parentSize)
{
    float pw = parentSize ? parentSize[0] : 0.0f;
    float ph = parentSize ? parentSize[1] : 0.0f;
    // A parent's content size overrides the size passed in, so parentSize matters for a root
    // element only; without either the extent is 0.
    if (dGetParent()) {
        pw = dGetParent()->contentSize[0];
        ph = dGetParent()->contentSize[1];
    }
    float cx = resolveSize(reqSize[0], sizeUnit & 15, pw);
    float cy = resolveSize(reqSize[1], sizeUnit >> 4, ph);
    float x = aligned(resolve(reqPos[0], posUnit & 15, pw), hAlign, pw, cx);
    float y = aligned(resolve(reqPos[1], posUnit >> 4, ph), vAlign, ph, cy);

    frameMat = translated(parentMat, x, y);
    realPos[0] = x;
    realPos[1] = y;
    realSize[0] = cx;
    realSize[1] = cy;
    // Content starts inside the border and padding. This matrix leaves out viewMat, which makes it
    // the fixed frame for the hit test while contentMat carries the zoom or pan.
    contentMatNoView = translated(frameMat, borderSize + padding[0], borderSize + padding[1]);
    contentMat = contentMatNoView * viewMat;
    clientOrigin[0] = clientOrigin[1] = 0;
    // A width of 200 with padding 10 on both sides and a border of 2 leaves 176. The result can
    // fall to zero or below, hence the checks for a positive content size elsewhere.
    contentSize[0] = cx - padding[0] - padding[2] - 2 * borderSize;
    contentSize[1] = cy - padding[1] - padding[3] - 2 * borderSize;
}

int Div::Iterate(e_iterate* it, const glm::mat4& parentMat)
{
    depth = it->depth;
    for (int i = 0; i < 2; ++i)
        childOffset[i] = stepOffset(childOffset[i], childOffsetTarget[i], offsetEaseFactor, offsetEaseThreshold);
    // The limits act on the target, not on the offset, so the children ease back instead of
    // jumping. With scrollExtentY 300, a target of -450 becomes -300.
    if (!dHasOpt(DIV_FREE_SCROLL)) {
        if (childOffsetTarget[0] > scrollStartX)
            childOffsetTarget[0] = scrollStartX;
        if (-scrollExtentX > childOffsetTarget[0])
            childOffsetTarget[0] = -scrollExtentX;
        if (childOffsetTarget[1] > -scrollStartY)
            childOffsetTarget[1] = -scrollStartY;
        if (-scrollExtentY > childOffsetTarget[1])
            childOffsetTarget[1] = -scrollExtentY;
    }
    opacity = stEasyEasyDP(opacity, targetOpacity, 10.0, 0.01);
    dUpdateMat(parentMat, nullptr);
    frameMVP = it->proj * it->view * frameMat;
    contentMVP = it->proj * it->view * contentMat;
    // Called with this element's matrices up to date but before the children are placed, so size
    // requests made for them here count in this same pass.
    OnIterate(it);

    // Children read their depth from the shared record, and it is restored after the loop so that
    // siblings get the same value.
    it->depth += 1;
    glm::mat4 scrolled = translated(contentMat, childOffset[0], childOffset[1]);
    // A child may delete itself or a sibling in its pass: walk a copy.
    std::vector<Div*> list;
    list.reserve(size_t(dGetChildrenCount()));
    for (int i = 0; i < dGetChildrenCount(); ++i)
        list.push_back(dGetChild(i));
    for (Div* c : list)
        if (c && dGetChildIndex(c) >= 0)
            c->Iterate(it, c->dHasOpt(DIV_FIXED) ? contentMat : scrolled);
    it->depth -= 1;
    OnPostIterate(it);
    return 0;
}

float* Div::DivToCanvas(float* out, double x, double y) const
{
    return out ? mapPoint(contentMat, out, x, y) : nullptr;
}

// Null means no buffer or no content area, and out is then left unwritten, so callers must check
// before reading it.
float* Div::CanvasToDiv(float* out, double x, double y) const
{
    if (!out || contentSize[0] <= 0 || contentSize[1] <= 0)
        return nullptr;
    return mapPoint(glm::inverse(contentMat), out, x, y);
}

// The failure value (0, 0) looks the same as a point at the content origin.
glm::vec2 Div::CanvasToDiv(const glm::vec2& p) const
{
    float out[2];
    if (!CanvasToDiv(out, p.x, p.y))
        return {0, 0};
    return {out[0], out[1]};
}

glm::vec2 Div::getCursorPos()
{
    Instance* inst = dGetInstance();
    return inst ? CanvasToDiv(inst->getCursorPos()) : glm::vec2(0, 0);
}

float* Div::CanvasToDiv_View(float* out, double x, double y) const
{
    if (!out || contentSize[0] <= 0 || contentSize[1] <= 0)
        return nullptr;
    return mapPoint(glm::inverse(contentMatNoView), out, x, y);
}

bool Div::IsPtInside(float* p) const
{
    if (!p || opacity <= 0)
        return false;
    return p[0] >= 0 && p[0] < contentSize[0] && p[1] >= 0 && p[1] < contentSize[1];
}

// The box is in this element's content coordinates, without the scroll offset. It returns true
// even with no child counted, when the box is all zeros, so use count to tell that case.
bool Div::GetChildBoundingBox(float* box, int* count, int all) const
{
    float b[4] = {0, 0, 0, 0};
    int n = 0;
    for (int i = 0; i < dGetChildrenCount(); ++i) {
        const Div* c = dGetChild(i);
        if (!c || (!all && c->opacity <= 0))
            continue;
        float x0 = c->realPos[0], y0 = c->realPos[1];
        float x1 = x0 + c->realSize[0], y1 = y0 + c->realSize[1];
        // The first child sets the box. Starting from the zeros would stretch it to the origin: a
        // lone child at (50, 50) would give a box from (0, 0).
        if (n++ == 0) {
            b[0] = x0, b[1] = y0, b[2] = x1, b[3] = y1;
        } else {
            b[0] = std::min(b[0], x0), b[1] = std::min(b[1], y0);
            b[2] = std::max(b[2], x1), b[3] = std::max(b[3], y1);
        }
    }
    if (count)
        *count = n;
    if (box)
        std::memcpy(box, b, sizeof b);
    return true;
}

bool Div::GetChildBoundingBox(RECT* rc, int* count, int all) const
{
    float b[4];
    GetChildBoundingBox(b, count, all);
    if (rc)
        *rc = RECT{int32_t(b[0]), int32_t(b[1]), int32_t(b[2]), int32_t(b[3])};
    return true;
}

// Fills the list from back to front, parents before their children, so the last entry is the
// frontmost element.
int Div::GetByPos(std::vector<e_getdivpos>& list, double x, double y)
{
    list.clear();
    if (!d_GetByPos(list, x, y, 0))
        return 0;
    return static_cast<int>(list.size());
}

bool Div::d_GetByPos(std::vector<e_getdivpos>& list, double x, double y, int d)
{
    if (opacity <= 0)
        return false;
    if (contentSize[0] > 0 && contentSize[1] > 0) {
        float p[2];
        // Inside or outside is decided without viewMat, so zooming or panning the content does not
        // move the element's clickable area. The coordinates stored for the hit do include it.
        mapPoint(glm::inverse(contentMatNoView), p, x, y);
        if (p[0] >= 0 && p[0] < contentSize[0] && p[1] >= 0 && p[1] < contentSize[1]) {
            mapPoint(glm::inverse(contentMat), p, x, y);
            list.push_back({this, p[0], p[1], d});
        } else if (dHasOpt(DIV_CLIP)) {
            // A clipping element hides what overhangs it, so its whole subtree is skipped. Without
            // DIV_CLIP, children outside their parent's area can still be hit.
            return false;
        }
    }
    for (int i = 0; i < dGetChildrenCount(); ++i)
        if (Div* c = dGetChild(i))
            c->d_GetByPos(list, x, y, d + 1);
    return true;
}

} // namespace tbui
