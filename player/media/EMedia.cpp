#include "media/EMedia.h"

#include "media/EMediaHandler.h"
#include "plat/thread.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace orx {

namespace {

// Seconds from a cue's decimal text: what a leading number gives, 0 for an
// empty text or one that is no number.
double secondsOf(const std::string& text)
{
    if (text.empty())
        return 0;
    const double v = std::strtod(text.c_str(), nullptr);
    return std::isfinite(v) ? v : 0;
}

// The stem and the extension of the path's file name, as a file-system
// path gives them, read off the text: taking each of a large show's paths
// apart into a file-system path cost more than the rest of its opening.
void splitFileName(const std::string& path, std::string& stem, std::string& extension)
{
    const std::string_view text(path);
    const size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (name == "." || name == ".." || dot == std::string_view::npos || dot == 0) {
        stem.assign(name);
        extension.clear();
        return;
    }
    stem.assign(name.substr(0, dot));
    extension.assign(name.substr(dot));
}

// The play workers of every media object: threads that stay after a play
// for the next one, so that switching cues starts no thread, and one
// signal that a worker's state moved or its run ended, so that the GL
// thread waiting for a worker wakes at once rather than by polling. Made
// once and never freed: a run's last act is to signal it, after which its
// object may be gone.
class PlayWorkers {
public:
    static PlayWorkers& get()
    {
        static PlayWorkers* workers = new PlayWorkers;
        return *workers;
    }

    // False when no thread could be started for it.
    bool run(std::function<void()> job)
    {
        std::unique_lock lk(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ > jobs_.size() - 1) {
            lk.unlock();
            wake_.notify_one();
            return true;
        }
        try {
            std::thread([this] { serve(); }).detach();
        } catch (const std::system_error&) {
            jobs_.pop_back();
            return false;
        }
        return true;
    }

    // Any thread: a worker's state may have moved or a run ended.
    void changed()
    {
        { std::lock_guard lk(mutex_); }
        changed_.notify_all();
    }

    // Until `done` holds or `until` passes; only a change wakes it.
    template <class Done>
    void waitUntil(std::chrono::steady_clock::time_point until, Done done)
    {
        std::unique_lock lk(mutex_);
        changed_.wait_until(lk, until, done);
    }

private:
    // A thread left without work this long ends: a show that played many
    // cues at once does not keep their threads for ever.
    static constexpr auto kIdleEnd = std::chrono::seconds(30);

