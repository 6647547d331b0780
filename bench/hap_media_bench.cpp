// One minute of 4K HapQ at 60 fps through the real media object, with its
// late frames; then HAP clips of the ffmpeg encoder's test pattern, 1080p
// Hap1 in 4 chunks and 4K HapQ in 8: our path (snappy undone on the HAP
// media's chunk pool, then also the blocks uploaded as they are, waited
// for) against FFmpeg's decoder in this process (which also expands the
// blocks to pixels) on the same 600 frames, rounds in turn, as rows of
// frames a second and processor time a frame (goal: at least 2x).
#include "media/hap/HAP_EMediaHandler.h"
#include "media/tests/FakeMediaSink.h"

#include "AvDecode.h"
#include "BenchGL.h"
#include "BenchMain.h"
#include "SideBySide.h"
#include "tb-gl/Program.h"
#include "orx/test/TempFolder.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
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
    AVCodecParameters parameters{};
    // Each followed by the zeroed tail FFmpeg's readers may look into.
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
    // The clip's stream as a decoder needs it (the format is in the tag).
    c.parameters.codec_type = AVMEDIA_TYPE_VIDEO;
    c.parameters.codec_id = in->streams[video]->codecpar->codec_id;
    c.parameters.codec_tag = in->streams[video]->codecpar->codec_tag;
    c.parameters.width = c.width;
    c.parameters.height = c.height;
    c.parameters.sample_aspect_ratio = {1, 1};
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in, pkt) >= 0) {
        if (pkt->stream_index == video)
            c.packets.push_back(std::string(reinterpret_cast<const char*>(pkt->data), size_t(pkt->size)) +
                                std::string(AV_INPUT_BUFFER_PADDING_SIZE, '\0'));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&in);
    return clips[key] = std::move(c);
}

constexpr int kFrames = 600;
// Distinct frames the 600 cycle through: more than the caches hold.
constexpr int kDistinct = 60;

size_t payload(const std::string& padded) { return padded.size() - AV_INPUT_BUFFER_PADDING_SIZE; }

// Our decode of the frames as the play worker does it (snappy undone on the
// media object's chunk pool), and with `upload` the blocks uploaded as they
// are, as the GL thread does, the GL work waited for at the end.
std::optional<bench::Pass> ours(const Clip& c, unsigned glFormat, bool upload)
{
    // The media object's chunk pool, without the rest of the object.
    mh::HAP_EMedia runner;
    const size_t capacity = size_t(c.width) * c.height;
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    GLuint tex = 0;
    if (upload) {
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexStorage2D(GL_TEXTURE_2D, 1, glFormat, c.width, c.height);
    }
    auto pass = bench::timeFrames(
        kFrames,
        [&](int i) {
            const std::string& p = c.packets[size_t(i) % c.packets.size()];
            const void* section = nullptr;
            size_t length = 0, used = 0;
            unsigned type = 0, reported = 0;
            if (mh::hapGetTextureSection(p.data(), payload(p), &section, &length, &type) != 0 ||
                mh::hapDecodeTexture(section, length, type, &runner, out.get(), capacity, &used, &reported) != 0)
                return false;
            if (upload)
                glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, c.width, c.height, glFormat, GLsizei(used),
                                          out.get());
            return true;
        },
        [&] {
            if (upload)
                glFinish();
            return !upload || glGetError() == GL_NO_ERROR;
        });
    if (upload)
        glDeleteTextures(1, &tex);
    runner.chunk_pool.reset();
    return pass;
}

// FFmpeg's decoder of the same frames in this process (which also expands
// the blocks to pixels: what a plain program must do to show them).
std::optional<bench::Pass> yardstick(const Clip& c)
{
    bench::AvDecoder decoder;
    if (!decoder.open(c.parameters))
        return std::nullopt;
    auto keep = [](AVFrame*) {};
    auto pass = bench::timeFrames(
        kFrames,
        [&](int i) {
            const std::string& p = c.packets[size_t(i) % c.packets.size()];
            return decoder.decode(p.data(), payload(p), keep);
        },
        [&] { return decoder.flush(keep); });
    return pass && decoder.frames == kFrames ? pass : std::nullopt;
}

// Decode alone and decode with the upload, each against FFmpeg's decode.
bool compareDecodes()
{
    bench::GLWindow gl;
    if (!gl.open("bench_hap_media")) {
        std::fprintf(stderr, "hap_media: no display or GL context\n");
        return false;
    }
    struct Case {
        const char* name;
        const char* size;
        const char* format;
        int chunks;
        unsigned glFormat;
    };
    bool ok = true;
    for (const Case& k : {Case{"hap1_1080p_4chunks", "1920x1080", "hap", 4, 0x83F1},
                          Case{"hapq_4k_8chunks", "3840x2160", "hap_q", 8, 0x83F3}}) {
        const Clip& c = clip(k.size, k.format, k.chunks, 30, kDistinct);
        for (const bool upload : {false, true})
            ok = bench::compareFrames(std::string(k.name) + (upload ? "_decode_upload" : "_decode") + "_vs_ffmpeg",
                                      bench::roundsWanted(), [&] { return ours(c, k.glFormat, upload); },
                                      [&] { return yardstick(c); }) &&
                 ok;
    }
    gl.close();
    return ok;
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

BENCHMARK(playback)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    const bool measured = bench::runBenchmarks(argc, argv);
    return compareDecodes() && measured ? 0 : 1;
}
