// A HAP clip's play worker, its frame pool, its clock and its drawing.
#include "media/hap/HAP_EMediaHandler.h"

#include "gl/NormProgram.h"
#include "tb-gl/Program.h"
#include "tb/ffmpeg/Stream.h"
#include "tb/syo/Stopwatch.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace mh {

namespace {

using tb::ffmpeg::Media;

// How long OnStop waits for the worker to leave.
constexpr auto kHapStopWait = std::chrono::seconds(1);
// A packet this far behind the clock is dropped undecoded.
constexpr double kHapLateSeconds = 0.5;

} // namespace

HAP_EMedia::~HAP_EMedia()
{
    // The chunk workers go before the members their jobs point into.
    chunk_pool.destroy();
}

size_t HAP_EMedia::textureBytes() const
{
    const HAP_EMediaHandler::TagEntry* f = HAP_EMediaHandler::formatOf(tag);
    if (!f || info.width <= 0 || info.height <= 0)
        return 0;
    return size_t((info.width + 3) / 4) * size_t((info.height + 3) / 4) * f->block_bytes;
}

bool HAP_EMedia::OnCreate()
{
    ScopeLog scope(this, "OnCreate(%s)", path.c_str());
    hap_handler = dynamic_cast<HAP_EMediaHandler*>(handler);
    if (!hap_handler)
        return false;
    media = std::make_unique<Media>();
    if (!media->Open(path, 3, 2))
        return error("Cannot open media file (%s)", path.c_str());
    const double seconds = media->format && media->format->duration > 0
                               ? double(media->format->duration) / AV_TIME_BASE
                               : 0.0;
    log("[OK] Open (%s)", path.c_str());
    log("     %dx%d", media->getWidth(), media->getHeight());
    log("     %.2f [s]", seconds);
    log("     %.2f FPS", media->getFrameRate());
    video = media->firstVideo();
    if (!video || !video->codecpar)
        return error("No video stream in (%s)", path.c_str());
    if (media->firstAudio())
        has_own_audio = 1;
    tag = video->codecpar->codec_tag;
    log("     %dx%d / %.2f [s] / %.2f FPS / Tag(%c%c%c%c)", media->getWidth(), media->getHeight(), seconds,
        media->getFrameRate(), char(tag & 0xFF), char(tag >> 8 & 0xFF), char(tag >> 16 & 0xFF),
        char(tag >> 24 & 0xFF));
    log("PLAY METHOD = %d", 1);

    // Every frame of the clip fills the picture's blocks exactly, 16 bytes
    // a block at most: a larger frame is refused before it is written.
    const uint64_t blocks = uint64_t((media->getWidth() + 3) / 4) * ((media->getHeight() + 3) / 4);
    if (blocks == 0 || blocks * 16 > (uint64_t(1) << 31))
        return error("Picture size %ux%u not supported (%s)", media->getWidth(), media->getHeight(), path.c_str());
    capacity = size_t(blocks * 16);
    try {
        frames.Fill([this](e_frame& f) { f.data.reset(new uint8_t[capacity]); });
    } catch (const std::bad_alloc&) {
        frames.Fill(nullptr);
        return error("Cannot allocate the frame pool of (%s)", path.c_str());
    }
    return true;
}

bool HAP_EMedia::OnDestroy()
{
    stopNow();
    chunk_pool.destroy();
    if (media && media->has(Media::started))
        media->Stop();
    // Closes the file.
    media.reset();
    video = nullptr;
    return true;
}

bool HAP_EMedia::OnGLStart(const orx::MediaTick*)
{
    const HAP_EMediaHandler::TagEntry* f = HAP_EMediaHandler::formatOf(tag);
    if (!f)
        return true; // frames of this tag are never drawn
    // Immutable storage of the block format: every frame then goes up with
    // glCompressedTexSubImage2D, which a core context accepts for sizes that
    // are not a multiple of the block as long as the whole level is given.
    while (glGetError() != GL_NO_ERROR) {
    }
    std::lock_guard lk(frames.mutex);
    for (e_frame& slot : frames.items)
        slot.texture.Create(info.width, info.height, f->format, GL_RGBA, nullptr);
    if (glGetError() != GL_NO_ERROR || frames.items.empty() || !frames.items.front().texture.name) {
        for (e_frame& slot : frames.items)
            slot.texture.release();
        error("Cannot make the frame textures of (%s)", path.c_str());
        return true;
    }
    gl_format = f->format;
    return true;
}

