// Pointer and keyboard input entering the element tree at the canvas: the
// capture held from a press to its release, modal elements restricting where
// a press lands, the wheel, and the hover that asks for a tooltip.
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Instance.h"

#include <vector>

namespace tbui {

namespace {

// Sorts raw pointer events by code and sends them down the element tree. A press asks pressRoot
// where it may land, then walks the hits front to back until a handler accepts; that element
// becomes the capture. Later moves and the release go to the capture without a new hit test, and
// the release clears it. Repeated position events at one spot drive the tooltip, while keys and
// characters go straight to the focused element.
enum : uint32_t {
    kPosition = 0x1000,
    kPress1 = 0x1011,
    kRelease1 = 0x1012,
    kPress2 = 0x1021,
    kRelease2 = 0x1022,
    kPress3 = 0x1031,
    kRelease3 = 0x1032,
    kWheel = 0x1051,
};

bool isPress(uint32_t t) { return t == kPress1 || t == kPress2 || t == kPress3; }
bool isRelease(uint32_t t) { return t == kRelease1 || t == kRelease2 || t == kRelease3; }

} // namespace

// Seconds, from hoverClock when one is set, so the tooltip delay can run on a supplied clock.
double Canvas::now() const
{
    return hoverClock ? hoverClock() : tb::syo::clockSeconds();
}

bool Canvas::ProcessMTEvent(int type, double x, double y, double value, int id)
{
    const auto t = static_cast<uint32_t>(type);
    if (isPress(t))
        return press(t, x, y, value, id);
    if (isRelease(t)) {
        // Whatever press made the capture, any release ends it.
        if (Div* holder = capture)
            deliver(holder, t, x, y, value, id, nullptr);
        // Cleared after delivery, so the holder is still the capture while it handles its release.
        capture = nullptr;
        captureCode = 0;
        return false;
    }
    if (t == kWheel)
        return wheel(x, y, value, id);
    if (t == kPosition) {
        // Hover runs before the drag delivery, so a move restarts the tooltip delay during a drag
        // too.
        hover(x, y);
        if (capture && isPress(captureCode))
            deliver(capture, kPosition, x, y, value, 0, nullptr);
    }
    return false;
}

// Hidden elements get nothing, even when they hold the capture. Without a hit the position is
// computed afresh from the content matrix, so a dragged pointer may give coordinates below zero or
// past the content size.
bool Canvas::deliver(Div* d, uint32_t type, double x, double y, double value, int id, const e_getdivpos* hit)
{
    if (!d || d->opacity <= 0)
        return false;
    e_mtevent e;
    e.type = type;
    const bool sized = d->contentSize[0] > 0 && d->contentSize[1] > 0;
    float p[2];
    if (hit) {
        e.x = hit->x;
        e.y = hit->y;
    } else if (sized && d->CanvasToDiv(p, x, y)) {
        e.x = p[0];
        e.y = p[1];
    }
    if (type == kWheel)
        e.dir = value > 0 ? 1.0f : -1.0f;
    e.cx = float(x);
    e.cy = float(y);
    e.value = float(value);
    e.id = id;
    if (sized && d->CanvasToDiv_View(p, x, y)) {
        e.vx = p[0];
        e.vy = p[1];
    }
    return d->OnMTEvent(&e);
}

// Gives the subtree a press may search: the canvas itself, the modal element, or null when the
// press must be dropped.
Div* Canvas::pressRoot(double x, double y)
{
    Div* top = getModal();
    if (!top)
        return this;
    // Without a content area there is no inside to test, so the modal element takes the press.
    if (top->contentSize[0] <= 0 || top->contentSize[1] <= 0)
        return top;
    float p[2];
    top->CanvasToDiv(p, x, y);
    if (top->opacity > 0 && p[0] >= 0 && p[0] < top->contentSize[0] && p[1] >= 0 && p[1] < top->contentSize[1])
        return top;
    if (!top->dHasOpt(DIV_CLOSE_OUTSIDE))
        return nullptr;
    // Closed at the next Iterate, outside any element's handler; the press
    // goes on to what lies under the pointer.
    if (instance)
        instance->Queue(this, nullptr, 100, std::string(), top);
    return this;
}

bool Canvas::press(uint32_t type, double x, double y, double value, int id)
{
    Div* root = pressRoot(x, y);
    if (!root)
        return false;
    std::vector<e_getdivpos> hits;
    if (root->GetByPos(hits, x, y) == 0)
        return false;
    // Hits are stored back to front, so the reverse walk offers the press to the frontmost element
    // first and then to those behind it, its ancestors included.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        if (deliver(it->div, type, x, y, value, id, &*it)) {
            capture = it->div;
            captureCode = type;
            return true;
        }
    }
    return false;
}

// Searches from the canvas itself, whatever is modal, and leaves the capture as it is.
bool Canvas::wheel(double x, double y, double value, int id)
{
    std::vector<e_getdivpos> hits;
    if (GetByPos(hits, x, y) == 0)
        return false;
    for (auto it = hits.rbegin(); it != hits.rend(); ++it)
        if (deliver(it->div, kWheel, x, y, value, id, &*it))
            return true;
    return false;
}

void Canvas::hover(double x, double y)
{
    const float fx = float(x), fy = float(y);
    const double t = now();
    // Any movement restarts the delay and withdraws the tooltip request. The comparison is made in
    // float because hoverPos stores floats.
    if (fx != hoverPos[0] || fy != hoverPos[1]) {
        hoverWatch.start = t;
        hoverPos[0] = fx;
        hoverPos[1] = fy;
        tooltipTarget = 0;
        return;
    }
    // With a tooltipDelay of 500 and a start at 10.0 s, an event at 10.4 s gives 400 and returns,
    // while one at 10.6 s gives 600 and goes on. A target of 1 means the text was already taken
    // for this spot.
    if ((t - hoverWatch.start) * 1000.0 <= tooltipDelay || tooltipTarget == 1)
        return;
    Div* root = getModal() ? getModal() : this;
    std::vector<e_getdivpos> hits;
    if (root->GetByPos(hits, x, y) == 0)
        return;
    const e_getdivpos& front = hits.back();
    const std::string& tip = front.div->OnGetToolTipText(glm::vec2(front.x, front.y));
    if (tip.empty())
        return;
    tooltipText = tip;
    tooltipPos[0] = fx;
    tooltipPos[1] = fy;
    tooltipTarget = 1;
}

// The focused element's answer is final: an unhandled key is not passed on to its parent.
bool Canvas::ProcessKeyEvent(int key, int second, int flags)
{
    if (!focus)
        return false;
    e_keyevent e;
    e.key = key;
    e.ch = second;
    e.flags = flags;
    return focus->OnKeyEvent(&e);
}

bool Canvas::ProcessCharEvent(int key, int second, int flags)
{
    if (!focus)
        return false;
    e_charevent e;
    e.key = key;
    e.ch = second;
    e.flags = flags;
    return focus->OnCharEvent(&e);
}

} // namespace tbui
