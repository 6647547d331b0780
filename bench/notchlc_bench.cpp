// NotchLC frames of the test encoder at 1080p and 4K: the play worker's
// CPU stages (payload decompression with our LZF or LZ4, the table checks),
// the whole GPU decode (those, the upload and both compute passes, waited
// for), and the ffmpeg tool's CPU decoder on the same frames, side by side
// in frames per second. Bytes are those of the decompressed payload.
#include "orx/notchlc/NotchLCGPU.h"
#include "orx/notchlc/notchlc.h"

#include "BenchGL.h"
#include "NotchLCMov.h"
#include "NotchLCWriter.h"
#include "orx/test/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <map>
#include <tuple>
#include <string>
#include <vector>

namespace {

namespace gen = orx::notchlcgen;
namespace n = mh::notchlc;

const std::string& packet(int width, int height, gen::Compressor compressor)
{
    static std::map<std::tuple<int, int, int>, std::string> packets;
    auto& p = packets[{width, height, int(compressor)}];
    if (p.empty())
        p = gen::encode(gen::testPicture(width, height), {compressor, false});
    return p;
}

void readFrame(benchmark::State& state, int width, int height, gen::Compressor compressor)
{
    const std::string& p = packet(width, height, compressor);
    std::vector<std::uint8_t> slot(std::size_t(width) * height * 4);
    n::Layout l;
    for (auto _ : state) {
        if (n::readFrame(p.data(), p.size(), slot.data(), slot.size(), width, height, &l) != n::Result::ok)
            state.SkipWithError("frame refused");
        benchmark::DoNotOptimize(slot.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(l.uploadBytes));
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void checkOnly(benchmark::State& state, int width, int height)
{
    const std::string payload = gen::encodePayload(gen::testPicture(width, height), {gen::stored, false});
    n::Layout l;
    for (auto _ : state)
        benchmark::DoNotOptimize(n::checkFrame(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(),
                                               width, height, &l));
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void gpuDecode(benchmark::State& state, int width, int height, gen::Compressor compressor)
{
    bench::GLWindow gl;
    if (!gl.open("bench_notchlc")) {
        state.SkipWithError("no display or GL context");
        return;
    }
    {
        std::string error;
        n::NotchLCDecompressorGPU_OpenGL gpu(width, height, [&](const std::string& e) { error = e; });
        const std::string& p = packet(width, height, compressor);
        std::vector<std::uint8_t> slot(std::size_t(width) * height * 4);
        n::Layout l;
        for (auto _ : state) {
            if (n::readFrame(p.data(), p.size(), slot.data(), slot.size(), width, height, &l) != n::Result::ok ||
                !gpu.DecodeGPUStep(slot.data(), l)) {
                state.SkipWithError(error.empty() ? "decode failed" : error.c_str());
                break;
            }
            glFinish();
        }
        state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    }
    gl.close();
}

// ffmpeg -threads N -i F -f null - on a clip of `frames` of the same
// frames, timed from outside (process start included, so a floor).
void ffmpegDecode(benchmark::State& state, int width, int height, gen::Compressor compressor)
{
    constexpr int frames = 20;
    orx::test::TempFolder dir("nlcbench");
    const auto clip = dir / "clip.mov";
    std::string error;
    if (!gen::writeMov(clip.string(), width, height,
                       std::vector<std::string>(frames, packet(width, height, compressor)), 25, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string cmd = "ffmpeg -nostdin -v error -threads " + std::to_string(state.range(0)) + " -i '" +
                            clip.string() + "' -f null - >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                               frames);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(gpuDecode, lz4_1080p, 1920, 1080, gen::lz4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ffmpegDecode, lz4_1080p, 1920, 1080, gen::lz4)
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(gpuDecode, lz4_4k, 3840, 2160, gen::lz4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ffmpegDecode, lz4_4k, 3840, 2160, gen::lz4)
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(readFrame, lzf_1080p, 1920, 1080, gen::lzf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFrame, lz4_1080p, 1920, 1080, gen::lz4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFrame, lzf_4k, 3840, 2160, gen::lzf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFrame, lz4_4k, 3840, 2160, gen::lz4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(checkOnly, tables_4k, 3840, 2160)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
