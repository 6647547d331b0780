// The engine's message ring and uid counter.
#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace {

void BM_RingPostAndDrain(benchmark::State& state)
{
    orx::Engine e;
    e.initMsgRing();
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Posting and draining take turns on one thread, so the figure has no contention between
        // threads in it.
        for (int i = 0; i < batch; ++i)
            e.postMsg(201, "1234567", "", "", i, 1);
        size_t n = e.drainMsgRing([](orx::EngineMsg& m) { benchmark::DoNotOptimize(m.iPar[0]); });
        benchmark::DoNotOptimize(n);
    }
    // An item is one message, posted and drained, which makes the rates of the three batch sizes
    // comparable.
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_RingPostAndDrain)->Arg(1)->Arg(64)->Arg(1024);

// Uids for a 10k-cue project: one read-increment-write of the counter file each.
void BM_UidFor10kCues(benchmark::State& state)
{
    namespace fs = std::filesystem;
    // The random suffix keeps runs from sharing a counter file.
    const fs::path dir = fs::temp_directory_path() / ("bench_uid_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    orx::Engine e;
    e.uidCounter().setFolder(dir);
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i)
            benchmark::DoNotOptimize(e.nextUID());
    state.SetItemsProcessed(state.iterations() * 10000);
    fs::remove_all(dir);
}
// The count is fixed because each uid costs file access: 3 iterations make 30,000 uids.
BENCHMARK(BM_UidFor10kCues)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
