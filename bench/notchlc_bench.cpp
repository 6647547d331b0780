// NotchLC frames of the test encoder at 1080p and 4K: the play worker's
// CPU stages (payload decompression with our LZF or LZ4, the table checks)
// as benchmarks of one frame, then the whole decode (those, the upload and
// both compute passes, waited for) against FFmpeg's CPU decoder in this
// process on the same 600 frames, rounds in turn, as rows of frames a
// second and processor time a frame. Bytes are those of the decompressed
// payload.
#include "orx/notchlc/NotchLCGPU.h"
#include "orx/notchlc/notchlc.h"

#include "AvDecode.h"
#include "BenchGL.h"
#include "BenchMain.h"
#include "SideBySide.h"
#include "NotchLCWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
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

constexpr int kFrames = 600;
// Distinct pictures the frames cycle through: more than the caches hold,
// so neither side decodes from a cached packet.
constexpr int kPictures = 30;

// The packets of the frames, each followed by the zeroed tail FFmpeg's
// readers may look into.
std::vector<std::string> clip(int width, int height, gen::Compressor compressor)
{
    std::vector<std::string> packets;
    for (int i = 0; i < kPictures; ++i)
        packets.push_back(gen::encode(gen::testPicture(width, height, unsigned(i)), {compressor, false}) +
                          std::string(AV_INPUT_BUFFER_PADDING_SIZE, '\0'));
    return packets;
}

size_t payload(const std::string& padded) { return padded.size() - AV_INPUT_BUFFER_PADDING_SIZE; }

// Our decode of the frames as the play worker and the GL thread do it:
// payload and tables on the processor, upload and both compute passes on
// the GL side, the GL work waited for at the end.
std::optional<bench::Pass> ours(const std::vector<std::string>& packets, int width, int height)
{
    std::string error;
    n::NotchLCDecompressorGPU_OpenGL gpu(width, height, [&](const std::string& e) { error = e; });
    std::vector<std::uint8_t> slot(std::size_t(width) * height * 4);
    n::Layout l;
    auto pass = bench::timeFrames(
        kFrames,
        [&](int i) {
            const std::string& p = packets[size_t(i) % packets.size()];
            return n::readFrame(p.data(), payload(p), slot.data(), slot.size(), width, height, &l) ==
                       n::Result::ok &&
                   gpu.DecodeGPUStep(slot.data(), l);
        },
        [] {
            glFinish();
            return glGetError() == GL_NO_ERROR;
        });
    if (!pass && !error.empty())
        std::fprintf(stderr, "notchlc: %s\n", error.c_str());
    return pass;
}

// FFmpeg's decoder of the format on the same frames, in this process.
std::optional<bench::Pass> yardstick(const std::vector<std::string>& packets, int width, int height)
{
    AVCodecParameters parameters{};
    parameters.codec_type = AVMEDIA_TYPE_VIDEO;
    parameters.codec_id = AV_CODEC_ID_NOTCHLC;
    parameters.width = width;
    parameters.height = height;
    parameters.sample_aspect_ratio = {1, 1};
    bench::AvDecoder decoder;
    if (!decoder.open(parameters))
        return std::nullopt;
    auto keep = [](AVFrame*) {};
    auto pass = bench::timeFrames(
        kFrames,
        [&](int i) {
            const std::string& p = packets[size_t(i) % packets.size()];
            return decoder.decode(p.data(), payload(p), keep);
        },
        [&] { return decoder.flush(keep); });
    return pass && decoder.frames == kFrames ? pass : std::nullopt;
}

// On a renderer without a GPU the compute passes run on the processor:
// the row says so, since its figure is not what a GPU would give.
std::string rendererSuffix()
{
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string r = renderer ? renderer : "";
    std::printf("notchlc: GL renderer %s\n", r.c_str());
    const bool software = r.find("llvmpipe") != std::string::npos || r.find("softpipe") != std::string::npos ||
                          r.find("Software") != std::string::npos;
    return software ? "_software_gl" : "";
}

// Each size's whole decode against FFmpeg's, rounds in turn.
bool compareDecodes()
{
    bench::GLWindow gl;
    if (!gl.open("bench_notchlc")) {
        std::fprintf(stderr, "notchlc: no display or GL context\n");
        return false;
    }
    const std::string suffix = rendererSuffix();
    bool ok = true;
    for (const auto& [name, w, h] : {std::tuple{"1080p", 1920, 1080}, std::tuple{"4k", 3840, 2160}}) {
        const std::vector<std::string> packets = clip(w, h, gen::lz4);
        ok = bench::compareFrames(std::string("notchlc_lz4_") + name + "_vs_ffmpeg" + suffix, bench::roundsWanted(),
                                  [&] { return ours(packets, w, h); }, [&] { return yardstick(packets, w, h); }) &&
             ok;
    }
    gl.close();
    return ok;
}

BENCHMARK_CAPTURE(readFrame, lzf_1080p, 1920, 1080, gen::lzf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFrame, lz4_1080p, 1920, 1080, gen::lz4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFrame, lzf_4k, 3840, 2160, gen::lzf)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFrame, lz4_4k, 3840, 2160, gen::lz4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(checkOnly, tables_4k, 3840, 2160)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const bool measured = bench::runBenchmarks(argc, argv);
    return compareDecodes() && measured ? 0 : 1;
}
