// What a 4K JPEG still costs when it is loaded: the whole load through the
// media manager (read, decode off the GL thread, then the texture upload
// over the frames that follow), beside a plain libjpeg decode of the same
// file (what djpeg does), so that reading and uploading show against
// decoding. And what a huge PNG still's load costs the frames that run
// meanwhile: the longest frame against the mean one.
#include "BenchGL.h"
#include "Picture4k.h"
#include "engine/Engine.h"
#include "media/proc/Proc_EMediaHandler.h"
#include "media/still/Still_EMediaHandler.h"
#include "plat/gl_context.h"
#include "plat/window.h"
#include "plat/x11.h"
#include "tb-gl/Lib.h"
#include "tb-gl/Program.h"
#include "tbxMM/ImageCodec.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using bench::Bytes;
using bench::kHeight;
using bench::kMegapixels;
using bench::kWidth;

// The 4K JPEG, in memory and as a file the still reads.
struct JpegFile {
    Bytes bytes;
    std::filesystem::path path;

    JpegFile()
    {
        bytes = bench::encoded("JPG");
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path = std::filesystem::temp_directory_path() / ("orx-still-bench-" + std::to_string(stamp) + ".jpg");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    std::streamsize(bytes.size()));
    }
    ~JpegFile()
    {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

// A hidden window with a current 4.5 core context, as the player's GL
// thread has, and an engine with the handlers of the start-up's order.
struct GLThread {
    bench::GLWindow gl;
    orx::Engine engine;

    bool open()
    {
        if (!gl.open("bench_still"))
            return false;
        engine.initMsgRing();
        engine.media().handlers().setSink(&engine);
        engine.media().handlers().install(new mh::Proc_EMediaHandler);
        engine.media().handlers().install(new mh::Still_EMediaHandler);
        frame();
        return true;
    }

    void frame() { engine.media().handlers().glStep(orx::MediaTick{}); }

    // The handlers keep their programs for the life of the process; the
    // bench ends that life while the context is current.
    ~GLThread()
    {
        for (orx::EMediaHandler* h : engine.media().handlers().installed()) {
            for (auto& [name, program] : h->programs) {
                program->Destroy();
                delete program;
            }
            h->programs.clear();
        }
        gl.close();
    }
};

GLThread* gl = nullptr;

// Runs frames until the still's picture is on its textures; false when it
// has not come within a minute (a bench that waits for ever measures
// nothing).
template <typename Frame>
bool framesUntilReady(const mh::Still_EMedia& still, Frame frame)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!still.pictureReady()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        frame();
    }
    return true;
}
JpegFile* jpeg = nullptr;

void BM_StillLoadAndUpload(benchmark::State& state)
{
    for (auto _ : state) {
        orx::EMedia* m = gl->engine.media().handlers().LoadFile("bench", jpeg->path.string(), "");
        if (!m) {
            state.SkipWithError("the still did not load");
            break;
        }
        // A resting still holds no picture: the engine has one made as the
        // still becomes the next to play, and the frames that follow take
        // the decoded picture and upload it.
        auto* still = static_cast<mh::Still_EMedia*>(m);
        still->prepare(true);
        if (!framesUntilReady(*still, [] { gl->frame(); })) {
            state.SkipWithError("the picture did not come");
            break;
        }
        glFinish();

        state.PauseTiming();
        m->unload_state = orx::EMedia::kUnloadAsked;
        gl->frame(); // releases the texture
        gl->frame(); // frees the object
        state.ResumeTiming();
    }
    state.counters["Mpx/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_bytes"] = double(jpeg->bytes.size());
}
BENCHMARK(BM_StillLoadAndUpload)->Unit(benchmark::kMillisecond);

// Writes the rows into `f`; `row` is the caller's, so that nothing of this
// frame is live across the codec's long jump.
bool writeRows(FILE* f, uint32_t side, uint8_t* row)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < side; ++y) {
            for (size_t x = 0; x < size_t(side) * 3; ++x)
                row[x] = uint8_t((x + y) & 0xff);
            png_write_row(png, row);
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return ok;
}

// A colour PNG of side × side pixels, written row by row.
bool writeHugePng(const std::filesystem::path& path, uint32_t side)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::vector<uint8_t> row(size_t(side) * 3);
    const bool ok = writeRows(f, side, row.data());
    return std::fclose(f) == 0 && ok;
}

// Frames run back to back, each the handlers' step and a glFinish, from the
// load of a huge PNG still until it is on its texture. The longest frame is
// what the output would show as a stall: the load itself, the taking of
// the finished tiles, or whatever the decode thread's making of them costs
// the GL thread meanwhile (where that thread has no context of its own, a
// tile's upload on the GL thread: on a software renderer the time to fault
// in every page of its storage).
void BM_FramesWhileAHugeStillLoads(benchmark::State& state)
{
    const auto side = uint32_t(state.range(0));
    const auto path = std::filesystem::temp_directory_path() / ("orx-still-bench-" + std::to_string(side) + ".png");
    if (!writeHugePng(path, side)) {
        state.SkipWithError("cannot write the picture");
        return;
    }
    double longest = 0;
    double loadCall = 0;
    double total = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto* m = static_cast<mh::Still_EMedia*>(gl->engine.media().handlers().LoadFile("huge", path.string(), ""));
        if (!m) {
            state.SkipWithError("the still did not load");
            break;
        }
        auto last = std::chrono::steady_clock::now();
        loadCall = std::max(loadCall, std::chrono::duration<double>(last - t0).count());
        longest = std::max(longest, loadCall);
        m->prepare(true);
        const bool ready = framesUntilReady(*m, [&] {
            gl->frame();
            glFinish();
            const auto now = std::chrono::steady_clock::now();
            const double period = std::chrono::duration<double>(now - last).count();
            longest = std::max(longest, period);
            total += period;
            ++frames;
            last = now;
        });
        if (!ready) {
            state.SkipWithError("the picture did not come");
            break;
        }
        state.PauseTiming();
        m->unload_state = orx::EMedia::kUnloadAsked;
        gl->frame();
        gl->frame();
        state.ResumeTiming();
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    state.counters["longest_frame_ms"] = longest * 1e3;
    state.counters["load_call_ms"] = loadCall * 1e3;
    state.counters["mean_frame_ms"] = frames ? total / double(frames) * 1e3 : 0;
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_FramesWhileAHugeStillLoads)->Arg(16000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlainLibjpegDecode(benchmark::State& state)
{
    const Bytes& file = jpeg->bytes;
    Bytes dest(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        bench::plainJpegDecode(file, dest);
        benchmark::ClobberMemory();
    }
    state.counters["Mpx/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainLibjpegDecode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    GLThread thread;
    if (!thread.open()) {
        std::fprintf(stderr, "bench_still: no X display with a GL 4.5 core context\n");
        return 1;
    }
    JpegFile file;
    gl = &thread;
    jpeg = &file;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
