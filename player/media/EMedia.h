// One playable media object: a file (or a procedural source) loaded by a
// media handler, with its clock, play state, fade ramp, optional overlay
// audio and the start and end events it reports to the engine. The kinds
// derive from it and override the virtual operations; the base holds what
// every kind shares: the play/stop/pause state machine, the fade-out and
// crossfade hand-over, the loop counter and the overlay-audio upkeep that
// the kind's play worker drives.
//
// Threads. The GL thread runs every operation but OnWorkerEvent, OnLoop and
// the workers' clock and frame-index updates, which the play worker runs.
// The playlist commands of network threads write the cue options, the audio
// path, the level and the loop flag. So:
// - states, clock, frame index, levels, loop and pause flags, the duration
//   and the seek request are atomics; the states are the only handshake
//   between the GL thread and the worker, and a worker that sleeps between
//   its turns is woken to look at them by a nudge (nudgeWorker), which
//   takes the play workers' own lock, a leaf;
// - the cue option texts, the overlay audio path and the fade ramp are
//   guarded by `mtx`, a leaf lock: nothing else is taken while it is held,
//   and media code never takes the show lock;
// - `handover` and `fading_out` belong to the GL thread.
// An object is freed only once no worker of it runs (workerAlive), so a
// worker never outlives the object it works on. A worker that does not end
// when the engine goes is cut off from it (detachFromEngine) and its object
// is left allocated.
//
// The stop handshake: OnPlay sets "starting" and launches the worker, which
// enters "playing" only from "starting" (enterPlaying); a stop turns either
// state into "stop asked" (askWorkerStop), so a stop that comes before the
// worker ran is seen by it, and it then ends without reporting a start.
// The GL thread never waits for a worker: a stop only asks it to leave (it
// may be held up in an open or a read for long), and a play asked while the
// last play's worker is still leaving starts on the first tick after it
// has gone.
#pragma once
#include "media/EMediaPool.h"
#include "media/Fade.h"
#include "media/MediaFileInfo.h"
#include "media/MediaSink.h"
#include "media/OverlayAudio.h"
#include "tb/log.h"
#include "tb/syo/Stopwatch.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orx {

class EMediaHandler;

// The options of the cue a media object plays for, copied in by the engine
// before each play.
struct CueOptions {
    std::string buffer_size; // stored only
    std::string fade_type;   // "crossfade" fades the successor in at once
    std::string fade_in;     // seconds as decimal text
    std::string fade_out;    // seconds as decimal text
};

// Every kind's objects come from the media pool.
class EMedia : public tb::log::Obj, public mediapool::Pooled {
public:
    // kQuietStart: opened among the many cues of a show, whose load tells of
    // them a batch a line; its GL start writes no lines but its errors.
    enum Flag : uint8_t { kCreated = 1, kGLStarted = 2, kQuietStart = 4 };
    enum PlayState : uint8_t { kIdle = 0, kStarting = 1, kPlaying = 2, kStopAsked = 3, kEnded = 4 };
    enum UnloadState : uint8_t { kLoaded = 0, kUnloadAsked = 1, kUnloaded = 2 };
    // kWorkerOpenAudio: the play worker has begun, before it waits for
    // the picture; kWorkerEnded also closes what it opened when the play
    // never started.
    enum WorkerEvent : int {
        kWorkerStarted = 1,
        kWorkerTick = 2,
        kWorkerEnded = 3,
        kWorkerStartAudio = 10,
        kWorkerOpenAudio = 11
    };
    enum WorkerState : uint8_t { kNoWorker = 0, kWorkerRunning = 1, kWorkerWithAudio = 2 };
    // Event codes posted to the sink.
    static constexpr int kEventStarted = msg_cb_media_start;
    static constexpr int kEventEnded = msg_cb_media_end;

    EMedia();
    virtual ~EMedia();
    EMedia(const EMedia&) = delete;
    EMedia& operator=(const EMedia&) = delete;

    const char* logObjName() const override { return "EMedia"; }

