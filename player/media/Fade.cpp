/*
 * Works out a ramp's value from the elapsed time at each call, so nothing has to step it.
 */
#include "media/Fade.h"

#include <algorithm>
#include <cmath>

namespace orx {

void Fade::Set(double fromValue, double toValue, double seconds)
{
    from = fromValue;
    to = toValue;
    duration = seconds;
    watch.Start();
}

double Fade::Value(double power) const
{
    const double e = watch.Elapsed();
    if (duration <= 0 || e >= duration)
        return to;
    const double p = std::clamp(e / duration, 0.0, 1.0);
    // Halfway from 0 to 1, power 2 gives 0.25.
    return std::pow(p, power) * (to - from) + from;
}

} // namespace orx
