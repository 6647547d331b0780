// A timed ramp between two values: the opacity of a media object, which its
// overlay audio's volume follows.
#pragma once
#include "tb/syo/Stopwatch.h"

namespace orx {

struct Fade {
    tb::syo::Stopwatch watch; // started when the ramp is set
    double from = 0;
    double to = 0;
    double duration = 0;      // seconds; 0 or less is at `to` at once

    // Starts a new ramp now.
    void Set(double fromValue, double toValue, double seconds);
    // The ramp's value now: linear for power 1.
    double Value(double power) const;
    bool running() const { return duration > 0 && watch.Elapsed() < duration; }
};

} // namespace orx
