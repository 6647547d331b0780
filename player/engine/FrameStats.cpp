/*
 * Reads tb time series as rings: a sample's slot follows from the running count, and a reader's
 * cursor is the count it last saw. takeFramePeriod chains the two helpers, seriesSince to size the
 * new part and seriesMinMax to scan it, under the mutex addFramePeriod writes with. The helpers
 * take no lock themselves. frameReport instead copies each output's own counters.
 */
#include "engine/FrameStats.h"

#include <algorithm>

namespace orx {

void FrameStats::addFramePeriod(double seconds)
{
    std::lock_guard lk(periodMutex);
    framePeriodSeries.Add(seconds, 0);
}

std::optional<double> FrameStats::takeFramePeriod(uint64_t& cursor)
{
    std::lock_guard lk(periodMutex);
    const uint64_t available = seriesSince(framePeriodSeries, cursor);
    // Moved even when nothing is new, so the cursor also follows a count that was reset.
    cursor = framePeriodSeries.count;
    if (available == 0)
        return std::nullopt;
    return seriesMinMax(framePeriodSeries, available).second;
}

uint64_t seriesSince(const tb::syo::TimeSeries& series, uint64_t cursor)
{
    // A count below the cursor was reset by its owner: all it holds is new.
    const uint64_t added = series.count >= cursor ? series.count - cursor : series.count;
    return std::min({added, series.size, static_cast<uint64_t>(series.samples.size())});
}

std::pair<double, double> seriesMinMax(const tb::syo::TimeSeries& series, uint64_t available)
{
    const uint64_t ring = std::min<uint64_t>(series.size, series.samples.size());
    available = std::min({available, ring, series.count});
    if (available == 0)
        return {0.0, 0.0};
    double lo = 0, hi = 0;
    for (uint64_t i = 0; i < available; ++i) {
        // Walks back from the newest sample: with a ring of 100 and a count of 250, i = 0 reads
        // slot 49.
        const double v = series.samples[(series.count - 1 - i) % ring].value;
        lo = i == 0 ? v : std::min(lo, v);
        hi = i == 0 ? v : std::max(hi, v);
    }
    return {lo, hi};
}

std::vector<OutputFrameReport> frameReport(const EOutList& outputs)
{
    std::vector<OutputFrameReport> report;
    report.reserve(outputs.size());
    for (const auto& out : outputs)
        report.push_back({out->name, out->frames.drawn(), out->frames.late(), out->frames.dropped()});
    return report;
}

} // namespace orx