    // --- the kinds' operations ---
    virtual bool OnCreate() { return false; }
    // Called when the handler reaps the object, after its worker has ended:
    // release non-GL resources. Kinds stop at once here, never with a fade.
    virtual bool OnDestroy() { return false; }
    // False is retried next frame.
    virtual bool OnGLStart(const MediaTick* tick);
    virtual bool OnGLUpdate(const MediaTick* tick);
    virtual bool OnGLFinish(const MediaTick* tick);
    // The texture of the frame on show; 0 for none.
    virtual unsigned GetTexture() const { return 0; }
    // Draws the frame on show into the bound target.
    virtual bool OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int flags);
    // Starts playback; as a rule sets the play state and starts the worker
    // (launchWorker).
    virtual bool OnPlay() { return false; }
    // False makes Stop fail with "Cannot stop".
    virtual bool OnStop() { return false; }
    virtual bool OnPause(bool pause);
    virtual bool IsPaused() const { return paused; }
    // Play worker: it wrapped at the end with looping on.
    virtual bool OnLoop();
    // Play workers only: 1 started, 10 start audio, 2 tick, 3 ended.
    virtual bool OnWorkerEvent(int event);
    virtual const char* baseObjName() const { return "EMedia"; }
    virtual void Seek(double seconds) { (void)seconds; }
    virtual double GetTime() const { return time; }
    virtual int GetFrameIndex() const { return frame_index; }
    virtual bool SetAudioLevel(double percent);
    virtual double GetAudioLevel() const { return 0; }
    // The duration is the file's unless a kind lets it be set.
    virtual bool SetDuration(double seconds);
    virtual void SetLoop(bool on) { loop = on; }
    virtual double GetDuration() const { return duration; }
    // Work a kind does on the GL thread while it neither plays nor fades
    // (a picture still decoding or uploading); such an object is ticked.
    virtual bool busyAtRest() const { return false; }
    // GL thread. Whether what the object draws, or its GL tick, may change
    // by itself from one frame to the next while it plays. A kind answers
    // false only while nothing of it moves but what wakes the engine anyway
    // (a worker's event, a stop, a pause, a seek, an edit), and while its
    // time runs by the clock from play_origin (held while paused): the
    // engine then runs no frames for it (see standsStill).
    virtual bool needsFrames() const { return true; }
    // GL thread. The engine expects to play this object soon (it is the
    // next cue of one that started): a kind whose start waits for work (a
    // still's decode) may do that work now and keep its result while it
    // rests. False: that expectation is gone, and so may the result be.
    virtual void prepare(bool ahead) { (void)ahead; }
    // GL thread: the object plays and draws its picture. A kind whose first
    // picture takes a while after the play (a clip filling its queue) says
    // false until it is up: a fade-in, and a crossfade into it, begin then.
    virtual bool drawsPicture() const { return play_state.load() == kPlaying; }
    // GL thread: its first picture is still being made (a clip decoding
    // ahead before it shows). However long that takes on a busy machine, a
    // fade-in or a crossfade into it waits for the picture; only one that
    // plays and still draws nothing is given up on.
    virtual bool pictureOnItsWay() const { return play_state.load() == kStarting; }
    // GL thread: whether the engine leaves its start to come however long
    // its first picture takes. A kind that answers false (a clip, whose
    // worker opens and reads the file first) is given up a while after its
    // start began without a picture: an open or a read that hangs would
    // hold the show.
    virtual bool startNeverGivenUp() const { return false; }

    // --- what the handler and the engine call (GL thread) ---
    // Binds the object to its handler and opens it. `fileInfo` may be null.
    bool Create(EMediaHandler* owner, const std::string& mediaUid, const std::string& mediaPath,
                const std::string& audioPath, const MediaFileInfo* fileInfo);
    // 0 fades in over the cue's fade_in. One fading out comes back from
    // the level it shows and starts over (comeBack). False when already
    // playing (a paused object is resumed), while a worker of an earlier play still
    // runs (one that has given its play up is waited for a moment), or
    // while unloading. A new play starts at the beginning, never
    // paused, whatever the last play was left in.
    bool Play(double fadeIn);
    // Stops a playing or starting object, or starts the cue's fade-out;
    // `next` starts after it (or at once with the crossfade type).
    bool Stop(EMedia* next);
    bool Pause(bool pause);
    // Once per frame, from the handler.
    bool GLTick(const MediaTick* tick);
    // Ends playback at once: no fade-out, no successor, and the end event
    // will not advance the playlist. Used when unloading.
    bool stopNow();
    // GL thread: an operator's stop came during this object's fade-out: it
    // fades out to nothing, and the cue it was to hand over or crossfade
    // into is not started by it.
    void dropSuccessor();
    // GL thread: a change of cue came during this object's fade-out, and
    // `lead`, the cue it was fading into, now crossfades into the new one:
    // this one goes on from the level it shows into that cue as well, with
    // the same wait and ramp, so the picture on screen mixes into the new
    // cue over its whole crossfade rather than jump or dim.
    void followCrossfade(const EMedia& lead);
    // GL thread: the fade-in that waits for this object's picture is given
    // up, and the picture comes in at its full level: what it was to mix
    // with has gone (the screen holds it until this picture is up).
    void skipFadeIn();
    // Any thread. A full ring drops the event, and so does an object cut
    // off from its engine.
    void PostEvent(int code, const std::string& eventUid, const std::string& s2, const std::string& s3, int param);
    // Any thread: nothing posted from now on reaches the engine. Returns
    // once a post under way has finished.
    void detachFromEngine();
    // Starting or playing: a worker runs or is about to (a play waits for
    // the last play's worker to leave).
    bool isRunning() const
    {
        const uint8_t s = play_state.load();
        return s == kStarting || s == kPlaying || play_waits_worker.load();
    }
    // Any thread: the handler ticks the object from the next frame on. Every
    // change that ends its rest (a play, an unload asked) calls it.
    void wake();
    // Any thread: asks the unload of a loaded object (and wakes it); false
    // when it was not loaded.
    bool askUnload();
    // GL thread: whether GLTick has anything to do. An object at rest is
    // loaded, GL-started, neither running nor fading, has no worker and no
    // work of its kind; it draws nothing and its tick would change nothing,
    // so a large show's resting objects cost its frames next to nothing. An
    // object without a handler (made by hand) is never at rest: nothing
    // would notice it start.
    bool atRest() const
    {
        return unload_state.load() == kLoaded && (flags.load() & kGLStarted) != 0 && stillAndAlone();
    }

    // GL thread: all its tick has to do is settle: start the GL side of an
    // object that does not play, or let go of one on its way out that plays
    // no more and has no worker. It draws nothing meanwhile.
    bool onlySettles() const
    {
        const uint8_t u = unload_state.load();
        const uint8_t f = flags.load();
        return (u == kUnloadAsked || (u == kLoaded && (f & kCreated) != 0 && (f & kGLStarted) == 0)) &&
               stillAndAlone();
    }
    // GL thread: handled, neither running nor fading nor handing over, with
    // no worker and no work of its kind.
    bool stillAndAlone() const
    {
        const uint8_t s = play_state.load();
        return handler && (s == kIdle || s == kEnded) && fading_out == 0 && !handover && !workerAlive() &&
               !play_waits_worker.load() && !busyAtRest();
    }

    // GL thread: the object plays and shows what it showed last frame, and
    // will until something wakes the engine or secondsToOwnChange pass: a
    // kind that needs no frames, on its textures, not fading, not handing
    // over, not on its way out.
    bool standsStill() const;
    // GL thread, of an object that stands still: the seconds until its own
    // clock brings a change that nothing else announces (its end, or the
    // moment the next cue may start ahead of its fade-out); infinity while
    // paused; never below 0.
    double secondsToOwnChange() const;

    // --- guarded fields (any thread) ---
    void setCueOptions(const CueOptions& options);
    CueOptions cueOptions() const;
    // The engine may replace the overlay audio path at any time; the play
    // worker follows it.
    void setAudioPath(const std::string& audioPath);
    std::string audioPath() const;
    // The opacity now; the composition draws with power 1.
    double fadeValue(double power = 1) const;
    Fade fadeRamp() const;

    // --- picture changes (GL thread) ---
    // A kind that sets tracksPicture promises to call pictureChanged
    // whenever what OnGLDraw draws changes by anything but its flags, play
    // state, pause and fade (a new frame taken, a picture that arrived):
    // the engine then composes again only when something changed. Kinds
    // that do not are composed every frame.
    bool tracksPicture = false;
    // A kind that sets drawsOnAnyContext promises that OnGLDraw only draws,
    // with programs and textures (which every context of the engine shares)
    // and the quad arrays of gl/QuadArrays.h: an output may then draw it on
    // its own context in place of the composition.
    bool drawsOnAnyContext = false;
    // Set by a kind that knows, as it opens the file, that every pixel of
    // its picture is opaque (no alpha): what lies beneath it is hidden
    // wherever it draws.
    std::atomic<bool> picture_opaque{false};
    // GL thread: the path of the calibration played with this media's cue
    // when it was last asked to play: its picture shows through that one,
    // while it plays beside cues on another.
    std::string calibrationPath;
    // GL thread: while a crossfade's fade-out runs, the media it fades
    // into; null otherwise. Only compared, never followed.
    const EMedia* crossfadeInto() const { return fading_out == 1 ? crossfade_into : nullptr; }
    // A worker waiting for its first picture is woken by it.
    void pictureChanged()
    {
        picture_serial.fetch_add(1, std::memory_order_relaxed);
        if (play_state.load() == kStarting)
            nudgeWorker();
    }
    uint64_t pictureSerial() const { return picture_serial.load(std::memory_order_relaxed); }

    // --- play workers ---
    // Runs `body` on a play worker thread (one left idle by an earlier
    // play, of any object, where there is one), counted as alive until
    // `body` has returned and released what it captured. The object is not
    // freed while a worker is alive.
    bool launchWorker(std::function<void()> body);
    bool workerAlive() const { return workers_alive.load(std::memory_order_acquire) > 0; }
    // The worker's first step: "starting" becomes "playing". False when a
    // stop came first; the worker then sets "ended" and reports nothing.
    bool enterPlaying();
    // The kinds' OnStop: a starting or playing object is asked to stop; its
    // worker leaves "stop asked" when it sees it, never waited for. True.
    bool askWorkerStop();
    // Any thread: something a waiting worker acts on changed (a stop, a
    // pause, a seek, the duration, the overlay path, the first picture).
    void nudgeWorker();
    // Play worker: the nudges so far; take it before looking at the state
    // a turn acts on, and wait with it (waitForNudge), so that a change
    // made meanwhile is never missed.
    uint64_t nudges() const { return worker_nudges.load(); }
    // Play worker: until a nudge after `seen` or until `until`.
    void waitForNudge(uint64_t seen, std::chrono::steady_clock::time_point until);
    // Play worker of a kind whose worker waits for room (a frame taken from
    // its queue, a seek, a stop, a resume, each of which nudges it): until a
    // nudge after `seen`, or until the overlay audio wants its next packet,
    // or at the latest a quiet turn (an overlay file copied in meanwhile).
    void waitForWorkerTurn(uint64_t seen);

    // Handler's reap: closes the overlay audio (after the worker ended).
    void closeOverlayAudio();

    // Performance series of the GPU video kinds, read by the graphs. Only
    // the kinds that fill them make them, by their first play, before the
    // play state lets the graphs read them, and keep them: four rings of
    // the history's length in every cue of a large show would outweigh the
    // cues themselves. The
    // kind's read and upload threads add to them while the graphs read them:
    // both take `mutex`, a leaf.
    struct PerfSeries {
        std::mutex mutex;
        void add(tb::syo::TimeSeries& series, double value)
        {
            const std::lock_guard<std::mutex> lock(mutex);
            series.Add(value, 0.0);
        }
        tb::syo::TimeSeries read_time;
        tb::syo::TimeSeries payload;
        tb::syo::TimeSeries process_time;
        tb::syo::TimeSeries upload_time;
    };
    std::unique_ptr<PerfSeries> perf;

    // Set by Create; constant afterwards, so any thread may read them.
    std::string uid;
    std::string path;  // for procedural media a path under "$[proc]"
    std::string fname; // file name without extension
    std::string ext;   // extension with its dot

    std::atomic<double> play_origin{0}; // clock seconds at media time 0
    std::atomic<double> time{0};        // media time, seconds
    std::atomic<int> frame_index{0};

    EMediaHandler* handler = nullptr;
    // The handler's sink. Guarded by post_mtx once a worker runs
    // (PostEvent, detachFromEngine); the GL thread reads it freely before that.
    MediaSink* engine = nullptr;

    std::atomic<uint8_t> flags{0};        // Flag bits
    std::atomic<uint8_t> play_state{kIdle};
    std::atomic<uint8_t> unload_state{kLoaded};
    // Set by the GL thread while a play waits for the last play's worker to
    // leave; the fade-in it was asked with is the GL thread's.
    std::atomic<bool> play_waits_worker{false};
    double waiting_fade_in = 0;
    // Set by a kind whose play ended before it started (its file went bad
    // since its add), its end posted before its state: the engine keeps the
    // picture on screen until that end, which asks for the next cue, is
    // carried out. Cleared by each play.
    std::atomic<bool> ended_unstarted{false};

    // As probed; after Create only the GL thread changes it (a still whose
    // file was replaced by a picture of another size).
    MediaFileInfo info;
    std::atomic<double> duration{0};  // the media's duration (info's, or SetDuration's)

    std::atomic<int> start_param{0}; // sent with 1000
    std::atomic<int> end_param{0};   // sent with 1001; bit 1 advances the playlist
    std::atomic<bool> loop{false};
    std::atomic<bool> paused{false};
    std::atomic<uint64_t> loop_count{0};

    // Null until an overlay file is first opened (most cues have none, and
    // each holds a demuxer with its own series), and without an audio
    // module. Made and replaced only by the thread that may open it.
    std::unique_ptr<OverlayAudio> audio;
    std::atomic<bool> audio_open{false};
    // A kind whose worker feeds its own sound ahead sets this while it
    // plays: its worker then takes turns as often as an overlay's.
    std::atomic<bool> sound_turns{false};
    std::atomic<double> audio_level{100};
    std::atomic<uint8_t> worker_state{kNoWorker};
    uint8_t has_own_audio = 0; // set by OnCreate

    std::atomic<bool> seek_pending{false};
    std::atomic<bool> seek_skip_audio{false};
    std::atomic<double> seek_time{0};

    EMedia* handover = nullptr;        // GL thread: starts when the fade-out ends
    EMedia* crossfade_into = nullptr;  // GL thread: started with the fade-out
    int fading_out = 0;                // GL thread: 1 while a fade-out runs
    // GL thread: a crossfade's fade-out holds at its level until the media
    // it fades into draws its picture, then runs for crossfade_seconds.
    bool crossfade_waits = false;
    double crossfade_seconds = 0;
    double crossfade_asked = 0; // clock seconds
    // GL thread: a fade-in that begins once the picture draws, over
    // fade_in_seconds; the object is invisible until then.
    bool fade_in_waits = false;
    double fade_in_seconds = 0;
    double fade_in_asked = 0; // clock seconds
    // A fade-out ends the play (its tick stops the object once it ran
    // out): a kind's own clock does not end it at the duration meanwhile.
    std::atomic<bool> ends_by_fade{false};
    // 0; 1 when the time left reached the fade-out time; 2 the engine acted.
    std::atomic<int> near_end{0};

    // Off its handler's list of objects it ticks; set by the handler, cleared
    // by wake.
    std::atomic<bool> resting{true};
    bool ticked = false; // its handler's GL thread: on that list
    bool queued = false; // its handler's GL thread: on its list of objects to settle
    // Its place in the engine's media list (later is larger); 0 unlisted.
    // Written by the list under its lock.
    std::atomic<uint64_t> list_order{0};

