// The plain image progress bar and the bar drawing both bars share.
#include "tb-ui/controls/ProgBar.h"

#include "controls/ProgBarDraw.h"
#include "tb-ui/res/Instance.h"

namespace tbui {

// Gives the share of the range that value has covered, held to 0..1: 30 in 20..40 gives 10 / 20 =
// 0.5. An empty or reversed range gives 0, which also avoids a division by zero.
double progFraction(double value, double min, double max)
{
    double f = max - min > 0 ? (value - min) / (max - min) : 0.0;
    if (f > 1)
        f = 1;
    if (f < 0)
        f = 0;
    return f;
}

double progClamp(double v, double min, double max)
{
    if (v > max)
        return max;
    if (v < min)
        return min;
    return v;
}

void drawProgBar(res::Img& bar, float* mvp, float x, float y, double fraction)
{
    if (!bar.isValid())
        return;
    float white[4] = {1, 1, 1, 1};
    const float w = float(bar.getWidth()), h = float(bar.getHeight());
    bar.draw(mvp, x, y, w, h, white, 18, 0, 0, 0, 1.0f, 0, 0, true);
    // The second draw covers the first from the left: an image 200 wide at fraction 0.25 is drawn
    // 50 wide.
    bar.draw(mvp, x, y, float(double(w) * fraction), h, white, 18, 1, 0, 0, 1.0f, 0, 0, false);
}

void FixedProgBar::setRange(double min, double max)
{
    // The stored value is not clamped again here; getNorm still holds the fraction to 0..1 until
    // the next setValue.
    minimum = min;
    maximum = max;
}

void FixedProgBar::setValue(double v) { value = progClamp(v, minimum, maximum); }

double FixedProgBar::getNorm() const { return progFraction(value, minimum, maximum); }

void FixedProgBar::OnIterate(e_iterate*)
{
    // The control takes the size of its image; without a valid image it keeps the size it has.
    if (barImage.isValid())
        dSetSize(float(barImage.getWidth()), float(barImage.getHeight()), 0);
}

void FixedProgBar::OnDraw(e_draw*)
{
    drawBackground();
    UIArrange();
    drawProgBar(barImage, getMVP(), 0, 0, getNorm());
}

void FixedProgBar::OnUpdateStyle()
{
    Div::OnUpdateStyle();
    res::Instance* r = resInst();
    if (r && GetStyleNode())
        barImage = r->image(stylePath + ".bar-image");
}

} // namespace tbui
