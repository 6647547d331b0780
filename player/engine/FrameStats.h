// The frame statistics an operator looks at: how fast frames come, and per
// output how many were drawn, how many came late and how many the media
// skipped. Each output counts its own swaps (OutputFrames, beside the
// output); this object holds what all outputs share.
#pragma once
#include "output/EOut.h"
#include "tb/syo/Stopwatch.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orx {

class FrameStats {
public:
    // A display's refresh when nothing better is known; the virtual
    // framebuffer's swaps are paced to it as well.
    static constexpr double kDefaultPeriod = 1.0 / 60.0;

    // Any thread: a media object skipped `frames` frames that came too late
    // to be shown. Every media kind that skips frames reports them here;
    // each output counts those it missed since its previous swap.
    void addMediaDropped(uint64_t frames = 1) { mediaDropped.fetch_add(frames, std::memory_order_relaxed); }
    uint64_t mediaDroppedTotal() const { return mediaDropped.load(std::memory_order_relaxed); }

    // The swap period the outputs are held to; a swap more than half of it
    // after its due time is late.
    std::atomic<double> period{kDefaultPeriod};

    // GL thread.
    tb::syo::TimeSeries frameSeries;       // frame counter, one sample per frame
    // Mean frame period over 10 frames; written under periodMutex, since
    // the performance graphs read it from their own threads.
    tb::syo::TimeSeries framePeriodSeries;

    // GL thread, every 10 frames.
    void addFramePeriod(double seconds);
    // Any thread: the largest frame period added since `cursor`, which
    // moves on; none when nothing was added.
    std::optional<double> takeFramePeriod(uint64_t& cursor);

private:
    std::atomic<uint64_t> mediaDropped{0};
    std::mutex periodMutex; // a leaf; held for one sample or one read
};

// The samples of `series` written since `cursor` (at most the ring's size).
uint64_t seriesSince(const tb::syo::TimeSeries& series, uint64_t cursor);
// The smallest and largest of the newest `available` samples of a series
// (as many as the ring still holds); both 0 when `available` is 0.
std::pair<double, double> seriesMinMax(const tb::syo::TimeSeries& series, uint64_t available);

// One output's counts, as benchmarks and tests read them.
struct OutputFrameReport {
    std::string name;
    uint64_t drawn = 0;
    uint64_t late = 0;
    uint64_t dropped = 0;
};

// GL thread, or once it has stopped: every output's counts, in list order.
std::vector<OutputFrameReport> frameReport(const EOutList& outputs);

} // namespace orx
