// The pan-and-zoom view: its children and their layout, the canvas's grid,
// axes and callbacks, and the rulers' ticks, numbers, zero mark, drag and
// thickness animation.
#include "tb-ui/pz/View.h"

#include "tb-gl/Font.h"
#include "tbxMM/tbxGL_Helpers.h"

#include <algorithm>
#include <chrono>

namespace tbui::pz {

namespace {

double steadySeconds()
{
    // A steady clock is not moved by changes to the system time, so animation times cannot jump
    // with it.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The child starts with zero size; View::Arrange gives it its real place.
template <class T>
T* makeChild(Div* parent, const char* name, const std::string& style)
{
    T* c = new T;
    c->Create(name, parent, 0, 0, 0, 0, nullptr, 0, style);
    return c;
}

// Both ends count as inside. A reversed range, with its low end above its high end, contains
// nothing, so no zero mark is drawn for it.
bool inRange(const glm::vec2& r) { return r[0] <= 0 && 0 <= r[1]; }

} // namespace

// --- View

void View::OnCreate()
{
    canvas = makeChild<Canvas>(this, "canvas", stylePath + ".canvas");
    horzRuler = makeChild<Ruler>(this, "ruler-horz", stylePath + ".ruler.horz");
    horzRuler->orientation = 0;
    // This thickness lasts until the first OnIterate, which replaces it with the style's value or
    // 20. The same goes for the vertical ruler.
    horzRuler->setSize(35);
    vertRuler = makeChild<Ruler>(this, "ruler-vert", stylePath + ".ruler.vert");
    vertRuler->orientation = 1;
    vertRuler->setSize(70);
}

void View::OnIterate(e_iterate*)
{
    if (horzRuler)
        horzRuler->setSize(value1i(stylePath + ".ruler.horz.height", 20));
    if (vertRuler)
        vertRuler->setSize(value1i(stylePath + ".ruler.vert.width", 20));
    // Runs on every iterate because getSize() depends on the clock: a ruler that is being shown or
    // hidden changes the layout of all three children as it goes.
    Arrange();
}

Ruler* View::getRuler(int i) const
{
    return i == 0 ? horzRuler : i == 1 ? vertRuler : nullptr;
}

float* View::applyMat() { return canvas ? canvas->applyMat() : nullptr; }
float* View::applyMatNoMod() { return canvas ? canvas->applyMatNoMod() : nullptr; }

void View::Arrange()
{
    const int w = dGetCX(), h = dGetCY();
    // The horizontal ruler starts at the same x as the canvas and the vertical one at the same y.
    // The rulers draw at canvas pixels without converting them, so this alignment must be kept. In
    // an 800 x 600 view with top 20 and left 30, the canvas is 770 x 580 at (30, 20).
    const int top = horzRuler ? horzRuler->getSize() : 0;
    const int left = vertRuler ? vertRuler->getSize() : 0;
    if (horzRuler)
        horzRuler->dSetPosAndSize(left, 0, w - left, top);
    if (vertRuler)
        vertRuler->dSetPosAndSize(0, top, left, h - top);
    if (canvas)
        canvas->dSetPosAndSize(left, top, w - left, h - top);
}

// --- Canvas drawing

void Canvas::fillLines(const std::string& colorKey, int subdivisions, int w, int h)
{
    float* c = color(stylePath + colorKey);
    rulerCalculate(ruler, false, 100, subdivisions);
    for (const auto& [value, px] : ruler)
        tbxGL_FillRect(px, 0, 1, h, c);
    // The same buffer is refilled for the other direction, so the vertical lines must be drawn
    // before this call.
    rulerCalculate(ruler, true, 100, subdivisions);
    for (const auto& [value, py] : ruler)
        tbxGL_FillRect(0, py, w, 1, c);
}

void Canvas::OnDraw(e_draw* d)
{
    drawBackground();
    UIArrange();
    if (!view)
        return;
    const int w = dGetCX(), h = dGetCY();
    if (showGrid) {
        applyGLNoMod();
        // The dim list with ten subdivisions also holds the main positions, so the bright lines
        // have to come second to cover them.
        fillLines(".grid.color-dim", 10, w, h);
        fillLines(".grid.color-bright", 0, w, h);
    }
    if (showAxes) {
        applyGLNoMod();
        float* c = color(stylePath + ".axis.color");
        // The model origin in view pixels. Each axis line is drawn just when zero lies in the
        // visible range of its own direction.
        const glm::vec2 p = Mat2NoMod(0, 0);
        if (inRange(getXRange()))
            tbxGL_FillRect(p.x, 0, 1, h, c);
        if (inRange(getYRange()))
            tbxGL_FillRect(0, p.y, w, 1, c);
    }
    // The grid and axes were drawn under the transform without pan and zoom; the callback gets the
    // full one, and runs even when both are switched off.
    float* mvp = applyMat();
    if (view->drawCB)
        view->drawCB(e_drawinfo{view, d, mvp, float(w), float(h)});
}

void Canvas::OnPostDraw(e_draw* d)
{
    if (!view)
        return;
    // The full transform is applied again here rather than relied on from OnDraw.
    float* mvp = applyMat();
    if (view->postDrawCB)
        view->postDrawCB(e_drawinfo{view, d, mvp, float(dGetCX()), float(dGetCY())});
}

// --- Ruler

Ruler::Ruler() : clock(steadySeconds) { animStart = clock(); }

void Ruler::OnCreate()
{
    dSetOpt(DIV_CLIP);
    // Starts fully shown with no animation running, so getSize() returns the whole size.
    animFrom = animTo = 1.0;
    animDuration = 0;
    animStart = clock();
    ViewObj::OnCreate();
}

int Ruler::getSize() const
{
    const double t = clock() - animStart;
    double k = animTo;
    if (animDuration > 0 && t < animDuration) {
        const double f = std::clamp(t / animDuration, 0.0, 1.0);
        // The squared fraction makes the change start slowly and speed up. Hiding a ruler of size
        // 20 over one second, half way through k is 1 - 0.25 = 0.75 and the thickness 15. Once the
        // duration has passed, k is exactly animTo.
        k = animFrom + f * f * (animTo - animFrom);
    }
    return int(size * k);
}

void Ruler::show(bool visible, double seconds)
{
    // Read before the animation fields are overwritten, because getSize() works from them.
    // Starting at the thickness now on screen lets a hide be reversed half way without a jump. A
    // size below 1 counts as hidden, which also avoids dividing by zero.
    const double current = size >= 1 ? double(getSize()) / size : 0.0;
    const double target = visible ? 1.0 : 0.0;
    // Without a duration both ends are the target, so the change is immediate.
    animFrom = seconds > 0 ? current : target;
    animTo = target;
    animDuration = seconds;
    animStart = clock();
}

bool Ruler::OnMTEvent(e_mtevent* e)
{
    Canvas* c = view ? view->getCanvas() : nullptr;
    if (!c)
        return false;
    switch (e->type) {
    case 0x1011:
        dragStart[0] = e->vx, dragStart[1] = e->vy;
        // The drag works from this copy of the transform, so each move replaces the previous one
        // instead of adding to it.
        dragStartTransform = c->transform;
        dragState = 1;
        return true;
    case 0x1012:
        dragState = 0;
        return false;
    case 0x1000:
        if (dragState == 1) {
            // A ruler pans along its own direction; the other offset is set back to its value at
            // the press.
            const double dx = isHorz() ? e->vx - dragStart[0] : 0.0;
            const double dy = isVert() ? e->vy - dragStart[1] : 0.0;
            c->transform.offset.x = dragStartTransform.offset.x + dx;
            c->transform.offset.y = dragStartTransform.offset.y + dy;
        }
        return false;
    default:
        return false;
    }
}

void Ruler::OnDraw(e_draw*)
{
    drawBackground();
    UIArrange();
    Canvas* c = view ? view->getCanvas() : nullptr;
    if (!c)
        return;
    if (isHorz())
        drawHorz(c, dGetCX(), dGetCY());
    else if (isVert())
        drawVert(c, dGetCX(), dGetCY());
}

void Ruler::drawHorz(Canvas* c, int, int h)
{
    const std::string& s = stylePath;
    if (showTicks) {
        float* shortColor = color(s + ".ticks.short.color");
        const int ls = value1i(s + ".ticks.short.lenght", 0);
        c->rulerCalculate(ticks, false, 100, 10);
        // Ticks stand on the lower edge, the side that touches the canvas: with h 20 and ls 5 they
        // cover y 15 to 20.
        for (const auto& [value, px] : ticks)
            tbxGL_FillRect(px, h - ls, 1, ls, shortColor);
    }
    float* longColor = color(s + ".ticks.long.color");
    const int ll = value1i(s + ".ticks.long.lenght", 0);
    // Needed even with the ticks hidden, because the numbers are placed from the same list.
    c->rulerCalculate(ticks, false, 100, 0);
    if (showTicks)
        for (const auto& [value, px] : ticks)
            tbxGL_FillRect(px, h - ll, 1, ll, longColor);
    if (showNumbers) {
        if (tb::gl::Font* f = font(s + ".ticks.font-type")) {
            float* text = color(s + ".ticks.font-color");
            const std::vector<float> off = valuefv(s + ".ticks.font-offset", 2, 0.0f);
            // A style that gives fewer than two offsets gets zero for the rest.
            const float ox = off.size() > 0 ? off[0] : 0, oy = off.size() > 1 ? off[1] : 0;
            for (const auto& [value, px] : ticks)
                f->writeFormat(getMVP(), text, float(px) + ox, float(h - ll) + oy, 0, 2, 0, "%.2f", value);
        }
    }
    if (showZero) {
        dApplyToGL_View();
        float* zeroColor = color(s + ".zero.color");
        const int lz = value1i(s + ".zero.lenght", 0);
        // The mark is drawn just while zero is in the canvas's visible range, at the canvas pixel
        // of the model origin.
        if (inRange(c->getXRange()))
            tbxGL_FillRect(c->Mat2NoMod(0, 0).x, h - lz, 1, lz, zeroColor);
    }
}

void Ruler::drawVert(Canvas* c, int w, int)
{
    const std::string& s = stylePath;
    if (showTicks) {
        float* shortColor = color(s + ".ticks.short.color");
        const int ls = value1i(s + ".ticks.short.lenght", 0);
        c->rulerCalculate(ticks, true, 100, 10);
        // The counterpart of drawHorz: ticks end at the right edge, where the canvas begins, so
        // with w 70 and ls 10 they cover x 60 to 70.
        for (const auto& [value, py] : ticks)
            tbxGL_FillRect(w - ls, py, ls, 1, shortColor);
    }
    float* longColor = color(s + ".ticks.long.color");
    const int ll = value1i(s + ".ticks.long.lenght", 0);
    c->rulerCalculate(ticks, true, 100, 0);
    if (showTicks)
        for (const auto& [value, py] : ticks)
            tbxGL_FillRect(w - ll, py, ll, 1, longColor);
    if (showNumbers) {
        if (tb::gl::Font* f = font(s + ".ticks.font-type")) {
            float* text = color(s + ".ticks.font-color");
            const std::vector<float> off = valuefv(s + ".ticks.font-offset", 2, 0.0f);
            const float ox = off.size() > 0 ? off[0] : 0, oy = off.size() > 1 ? off[1] : 0;
            // The anchor lies one pixel left of the long tick and one below its line, before the
            // style's offset is added.
            for (const auto& [value, py] : ticks)
                f->writeFormat(getMVP(), text, float(w - ll - 1) + ox, float(py) + 1 + oy, 2, 0, 0, "%.2f", value);
        }
    }
    if (showZero) {
        dApplyToGL_View();
        float* zeroColor = color(s + ".zero.color");
        const int lz = value1i(s + ".zero.lenght", 0);
        if (inRange(c->getYRange()))
            tbxGL_FillRect(w - lz, c->Mat2NoMod(0, 0).y, lz, 1, zeroColor);
    }
}

} // namespace tbui::pz
