/*
 * Reads a steady clock in seconds, which setting the system time does not move, for stopwatches
 * and for a ring of timed samples.
 */
#include "tb/syo/Stopwatch.h"

#include <chrono>

namespace tb::syo {

double clockSeconds()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double>(ns.count()) / 1e9;
}

double Stopwatch::Start()
{
    start = clockSeconds();
    return start;
}

double Stopwatch::Elapsed() const
{
    return clockSeconds() - start;
}

bool TimeSeries::Add(double value, double spacing)
{
    const double now = clockSeconds();
    // Keeps the modulo below from dividing by zero and its slot inside samples.
    if (size == 0 || size > samples.size())
        return false;
    if (count > 0 && now - last_time < spacing)
        return false;
    samples[count % size] = {now, value};
    ++count;
    last_time = now;
    return true;
}

} // namespace tb::syo
