// An element whose content is a plane the user pans and zooms: its view
// transform goes into the element's view matrix every frame. FViewEx draws
// a grid under the children and axis numbers over them.
#pragma once
#include "tb-ui/core/Div.h"

#include <utility>
#include <vector>

namespace tbui {

class TBUI_API FView : public Div {
public:
    const char* dGetClass() override { return "tbui::FView"; }
    void OnCreate() override;
    void OnIterate(e_iterate* it) override;
    bool OnMTEvent(e_mtevent* e) override;

    // Pixel plane (content pixels) to model plane and back.
    glm::vec2 NoMod2Mat(float x, float y) const;
    glm::vec2 NoMod2Mat(const glm::vec2& p) const { return NoMod2Mat(p.x, p.y); }
    glm::vec2 Mat2NoMod(float x, float y) const;
    glm::vec2 Mat2NoMod(const glm::vec2& p) const { return Mat2NoMod(p.x, p.y); }
    void applyGLNoMod();
    float* get_mvpNoMod() { return mvpNoMod; }
    // Model coordinates of the left and right (top and bottom) edges, unsorted.
    bool getXRange(float* out) const;
    bool getYRange(float* out) const;
    void CenterToPt(float x, float y);
    void CenterToPt(const glm::vec2& p) { CenterToPt(p.x, p.y); }
    void CenterToRect(float x1, float y1, float x2, float y2, float margin);
    void CenterToRect(const glm::vec2& a, const glm::vec2& b, float margin);
    // Grid lines along one axis as (model value, pixel) pairs, at the first
    // step of 1, 2, 2.5 or 5 times a power of ten that keeps them at least
    // minSpacing pixels apart; at most kMaxRulerEntries of them.
    bool rulerCalculate(std::vector<std::pair<float, float>>& out, bool vertical, int minSpacing,
                        int subdivisions) const;

    static constexpr size_t kMaxRulerEntries = 1000;

    int32_t dragState = 0;  // 0 idle, 1 panning, 2 zooming, 3 rotating
    double startPix[2] = {0, 0};
    double startModel[2] = {0, 0};
    double startOffset[2] = {0, 0};
    double startScale = 0;
    double startAngle = 0;
    double offset[2] = {0, 0};
    double scale = 1.0;
    double angle = 0;
    double pivot[2] = {0, 0};
    double scaleMin = 0.25;
    double scaleMax = 100.0;
    float mvpNoMod[16] = {};

private:
    void recordStart(const e_mtevent* e);
    double clampedScale(double s) const;
};

class TBUI_API FViewEx : public FView {
public:
    const char* dGetClass() override { return "tbui::FViewEx"; }
    bool OnMsg(e_msg*) override { return true; }
    void OnDraw(e_draw* d) override;
    void OnPostDraw(e_draw* d) override;
    bool OnKeyEvent(e_keyevent*) override { return false; }

    uint8_t showNumbers = 1;
    uint8_t showLines = 1;

private:
    void drawLines(const std::string& colorKey, int subdivisions);
    // The axis numbers and main lines over the children.
    void drawOverlay(e_draw* d);
    std::vector<std::pair<float, float>> ruler;  // reused by every draw
};

} // namespace tbui
