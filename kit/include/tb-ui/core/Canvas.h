// The root element of a UI instance: the per-surface state that the elements
// share (keyboard focus, pointer capture, modal and scissor stacks, hover and
// tooltip), the frame passes over its tree, the tooltip, and the entry of
// pointer and keyboard input. Everything here runs on the instance's GL
// thread.
#pragma once
#include "tb-ui/core/Div.h"

#include "tb/syo/Stopwatch.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tbui {

class TBUI_API Canvas : public Div {
public:
    struct Scissor {
        int32_t x, y, width, height;
    };
    Canvas();
    // The children go while this is still a canvas, so that they find it and
    // leave its instance's queue.
    ~Canvas() override;
    Canvas(const Canvas&) = default;
    Canvas& operator=(const Canvas&) = default;

    const char* dGetClass() override { return "tbui::Canvas"; }
    bool OnMsg(e_msg* m) override;

    bool Create(Instance* inst);
    Instance* GetInstance() const { return instance; }
    void setViewport(int x, int y, int width, int height);
    // The frame: the viewport becomes the canvas's own rectangle, then the
    // children's passes run; Draw ends with the tooltip.
    int Iterate();
    int Draw();
    // The element passes of the canvas as a plain element.
    using Div::Draw;
    using Div::Iterate;

    bool makeModal(Div* div, bool center, int width, int height, unsigned int flags);
    bool releaseModal(Div* div);
    Div* getModal() const { return modalStack.empty() ? nullptr : modalStack.back(); }

    void PushScissors(int x, int y, int width, int height);
    void PopScissors();
    // Scissors the GL drawing to the viewport cut by every stacked rectangle
    // (GL window coordinates, y upwards).
    void ApplyScissorsStack();

    // Pointer input: 0x1000 position, 0x10n1/0x10n2 press/release of button
    // n (1..3), 0x1051 wheel. True when a press or the wheel was accepted.
    bool ProcessMTEvent(int type, double x, double y, double value, int id);
    // To the focus element; false without one.
    bool ProcessKeyEvent(int key, int second, int flags);
    bool ProcessCharEvent(int key, int second, int flags);

    int32_t viewportWidth = 0, viewportHeight = 0, viewportX = 0, viewportY = 0;
    Instance* instance = nullptr;
    Div* focus = nullptr;
    Div* capture = nullptr;
    uint32_t captureCode = 0;
    uint8_t noIterate = 0;
    uint8_t noDraw = 0;
    Div* owner = nullptr;
    std::vector<Div*> modalStack;
    double startTime = 0;
    double time = 0;
    std::vector<Scissor> scissorStack;
    tb::syo::Stopwatch hoverWatch;
    float hoverPos[2] = {0, 0};
    double tooltipDelay = 500.0;  // milliseconds
    std::string tooltipText;
    double tooltipAlpha = 0;
    double tooltipTarget = 0;
    float tooltipPos[2] = {0, 0};
    // The clock the hover stopwatch reads, in seconds; null: the process's
    // steady clock (a test puts its own).
    double (*hoverClock)() = nullptr;

private:
    // Where the tooltip box goes, in canvas pixels.
    struct TipBox {
        float left, top, width, height;
    };
    TipBox tooltipBox(float textWidth, float textHeight, int padding, int minWidth) const;
    void drawTooltip();
    double now() const;
    // Fills the record for `d` (its point from the hit entry, or mapped
    // from the canvas without one) and hands it to `d` while it is visible.
    bool deliver(Div* d, uint32_t type, double x, double y, double value, int id, const e_getdivpos* hit);
    // The root a press is hit-tested from; null when the press is swallowed.
    Div* pressRoot(double x, double y);
    bool press(uint32_t type, double x, double y, double value, int id);
    bool wheel(double x, double y, double value, int id);
    void hover(double x, double y);
};

} // namespace tbui
