// Lines per second through the module log, against a bare fprintf + fflush
// of the same text to a file: the price of the stamp, the mutex and the
// callback check.
#include "tb/log.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path benchFile(const char* name)
{
    // The clock's tick count goes into the name so that separate openings get files of their own.
    return std::filesystem::temp_directory_path() /
           (std::string("orx_bench_") + name + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log");
}

struct Engine : tb::log::Obj {
    const char* logObjName() const override { return "Engine"; }
};

// Setup and Teardown are plain functions that share nothing with the benchmark body but these
// globals. They run outside the threaded part, so the threads only read them.
std::filesystem::path logPath;
FILE* plainFile = nullptr;
std::filesystem::path plainPath;

void openModuleLog(const benchmark::State&)
{
    logPath = benchFile("log");
    log_Open(logPath, {});
}

void closeModuleLog(const benchmark::State&)
{
    log_Open({}, {});
    std::filesystem::remove(logPath);
}

void openPlainFile(const benchmark::State&)
{
    plainPath = benchFile("fprintf");
    plainFile = std::fopen(plainPath.c_str(), "wb");
}

void closePlainFile(const benchmark::State&)
{
    // The stream is closed before its file is removed, and the next Setup opens a new one.
    std::fclose(plainFile);
    plainFile = nullptr;
    std::filesystem::remove(plainPath);
}

void BM_ModuleLogLine(benchmark::State& state)
{
    const Engine e;
    // Local to each thread, so with eight threads every one counts its frames from 0.
    int i = 0;
    for (auto _ : state)
        e.log("frame %d took %.3f ms", i++, 1.25);
    state.SetItemsProcessed(state.iterations());
}
// Rates use wall-clock time, so time a thread spends waiting for another counts too.
BENCHMARK(BM_ModuleLogLine)->Setup(openModuleLog)->Teardown(closeModuleLog)->Threads(1)->Threads(8)->UseRealTime();

void BM_FprintfFlush(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        // The stamp is a constant 0.0, which keeps the formatting work but reads no clock. All
        // threads write to the one stream, which stdio locks for each call.
        std::fprintf(plainFile, "%12.3f Engine : frame %d took %.3f ms\r\n", 0.0, i++, 1.25);
        std::fflush(plainFile);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFlush)->Setup(openPlainFile)->Teardown(closePlainFile)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
