// The pan-and-zoom plane's canvas element: its view transform, the pan and
// zoom gestures that change it, visible ranges and grid steps. Unlike FView
// it keeps separate x and y scales, works in double precision and clamps
// the zoom only while a gesture runs.
#pragma once
#include "tb-ui/core/Div.h"
#include "tb-ui/pz/VMat.h"

#include <utility>
#include <vector>

namespace tbui::pz {

class View;
using tb::util::math::VMat;

// One pan or zoom gesture: the transform it produces from the one it
// started with and the pointer's way since.
class TBUI_API SetMat {
public:
    enum : uint8_t { Pan = 1, DragZoom = 2, WheelZoom = 3 };

    void start(const VMat& m, const float* pixel, const float* model, int mode);
    void stop() { active = 0; }
    bool isActive() const { return active != 0; }
    const VMat& mat() const { return current; }
    void feed(const float* pixel, const float* model);
    void feed_from_wheel(double notches);
    void setScaleRangeX(double min, double max) { rangeX[0] = min, rangeX[1] = max; }
    void setScaleRangeY(double min, double max) { rangeY[0] = min, rangeY[1] = max; }
    void setMarginX(double, double) {}
    void setMarginY(double, double) {}

    VMat current;
    VMat startMat;
    uint8_t mode = 0;
    uint8_t active = 0;
    float startPix[2] = {0, 0};
    float startModel[2] = {0, 0};
    double rangeX[2] = {0, 0};
    double rangeY[2] = {0, 0};

private:
    void zoomTo(double sx, double sy);
};

// An element of a pan-and-zoom view: finds the view it is created in.
class TBUI_API ViewObj : public Div {
public:
    void OnCreate() override;

    View* view = nullptr;
};

class TBUI_API Canvas : public ViewObj {
public:
    const char* dGetClass() override { return "tbui::pz::Canvas"; }
    void OnCreate() override;
    void OnIterate(e_iterate* it) override;
    void OnDraw(e_draw* d) override;
    void OnPostDraw(e_draw* d) override;
    bool OnMTEvent(e_mtevent* e) override;

    void setOffset(double x, double y) { transform.offset.x = x, transform.offset.y = y; }
    void setOffset(const glm::vec2& p) { setOffset(p.x, p.y); }
    void setOffsetX(double x) { transform.offset.x = x; }
    void setOffsetY(double y) { transform.offset.y = y; }
    void setScale(double s) { transform.scale.x = transform.scale.y = s; }
    void setScaleXY(double sx, double sy) { transform.scale.x = sx, transform.scale.y = sy; }
    void setScaleX(double s) { transform.scale.x = s; }
    void setScaleY(double s) { transform.scale.y = s; }
    void setOffsetAndScale(double x, double y, double s) { setOffset(x, y), setScale(s); }
    void setOffsetAndScaleXY(double x, double y, double sx, double sy) { setOffset(x, y), setScaleXY(sx, sy); }
    void setOffsetAndScaleX(double x, double sx) { setOffsetX(x), setScaleX(sx); }
    void setOffsetAndScaleY(double y, double sy) { setOffsetY(y), setScaleY(sy); }
    void resetView() { setOffsetAndScale(0, 0, 1); }
    double getPixSize() const { return transform.scale.x; }
    double getXPixSize() const { return transform.scale.x; }
    double getYPixSize() const { return transform.scale.y; }
    void setScaleRange(double min, double max) { setScaleRangeX(min, max), setScaleRangeY(min, max); }
    void setScaleRangeX(double min, double max) { scaleRangeX[0] = float(min), scaleRangeX[1] = float(max); }
    void setScaleRangeY(double min, double max) { scaleRangeY[0] = float(min), scaleRangeY[1] = float(max); }
    void setTL(float x, float y) { bbox[0] = x, bbox[1] = y; }
    void setBR(float x, float y) { bbox[2] = x, bbox[3] = y; }
    void setBoundingBox(float x1, float y1, float x2, float y2) { setTL(x1, y1), setBR(x2, y2); }
    void AdjustToBoundingBox(int margin, bool fit) { CenterToRect(bbox[0], bbox[1], bbox[2], bbox[3], margin, fit); }
    void CenterToPt(float x, float y);
    void CenterToPt(const glm::vec2& p) { CenterToPt(p.x, p.y); }
    void CenterToRect(float x1, float y1, float x2, float y2, int margin, bool fit);
    void CenterToRect(const glm::vec2& a, const glm::vec2& b, int margin, bool fit)
    {
        CenterToRect(a.x, a.y, b.x, b.y, margin, fit);
    }
    // Visible model range along x or y as (smaller, larger).
    glm::vec2 getXRange() const;
    glm::vec2 getYRange() const;
    // Grid positions along one axis as (model value, pixel) pairs; false
    // when minSpacing is below 10 or no step of the table is wide enough.
    bool rulerCalculate(std::vector<std::pair<double, double>>& out, bool vertical, int minSpacing,
                        int subdivisions) const;
    glm::vec2 NoMod2Mat(float x, float y) const;
    glm::vec2 NoMod2Mat(const glm::vec2& p) const { return NoMod2Mat(p.x, p.y); }
    glm::vec2 Mat2NoMod(float x, float y) const;
    glm::vec2 Mat2NoMod(const glm::vec2& p) const { return Mat2NoMod(p.x, p.y); }
    void applyGLNoMod();
    float* get_mvpNoMod() { return mvpNoMod; }
    float* applyMat();
    float* applyMatNoMod();

    static constexpr size_t kMaxRulerEntries = 1000;

    VMat transform;
    float mvpNoMod[16] = {};
    float bbox[4] = {0, 0, 0, 0};  // top-left x, y, bottom-right x, y
    int32_t mouseCBSuppressed = 0;
    VMat pressTransform;
    float scaleRangeX[2] = {0.25f, 10.0f};
    float scaleRangeY[2] = {0.25f, 10.0f};
    double wheelStepX = 25.0;
    double wheelStepY = 25.0;
    uint8_t showGrid = 1;
    uint8_t showAxes = 1;
    SetMat gesture;

private:
    void callMouse(const e_mtevent* e);
    void fillLines(const std::string& colorKey, int subdivisions, int w, int h);
    std::vector<std::pair<double, double>> ruler;  // reused by every draw
};

} // namespace tbui::pz
