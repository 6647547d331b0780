// An SDK media object: opening, the play worker that fills the frame queue,
// and the GL side that shows the queued frames on the media clock.
#include "media/sdk/ML_EMediaHandler.h"

#include "gl/NormProgram.h"
#include "gl/QuadArrays.h"
#include "media/sdk/SdkLibrary.h"
#include "orx/PlainFile.h"
#include "plat/thread.h"
#include "tb-gl/Program.h"
#include "tb/syo/Stopwatch.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace mh {

using namespace mfx;

namespace {

// The reader paces "next frame" to the file's rate. The wait is bounded so
// that a worker asked to stop is never held longer than this by it: a file
// whose times jump ahead would otherwise keep it waiting for the jump.
constexpr int32_t kSdkFrameTimeoutMs = 200;
// A frame this close to its time shows now: the GL loop's own jitter must
// not move a frame to the next display frame.
constexpr double kSdkDueSlack = 0.004;
// A frame further ahead of the clock than this means the file's times
// jumped; the clock follows the file rather than freeze the picture.
constexpr double kSdkClockJump = 1.0;
constexpr double kSdkTicksPerSecond = 10000000.0;

// What became of a clip's file that no longer opens at its play, as the
// operator is told: the reader's own failure is only a code.
std::string whyUnopened(const std::string& path)
{
    const std::string why = orx::whyNoPlainFileNow(path);
    return why.empty() ? "it holds no clip the reader can open now (damaged, cut short or changed since it was added)"
                       : why;
}

unsigned sdkHex(HRESULT hr) { return static_cast<unsigned>(hr); }

} // namespace

ML_EMedia::~ML_EMedia()
{
    dropQueued();
    if (openers)
        openers->close(std::move(sdk));
}

double ML_EMedia::volumeValue(double v)
{
    if (!(v >= 0.001))
        return -100.0;
    return std::clamp(0.2 * std::log(std::min(v, 1.0)), -1.0, 0.0) * 100.0;
}

size_t ML_EMedia::queued() const
{
    std::lock_guard lk(frames_lock);
    return frames.size();
}

bool ML_EMedia::OnCreate()
{
    ScopeLog scope(this, "OnCreate(%s)", path.c_str());
    if (!handler)
        return false;
    owner = static_cast<ML_EMediaHandler*>(handler);
    openers = owner->openers;

    SdkProps props;
    std::string why;
    if (!owner->probe(path, props, why))
        return error("%s", why.c_str());
    av_props = props.av;
    sdk_duration = props.duration;

    const uint32_t fcc = av_props.vid.fcc;
    if (fcc == kFccYUY2 || fcc == kFccHDYC || fcc == kFccUYVY) {
        shader_name = "eMFCC_HDYC";
        av_props.vid.fcc = kFccHDYC;
    } else {
        shader_name = "eMFCC_RGB32";
    }
    // A YUV picture has no alpha; an RGB one may.
    picture_opaque = shader_name == "eMFCC_HDYC";
    has_own_audio = av_props.audio.channels > 0 ? 1 : 0;

    video_width = std::abs(av_props.vid.width);
    video_height = std::abs(av_props.vid.height);
    // Nothing is allocated for a picture the context cannot hold.
    const int maxSide = owner->max_texture_size;
    if (video_width <= 0 || video_height <= 0 || (maxSide > 0 && (video_width > maxSide || video_height > maxSide)))
        return error("Picture too large (%dx%d)", video_width, video_height);
    return ok("Media looks opened (%dx%d @ %.2f fps / %.2f secs)", video_width, video_height, av_props.vid.rate,
              sdk_duration.load());
}

bool ML_EMedia::OnDestroy()
{
    stopNow();
    if (openers)
        openers->close(std::move(sdk));
    sdk.reset();
    return true;
}

bool ML_EMedia::OnGLStart(const orx::MediaTick*)
{
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    if (video_width > maxSide || video_height > maxSide) {
        error("Picture too large (%dx%d)", video_width, video_height);
        unshowable = true; // shows nothing
        return true;
    }
    program = owner ? owner->program(shader_name) : nullptr;
    return true;
}

void ML_EMedia::makeTexture()
{
    if (shader_name == "eMFCC_RGB32")
        texture.Create(video_width, video_height, GL_RGBA8, GL_RGBA, nullptr);
    else
        texture.Create(video_width, video_height, GL_RG8, GL_RG, nullptr);
}

