// The horizontal slider: a thumb image on a track as wide as the element,
// optional tick marks, and a value in a settable range. Pointer drags and
// the keyboard move it; a change reaches the callback once per frame.
#pragma once
#include "tb-ui/core/Div.h"

#include <functional>

namespace tbui {

class TBUI_API Fader : public Div {
public:
    using ChangeCB = std::function<void(double)>;

    const char* dGetClass() override { return "tbui::Fader"; }
    void OnIterate(e_iterate* it) override;
    void OnDraw(e_draw* d) override;
    bool OnMTEvent(e_mtevent* e) override;
    bool OnKeyEvent(e_keyevent* e) override;
    void OnUpdateStyle() override;

    // The value is not moved into a new range until it is set again.
    Fader* setRange(double min, double max);
    Fader* setValue(double v);
    Fader* setStep(double s);
    Fader* setChangeCB(ChangeCB cb);
    int Real2Pix(double v) const;
    double Pix2Real(int px) const;
    void setThumbPos(int px);
    double getValue() const { return value; }

    res::Img thumbImage;
    int32_t thumbWidthSetting = 16;
    double minimum = 0.0;
    double maximum = 0.0;
    double value = 0.0;
    double lastReported = 0.0;
    double step = 1.0;
    int32_t thumbWidth = 0;
    int32_t thumbHeight = 0;
    int32_t thumbPos = 0;
    int32_t minPos = 0;
    int32_t maxPos = 0;
    int32_t dragState = 0;
    int32_t dragStartPos = 0;
    int32_t dragStartX = 0;
    int32_t tickHeight = 0;
    float tickColor[4] = {0, 0, 0, 0};
    int32_t tickSeparation = 0;
    ChangeCB changeCB;

private:
    double clampValue(double v) const;
    int clampPos(int p) const;
};

} // namespace tbui
