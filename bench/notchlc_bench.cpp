// The CPU side of a NotchLC frame, as the play worker runs it: payload
// decompression (our LZF, LZ4 block) and the table checks, on frames of
// the test encoder at 1080p and 4K. Bytes are those of the decompressed
// payload.
#include "orx/notchlc/notchlc.h"

#include "NotchLCWriter.h"

#include <benchmark/benchmark.h>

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

BENCHMARK_CAPTURE(readFrame, lzf_1080p, 1920, 1080, gen::lzf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFrame, lz4_1080p, 1920, 1080, gen::lz4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFrame, lzf_4k, 3840, 2160, gen::lzf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFrame, lz4_4k, 3840, 2160, gen::lz4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(checkOnly, tables_4k, 3840, 2160)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
