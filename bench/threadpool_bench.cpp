// Time from enqueue to the handler starting on a worker: how long a queued
// connection or chunk waits before it is served.
#include "tb/syo/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

void BM_EnqueueToStart(benchmark::State& state)
{
    tb::syo::win::QThreadPool<Clock::time_point> pool;
    plat::Event started(false);
    double latency = 0.0; // written by the handler, read after `started`
    pool.handler = [&](Clock::time_point& queuedAt) {
        latency = std::chrono::duration<double>(Clock::now() - queuedAt).count();
        started.set();
    };
    if (!pool.create(static_cast<int>(state.range(0)), 0)) {
        state.SkipWithError("create failed");
        return;
    }
    for (auto _ : state) {
        pool.enqueue(Clock::now());
        started.wait(plat::kInfinite);
        state.SetIterationTime(latency);
    }
    pool.destroy();
}
BENCHMARK(BM_EnqueueToStart)->Arg(1)->Arg(10)->Arg(30)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