const std::shared_ptr<SdkOpening>& ML_EMedia::opening()
{
    if (!sdk)
        sdk = std::make_shared<SdkOpening>(path, av_props, audio_buffer_ms);
    return sdk;
}

void ML_EMedia::prepare(bool ahead)
{
    prepared = ahead;
    if (ahead && !unshowable && openers) {
        // Opened on an opener thread; the play takes it from there, or
        // opens it itself should it come first.
        std::weak_ptr<SdkOpening> waiting = opening();
        openers->run([waiting] {
            if (const std::shared_ptr<SdkOpening> held = waiting.lock())
                held->openAhead();
        });
    }
    // Its texture is made, or what no one wants any more goes, at the next
    // tick.
    wake();
}

bool ML_EMedia::busyAtRest() const
{
    if (prepared)
        return !texture.name && !unshowable;
    return sdk || texture.name;
}

void ML_EMedia::letGo()
{
    ended_on_last = false;
    texture.release();
    if (openers)
        openers->close(std::move(sdk));
    sdk.reset();
}

bool ML_EMedia::OnGLFinish(const orx::MediaTick*)
{
    texture.release();
    return true;
}

// --- playing ---

bool ML_EMedia::OnPlay()
{
    play_state = kStarting;
    prebuffering = true;
    time = 0;
    frame_index = 0;
    Seek(0);
    start_audio = false;
    frames_shown = 0;
    frames_late = 0;
    frames_skipped = 0;
    ended_on_last = false;
    if (!launchWorker([this, held = opening()] { playWorker(held); })) {
        play_state = kIdle;
        return false;
    }
    return true;
}

bool ML_EMedia::OnStop()
{
    ScopeLog scope(this, "OnStop()");
    holdSound();
    return askWorkerStop();
}

bool ML_EMedia::OnPause(bool pause)
{
    if (pause)
        holdSound();
    paused = pause;
    if (!pause)
        paused_seek = false;
    nudgeWorker();
    return pause;
}

void ML_EMedia::Seek(double seconds)
{
    holdSound();
    seek_time = seconds;
    if (paused)
        paused_seek = true;
    seek_pending = true;
    clock_set = false;
    nudgeWorker();
}

void ML_EMedia::playWorker(const std::shared_ptr<SdkOpening>& held)
{
    paused = false;
    worker_sdk = held->openAsItIsNow();
    if (!worker_sdk) {
        error("%s", held->failure().c_str());
        // The file may have gone, or become a FIFO, since it was added: the
        // operator is told as of media that cannot be loaded, and why.
        PostEvent(orx::msg_cb_media_fault, uid, path, "Cannot open media (" + path + "): " + whyUnopened(path), 0);
        endPlay(false);
        return;
    }
    read_fault.clear();
    if (!worker_sdk->audio_buffer.empty())
        log("audio.buffer_size_msec=%s", worker_sdk->audio_buffer.c_str());
    previewSound(true);
    OnWorkerEvent(kWorkerOpenAudio);
    if (!fillFirst()) {
        OnWorkerEvent(kWorkerEnded);
        previewSound(false);
        worker_sdk = nullptr;
        return;
    }
    OnWorkerEvent(kWorkerStarted);
    PostEvent(kEventStarted, uid, "", "", start_param);

    while (play_state == kPlaying) {
        workerTurn();
        IFrame* frame = readFrame();
        // A frame the reader cannot give ends the cue: the show goes on
        // with the next one rather than wait on a picture that never comes.
        if (!frame) {
            sayReadFault();
            break;
        }
        setPreviewVolume();
        queueFrame(frame);
    }
    endPlay(true);
}

bool ML_EMedia::fillFirst()
{
    // The GL thread ends the prebuffering as it finds the queue full, and
    // takes the first frame: the play starts with a picture to draw.
    while (play_state == kStarting && prebuffering) {
        IFrame* frame = readFrame();
        if (!frame) {
            sayReadFault();
            endPlay(false);
            return false;
        }
        setPreviewVolume();
        queueFrame(frame);
    }
    if (enterPlaying())
        return true;
    dropQueued();
    return false;
}

void ML_EMedia::sayReadFault()
{
    if (!read_fault.empty() && play_state != kStopAsked)
        PostEvent(orx::msg_cb_media_fault, uid, path, "Cannot play the clip " + path + ": " + read_fault, 0);
}

