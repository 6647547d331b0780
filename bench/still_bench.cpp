// What a 4K JPEG still costs the GL thread when it is loaded: the whole
// load through the media manager (read, decode, then the texture upload of
// the still's first frame), beside a plain libjpeg decode of the same file
// (what djpeg does), so that reading and uploading show against decoding.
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
        engine.mediaManager.engine = &engine;
        engine.mediaManager.install(new mh::Proc_EMediaHandler);
        engine.mediaManager.install(new mh::Still_EMediaHandler);
        frame();
        return true;
    }

    void frame() { engine.mediaManager.glStep(orx::MediaTick{}); }

    // The handlers keep their programs for the life of the process; the
    // bench ends that life while the context is current.
    ~GLThread()
    {
        for (orx::EMediaHandler* h : engine.mediaManager.handlers) {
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
JpegFile* jpeg = nullptr;

void BM_StillLoadAndUpload(benchmark::State& state)
{
    for (auto _ : state) {
        orx::EMedia* m = gl->engine.mediaManager.LoadFile("bench", jpeg->path.string(), "");
        if (!m) {
            state.SkipWithError("the still did not load");
            break;
        }
        gl->frame(); // the still's first frame uploads its texture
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