bool HAP_EMedia::OnGLFinish(const orx::MediaTick*)
{
    std::lock_guard lk(frames.mutex);
    for (e_frame& slot : frames.items)
        slot.texture.release();
    texture_on_show = 0;
    gl_format = 0;
    return true;
}

void HAP_EMedia::setDemuxFlags(uint32_t bits, bool on)
{
    if (!media)
        return;
    if (on)
        media->flags.fetch_or(bits);
    else
        media->flags.fetch_and(~bits);
}

bool HAP_EMedia::IsPaused() const
{
    return play_state == kPlaying && !(media && media->has(Media::audible));
}

bool HAP_EMedia::SetAudioLevel(double percent)
{
    audio_level = percent;
    return true;
}

void HAP_EMedia::Seek(double seconds)
{
    // While paused the resume goes on from the pause time: a seek meanwhile
    // has to move that too.
    if (paused)
        pause_clock = seconds;
    seek_time = seconds;
    seek_pending = true;
}

bool HAP_EMedia::OnPause(bool pause)
{
    const bool started = media && media->has(Media::started);
    if (pause && !paused) {
        pause_clock = clock.load();
        paused = true;
        if (started)
            setDemuxFlags(Media::audible, false);
    } else if (!pause && paused) {
        clock_origin = tb::syo::clockSeconds() - pause_clock;
        paused = false;
        if (started && !first_frame_pending)
            setDemuxFlags(Media::decode | Media::audible, true);
    }
    return !(media && media->has(Media::audible));
}

bool HAP_EMedia::OnStop()
{
    ScopeLog scope(this, "OnStop()");
    if (!isRunning())
        return true;
    // Also ends the worker's wait for a free slot.
    if (media && media->has(Media::started))
        setDemuxFlags(Media::audible | Media::decode, false);
    return askWorkerStop(kHapStopWait);
}

bool HAP_EMedia::Method1_Play()
{
    if (!media)
        return false;
    play_state = kStarting;
    frames.Reset();
    first_frame_pending = true;
    eof_reached = false;
    audio_start_pending = false;
    texture_on_show = 0;
    shown_frames = 0;
    late_frames = 0;
    bad_frames = 0;
    loop_base = 0;
    clock = 0;
    pause_clock = 0;
    clock_origin = tb::syo::clockSeconds();
    if (!launchWorker([this] { playWorker(); })) {
        play_state = kIdle;
        return false;
    }
    return true;
}

// --- the play worker ---

void HAP_EMedia::playWorker()
{
    ScopeLog scope(this, "PLAY WORKER (METHOD=1)");
    if (!enterPlaying())
        return;
    if (!media->Start(10))
        error("Cannot START (%s)", path.c_str());
    media->Seek(0, true);
    if (media->has(Media::started))
        setDemuxFlags(Media::decode, true);
    time = 0;
    frame_index = 0;
    OnWorkerEvent(kWorkerStarted);
    PostEvent(kEventStarted, uid, "", "", start_param);

    readLoop();

    OnWorkerEvent(kWorkerEnded);
    if (media->has(Media::started)) {
        setDemuxFlags(Media::audible | Media::decode, false);
        media->Stop();
    }
    // What the show saw of the clip: the late frames are the ones a person
    // would miss.
    log("Frames of (%s): shown %llu, late %llu, refused %llu", path.c_str(),
        static_cast<unsigned long long>(shown_frames.load()), static_cast<unsigned long long>(late_frames.load()),
        static_cast<unsigned long long>(bad_frames.load()));
    PostEvent(kEventEnded, uid, "", "", end_param);
    play_state = kEnded;
}

void HAP_EMedia::workerTick()
{
    if (audio_start_pending.exchange(false))
        OnWorkerEvent(kWorkerStartAudio);
    OnWorkerEvent(kWorkerTick);
}

void HAP_EMedia::applySeek()
{
    const double t = seek_time;
    clock_origin = tb::syo::clockSeconds() - t;
    clock = t;
    loop_base = 0;
    eof_reached = false;
    frames.Reset();
    media->Seek(t, true);
    seek_pending = false;
}