void ML_EMedia::endPlay(bool entered)
{
    if (!entered) {
        // Nothing was shown: the play ends before it starts, as at its last
        // frame, said while it is still starting, so that the engine keeps
        // the picture on screen until the next cue's is up. A stop that
        // came first ends it unreported.
        if (play_state == kStarting) {
            ended_unstarted = true;
            PostEvent(kEventEnded, uid, "", "", end_param);
        }
        previewSound(false);
        dropQueued();
        worker_sdk = nullptr;
        play_state = kEnded;
        return;
    }
    OnWorkerEvent(kWorkerEnded);
    log("Frames shown %llu, late %llu, skipped %llu", static_cast<unsigned long long>(frames_shown.load()),
        static_cast<unsigned long long>(frames_late.load()), static_cast<unsigned long long>(frames_skipped.load()));
    PostEvent(kEventEnded, uid, "", "", end_param);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    previewSound(false);
    dropQueued();
    worker_sdk = nullptr;
    play_state = kEnded;
}

IFrame* ML_EMedia::readFrame()
{
    double t = -1;
    {
        // Emptied together with the request taken, so the GL thread never
        // sees frames of before the seek once the request is gone.
        std::lock_guard lk(frames_lock);
        if (seek_pending) {
            for (IFrame* f : frames)
                f->Release();
            frames.clear();
            unheard = 0;
            t = seek_time;
            seek_pending = false;
            // What the preview holds of the frames let go is not heard.
            heard_start = INT64_MIN;
            flush_sound = true;
        }
    }
    IFrame* frame = nullptr;
    HRESULT hr =
        worker_sdk->reader->SourceFrameGet(&av_props, t, kSdkFrameTimeoutMs, &frame, paused ? "pause=true" : "pause=false");
    if (hr == mfx::MFX_E_END) {
        // Nothing past this place in the file (a seek past its end): the cue
        // ends as at its last frame, which is no fault.
        log("End of the stream of (%s)", path.c_str());
        return nullptr;
    }
    if (failed(hr) || !frame) {
        error("FATAL: Cannot get frame (err=%X)", sdkHex(failed(hr) ? hr : E_POINTER));
        read_fault = "its frames cannot be read (damaged, cut short or changed since it was added)";
        return nullptr;
    }
    FrameTime ft{};
    hr = frame->FrameTimeGet(&ft);
    if (failed(hr)) {
        error("Cannot obtain time (err=%X)", sdkHex(hr));
        read_fault = "its frames cannot be read (damaged, cut short or changed since it was added)";
        frame->Release();
        return nullptr;
    }
    VideoData vd{};
    hr = frame->FrameVideoGet(&vd);
    if (failed(hr)) {
        error("Cannot obtain data (err=%X)", sdkHex(hr));
        read_fault = "its frames cannot be read (damaged, cut short or changed since it was added)";
        frame->Release();
        return nullptr;
    }
    // The upload reads a whole texture's worth from the pointer.
    const int bytes = av_props.vid.fcc == kFccHDYC ? 2 : 4;
    if (!vd.pixels || vd.width != video_width || vd.height != video_height || vd.stride < video_width * bytes ||
        int64_t(vd.size) < int64_t(vd.stride) * vd.height || vd.stride % bytes != 0) {
        error("Cannot obtain data (err=%X)", sdkHex(E_UNEXPECTED));
        read_fault = vd.pixels && (vd.width != video_width || vd.height != video_height)
                         ? "its picture is " + std::to_string(vd.width) + "x" + std::to_string(vd.height) +
                               " now, not the " + std::to_string(video_width) + "x" +
                               std::to_string(video_height) + " it had when it was added (the file changed)"
                         : "its frames cannot be read (damaged, cut short or changed since it was added)";
        frame->Release();
        return nullptr;
    }
    return frame;
}

// The preview's audio output is open while the clip plays, and only then:
// opened and closed here, on the play worker (the GL thread tells it which
// frame is on show, and must not wait for an output).
void ML_EMedia::previewSound(bool on)
{
    if (worker_sdk && worker_sdk->preview && has_own_audio) {
        worker_sdk->preview->PreviewEnable("", on ? 1 : 0, 0);
        sound_turns = on;
    }
}