protected:
    // Clears decode and audible when the overlay audio plays.
    void silenceAudio();
    // GL thread, once OnStop asked the stop: the sound goes, and the object
    // is idle unless its worker has yet to leave.
    void settleStopped();

private:
    // GL thread: a play asked during the object's fade-out (a previous
    // during its crossfade into the next cue) takes the fade-out back: it
    // starts over without stopping, and fades up from the level it shows
    // over `seconds` (else its fade-in, else its fade-out), so that mixed
    // with the cue crossfading back into it, the picture neither jumps nor
    // dims.
    bool comeBack(double seconds);
    // GL thread: the ramps that wait for a picture start once it draws.
    void beginFadeIn();
    void beginCrossfade();

protected:

private:
    // The overlay audio, made on its first need.
    OverlayAudio* overlayAudio();
    void startAudio(int ringPackets);
    void feedAudio();
    void followAudioPath();
    // The play worker, before the play's sound starts: an overlay file
    // opened at the load or for an earlier play that is no longer the file
    // its path names, as it was, is opened again as it is now.
    void reopenChangedAudio();

    // Leaf lock of the guarded fields below.
    mutable std::mutex mtx;
    CueOptions cue;         // guarded by mtx
    std::string audio_path; // guarded by mtx
    Fade fade;              // guarded by mtx

    // The overlay path last acted on, and whether it named no file then;
    // the play worker's (the GL thread's before the first worker).
    std::string audio_seen;
    bool audio_missing = false;

    std::atomic<int> workers_alive{0};
    std::atomic<uint64_t> picture_serial{0};
    std::atomic<uint64_t> worker_nudges{0};
    // Held across a post, so that detachFromEngine cannot return while a
    // worker still writes into the engine's ring. Taken before the ring's
    // lock, never the reverse.
    std::mutex post_mtx;
};

} // namespace orx