void HAP_EMedia::readLoop()
{
    // Where the frames read since the last wrap end, in the file's time: a
    // loop goes on from there, so the frames of one pass and the next share
    // the pool and none is thrown away at the wrap.
    double pass_end = 0;
    bool decoded_in_pass = false;
    while (play_state == kPlaying) {
        media->volume = audio_open ? 0.0 : fadeValue(1) * audio_level / 100;
        tb::ffmpeg::stream::BaseClass* out = nullptr;
        int r = media->ReadPacket(&out);
        if (r == AVERROR_EOF) {
            if (loop && decoded_in_pass) {
                OnLoop();
                media->Seek(0, true);
                loop_base += pass_end;
                pass_end = 0;
                decoded_in_pass = false;
                workerTick();
                if (seek_pending)
                    applySeek();
                continue;
            }
            if (loop)
                error("No frame of (%s) decodes; its loop ends", path.c_str());
            // The show sees every frame: the end comes once the last pooled
            // frame's span has passed, or at once when a seek comes.
            workerTick();
            if (seek_pending) {
                applySeek();
                continue;
            }
            if (!drainPool())
                return;
            applySeek();
            continue;
        }
        if (r < 0)
            return;
        workerTick();
        if (seek_pending) {
            // The packet read was of the old place.
            applySeek();
            continue;
        }
        if (!out || !out->current || !out->current->packet)
            continue;
        AVPacket* pkt = out->current->packet;
        if (out != video || !out->codecpar || out->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
            av_packet_unref(pkt);
            continue;
        }
        read_time.Add(out->current->read_seconds, 0.0);
        payload.Add(double(pkt->size), 0.0);

        const AVRational tb = out->stream ? out->stream->time_base : AVRational{0, 1};
        const double unit = tb.den != 0 ? av_q2d(tb) : 0.0;
        const int64_t stamp = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
        const double t = stamp != AV_NOPTS_VALUE ? double(stamp) * unit : pass_end;
        double d = double(pkt->duration) * unit;
        // A frame without a duration is on show for one frame of the clip's
        // rate; a span of 0 would expire it before it is seen.
        if (d <= 0 && info.fps > 0)
            d = 1.0 / info.fps;
        pass_end = std::max(pass_end, t + d);
        if (decodePacket(pkt->data, pkt->size, t, d))
            decoded_in_pass = true;
        av_packet_unref(pkt);
    }
}

bool HAP_EMedia::decodePacket(const uint8_t* data, int size, double t, double d)
{
    e_frame* slot = nullptr;
    while (media->has(Media::decode) && !seek_pending && play_state == kPlaying) {
        slot = frames.Acquire([](e_frame& f) {
            f.state = 0;
            f.size = 0;
            f.shown = false;
        });
        if (slot)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        workerTick();
    }
    const double at = loop_base + t;
    if (at <= clock - kHapLateSeconds) {
        frames.Release(slot);
        ++late_frames;
        return false;
    }
    if (!slot)
        return false;

    tb::syo::Stopwatch watch;
    watch.Start();
    const void* section = nullptr;
    size_t length = 0;
    unsigned type = 0;
    size_t used = 0;
    unsigned format = 0;
    int rc = data && size > 0 ? hapGetTextureSection(data, size_t(size), &section, &length, &type)
                              : int(hapResultBadArguments);
    if (rc == hapResultOk)
        rc = hapDecodeTexture(section, length, type, this, slot->data.get(), capacity, &used, &format);
    // The upload takes the whole picture's blocks: a frame of another size
    // would make GL read past it or refuse it.
    const size_t want = textureBytes();
    if (rc == hapResultOk && want != 0 && used != want)
        rc = hapResultBadFrame;
    if (rc != hapResultOk) {
        error("HAP Decomp");
        ++bad_frames;
        frames.Release(slot);
        return false;
    }
    process_time.Add(watch.Elapsed(), 0.0);
    std::lock_guard lk(frames.mutex);
    slot->pts = at;
    slot->base = loop_base;
    slot->duration = d;
    slot->size = uint32_t(used);
    slot->format = format;
    slot->state = 1;
    return true;
}

