// HAP clips of the ffmpeg encoder's test pattern, 1080p Hap1 in 4 chunks and
// 4K HapQ in 8: frames per second of our path (snappy undone on the HAP
// media's chunk pool, the blocks uploaded as they are, waited for) against
// the ffmpeg tool's CPU decoder (which also expands the blocks to pixels)
// on the same files, side by side (goal: at least 2x). Then one minute of
// 4K HapQ at 60 fps through the real media object, with its late frames.
#include "media/hap/HAP_EMediaHandler.h"
#include "media/tests/FakeMediaSink.h"

#include "BenchGL.h"
#include "tb-gl/Program.h"
#include "orx/test/TempFolder.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <GL/glew.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Clip {
    std::string path;
    int width = 0;
    int height = 0;
    std::vector<std::string> packets;
};

orx::test::TempFolder& folder()
{
    static orx::test::TempFolder dir("hapmediabench");
    return dir;
}

// The clip and its video packets, made once per run.
const Clip& clip(const std::string& size, const std::string& format, int chunks, int rate, int frames)
{
    static std::map<std::string, Clip> clips;
    const std::string key = size + format + std::to_string(chunks) + "_" + std::to_string(rate);
    if (auto it = clips.find(key); it != clips.end())
        return it->second;
    Clip c;
    c.path = (folder() / (key + ".mov")).string();
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                            ":rate=" + std::to_string(rate) + " -frames:v " + std::to_string(frames) +
                            " -c:v hap -format " + format + " -chunks " + std::to_string(chunks) + " '" + c.path +
                            "'";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("ffmpeg failed: " + cmd);
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, c.path.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(in, nullptr) < 0)
        throw std::runtime_error("cannot read " + c.path);
    const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    c.width = in->streams[video]->codecpar->width;
    c.height = in->streams[video]->codecpar->height;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in, pkt) >= 0) {
        if (pkt->stream_index == video)
            c.packets.emplace_back(reinterpret_cast<const char*>(pkt->data), size_t(pkt->size));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&in);
    return clips[key] = std::move(c);
}

// Decode and upload of every frame in turn, as the play worker and the GL
// thread do them, one after the other (the player overlaps the two).
void ourPath(benchmark::State& state, const std::string& size, const std::string& format, int chunks,
             unsigned glFormat)
{
    const Clip& c = clip(size, format, chunks, 30, 30);
    bench::GLWindow gl;
    if (!gl.open("bench_hap_media")) {
        state.SkipWithError("no GL context");
        return;
    }
    // The media object's chunk pool, without the rest of the object.
    mh::HAP_EMedia runner;
    std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(c.width) * c.height]);
    const size_t capacity = size_t(c.width) * c.height;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexStorage2D(GL_TEXTURE_2D, 1, glFormat, c.width, c.height);
    size_t i = 0;
    for (auto _ : state) {
        const std::string& p = c.packets[i++ % c.packets.size()];
        const void* section = nullptr;
        size_t length = 0, used = 0;
        unsigned type = 0, reported = 0;
        if (mh::hapGetTextureSection(p.data(), p.size(), &section, &length, &type) != 0 ||
            mh::hapDecodeTexture(section, length, type, &runner, out.get(), capacity, &used, &reported) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, c.width, c.height, glFormat, GLsizei(used), out.get());
        glFinish();
    }
    if (glGetError() != GL_NO_ERROR)
        state.SkipWithError("GL error");
    glDeleteTextures(1, &tex);
    runner.chunk_pool.reset();
    gl.close();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// ffmpeg -threads N -i F -f null - on the same file, timed from outside
// (process start included).
void ffmpegDecode(benchmark::State& state, const std::string& size, const std::string& format, int chunks)
{
    const Clip& c = clip(size, format, chunks, 30, 30);
    const std::string cmd = "ffmpeg -nostdin -v error -threads " + std::to_string(state.range(0)) + " -i '" + c.path +
                            "' -f null - >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                               double(c.packets.size()));
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A minute of a looping 4K HapQ clip at 60 fps through the media object,
// its GL step run at 60 Hz as the player's frame loop runs it.
void playback(benchmark::State& state)
{
    const Clip& c = clip("3840x2160", "hap_q", 8, 60, 120);
    bench::GLWindow gl;
    if (!gl.open("bench_hap_media")) {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state) {
        mediatest::FakeMediaEngine engine;
        engine.initMsgRing();
        auto* hap = static_cast<mh::HAP_EMediaHandler*>(engine.mediaManager.install(new mh::HAP_EMediaHandler));
        engine.mediaManager.glStep(orx::MediaTick{});
        auto* m = static_cast<mh::HAP_EMedia*>(engine.mediaManager.LoadFile("b", c.path, ""));
        if (!hap || !m) {
            state.SkipWithError("clip not loaded");
            break;
        }
        m->SetLoop(true);
        m->Play(0);
        const auto period = std::chrono::microseconds(16667);
        auto next = std::chrono::steady_clock::now();
        const auto end = next + std::chrono::seconds(60);
        // The clock starts once the pool is full; the minute counts from there.
        while (m->GetTexture() == 0 && std::chrono::steady_clock::now() < end) {
            engine.mediaManager.glStep(orx::MediaTick{});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const uint64_t lateBefore = m->late_frames;
        const uint64_t shownBefore = m->shown_frames;
        const auto from = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < from + std::chrono::seconds(60)) {
            engine.mediaManager.glStep(orx::MediaTick{});
            glFinish();
            next += period;
            std::this_thread::sleep_until(next);
            if (std::chrono::steady_clock::now() > next + period)
                next = std::chrono::steady_clock::now();
        }
        state.counters["shown"] = double(m->shown_frames - shownBefore);
        state.counters["late"] = double(m->late_frames - lateBefore);
        engine.mediaManager.endWorkers(std::chrono::seconds(5));
        for (auto& [name, program] : hap->programs)
            program->Destroy();
    }
    gl.close();
}

const int kThreads = int(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK_CAPTURE(ourPath, hap1_1080p_4chunks, "1920x1080", "hap", 4, 0x83F1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ffmpegDecode, hap1_1080p_4chunks, "1920x1080", "hap", 4)
    ->Arg(1)->Arg(kThreads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(ourPath, hapq_4k_8chunks, "3840x2160", "hap_q", 8, 0x83F3)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ffmpegDecode, hapq_4k_8chunks, "3840x2160", "hap_q", 8)
    ->Arg(1)->Arg(kThreads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(playback)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
