// A Google Benchmark main whose exit status tells a failed run: a
// benchmark that skipped with an error has not measured anything, and the
// table of scripts/bench.sh must not take its silence for a result.
#pragma once
#include <benchmark/benchmark.h>

namespace bench {

class FailureNotingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            failed = failed || r.error_occurred;
        ConsoleReporter::ReportRuns(runs);
    }
    bool failed = false;
};

// Runs the registered benchmarks; false when one failed (or the flags were
// not understood).
inline bool runBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    FailureNotingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return !reporter.failed;
}

} // namespace bench
