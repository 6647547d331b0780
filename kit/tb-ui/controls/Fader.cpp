// The slider's value and thumb rules, its frame step, drawing and input.
#include "tb-ui/controls/Fader.h"

#include "tb-ui/res/Instance.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

namespace tbui {

// The maximum is tested first, so an inverted range gives the maximum.
double Fader::clampValue(double v) const
{
    // A NaN fails both comparisons and is returned unchanged.
    if (v > maximum)
        return maximum;
    if (minimum > v)
        return minimum;
    return v;
}

int Fader::clampPos(int p) const
{
    if (p > maxPos)
        return maxPos;
    if (p < minPos)
        return minPos;
    return p;
}

Fader* Fader::setRange(double min, double max)
{
    minimum = min;
    maximum = max;
    return this;
}

// Keeps the exact value and only derives the thumb from it, whereas setThumbPos goes the other way
// and leaves a value that matches a whole pixel. The clamping uses the current range, so set the
// range first.
Fader* Fader::setValue(double v)
{
    value = clampValue(v);
    thumbPos = Real2Pix(value);
    return this;
}

Fader* Fader::setStep(double s)
{
    step = s;
    return this;
}

Fader* Fader::setChangeCB(ChangeCB cb)
{
    changeCB = std::move(cb);
    return this;
}

int Fader::Real2Pix(double v) const
{
    const int span = maxPos - minPos;
    if (span < 1 || maximum - minimum == 0)
        return 0;
    // With positions 0 to 200 and a range of 0 to 10, 2.52 gives 50.4 and so pixel 50. Pix2Real
    // turns 50 back into 2.5, so a round trip can lose the fraction.
    return clampPos(int(std::trunc((v - minimum) * span / (maximum - minimum))));
}

double Fader::Pix2Real(int px) const
{
    const int span = maxPos - minPos;
    if (span < 1 || maximum - minimum == 0)
        return minimum;
    return clampValue(double(px - minPos) * (maximum - minimum) / span + minimum);
}

void Fader::setThumbPos(int px)
{
    thumbPos = clampPos(px);
    value = Pix2Real(thumbPos);
}

// Lays out the thumb, then reports the value if it differs from the last one reported. Setters and
// input never call the callback themselves, so several changes between two frames arrive as one
// call with the latest value.
void Fader::OnIterate(e_iterate*)
{
    if (thumbImage.isValid()) {
        // The style's default of 0 becomes 8 here. A control 120 wide then has thumb positions
        // from 0 to 112, which keeps the whole thumb inside.
        thumbWidth = std::clamp(thumbWidthSetting, 8, 32);
        maxPos = dGetCX() - thumbWidth;
        thumbHeight = dGetCY();
        minPos = 0;
    }
    // NaN never equals itself: a NaN value is reported every frame.
    if (!(value == lastReported)) {
        if (changeCB)
            changeCB(value);
        lastReported = value;
    }
    // Outside a drag the thumb follows the value, so a new range or width moves it. During a drag
    // the pointer decides its position.
    if (dragState == 0)
        thumbPos = Real2Pix(value);
}

void Fader::OnDraw(e_draw*)
{
    stateIndex = dHasFocus() ? 1 : 0;
    drawBackground();
    UIArrange();
    const float alpha = IsEnabled() ? 1.0f : 0.3f;
    if (tickHeight > 0) {
        const int half = thumbWidth / 2;
        const int top = dGetCY() / 2 - tickHeight / 2, bottom = dGetCY() / 2 + tickHeight / 2;
        // The lower bound also keeps the loop below moving, since the style's default separation
        // is 0.
        const int separation = std::clamp(tickSeparation, 2, 100);
        dApplyToGL(false);
        glColor4f(tickColor[0], tickColor[1], tickColor[2], tickColor[3] * alpha);
        glBegin(GL_LINES);
        // Offset by half the thumb's width, so that ticks line up with the thumb's centre and not
        // its left edge.
        for (int x = minPos + half; x <= maxPos + half; x += separation) {
            glVertex2f(float(x), float(top));
            glVertex2f(float(x), float(bottom));
        }
        glEnd();
    }
    if (thumbImage.isValid()) {
        float colour[4] = {1, 1, 1, alpha};
        thumbImage.draw(getMVP(), float(thumbPos), 0, float(thumbWidth), float(thumbHeight), colour, 18,
                        stateIndex, 0, 0, 1.0f, 0, 0, true);
    }
}

bool Fader::OnMTEvent(e_mtevent* e)
{
    if (IsDisabled())
        return false;
    switch (e->type) {
    case 0x1051:
        return false;
    case 0x1011:
        dSetFocus();
        // Only a press on the thumb starts a drag; one elsewhere on the track just takes the
        // focus.
        if (thumbPos <= e->x && e->x < thumbPos + thumbWidth) {
            dragStartPos = thumbPos;
            dragStartX = int(e->x);
            dragState = 1;
        }
        return true;
    case 0x1012:
        dragState = 0;
        return true;
    case 0x1000:
        // Measured from where the drag began, so the thumb does not jump to the pointer. A thumb
        // at 40 pressed at 45 and moved to 60 goes to 55.
        if (dragState == 1)
            setThumbPos(int(e->x - float(dragStartX)) + dragStartPos);
        return true;
    default:
        return true;
    }
}

bool Fader::OnKeyEvent(e_keyevent* e)
{
    constexpr int kShift = 2;
    constexpr int kTab = 0x09, kEnd = 0x23, kHome = 0x24, kLeft = 0x25, kRight = 0x27;
    if (!dHasFocus() || IsDisabled())
        return false;
    const bool shift = (e->flags & kShift) != 0;
    switch (e->key) {
    case kHome:
        setValue(minimum);
        break;
    case kEnd:
        setValue(maximum);
        break;
    case kLeft:
    case kRight: {
        // The move is in pixels, not in value units. On a span of 200 with a range of 0 to 10, an
        // arrow key changes the value by 0.1, or by 0.5 with Shift.
        const int delta = (shift ? 10 : 2) * (e->key == kLeft ? -1 : 1);
        setThumbPos(thumbPos + delta);
        break;
    }
    case kTab: {
        const std::string& target = shift ? prevNodeName : nextNodeName;
        if (Div* p = dGetParent())
            if (Div* next = p->dGetChildByName(target))
                next->dSetFocus();
        break;
    }
    default:
        break;
    }
    return true;
}

void Fader::OnUpdateStyle()
{
    Div::OnUpdateStyle();
    res::Instance* r = resInst();
    if (!r || !GetStyleNode())
        return;
    thumbImage = r->image(stylePath + ".thumb-image");
    // Kept apart from thumbWidth, which OnIterate derives from it by clamping.
    thumbWidthSetting = value1i(stylePath + ".thumb-width", 0);
    tickHeight = value1i(stylePath + ".tick-height", 0);
    std::copy_n(r->color(stylePath + ".tick-color"), 4, tickColor);
    tickSeparation = value1i(stylePath + ".tick-separation", 0);
}

} // namespace tbui
