// Pan and zoom gestures of the pan-and-zoom canvas.
#include "tb-ui/pz/Canvas.h"

namespace tbui::pz {

namespace {

// A mirrored (negative) start scale keeps its sign.
double clampScale(double s, double s0, const double* range)
{
    // For a mirrored axis the range is mirrored too: with a range of 0.1 to 10, -0.05 becomes -0.1
    // and -20 becomes -10, so a drag cannot pass through zero.
    if (s0 < 0) {
        if (s > -range[0])
            return -range[0];
        if (s < -range[1])
            return -range[1];
        return s;
    }
    if (s > range[1])
        return range[1];
    if (s < range[0])
        return range[0];
    return s;
}

} // namespace

void SetMat::start(const VMat& m, const float* pixel, const float* model, int gestureMode)
{
    active = 1;
    startMat = current = m;
    mode = uint8_t(gestureMode);
    startPix[0] = pixel[0], startPix[1] = pixel[1];
    startModel[0] = model[0], startModel[1] = model[1];
}

// The model point under the press stays under the press position.
void SetMat::zoomTo(double sx, double sy)
{
    // Both scales are clamped before the offsets are derived from them; with an unclamped scale
    // the pressed point would drift at the limits.
    current.scale.x = clampScale(sx, startMat.scale.x, rangeX);
    current.scale.y = clampScale(sy, startMat.scale.y, rangeY);
    current.offset.x = startPix[0] - startModel[0] * current.scale.x;
    current.offset.y = startPix[1] - startModel[1] * current.scale.y;
}

void SetMat::feed(const float* pixel, const float*)
{
    if (mode == Pan) {
        current.offset.x = startMat.offset.x + (pixel[0] - startPix[0]);
        current.offset.y = startMat.offset.y + (pixel[1] - startPix[1]);
    } else if (mode == DragZoom) {
        const double d = pixel[0] - startPix[0];
        const double s0x = startMat.scale.x, s0y = startMat.scale.y;
        // The sign of d follows the start scale, so a drag to the right enlarges a mirrored axis
        // as well: from -1, 5 pixels give -1.5.
        zoomTo(s0x + 0.1 * (s0x > 0 ? d : -d), s0y + 0.1 * (s0y > 0 ? d : -d));
    }
}

void SetMat::feed_from_wheel(double n)
{
    if (mode != WheelZoom)
        return;
    const double s0x = startMat.scale.x, s0y = startMat.scale.y;
    // Works from the start scale, so n is the total since start(): 2 with n = 3 gives 2.6.
    zoomTo(s0x * 0.1 * n + s0x, s0y * 0.1 * n + s0y);
}

} // namespace tbui::pz
