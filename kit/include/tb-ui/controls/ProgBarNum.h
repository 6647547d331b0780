// A label with an image progress bar at a styled position whose text is the
// value in a printf-style number format followed by a units text.
#pragma once
#include "tb-ui/controls/Static.h"

namespace tbui {

class TBUI_API FixedProgBarNum : public Static {
public:
    const char* dGetClass() override { return "tbui::FixedProgBarNum"; }
    void OnIterate(e_iterate* it) override;
    void OnDraw(e_draw* d) override;
    bool OnMTEvent(e_mtevent*) override { return true; }
    bool OnKeyEvent(e_keyevent*) override { return dHasFocus(); }
    void OnUpdateStyle() override;

    FixedProgBarNum* setRange(double min, double max);
    FixedProgBarNum* setValue(double v);
    FixedProgBarNum* setUnits(const std::string& u);
    // Only a format with exactly one floating conversion (e, f or g, with
    // flags, width and precision) and literal text is taken; another keeps
    // the previous format.
    FixedProgBarNum* setNumFormat(const std::string& f);
    double getNorm() const;
    // The value in the number format followed by the units, cut to 255 bytes.
    std::string formatted() const;

    static bool isNumberFormat(const std::string& f);

    res::Img barImage;
    int32_t barPos[2] = {0, 0};
    double minimum = 0.0;
    double maximum = 0.0;
    double value = 0.0;
    std::string units;
    std::string numFormat = "%.0f";
};

} // namespace tbui
