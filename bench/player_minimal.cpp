// The yardsticks of the player's playback and idleness, run in processes
// of their own by bench_player: a minimal player (FFmpeg decodes, GL draws
// each new frame once over a 1080p window, at the clip's rate) and a GL
// window that showed its picture and waits.
#include "AvDecode.h"
#include "MinimalGL.h"
#include "PlayerRun.h"
#include "SideBySide.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Planar 4:2:0 to RGB in the shader, as plain GL players do it.
constexpr const char* kYuvFragment = R"(#version 330 core
uniform sampler2D ty;
uniform sampler2D tu;
uniform sampler2D tv;
in vec2 uv;
out vec4 colour;
void main() {
    float y = 1.1644 * (texture(ty, uv).r - 0.0627);
    float u = texture(tu, uv).r - 0.5;
    float v = texture(tv, uv).r - 0.5;
    colour = vec4(y + 1.7927 * v, y - 0.2132 * u - 0.5329 * v, y + 2.1124 * u, 1.0);
})";

// The frame's planes in textures of their own, made at the first frame.
class FrameTextures {
public:
    bool upload(const AVFrame* f)
    {
        const bool planar = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
        count = planar ? 3 : 1;
        for (int i = 0; i < count; ++i) {
            const int w = i ? (f->width + 1) / 2 : f->width, h = i ? (f->height + 1) / 2 : f->height;
            if (!textures[i]) {
                glGenTextures(1, &textures[i]);
                glBindTexture(GL_TEXTURE_2D, textures[i]);
                glTexStorage2D(GL_TEXTURE_2D, 1, planar ? GL_R8 : GL_RGBA8, planar ? w : f->width,
                               planar ? h : f->height);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            }
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, planar ? f->linesize[i] : f->linesize[0] / 4);
            if (planar)
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, f->data[i]);
            else
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, f->width, f->height, GL_RGBA, GL_UNSIGNED_BYTE, f->data[0]);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return count == 3 || f->format == AV_PIX_FMT_RGBA || f->format == AV_PIX_FMT_RGB0;
    }
    bool planar() const { return count == 3; }
    GLuint textures[3] = {};
    int count = 0;
};

// Samplers of the YUV program on units 0, 1, 2.
void bindPlanes(GLuint program)
{
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "ty"), 0);
    glUniform1i(glGetUniformLocation(program, "tu"), 1);
    glUniform1i(glGetUniformLocation(program, "tv"), 2);
}

// Decodes the clip's video on a thread of its own, a few frames ahead of
// the screen, as plain players do; frames come out in order, null at the
// end.
class FrameQueue {
public:
    bool open(const std::string& clip)
    {
        if (avformat_open_input(&in, clip.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(in, nullptr) < 0)
            return false;
        video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video < 0 || !decoder.open(*in->streams[video]->codecpar))
            return false;
        timeBase = av_q2d(in->streams[video]->time_base);
        worker = std::thread([this] { decodeAll(); });
        return true;
    }
    ~FrameQueue()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (worker.joinable())
            worker.join();
        for (AVFrame* f : frames)
            av_frame_free(&f);
        avformat_close_input(&in);
    }
    // The next frame (the caller's to free), or null at the end.
    AVFrame* next()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !frames.empty() || ended; });
        if (frames.empty())
            return nullptr;
        AVFrame* f = frames.front();
        frames.pop_front();
        changed.notify_all();
        return f;
    }
    double seconds(const AVFrame* f) const
    {
        return f->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : double(f->best_effort_timestamp) * timeBase;
    }
    bool failed = false;

private:
    void decodeAll()
    {
        auto keep = [this](AVFrame* f) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return frames.size() < 4 || stopping; });
            frames.push_back(av_frame_clone(f));
            changed.notify_all();
        };
        AVPacket* p = av_packet_alloc();
        bool ok = p != nullptr;
        while (ok && !stopping && av_read_frame(in, p) >= 0) {
            if (p->stream_index == video)
                ok = decoder.decode(p, keep);
            av_packet_unref(p);
        }
        ok = ok && decoder.flush(keep);
        av_packet_free(&p);
        std::lock_guard<std::mutex> lock(mutex);
        failed = !ok;
        ended = true;
        changed.notify_all();
    }

    AVFormatContext* in = nullptr;
    AvDecoder decoder;
    int video = -1;
    double timeBase = 0;
    std::thread worker;
    std::mutex mutex; // guards the members below
    std::condition_variable changed;
    std::deque<AVFrame*> frames;
    bool ended = false;
    std::atomic<bool> stopping{false};
};

} // namespace

Results playMinimal(const std::string& clip)
{
    MinimalGL gl;
    if (!gl.open(1920, 1080))
        return {};
    const GLuint yuv = MinimalGL::build(kYuvFragment), rgba = MinimalGL::build();
    if (!yuv || !rgba)
        return {};
    bindPlanes(yuv);
    Results r;
    const double cpu0 = processCpuSeconds();
    const Clock::time_point start = Clock::now();
    {
        FrameQueue queue;
        if (!queue.open(clip))
            return {};
        FrameTextures planes;
        int shown = 0;
        bool ok = true;
        // Each frame waits for its time, then is drawn once.
        while (AVFrame* f = queue.next()) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(queue.seconds(f))));
            ok = planes.upload(f) && ok;
            gl.present(planes.planar() ? yuv : rgba, planes.textures, planes.count);
            av_frame_free(&f);
            ++shown;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (ok && !queue.failed && shown > 0) {
            r["cores"] = (processCpuSeconds() - cpu0) / seconds;
            r["shown"] = shown;
            r["seconds"] = seconds;
        }
    }
    gl.close();
    return r;
}

Results idleMinimal()
{
    MinimalGL gl;
    if (!gl.open(1920, 1080))
        return {};
    const std::vector<uint8_t> black(16 * 16 * 4, 0);
    gl.frame(gl.upload(black, 16, 16, 4));
    // As long as the player is given to settle and to be measured.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu0 = processCpuSeconds();
    const Clock::time_point t = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cores = (processCpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t).count();
    gl.close();
    return {{"cores", cores}};
}

} // namespace bench
