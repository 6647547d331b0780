// The steady clock every timing of the system reads, and the performance
// series the graphs are drawn from.
#pragma once

#include <array>
#include <cstdint>

namespace tb::syo {

// Seconds on the process's steady clock (arbitrary origin).
double clockSeconds();

struct Stopwatch {
    double start = 0.0;

    // Stores the clock's seconds and returns them.
    double Start();
    double Elapsed() const;
};

// A ring of the newest (time, value) samples. Not locked: one thread writes
// a series.
class TimeSeries {
public:
    static constexpr uint64_t kSize = 3000;

    struct Sample {
        double time;
        double value;
    };

    // Stores (now, value) unless the previous sample is younger than
    // `spacing` seconds; false when refused.
    bool Add(double value, double spacing);

    std::array<Sample, kSize> samples{};
    uint64_t count = 0;     // samples written since the last reset
    uint64_t size = kSize;
    double last_time = 0.0; // time of the newest sample
    // Set by the owner before a measured stretch and subtracted after it.
    double start_time = 0.0;
};

} // namespace tb::syo
