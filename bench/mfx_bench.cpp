// Frames per second the media SDK reader delivers (decode plus the one
// pixel conversion, to HDYC and to RGBA) for 1080p H.264 and 4K HEVC,
// beside the ffmpeg tool decoding the same file to nowhere with the same
// thread setting (0: as many as it likes, as the reader's decoder). The
// counter "vs_tool" is our rate over the tool's; the goal is 0.8 or more.
#include "mfx/mfx.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace mfx;

constexpr const char* kThreads = "0";

struct Clip {
    const char* name;
    const char* recipe;
};

const Clip kH264{"h264_1080.mp4", "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=8 "
                                   "-c:v libx264 -preset veryfast -pix_fmt yuv420p"};
const Clip kHevc{"hevc_4k.mkv", "-f lavfi -i testsrc2=size=3840x2160:rate=30:duration=3 "
                                "-c:v libx265 -preset ultrafast -pix_fmt yuv420p"};

fs::path folder()
{
    // Kept alive past the static destructors: the exit handler needs it.
    static const fs::path* dir = [] {
        char tmpl[] = "/tmp/mfx-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("no temporary folder");
        auto* made = new fs::path(tmpl);
        std::atexit([] { fs::remove_all(folder()); });
        return made;
    }();
    return *dir;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

const fs::path& file(const Clip& clip)
{
    static std::map<std::string, fs::path> made;
    auto it = made.find(clip.name);
    if (it != made.end())
        return it->second;
    const fs::path out = folder() / clip.name;
    const std::string cmd =
        std::string("ffmpeg -nostdin -v error -y ") + clip.recipe + " '" + out.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error(std::string("cannot make ") + clip.name);
    return made.emplace(clip.name, out).first->second;
}

// Every frame of the file through the reader, as fast as it decodes.
int readAll(const fs::path& path, uint32_t fcc)
{
    IReader* reader = nullptr;
    if (failed(mfxCreateInstance(&kCLSID_Reader, &kIID_IReader, reinterpret_cast<void**>(&reader))))
        throw std::runtime_error("no reader");
    int frames = 0;
    if (!failed(reader->ReaderOpen(path.c_str(), "pace=false"))) {
        AVProps props{};
        reader->AVPropsGet(&props);
        props.vid.fcc = fcc;
        for (;;) {
            IFrame* frame = nullptr;
            if (failed(reader->SourceFrameGet(&props, -1, -1, &frame, "pause=false")))
                break;
            FrameTime t{};
            frame->FrameTimeGet(&t);
            frame->Release();
            ++frames;
            if (t.flags & kFrameLast)
                break;
        }
    }
    reader->Release();
    return frames;
}

// The tool's own decode of the file, in frames per second; measured once.
double toolRate(const Clip& clip, int frames)
{
    static std::map<std::string, double> rates;
    auto it = rates.find(clip.name);
    if (it != rates.end())
        return it->second;
    const std::string cmd = std::string("ffmpeg -nostdin -v error -threads ") + kThreads + " -i '" +
                            file(clip).string() + "' -f null - >/dev/null 2>&1";
    const auto begin = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("the tool cannot decode the clip");
    return rates[clip.name] = frames / seconds(begin);
}

void readerRate(benchmark::State& state, const Clip& clip, uint32_t fcc)
{
    const fs::path& path = file(clip);
    int frames = 0;
    double spent = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const int n = readAll(path, fcc);
        spent += seconds(begin);
        frames += n;
        benchmark::DoNotOptimize(n);
    }
    const double fps = spent > 0 ? frames / spent : 0;
    const double tool = toolRate(clip, frames / int(state.iterations()));
    state.counters["fps"] = fps;
    state.counters["tool_fps"] = tool;
    state.counters["vs_tool"] = tool > 0 ? fps / tool : 0;
}

void BM_ReaderH264_1080_HDYC(benchmark::State& s) { readerRate(s, kH264, kFccHDYC); }
void BM_ReaderH264_1080_RGBA(benchmark::State& s) { readerRate(s, kH264, kFccRGB32); }
void BM_ReaderHevc_4K_HDYC(benchmark::State& s) { readerRate(s, kHevc, kFccHDYC); }
void BM_ReaderHevc_4K_RGBA(benchmark::State& s) { readerRate(s, kHevc, kFccRGB32); }

} // namespace

BENCHMARK(BM_ReaderH264_1080_HDYC)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReaderH264_1080_RGBA)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReaderHevc_4K_HDYC)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReaderHevc_4K_RGBA)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
