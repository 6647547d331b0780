// The frame pool, play worker, clock and GL step of the GPU video kinds.
#include "media/hap/PooledVideo_EMedia.h"

#include "media/EMediaHandler.h"

#include "tb/ffmpeg/Stream.h"
#include "tb/syo/Stopwatch.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

namespace mh {

namespace {

using tb::ffmpeg::Media;

// A packet this far behind the clock is dropped undecoded.
constexpr double kPooledLateSeconds = 0.5;
// A file whose frames end this much before its video stream says it ends
// has lost the rest.
constexpr double kEndSlackSeconds = 0.25;

} // namespace

bool probePooledVideo(const std::filesystem::path& path, const char* needle, const char* decoder,
                      orx::MediaFileInfo& info, int maxSide)
{
    Media probe;
    if (!probe.Open(path, 3, 3))
        return false;
    const tb::ffmpeg::stream::Video* v = probe.firstVideo();
    const uint32_t tag = v && v->codecpar ? v->codecpar->codec_tag : 0;
    const char text[5] = {char(tag & 0xFF), char(tag >> 8 & 0xFF), char(tag >> 16 & 0xFF), char(tag >> 24 & 0xFF),
                          '\0'};
    const bool claimed = v && v->codecpar && std::strstr(text, needle);
    if (claimed) {
        info.width = int(probe.getWidth());
        info.height = int(probe.getHeight());
        info.duration =
            probe.format && probe.format->duration > 0 ? double(probe.format->duration) / AV_TIME_BASE : 0.0;
        info.fps = probe.getFrameRate();
        info.decoder = decoder;
    }
    probe.Close();
    return claimed && orx::EMediaHandler::fitsTextures(info.width, info.height, maxSide, info);
}

bool PooledVideo_EMedia::openDemuxer(bool plainOpenError)
{
    media = std::make_unique<Media>();
    if (!media->Open(path, 3, 2)) {
        if (plainOpenError) {
            log("[ERROR] Cannot open media file (%s)", path.c_str());
            return false;
        }
        return error("Cannot open media file (%s)", path.c_str());
    }
    container_seconds =
        media->format && media->format->duration > 0 ? double(media->format->duration) / AV_TIME_BASE : 0.0;
    log("[OK] Open (%s)", path.c_str());
    log("     %dx%d", media->getWidth(), media->getHeight());
    log("     %.2f [s]", container_seconds);
    log("     %.2f FPS", media->getFrameRate());
    video = media->firstVideo();
    if (!video || !video->codecpar)
        return error("No video stream in (%s)", path.c_str());
    if (media->firstAudio())
        has_own_audio = 1;
    tag = video->codecpar->codec_tag;
    // An output that opens again during the play starts its sound when the
    // picture reaches it: the read runs ahead by what the pool holds.
    media->picture_time = [this] {
        const double now =
            media->has(Media::audible) ? tb::syo::clockSeconds() - clock_origin.load() : clock.load();
        return now - loop_base;
    };
    const AVStream* st = video->stream;
    video_seconds = st && st->duration > 0 && st->time_base.den != 0 ? double(st->duration) * av_q2d(st->time_base)
                                                                       : 0.0;
    // A show holds many such cues: what the open read ahead goes (the
    // first frames, some MB of a large clip; a play reads from the start
    // anyway), and the file is opened again when one plays.
    media->Seek(0, true);
    media->rest();
    return true;
}

bool PooledVideo_EMedia::makePool()
{
    if (pool_made)
        return true;
    // Untouched until the worker decodes into them: a play of a large clip
    // costs its start no more than the allocations.
    try {
        frames.Fill([this](VideoSlot& f) { f.data.reset(new uint8_t[capacity]); });
    } catch (const std::bad_alloc&) {
        frames.Clear();
        return error("Cannot allocate the frame pool of (%s)", path.c_str());
    }
    pool_made = true;
    return true;
}

void PooledVideo_EMedia::releasePool()
{
    {
        std::lock_guard lk(frames.mutex);
        for (VideoSlot& slot : frames.items)
            slot.texture.release();
        held = nullptr;
        held_spent = false;
    }
    frames.Clear();
    texture_on_show = 0;
    noted_texture = 0;
    noted_pts = -1;
    releaseGL();
    pool_made = false;
}

bool PooledVideo_EMedia::OnDestroy()
{
    stopNow();
    if (media && media->has(Media::started))
        media->Stop();
    // Closes the file.
    media.reset();
    video = nullptr;
    return true;
}

void PooledVideo_EMedia::setDemuxFlags(uint32_t bits, bool on)
{
    if (!media)
        return;
    if (on)
        media->flags.fetch_or(bits);
    else
        media->flags.fetch_and(~bits);
}

// A clip filling its pool before its first picture is not paused: it starts.
bool PooledVideo_EMedia::IsPaused() const
{
    return play_state == kPlaying && paused.load();
}

bool PooledVideo_EMedia::needsFrames() const
{
    return !(paused && !first_frame_pending && !paused_seek && media && !media->has(Media::audible));
}

bool PooledVideo_EMedia::SetAudioLevel(double percent)
{
    audio_level = percent;
    return true;
}

void PooledVideo_EMedia::Seek(double seconds)
{
    // While paused the resume goes on from the pause time: a seek meanwhile
    // has to move that too.
    if (paused) {
        pause_clock = seconds;
        paused_seek = true;
    }
    seek_time = seconds;
    seek_pending = true;
    nudgeWorker();
}

bool PooledVideo_EMedia::OnPause(bool pause)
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
        paused_seek = false;
        if (started && !first_frame_pending)
            setDemuxFlags(Media::decode | Media::audible, true);
    }
    nudgeWorker();
    return !(media && media->has(Media::audible));
}

