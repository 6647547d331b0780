// Ours against a yardstick timed the same way: the two measured in turn,
// round after round (so that a change of the machine's load falls on
// both), and reported as medians with their spread as a row
// "ROW name ours yardstick ratio ours_spread yardstick_spread" that
// scripts/bench.sh gathers; a spread is half the range over the rounds, in
// percent of the median.
#pragma once
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

inline int roundsWanted(int fallback = 3)
{
    const char* r = std::getenv("ORX_BENCH_ROUNDS");
    return r && std::atoi(r) > 0 ? std::atoi(r) : fallback;
}

struct Spread {
    double median = 0;
    double percent = 0; // half the range, in percent of the median
};

inline Spread spreadOf(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.percent = s.median != 0 ? 50.0 * (v.back() - v.front()) / s.median : 0;
    return s;
}

inline void printRow(const std::string& name, const Spread& ours, const Spread& yardstick)
{
    std::printf("ROW %s %.4g %.4g %.3g %.1f %.1f\n", name.c_str(), ours.median, yardstick.median,
                yardstick.median != 0 ? ours.median / yardstick.median : 0.0, ours.percent, yardstick.percent);
    std::fflush(stdout);
}

// Processor seconds of this process so far, all its threads.
inline double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One round of a side: frames a second and processor milliseconds a frame.
struct Pass {
    double fps = 0;
    double cpuMsPerFrame = 0;
};

// Runs `frame(i)` for i in [0, frames) and times the lot, wall and
// processor; nothing when a frame failed.
inline std::optional<Pass> timeFrames(int frames, const std::function<bool(int)>& frame,
                                      const std::function<bool()>& finish = [] { return true; })
{
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        if (!frame(i))
            return std::nullopt;
    if (!finish())
        return std::nullopt;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = processCpuSeconds() - cpu0;
    return Pass{frames / wall, 1e3 * cpu / frames};
}

// Times `run`, which handles a whole clip and gives the frames it
// handled (nothing or 0 when it failed).
inline std::optional<Pass> timeRun(const std::function<int()>& run)
{
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const int frames = run();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = processCpuSeconds() - cpu0;
    if (frames <= 0)
        return std::nullopt;
    return Pass{frames / wall, 1e3 * cpu / frames};
}

// Ours and the yardstick in turn for `rounds`; prints "<name>_fps" and
// "<name>_cpu_ms_per_frame" rows. False (after saying which side failed)
// when a pass failed: a benchmark that could not measure has failed.
inline bool compareFrames(const std::string& name, int rounds, const std::function<std::optional<Pass>()>& ours,
                          const std::function<std::optional<Pass>()>& yardstick)
{
    std::vector<double> oFps, yFps, oCpu, yCpu;
    for (int r = 0; r < rounds; ++r) {
        for (const bool isOurs : {r % 2 == 0, r % 2 != 0}) {
            const std::optional<Pass> p = isOurs ? ours() : yardstick();
            if (!p) {
                std::fprintf(stderr, "%s: %s failed\n", name.c_str(), isOurs ? "ours" : "the yardstick");
                return false;
            }
            (isOurs ? oFps : yFps).push_back(p->fps);
            (isOurs ? oCpu : yCpu).push_back(p->cpuMsPerFrame);
        }
    }
    printRow(name + "_fps", spreadOf(oFps), spreadOf(yFps));
    printRow(name + "_cpu_ms_per_frame", spreadOf(oCpu), spreadOf(yCpu));
    return true;
}

} // namespace bench
