// A label that reacts to the pointer: pressed while a press stays inside it,
// press, release and click reported to its parent, a checked state set by
// the caller, and an optional blink of the shown checked state.
#pragma once
#include "tb-ui/controls/Static.h"

#include "tb/syo/Stopwatch.h"

#include <cstdint>
#include <functional>

namespace tbui {

class TBUI_API Button : public Static {
public:
    enum : uint32_t { Pressed = 1, Highlighted = 2, Checked = 4 };

    Button();
    Button(const Button&) = default;
    Button(Button&&) = default;
    Button& operator=(const Button&) = default;
    Button& operator=(Button&&) = default;
    ~Button() override = default;

    const char* dGetClass() override { return "tbui::Button"; }
    void OnIterate(e_iterate* it) override;
    bool OnMTEvent(e_mtevent* e) override;

    static Button* wCreate(const char* name, Div* parent, int x, int y, int cx, int cy, const char* resId,
                           const char* fontText, const char* iconName, const char* colorSetText);
    static Button* wCreateImageButton(const char* name, Div* parent, int x, int y, const char* imageName);

    bool isPressed() const { return state & Pressed; }
    bool isHighilghted() const { return state & Highlighted; }
    bool isChecked() const { return state & Checked; }
    bool isBlinking() const { return blink; }
    bool setCheck(bool checked);
    Button* setClickCB(std::function<void()> cb);
    void Blink(bool on, double halfPeriodMs);
    double timeSinceTouchDown() const;
    // The state index this frame: the blink phase is read from `elapsedMs`,
    // the milliseconds since blinking was turned on.
    int stateIndexAt(double elapsedMs) const;

    uint32_t state = 0;
    double touchDownTime;
    std::function<void()> clickCB;
    bool blink = false;
    double blinkHalfPeriod = 500.0;
    tb::syo::Stopwatch blinkClock;

private:
    bool inside(const e_mtevent* e) const;
};

} // namespace tbui