bool PooledVideo_EMedia::OnStop()
{
    ScopeLog scope(this, "OnStop()");
    if (!isRunning())
        return true;
    // Also ends the worker's wait for a free slot.
    if (media && media->has(Media::started))
        setDemuxFlags(Media::audible | Media::decode, false);
    return askWorkerStop();
}

bool PooledVideo_EMedia::Method1_Play()
{
    if (!media || capacity == 0 || !makePool())
        return false;
    // Made by the first play, before its state lets the graphs look at it,
    // and kept: a clip never played has no series to fill.
    if (!perf)
        perf = std::make_unique<PerfSeries>();
    play_state = kStarting;
    frames.Reset();
    {
        std::lock_guard lk(frames.mutex);
        held = nullptr;
        held_spent = false;
    }
    first_frame_pending = true;
    clock_settles = false;
    eof_reached = false;
    audio_start_pending = false;
    texture_on_show = 0;
    shown_frames = 0;
    late_frames = 0;
    bad_frames = 0;
    fault_reported = false;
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

void PooledVideo_EMedia::playWorker()
{
    ScopeLog scope(this, "PLAY WORKER (METHOD=1)");
    // The demuxer holds the index and the first bytes of the file as it
    // was at the add: read from a file changed since, the play would show
    // pictures the file no longer holds, then fail on what it holds now.
    if (const std::string change = media->fileChange(); !change.empty()) {
        endUnstarted(change);
        return;
    }
    if (!enterPlaying())
        return;
    OnWorkerEvent(kWorkerOpenAudio);
    if (!media->Start(10))
        logUnstartedStreams();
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
    media->rest();
    // What the show saw of the clip: the late frames are the ones a person
    // would miss.
    log("Frames of (%s): shown %llu, late %llu, refused %llu", path.c_str(),
        static_cast<unsigned long long>(shown_frames.load()), static_cast<unsigned long long>(late_frames.load()),
        static_cast<unsigned long long>(bad_frames.load()));
    PostEvent(kEventEnded, uid, "", "", end_param);
    play_state = kEnded;
}

// A clip whose sound finds no output plays its picture: the output's
// failure went to the operator from the audio layer, and the log says the
// clip plays, silent, rather than that it could not start.
void PooledVideo_EMedia::logUnstartedStreams()
{
    const tb::ffmpeg::stream::Video* video = media->firstVideo();
    if (video && video->is(tb::ffmpeg::stream::BaseClass::started))
        log("(%s) plays without its sound: its audio output did not start", path.c_str());
    else
        error("Cannot START (%s)", path.c_str());
}

void PooledVideo_EMedia::endUnstarted(const std::string& why)
{
    error("Cannot play (%s): %s", path.c_str(), why.c_str());
    PostEvent(orx::msg_cb_media_fault, uid, path, "Cannot play the clip " + path + ": " + why, 0);
    // Nothing was shown: the play ends before it starts, said while it is
    // still starting, so that the engine keeps the picture on screen until
    // the next cue's is up. A stop that came first ends it unreported.
    if (play_state == kStarting) {
        ended_unstarted = true;
        PostEvent(kEventEnded, uid, "", "", end_param);
    }
    play_state = kEnded;
}

void PooledVideo_EMedia::workerTick()
{
    if (audio_start_pending.exchange(false))
        OnWorkerEvent(kWorkerStartAudio);
    OnWorkerEvent(kWorkerTick);
}

void PooledVideo_EMedia::applySeek()
{
    const double t = seek_time;
    clock_origin = tb::syo::clockSeconds() - t;
    clock = t;
    loop_base = 0;
    eof_reached = false;
    releaseAllButHeld();
    media->Seek(t, true);
    seek_pending = false;
}

void PooledVideo_EMedia::releaseAllButHeld()
{
    std::lock_guard lk(frames.mutex);
    for (VideoSlot& slot : frames.items)
        if (&slot != held)
            slot.in_use = 0;
}

void PooledVideo_EMedia::readLoop()
{
    // Where the frames read since the last wrap end, in the file's time: a
    // loop goes on from there, so the frames of one pass and the next share
    // the pool and none is thrown away at the wrap.
    double pass_end = 0;
    bool decoded_in_pass = false;
    // Whether the file holds all it says is looked at the first end only:
    // a loop would say it again on every pass.
    bool end_checked = false;
    // A demuxer that did not start reads nothing, and would never reach the end.
    while (play_state == kPlaying && media->has(Media::started)) {
        media->volume = audio_open ? 0.0 : fadeValue(1) * audio_level / 100;
        media->retryAudio();
        tb::ffmpeg::stream::BaseClass* out = nullptr;
        const int r = media->ReadPacket(&out);
        if (r == AVERROR_EOF) {
            if (!end_checked)
                checkEndsEarly(pass_end);
            end_checked = true;
            workerTick();
            if (seek_pending) {
                applySeek();
                continue;
            }
            if (loop && decoded_in_pass) {
                OnLoop();
                media->Seek(0, true);
                loop_base += pass_end;
                pass_end = 0;
                decoded_in_pass = false;
                continue;
            }
            if (loop)
                error("No frame of (%s) decodes; its loop ends", path.c_str());
            // The end comes once the last pooled frame's span has passed.
            if (!drainPool())
                return;
            applySeek();
            continue;
        }
        if (r < 0) {
            readFailed(r, pass_end);
            return;
        }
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
        perf->add(perf->read_time, out->current->read_seconds);
        perf->add(perf->payload, double(pkt->size));

        const AVRational base = out->stream ? out->stream->time_base : AVRational{0, 1};
        const double unit = base.den != 0 ? av_q2d(base) : 0.0;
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

bool PooledVideo_EMedia::decodePacket(const uint8_t* data, int size, double t, double d)
{
    VideoSlot* slot = nullptr;
    while (media->has(Media::decode) && !seek_pending && play_state == kPlaying) {
        // A full pool waits for the GL step to take a frame out of it: a
        // paused cue's pool stays full until its resume, seek or stop.
        const uint64_t seen = nudges();
        slot = frames.Acquire([](VideoSlot& f) {
            f.state = 0;
            f.size = 0;
            f.shown = false;
        });
        if (slot)
            break;
        waitForWorkerTurn(seen);
        workerTick();
    }
    const double at = loop_base + t;
    if (at <= clock - kPooledLateSeconds) {
        frames.Release(slot);
        ++late_frames;
        return false;
    }
    if (!slot)
        return false;

    tb::syo::Stopwatch watch;
    watch.Start();
    frame_fault = nullptr;
    if (!decodeFrame(*slot, data, size)) {
        ++bad_frames;
        frames.Release(slot);
        char text[160];
        std::snprintf(text, sizeof text, "the frame at %.2f s cannot be decoded (%s)", t,
                      frame_fault ? frame_fault : "its data is not valid");
        reportFault(text);
        return false;
    }
    perf->add(perf->process_time, watch.Elapsed());
    std::lock_guard lk(frames.mutex);
    slot->pts = at;
    slot->base = loop_base;
    slot->duration = d;
    slot->state = 1;
    return true;
}

void PooledVideo_EMedia::readFailed(int code, double at)
{
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, reason, sizeof reason);
    error("Cannot read (%s) past %.2f s: %s", path.c_str(), at, reason);
    char text[AV_ERROR_MAX_STRING_SIZE + 64];
    std::snprintf(text, sizeof text, "it cannot be read past %.2f s (%s)", at, reason);
    reportFault(text);
}

void PooledVideo_EMedia::checkEndsEarly(double at)
{
    // Edit lists and rounding leave a little between the two; a lost part
    // of the file leaves much more.
    if (video_seconds <= 0 || at + kEndSlackSeconds >= video_seconds)
        return;
    error("The frames of (%s) end at %.2f s of its %.2f s", path.c_str(), at, video_seconds);
    char text[96];
    std::snprintf(text, sizeof text, "it ends at %.2f s of its %.2f s", at, video_seconds);
    reportFault(text);
}

void PooledVideo_EMedia::reportFault(const std::string& what)
{
    if (!fault_reported.exchange(true))
        PostEvent(orx::msg_cb_media_fault, uid, path, "The media file " + path + " is damaged: " + what, 0);
}

bool PooledVideo_EMedia::drainPool()
{
    eof_reached = true;
    while (play_state == kPlaying) {
        const uint64_t seen = nudges();
        if (poolDrained())
            return false;
        waitForWorkerTurn(seen);
        workerTick();
        if (seek_pending)
            return true;
    }
    return false;
}

bool PooledVideo_EMedia::poolDrained()
{
    // A paused cue's picture of before its seek is no frame still to show:
    // a seek past the end ends the paused cue as it ends a playing one,
    // rather than leave it standing where it was.
    std::lock_guard lk(frames.mutex);
    const bool heldIsPast = held_spent || (paused && paused_seek);
    for (const VideoSlot& slot : frames.items)
        if (slot.in_use && !(&slot == held && heldIsPast))
            return false;
    return true;
}

// --- the GL thread ---

bool PooledVideo_EMedia::holdOnShow(VideoSlot& show)
{
    texture_on_show = show.texture.name;
    time = show.pts - show.base;
    if (held == &show)
        return false;
    VideoSlot* before = held;
    held = &show;
    held_spent = false;
    if (!before || !before->in_use)
        return false;
    before->in_use = 0;
    return true;
}

void PooledVideo_EMedia::startClock(double at)
{
    clock_origin = tb::syo::clockSeconds() - at;
    clock = at;
}

bool PooledVideo_EMedia::OnGLUpdate(const orx::MediaTick*)
{
    if (!media)
        return true;
    if (!isRunning() && fading_out == 0 && !handover && !workerAlive()) {
        if (pool_made)
            releasePool();
        return true;
    }
    if (first_frame_pending) {
        // A clip shorter than the pool starts once the worker has read it all.
        if (frames.countFree() > 0 && !eof_reached)
            return true;
        if (media->has(Media::started) && !paused)
            setDemuxFlags(Media::decode | Media::audible, true);
        first_frame_pending = false;
        startClock(paused ? pause_clock.load() : clock.load());
        clock_settles = !paused;
        if (paused)
            audio_start_pending = true;
        nudgeWorker();
    } else if (clock_settles && media->has(Media::audible)) {
        // The first picture went up last turn. Its first draw may have
        // taken long (a software renderer builds its programs then): the
        // clock and the audio start from the picture on show, rather than
        // drop the frames that would have come meanwhile.
        clock_settles = false;
        startClock(clock.load());
        audio_start_pending = true;
        nudgeWorker();
    }
    if (!media->has(Media::audible)) {
        if (paused && paused_seek && !seek_pending && !first_frame_pending)
            showPausedSeek();
        return true;
    }
    const double now = tb::syo::clockSeconds() - clock_origin;
    clock = now;

    std::lock_guard lk(frames.mutex);
    VideoSlot* show = nullptr;
    // A slot let go makes room for the worker, which may wait for it.
    size_t freed = 0;
    for (VideoSlot& slot : frames.items) {
        if (!slot.in_use)
            continue;
        const bool expired = now >= slot.pts + slot.duration;
        if (slot.state == 1) {
            if (expired) {
                slot.in_use = 0;
                ++freed;
                ++late_frames;
                continue;
            }
            // A frame goes up when it is next to show, not as soon as it is
            // decoded: a full pool uploaded in one frame would hold that
            // frame up by as many uploads.
            if (slot.pts > now + slot.duration)
                continue;
            tb::syo::Stopwatch watch;
            watch.Start();
            const bool uploaded = uploadFrame(slot);
            perf->add(perf->upload_time, watch.Elapsed());
            if (!uploaded) {
                slot.in_use = 0;
                ++freed;
                ++bad_frames;
                continue;
            }
            slot.state = 2;
        }
        if (slot.state != 2)
            continue;
        if (expired && &slot == held) {
            // On show until the next frame is up, however late that is.
            held_spent = true;
        } else if (expired) {
            slot.in_use = 0;
            ++freed;
            if (!slot.shown)
                ++late_frames;
        } else if (slot.pts <= now) {
            show = &slot;
        }
    }
    // No frame due (the next one is late, or dropped): what is on show stays.
    if (show) {
        if (holdOnShow(*show))
            ++freed;
        if (!show->shown) {
            show->shown = true;
            ++shown_frames;
        }
        notePictureOnShow(show);
    }
    if (freed > 0)
        nudgeWorker();
    frame_index = int(time * info.fps);
    return true;
}

void PooledVideo_EMedia::showPausedSeek()
{
    const double at = pause_clock.load();
    std::lock_guard lk(frames.mutex);
    VideoSlot* show = nullptr;
    VideoSlot* first = nullptr;
    bool reached = eof_reached.load();
    size_t freed = 0;
    for (VideoSlot& slot : frames.items) {
        // The held frame is of the time before the seek.
        if (!slot.in_use || slot.state == 0 || &slot == held)
            continue;
        if (slot.pts + slot.duration > at)
            reached = true;
        if (!first || slot.pts < first->pts)
            first = &slot;
        if (slot.pts <= at && (!show || slot.pts > show->pts))
            show = &slot;
    }
    if (!reached) {
        // The pool filled with frames before the one asked: they never show.
        for (VideoSlot& slot : frames.items) {
            if (slot.in_use && slot.state != 0 && &slot != show && &slot != held) {
                slot.in_use = 0;
                ++freed;
            }
        }
        if (freed > 0)
            nudgeWorker();
        return;
    }
    if (!show)
        show = first;
    if (!show)
        return;
    if (show->state == 1) {
        if (!uploadFrame(*show))
            return;
        show->state = 2;
    }
    paused_seek = false;
    if (holdOnShow(*show))
        nudgeWorker();
    frame_index = int(time * info.fps);
    notePictureOnShow(show);
}

void PooledVideo_EMedia::notePictureOnShow(const VideoSlot* show)
{
    const unsigned texture = texture_on_show.load();
    const double pts = show ? show->pts : -1;
    if (texture == noted_texture && pts == noted_pts)
        return;
    noted_texture = texture;
    noted_pts = pts;
    pictureChanged();
}

} // namespace mh