// The sound goes to the preview as its frames are queued, well ahead of
// their showing, and the preview plays it on the clock of the frames shown:
// a GL thread that is late by a few frames is not heard. What the preview
// has no room for yet goes at a later turn, which comes every few
// milliseconds while the sound plays.
void ML_EMedia::feedSound()
{
    if (!has_own_audio || !worker_sdk || !worker_sdk->receiver)
        return;
    for (;;) {
        IFrame* frame = nullptr;
        {
            std::lock_guard lk(frames_lock);
            unheard = std::min(unheard, frames.size());
            if (unheard == 0)
                return;
            frame = frames[frames.size() - unheard];
            frame->AddRef();
        }
        FrameTime ft{};
        HRESULT hr = frame->FrameTimeGet(&ft);
        if (!failed(hr) && (ft.start != heard_start || flush_sound))
            hr = worker_sdk->receiver->ReceiverFramePut(frame, -1,
                                                        flush_sound ? "ahead=true flush=true" : "ahead=true");
        frame->Release();
        if (hr == S_FALSE)
            return; // no room yet
        heard_start = ft.start;
        flush_sound = false;
        std::lock_guard lk(frames_lock);
        if (unheard > 0)
            --unheard;
    }
}

void ML_EMedia::holdSound()
{
    if (SdkSession* s = session(); s && s->receiver && has_own_audio)
        s->receiver->ReceiverFramePut(nullptr, -1, "hold=true");
}

void ML_EMedia::setPreviewVolume()
{
    const double v = std::clamp(fadeValue(1) * audio_level / 100.0, 0.0, 1.0);
    worker_sdk->preview->AudioVolumeSet("", -1, volumeValue(v));
}

bool ML_EMedia::queueFrame(IFrame* frame)
{
    for (;;) {
        // A full queue waits for the GL step to take a frame: a paused
        // cue's queue stays full until its resume, seek or stop.
        const uint64_t seen = nudges();
        // Its own play's state, not whether the cue runs: a play of the cue
        // again counts as running while it waits for this worker to leave.
        const uint8_t state = play_state.load();
        if ((state != kStarting && state != kPlaying) || seek_pending) {
            frame->Release();
            return false;
        }
        {
            std::lock_guard lk(frames_lock);
            if (seek_pending) {
                frame->Release();
                return false;
            }
            if (frames.size() < size_t(std::max(queue_limit, 1))) {
                frames.push_back(frame);
                ++unheard;
                break;
            }
        }
        waitForWorkerTurn(seen);
        workerTurn();
    }
    feedSound();
    return true;
}

void ML_EMedia::workerTurn()
{
    // The end of the prebuffering asks for the sound while the worker still
    // waits to queue its first frames: the sound starts once the play has,
    // or the play's start would silence it again.
    if (worker_state.load() != kNoWorker && start_audio.exchange(false))
        OnWorkerEvent(kWorkerStartAudio);
    OnWorkerEvent(kWorkerTick);
    if (worker_sdk) {
        // The fade goes on while the worker waits for room.
        setPreviewVolume();
        feedSound();
    }
}

void ML_EMedia::dropQueued()
{
    std::lock_guard lk(frames_lock);
    for (IFrame* f : frames)
        f->Release();
    frames.clear();
    unheard = 0;
}

// --- the GL side ---

IFrame* ML_EMedia::takeDueFrame(FrameTime& time)
{
    bool noTime = false;
    IFrame* taken = pickDueFrame(time, noTime);
    if (noTime)
        error("Cannot obtain time");
    return taken;
}

IFrame* ML_EMedia::pickDueFrame(FrameTime& time, bool& noTime)
{
    std::lock_guard lk(frames_lock);
    if (paused) {
        // The clock stands with the picture; the next frame restarts it.
        clock_set = false;
    }
    if (frames.empty())
        return nullptr;
    if (prebuffering) {
        if (frames.size() < size_t(std::max(queue_limit, 1)))
            return nullptr;
        prebuffering = false;
        start_audio = true;
        pictureChanged();
        nudgeWorker();
    }
    if (seek_pending)
        return nullptr; // the queue is about to be emptied
    if (paused) {
        if (!paused_seek.exchange(false))
            return nullptr;
        // The frame the seek landed on shows, and the picture stays paused.
        IFrame* front = frames.front();
        frames.pop_front();
        nudgeWorker();
        if (failed(front->FrameTimeGet(&time))) {
            front->Release();
            noTime = true;
            return nullptr;
        }
        return front;
    }

    const double now = tb::syo::clockSeconds();
    while (!frames.empty()) {
        IFrame* front = frames.front();
        HRESULT hr = front->FrameTimeGet(&time);
        if (failed(hr)) {
            frames.pop_front();
            front->Release();
            noTime = true;
            nudgeWorker();
            return nullptr;
        }
        const double at = double(time.start) / kSdkTicksPerSecond;
        if (clock_set && at - (now - clock_origin) > kSdkClockJump)
            clock_set = false;
        if (clock_set && clock_origin + at > now + kSdkDueSlack)
            return nullptr;
        frames.pop_front();
        // One upload a frame: when the GL thread fell behind, the frames it
        // missed are dropped and the newest due one shows.
        if (clock_set && frames.size() > 0 && !(time.flags & kFrameLast)) {
            FrameTime next{};
            if (!failed(frames.front()->FrameTimeGet(&next)) &&
                clock_origin + double(next.start) / kSdkTicksPerSecond <= now + kSdkDueSlack) {
                front->Release();
                ++frames_skipped;
                continue;
            }
        }
        // Room for the worker, which may wait for it.
        nudgeWorker();
        return front;
    }
    return nullptr;
}

