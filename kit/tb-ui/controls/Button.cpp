/*
 * Turns pointer events into pressed state, messages and a click callback, and works out which
 * state to show. OnMTEvent changes the bits in state as events arrive, and setCheck changes the
 * checked bit from application code. Once a frame OnIterate reduces those bits and the blink clock
 * to stateIndex, before Static's own frame step runs. The two creators return null, with the
 * half-built button deleted, when the base setup fails.
 */
#include "tb-ui/controls/Button.h"

#include "tbx_64/appmsg.h"

#include <cmath>

namespace tbui {

Button::Button() : touchDownTime(appGetTime()) { blinkClock.Start(); }

Button* Button::wCreate(const char* n, Div* parent, int x, int y, int cx, int cy, const char* resId,
                        const char* font, const char* iconName, const char* colors)
{
    auto* b = new Button;
    if (!b->createLabel(n, parent, x, y, cx, cy, resId, font, iconName, colors)) {
        delete b;
        return nullptr;
    }
    return b;
}

Button* Button::wCreateImageButton(const char* n, Div* parent, int x, int y, const char* image)
{
    auto* b = new Button;
    if (!b->createImage(n, parent, x, y, image)) {
        delete b;
        return nullptr;
    }
    return b;
}

bool Button::setCheck(bool checked)
{
    if (checked)
        state |= Checked;
    else
        state &= ~uint32_t(Checked);
    return checked;
}

Button* Button::setClickCB(std::function<void()> cb)
{
    clickCB = std::move(cb);
    return this;
}

void Button::Blink(bool on, double halfPeriodMs)
{
    blink = on;
    blinkHalfPeriod = halfPeriodMs;
    if (on)
        blinkClock.Start();
}

double Button::timeSinceTouchDown() const { return appGetTime() - touchDownTime; }

int Button::stateIndexAt(double elapsedMs) const
{
    uint32_t shown = state;
    // Only the local copy is flipped, so blinking never alters the real check state. With a half
    // period of 500, 700 ms elapsed is past 500 and flips it, while 1200 ms wraps to 200 and does
    // not.
    if (blink && blinkHalfPeriod > 0 && std::fmod(elapsedMs, 2 * blinkHalfPeriod) > blinkHalfPeriod)
        shown ^= Checked;
    // Disabled outranks checked or highlighted, which outrank pressed.
    if (IsDisabled())
        return (shown & Checked) ? 4 : 3;
    if (shown & (Checked | Highlighted))
        return 2;
    return (shown & Pressed) ? 1 : 0;
}

void Button::OnIterate(e_iterate* it)
{
    stateIndex = stateIndexAt(blinkClock.Elapsed() * 1000.0);
    Static::OnIterate(it);
}

bool Button::inside(const e_mtevent* e) const
{
    return opacity > 0 && e->x >= 0 && e->x < contentSize[0] && e->y >= 0 && e->y < contentSize[1];
}

bool Button::OnMTEvent(e_mtevent* e)
{
    if (IsDisabled() || e->type == 0x1051)
        return false;
    switch (e->type) {
    case 0x1011:
        touchDownTime = appGetTime();
        state |= Pressed;
        SendMsg(1010, nullptr);
        break;
    case 0x1000:
        if (inside(e))
            state |= Pressed;
        else
            state &= ~uint32_t(Pressed);
        break;
    case 0x1012:
        // Pressed is dropped before the messages go out, so handlers already find the button
        // released. 1011 goes out wherever the release happens; 1000 and the callback need it
        // inside.
        state &= ~uint32_t(Pressed);
        SendMsg(1011, nullptr);
        if (inside(e)) {
            SendMsg(1000, nullptr);
            if (clickCB)
                clickCB();
        }
        break;
    default:
        break;
    }
    return true;
}

} // namespace tbui
