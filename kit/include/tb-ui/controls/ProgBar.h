// Image progress bars: version 0 of the bar image is the empty bar, version
// 1 drawn over it and cut to the filled fraction the full one.
// FixedProgBar takes the image's size; FixedProgBarNum is a label that
// draws the bar at a styled position and shows the value as its text.
#pragma once
#include "tb-ui/core/Div.h"

namespace tbui {

class TBUI_API FixedProgBar : public Div {
public:
    const char* dGetClass() override { return "tbui::FixedProgBar"; }
    void OnIterate(e_iterate* it) override;
    void OnDraw(e_draw* d) override;
    void OnUpdateStyle() override;

    // The value is not moved into a new range until it is set again.
    void setRange(double min, double max);
    void setValue(double v);
    // (value - min) / (max - min) held to 0..1; 0 for an empty or inverted
    // range.
    double getNorm() const;

    res::Img barImage;
    double minimum = 0.0;
    double maximum = 0.0;
    double value = 0.0;
};

} // namespace tbui