bool HAP_EMedia::drainPool()
{
    eof_reached = true;
    while (play_state == kPlaying) {
        if (frames.countFree() == frames.items.size())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        workerTick();
        if (seek_pending)
            return true;
    }
    return false;
}

void HAP_EMedia::hapCB(hapChunkJob job, hapChunk* table, unsigned count)
{
    // A chunk no job ran counts as failed, so a frame is never shown half
    // decoded.
    for (unsigned i = 0; i < count; ++i)
        table[i].result = hapResultInternalError;
    if (chunk_pool.workers.empty() && !chunk_pool_failed) {
        const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
        const int n = int(std::min<unsigned>(hw, unsigned(tb::syo::win::ThreadPool::kMaxWorkers)));
        log("Creating threadpool (%d)", n);
        chunk_pool.handler = [](e_tp& item) { item.job(item.table, item.index); };
        if (!chunk_pool.create(n, n)) {
            chunk_pool_failed = true;
            error("Cannot create the chunk pool; chunks decode on the play worker");
        }
    }
    if (chunk_pool.workers.empty()) {
        for (unsigned i = 0; i < count; ++i)
            job(table, i);
        return;
    }
    std::vector<e_tp> items;
    items.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        items.push_back({job, table, i});
    chunk_pool.runBatch(std::move(items));
}

// --- the GL thread ---

void HAP_EMedia::startClock(double at)
{
    clock_origin = tb::syo::clockSeconds() - at;
    clock = at;
}

void HAP_EMedia::uploadSlot(e_frame& slot, unsigned glFormat)
{
    tb::syo::Stopwatch watch;
    watch.Start();
    slot.unit = 0;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, slot.texture.name);
    glCompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, slot.texture.width, slot.texture.height, glFormat,
                              GLsizei(slot.size), slot.data.get());
    glActiveTexture(GL_TEXTURE0 + slot.unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    upload_time.Add(watch.Elapsed(), 0.0);
}

bool HAP_EMedia::OnGLUpdate(const orx::MediaTick*)
{
    if (!media)
        return true;
    if (first_frame_pending) {
        // A clip shorter than the pool starts once the worker has read it all.
        if (frames.countFree() > 0 && !eof_reached)
            return true;
        if (media->has(Media::started) && !paused)
            setDemuxFlags(Media::decode | Media::audible, true);
        first_frame_pending = false;
        startClock(paused ? pause_clock.load() : clock.load());
        audio_start_pending = true;
    }
    if (!media->has(Media::audible))
        return true;
    const double now = tb::syo::clockSeconds() - clock_origin;
    clock = now;

    const size_t expected = textureBytes();
    std::lock_guard lk(frames.mutex);
    e_frame* show = nullptr;
    for (e_frame& slot : frames.items) {
        if (!slot.in_use)
            continue;
        const bool expired = now >= slot.pts + slot.duration;
        if (slot.state == 1) {
            if (expired) {
                slot.in_use = 0;
                ++late_frames;
                continue;
            }
            if (gl_format && slot.texture.name && slot.size == expected)
                uploadSlot(slot, gl_format);
            slot.state = 2;
        }
        if (slot.state != 2)
            continue;
        if (expired) {
            slot.in_use = 0;
            if (!slot.shown)
                ++late_frames;
        } else if (slot.pts <= now) {
            show = &slot;
        }
    }
    if (show) {
        texture_on_show = show->texture.name;
        time = show->pts - show->base;
        if (!show->shown) {
            show->shown = true;
            ++shown_frames;
        }
    } else {
        texture_on_show = 0;
    }
    frame_index = int(time * info.fps);
    return true;
}

bool HAP_EMedia::OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int flags)
{
    if (play_state != kPlaying || first_frame_pending)
        return false;
    const unsigned tex = GetTexture();
    if (!tex)
        return true;
    const HAP_EMediaHandler::TagEntry* entry = hap_handler ? hap_handler->lookup(tag) : nullptr;
    if (!entry || !entry->program || !entry->program->Use(false))
        return true;
    // drawTexture leaves the program unused.
    orx::norm::drawTexture(entry->program, tex, hap_handler->vao, mvp, color, x, y, w, h, flags);
    return true;
}

} // namespace mh
