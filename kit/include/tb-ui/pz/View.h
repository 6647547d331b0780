// The pan-and-zoom view: a canvas named "canvas" with two rulers,
// "ruler-horz" and "ruler-vert", laid out every frame, and the program's
// draw, post-draw and mouse callbacks that the canvas calls.
#pragma once
#include "tb-ui/pz/Canvas.h"

#include <functional>

namespace tbui::pz {

class Ruler;

struct e_drawinfo {
    View* view = nullptr;
    e_draw* draw = nullptr;
    float* mvp = nullptr;  // model plane to clip space
    float width = 0;
    float height = 0;
};

struct e_mouseinfo {
    uint32_t type = 0;
    float x = 0, y = 0;    // model plane
    float vx = 0, vy = 0;  // pixel plane
};

class TBUI_API View : public Div {
public:
    using DrawCB = std::function<void(const e_drawinfo&)>;
    using MouseCB = std::function<void(const e_mouseinfo&)>;

    const char* dGetClass() override { return "tbui::pz::View"; }
    void OnCreate() override;
    void OnIterate(e_iterate* it) override;

    void setDrawCB(const DrawCB& cb) { drawCB = cb; }
    void setPostDrawCB(const DrawCB& cb) { postDrawCB = cb; }
    void setMouseCB(const MouseCB& cb) { mouseCB = cb; }
    Canvas* getCanvas() const { return canvas; }
    Ruler* getRuler(int i) const;
    Ruler* getHorzRuler() const { return horzRuler; }
    Ruler* getVertRuler() const { return vertRuler; }
    // Without a canvas: null, and the GL state is left alone.
    float* applyMat();
    float* applyMatNoMod();
    void Arrange();

    Canvas* canvas = nullptr;
    Ruler* horzRuler = nullptr;
    Ruler* vertRuler = nullptr;
    DrawCB drawCB;
    DrawCB postDrawCB;
    MouseCB mouseCB;
};

class TBUI_API Ruler : public ViewObj {
public:
    Ruler();
    const char* dGetClass() override { return "tbui::pz::Ruler"; }
    void OnCreate() override;
    void OnDraw(e_draw* d) override;
    bool OnMTEvent(e_mtevent* e) override;

    bool isHorz() const { return orientation == 0; }
    bool isVert() const { return orientation == 1; }
    void setSize(int s) { size = s; }
    // The thickness now, on its way to the target of the last show.
    int getSize() const;
    void show(bool visible, double seconds);

    uint8_t orientation = 0;
    int32_t size = 100;
    double animStart = 0;
    double animFrom = 0;
    double animTo = 0;
    double animDuration = 0;
    int32_t dragState = 0;
    double dragStart[2] = {0, 0};
    VMat dragStartTransform;
    uint8_t showNumbers = 1;
    uint8_t showTicks = 1;
    uint8_t showZero = 1;
    // Seconds on a steady clock; tests put a clock of their own here.
    std::function<double()> clock;

private:
    void drawHorz(Canvas* c, int w, int h);
    void drawVert(Canvas* c, int w, int h);
    std::vector<std::pair<double, double>> ticks;  // reused by every draw
};

} // namespace tbui::pz