bool ML_EMedia::OnGLUpdate(const orx::MediaTick*)
{
    if (!clipWanted()) {
        // A worker on its way out still reads from the opening.
        if (!workerAlive())
            letGo();
        return true;
    }
    if (!texture.name && !unshowable)
        makeTexture();
    // Once a stop is asked (the last frame shown asks it too), what the
    // worker queued meanwhile (the reader gives the last frame again at the
    // end) is not shown.
    if (play_state.load() == kStopAsked)
        return true;
    FrameTime due{};
    IFrame* frame = takeDueFrame(due);
    if (!frame)
        return true;
    return showFrame(frame, due);
}

bool ML_EMedia::showFrame(IFrame* frame, const FrameTime& ft)
{
    const double seconds = double(ft.start) / kSdkTicksPerSecond;
    time = seconds;
    frame_index = int(seconds * info.fps);
    const double now = tb::syo::clockSeconds();
    if (!clock_set) {
        clock_origin = now - seconds;
        clock_set = true;
    } else if (av_props.vid.rate > 0 && now - (clock_origin + seconds) > 1.0 / av_props.vid.rate) {
        ++frames_late;
    }
    VideoData vd{};
    const HRESULT hr = frame->FrameVideoGet(&vd);
    if (!failed(hr)) {
        if (texture.name && vd.width == texture.width && vd.height == texture.height) {
            glActiveTexture(GL_TEXTURE0 + texture_unit);
            texture.uploadRows(0, texture.height, vd.pixels, vd.stride / (shader_name == "eMFCC_RGB32" ? 4 : 2));
            pictureChanged();
        }
        // The sound queued with the frame plays from now on. A frame shown
        // while paused (a seek's) is not heard.
        if (SdkSession* s = session(); s && s->receiver && !paused && has_own_audio)
            s->receiver->ReceiverFramePut(frame, -1, "");
        // Counted before the end below lets the worker go: its last line
        // gives the count.
        ++frames_shown;
    }
    frame->Release();
    if (ft.flags & kFrameLast)
        passEnded();
    return failed(hr) ? error("Cannot obtain data (err=%X)", sdkHex(hr)) : true;
}

void ML_EMedia::passEnded()
{
    if (loop) {
        OnLoop();
        holdSound();
        seek_time = 0;
        // Set before the request: the worker reads it once it sees one.
        seek_skip_audio = true;
        seek_pending = true;
        clock_set = false;
    } else {
        // Only a playing object ends here; a stop under way keeps its state.
        uint8_t playing = kPlaying;
        ended_on_last = play_state.compare_exchange_strong(playing, kStopAsked);
    }
    nudgeWorker();
}

bool ML_EMedia::OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int drawFlags)
{
    const uint8_t state = play_state.load();
    const bool ended = (state == kStopAsked || state == kEnded) && ended_on_last;
    if (!ended && (state != kPlaying || prebuffering))
        return false;
    if (!texture.name || !program || !program->Use(false))
        return true;
    glActiveTexture(GL_TEXTURE0 + texture_unit);
    glBindTexture(GL_TEXTURE_2D, texture.name);
    program->setUniform1i("stex", texture_unit);
    program->setUniformMat4fv("mvp", const_cast<float*>(mvp), 1, 0);
    orx::norm::setColorAnew(program, color);
    program->setUniform2f("pos", x, y);
    program->setUniform2f("size", w, h);
    program->setUniform1i("flags", drawFlags);
    glBindVertexArray(orx::quadArrayToBind(owner->vao));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    program->UnUse();
    return true;
}

} // namespace mh
