// What the two progress bars share (internal).
#pragma once
#include "tb-ui/res/Image.h"

namespace tbui {

double progFraction(double value, double min, double max);
// Above the maximum gives the maximum, else below the minimum the minimum.
double progClamp(double v, double min, double max);
// Version 0 of the bar at its section size, version 1 over it cut to the
// fraction; nothing without an image.
void drawProgBar(res::Img& bar, float* mvp, float x, float y, double fraction);

} // namespace tbui