    void serve()
    {
        plat::setCurrentThreadName("play-worker");
        std::unique_lock lk(mutex_);
        for (;;) {
            ++idle_;
            const bool got = wake_.wait_for(lk, kIdleEnd, [this] { return !jobs_.empty(); });
            --idle_;
            if (!got)
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lk.unlock();
            job();
            job = nullptr;
            lk.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_; // guarded by mutex_
    size_t idle_ = 0;                        // guarded by mutex_
};

// A fade-in or a crossfade waits at most this long for the picture coming
// in: one that never draws (a kind that cannot show the file) must not hold
// the show.
constexpr double kPictureWaitSeconds = 5.0;
// One whose first picture is still on its way is waited for longer: a clip
// filling its queue at full HD on a busy processor takes more than the wait
// above, and mixing before it draws shows the background instead. Bounded
// all the same, for a start that hangs.
constexpr double kPictureOnItsWaySeconds = 60.0;

// Whether a fade-in or crossfade asked at `asked` still waits for `m` to
// draw.
bool waitsForPicture(const EMedia& m, double asked)
{
    if (m.drawsPicture())
        return false;
    const double waited = tb::syo::clockSeconds() - asked;
    return waited < (m.pictureOnItsWay() ? kPictureOnItsWaySeconds : kPictureWaitSeconds);
}

} // namespace

static_assert(alignof(EMedia) <= 16, "the media pool aligns its objects to 16");

EMedia::EMedia()
{
    // Invisible until Play sets a ramp.
    fade.watch.Start();
}

EMedia::~EMedia() = default;

bool EMedia::OnGLStart(const MediaTick*) { return false; }
bool EMedia::OnGLUpdate(const MediaTick*) { return false; }
bool EMedia::OnGLFinish(const MediaTick*) { return false; }

bool EMedia::OnGLDraw(const float*, const float*, float, float, float, float, int) { return true; }

bool EMedia::OnPause(bool pause)
{
    paused = pause;
    return false;
}

bool EMedia::OnLoop()
{
    ++loop_count;
    return true;
}

bool EMedia::SetAudioLevel(double percent)
{
    audio_level = percent;
    return true;
}

bool EMedia::SetDuration(double) { return false; }

bool EMedia::Create(EMediaHandler* owner, const std::string& mediaUid, const std::string& mediaPath,
                    const std::string& audioPath, const MediaFileInfo* fileInfo)
{
    if (!owner)
        return error("Media Handler is null");
    if (!owner->engine)
        return error("Media Handler's associated engine is null");
    handler = owner;
    engine = owner->engine;

    uid = mediaUid;
    path = mediaPath;
    {
        std::lock_guard lk(mtx);
        audio_path = audioPath;
    }
    if (fileInfo) {
        info = *fileInfo;
        duration = fileInfo->duration;
    }
    splitFileName(mediaPath, fname, ext);

    if (!OnCreate())
        return error("OnCreate()");

    audio_seen = audioPath;
    std::error_code ec;
    const bool exists = !audioPath.empty() && std::filesystem::is_regular_file(audioPath, ec);
    audio_missing = !audioPath.empty() && !exists;
    if (exists) {
        log("Opening overlay audio file (%s)...", audioPath.c_str());
        if (overlayAudio() && audio->Open(audioPath))
            audio_open = true;
        else
            error("Cannot open overlay audio file");
    }

    flags.store(kCreated);
    return true;
}

void EMedia::wake()
{
    if (handler && resting.exchange(false))
        handler->wakeMedia(this);
}

bool EMedia::askUnload()
{
    uint8_t loaded = kLoaded;
    if (!unload_state.compare_exchange_strong(loaded, kUnloadAsked))
        return false;
    wake();
    return true;
}

bool EMedia::Play(double fadeIn)
{
    wake();
    near_end = 0;
    if (fading_out != 0 && isRunning())
        return comeBack(fadeIn);
    if (play_state == kPlaying) {
        if (IsPaused())
            Pause(false);
        return false;
    }
    if (unload_state != kLoaded) {
        play_waits_worker = false;
        return false;
    }
    // A worker of the previous play may still be on its way out (a stop
    // only asks it to leave); a second one would share the clock and the
    // audio with it. A cue played again at once, as a flood of next and
    // previous does, starts on the first tick after it has gone (GLTick):
    // neither refused nor waited for here.
    if (workerAlive()) {
        const uint8_t s = play_state.load();
        if (s == kStarting || s == kPlaying)
            return error("Play worker still running");
        waiting_fade_in = fadeIn;
        play_waits_worker = true;
        return true;
    }
    play_waits_worker = false;

    start_param = 0;
    end_param = 2;
    ended_unstarted = false;
    loop_count = 0;
    // A pause the last play was stopped in would hold the new play's clock
    // at the old time, and a pause cue would then never end.
    paused = false;
    seek_pending = false;
    seek_time = 0;
    time = 0;
    play_origin = tb::syo::clockSeconds();

    ends_by_fade = false;
    double seconds = fadeIn;
    {
        std::lock_guard lk(mtx);
        if (seconds <= 0)
            seconds = secondsOf(cue.fade_in);
        // The ramp waits for the picture (beginFadeIn): run while a clip
        // fills its queue, it would be spent before anything showed.
        fade.Set(seconds > 0 ? 0 : 1, seconds > 0 ? 0 : 1, 0);
    }
    fade_in_waits = seconds > 0;
    fade_in_seconds = seconds;
    fade_in_asked = tb::syo::clockSeconds();
    if (!OnPlay()) {
        fade_in_waits = false;
        return false;
    }
    beginFadeIn();
    return true;
}

bool EMedia::comeBack(double seconds)
{
    handover = nullptr;
    crossfade_into = nullptr;
    crossfade_waits = false;
    fade_in_waits = false;
    fading_out = 0;
    ends_by_fade = false;
    // Its end leads on again, as a play's does.
    end_param = 2;
    loop_count = 0;
    if (play_state == kPlaying && IsPaused())
        Pause(false);
    {
        std::lock_guard lk(mtx);
        if (seconds <= 0)
            seconds = secondsOf(cue.fade_in);
        // Without a fade-in it goes back up as fast as it was going down: a
        // leap to full would be a jump on screen.
        if (seconds <= 0)
            seconds = secondsOf(cue.fade_out);
        fade.Set(fade.Value(1), 1, seconds);
    }
    // The cue plays again from its start, as any play of it does; a kind
    // that seeks keeps its picture until the first one is up. Its clock
    // ends the play again: a worker waiting for the fade looks.
    Seek(0);
    nudgeWorker();
    return true;
}

void EMedia::beginFadeIn()
{
    if (!fade_in_waits || waitsForPicture(*this, fade_in_asked))
        return;
    fade_in_waits = false;
    std::lock_guard lk(mtx);
    fade.Set(0, 1, fade_in_seconds);
}

void EMedia::beginCrossfade()
{
    if (!crossfade_waits)
        return;
    const EMedia* into = crossfade_into;
    // One that will not draw (stopped, failed to start) is not waited for.
    if (into && into->isRunning() && waitsForPicture(*into, crossfade_asked))
        return;
    crossfade_waits = false;
    std::lock_guard lk(mtx);
    fade.Set(fade.Value(1), 0, crossfade_seconds);
}

void EMedia::dropSuccessor()
{
    handover = nullptr;
    crossfade_into = nullptr;
    beginCrossfade();
}

void EMedia::followCrossfade(const EMedia& lead)
{
    handover = nullptr;
    crossfade_into = lead.crossfade_into;
    crossfade_waits = lead.crossfade_waits;
    crossfade_seconds = lead.crossfade_seconds;
    crossfade_asked = lead.crossfade_asked;
    fading_out = 1;
    ends_by_fade = true;
    std::lock_guard lk(mtx);
    const double level = fade.Value(1);
    if (crossfade_waits)
        fade.Set(level, level, 0);
    else
        fade.Set(level, 0, crossfade_seconds);
}

void EMedia::skipFadeIn()
{
    if (!fade_in_waits)
        return;
    fade_in_waits = false;
    std::lock_guard lk(mtx);
    fade.Set(1, 1, 0);
}

bool EMedia::Stop(EMedia* next)
{
    tb::log::Obj::ScopeLog scope(this, "Stop()");
    // A play still waiting for the last play's worker never started: what
    // comes next starts at once.
    if (play_waits_worker.exchange(false)) {
        if (next)
            next->Play(0);
        return true;
    }
    // A starting object counts as playing: its worker would otherwise start
    // after the stop and play on.
    if (!isRunning())
        return false;
    end_param = 0;

    double f;
    bool crossfade;
    {
        std::lock_guard lk(mtx);
        f = secondsOf(cue.fade_out);
        crossfade = cue.fade_type == "crossfade";
    }
    if (f > 0 && !loop)
        f = std::min(f, GetDuration() - GetTime());

    // A fade-in still waiting for the picture is given up with the play.
    fade_in_waits = false;
    if (f > 0) {
        handover = next;
        crossfade_into = nullptr;
        crossfade_waits = false;
        fading_out = 1;
        ends_by_fade = true;
        double level;
        {
            // From the level it shows: one still fading in does not jump up.
            std::lock_guard lk(mtx);
            level = fade.Value(1);
            fade.Set(level, 0, f);
        }
        if (crossfade) {
            handover = nullptr;
            crossfade_into = next;
            if (next)
                next->Play(f);
            // The two pictures mix over the whole crossfade: until the one
            // coming in draws, this one holds at its level.
            crossfade_waits = next && next != this && next->isRunning() && !next->drawsPicture();
            crossfade_seconds = f;
            crossfade_asked = tb::syo::clockSeconds();
            if (crossfade_waits) {
                std::lock_guard lk(mtx);
                fade.Set(level, level, 0);
            }
        }
        return true;
    }

    handover = nullptr;
    crossfade_into = nullptr;
    crossfade_waits = false;
    fading_out = 0;
    // Whatever the kind says, the cue that comes next starts: the show
    // goes on.
    const bool stopped = OnStop();
    if (stopped)
        settleStopped();
    if (next)
        next->Play(0);
    return stopped || error("Cannot stop");
}

bool EMedia::stopNow()
{
    play_waits_worker = false;
    handover = nullptr;
    crossfade_into = nullptr;
    crossfade_waits = false;
    fade_in_waits = false;
    fading_out = 0;
    if (!isRunning())
        return true;
    end_param = 0;
    if (!OnStop())
        return error("Cannot stop");
    settleStopped();
    return true;
}

void EMedia::settleStopped()
{
    silenceAudio();
    // A worker asked to leave sets "ended" as it does; until then the
    // object stays "stop asked", which it and the kinds look at.
    if (!workerAlive())
        play_state = kIdle;
}

bool EMedia::Pause(bool pause)
{
    tb::log::Obj::ScopeLog scope(this, "Pause()");
    if (play_state != kPlaying)
        return error("Not playing");
    OnPause(pause);
    if (audio_open && audio->isStarted()) {
        if (pause) {
            audio->setAudible(false);
        } else {
            audio->setDecode(true);
            audio->setAudible(true);
        }
    }
    return true;
}

bool EMedia::GLTick(const MediaTick* tick)
{
    if (unload_state != kLoaded) {
        if (unload_state == kUnloadAsked) {
            // The worker lets go of the object before its GL resources go.
            if (isRunning() || fading_out)
                stopNow();
            if (workerAlive())
                return true;
            if (flags & kGLStarted)
                OnGLFinish(tick);
            flags.fetch_and(static_cast<uint8_t>(~kGLStarted));
            unload_state = kUnloaded;
        }
        return true;
    }
    if (!(flags & kCreated))
        return false;
    if (!(flags & kGLStarted)) {
        std::optional<tb::log::QuietLines> quiet;
        if (flags & kQuietStart)
            quiet.emplace();
        if (!OnGLStart(tick))
            return false;
        flags.fetch_or(kGLStarted);
    }
    // A play that waited for the last play's worker starts once it has gone.
    if (play_waits_worker && !workerAlive())
        Play(waiting_fade_in);

    if (fading_out == 1) {
        beginCrossfade();
        bool running;
        {
            std::lock_guard lk(mtx);
            running = crossfade_waits || fade.running();
        }
        if (running)
            return OnGLUpdate(tick);
        if (OnStop())
            settleStopped();
        else
            error("Cannot stop");
        EMedia* next = handover;
        fading_out = 0;
        handover = nullptr;
        crossfade_into = nullptr;
        if (next)
            next->Play(0);
        return OnGLUpdate(tick);
    }

    // Only a playing object may let the engine start the next cue early.
    double f;
    {
        std::lock_guard lk(mtx);
        f = secondsOf(cue.fade_out);
    }
    if (play_state == kPlaying && f > 0 && !loop && f >= GetDuration() - GetTime() && near_end == 0)
        near_end = 1;
    const bool updated = OnGLUpdate(tick);
    beginFadeIn();
    return updated;
}

bool EMedia::standsStill() const
{
    if (play_state.load() != kPlaying || unload_state.load() != kLoaded || (flags.load() & kGLStarted) == 0 ||
        fading_out != 0 || handover || needsFrames())
        return false;
    std::lock_guard lk(mtx);
    return !fade.running();
}

double EMedia::secondsToOwnChange() const
{
    if (IsPaused())
        return std::numeric_limits<double>::infinity();
    double f;
    {
        std::lock_guard lk(mtx);
        f = secondsOf(cue.fade_out);
    }
    // Past the end the worker (or the tick) ends the play or wraps it.
    double left = GetDuration() - GetTime();
    // GLTick marks the near end once the fade-out reaches the end.
    if (f > 0 && !loop && near_end == 0)
        left -= f;
    return std::max(left, 0.0);
}

void EMedia::PostEvent(int code, const std::string& eventUid, const std::string& s2, const std::string& s3, int param)
{
    std::lock_guard lk(post_mtx);
    if (engine)
        engine->postMsg(code, eventUid, s2, s3, param, 0);
}

void EMedia::detachFromEngine()
{
    std::lock_guard lk(post_mtx);
    engine = nullptr;
}

void EMedia::setCueOptions(const CueOptions& options)
{
    std::lock_guard lk(mtx);
    cue = options;
}

CueOptions EMedia::cueOptions() const
{
    std::lock_guard lk(mtx);
    return cue;
}

void EMedia::setAudioPath(const std::string& audioPath)
{
    {
        std::lock_guard lk(mtx);
        if (audio_path == audioPath)
            return;
        audio_path = audioPath;
    }
    nudgeWorker();
}

std::string EMedia::audioPath() const
{
    std::lock_guard lk(mtx);
    return audio_path;
}

double EMedia::fadeValue(double power) const
{
    std::lock_guard lk(mtx);
    return fade.Value(power);
}

Fade EMedia::fadeRamp() const
{
    std::lock_guard lk(mtx);
    return fade;
}

bool EMedia::launchWorker(std::function<void()> body)
{
    workers_alive.fetch_add(1, std::memory_order_acq_rel);
    const bool started = PlayWorkers::get().run([this, body = std::move(body)]() mutable {
        body();
        // Whatever the body captured goes first: after the count drops
        // the object may be freed at any moment.
        body = nullptr;
        workers_alive.fetch_sub(1, std::memory_order_release);
        PlayWorkers::get().changed();
    });
    if (!started) {
        workers_alive.fetch_sub(1, std::memory_order_release);
        return error("Cannot start play worker");
    }
    return true;
}

bool EMedia::enterPlaying()
{
    uint8_t starting = kStarting;
    if (play_state.compare_exchange_strong(starting, kPlaying))
        return true;
    play_state = kEnded;
    PlayWorkers::get().changed();
    return false;
}

bool EMedia::askWorkerStop()
{
    uint8_t s = play_state.load();
    do {
        if (s != kStarting && s != kPlaying)
            return true;
    } while (!play_state.compare_exchange_weak(s, kStopAsked));
    nudgeWorker();
    return true;
}

void EMedia::nudgeWorker()
{
    worker_nudges.fetch_add(1);
    PlayWorkers::get().changed();
}

void EMedia::waitForNudge(uint64_t seen, std::chrono::steady_clock::time_point until)
{
    PlayWorkers::get().waitUntil(until, [&] { return worker_nudges.load() != seen; });
}

void EMedia::waitForWorkerTurn(uint64_t seen)
{
    // As often as the overlay audio's ring needs a packet while it sounds.
    constexpr auto kAudioTurn = std::chrono::milliseconds(5);
    constexpr auto kQuietTurn = std::chrono::milliseconds(250);
    const auto turn = (audio_open || sound_turns) && !paused ? kAudioTurn : kQuietTurn;
    waitForNudge(seen, std::chrono::steady_clock::now() + turn);
}

} // namespace orx
