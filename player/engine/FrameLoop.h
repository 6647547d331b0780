// The frame loop: the GL thread, the composition, the outputs and
// calibrations, and the frame statistics and series, with the drawing that
// needs nothing else (EngineGL.cpp). The engine holds it as a private part
// and runs the loop, which also steps the media and carries out the
// messages; its state is the engine's alone, and the program's start-up,
// tests and benchmarks reach it through the operations below
// (Engine::frameLoop).
//
// Threads: the GL thread owns every GL object here and is the only writer
// of everything but the atomics (readable anywhere) and what the main
// thread sets before Start (windowManager) or at Start (rootWindow,
// glThread). `outputs` also lets any thread read its names (see EOutList);
// `frameStats` says which of its parts any thread may read.
//
// Locks: glDoneMutex and wakerMutex are leaves, guarding glDone and
// frameWaker only. The outputs' mutex
// and the calibration list's changes come after the show lock (show →
// outputs), never the other way.
#pragma once
#include "cal/ECalHandler.h"
#include "cal/ECalList.h"
#include "engine/CueStatus.h"
#include "engine/FrameStats.h"
#include "engine/KnownDisplays.h"
#include "gl/GLTexture.h"
#include "orx/Config.h"
#include "output/EOut.h"
#include "plat/messages.h"
#include "tb/syo/Stopwatch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tb::glsl {
class Program;
}

namespace orx {

class EMedia;
class Window;
class WindowManager;

class FrameLoop {
public:
    // Values of `glState`. Only the GL thread writes the first four and
    // kGLFinished; kGLStopAsked is written only by Stop.
    static constexpr int32_t kGLConstructed = 0;
    static constexpr int32_t kGLStarting = 1; // stays so when the GL start failed
    static constexpr int32_t kGLRunning = 10;
    static constexpr int32_t kGLFrameFailed = 11;
    static constexpr int32_t kGLStopAsked = 20;
    static constexpr int32_t kGLFinished = 100;

    struct SpaceSize {
        int32_t w = 0;
        int32_t h = 0;
        bool operator==(const SpaceSize&) const = default;
    };

    // What the composition holds: the media drawn into it, each as it was
    // drawn, over the back colour at `size`.
    struct ComposedLayer {
        // Null once the media is freed (forgetMedia): its picture may still
        // be on the outputs, but nothing draws it again, and the layers
        // differ from those of any later frame.
        EMedia* media = nullptr;
        uint64_t picture = 0;
        float alpha = 0.0f;
        uint8_t flags = 0;
        uint8_t play = 0;
        uint8_t unload = 0;
        bool paused = false;
        // The media a crossfade with a picture that may let its background
        // through mixes into: the members of that mix are drawn together by
        // their shares (`alpha`), not over one another.
        const EMedia* mix = nullptr;
        // The calibration the media's cue played with; null when none of
        // that path is open.
        const ECal* cal = nullptr;
        bool operator==(const ComposedLayer&) const = default;
    };
    struct ComposedFrame {
        std::vector<ComposedLayer> layers;
        SpaceSize size;
        Config::Rgb back;
        bool stats = false;
        bool operator==(const ComposedFrame&) const = default;
    };

    // The calibration every output draws through this frame: the one of
    // `calList` whose path is `playingCalPath`, or null.
    ECal* playingCalibration() const;
    // A crossfade mixes its pictures (two, or more when the cue changed
    // again during it): where the ones above are opaque, each is drawn at
    // the opacity that leaves it its fade level's share of the picture, so
    // that the mix is as bright as the cues (each over the other at its own
    // fade level, two pictures would dim to three quarters at the midpoint).
    // A mix with a picture that may have alpha keeps its levels as shares
    // and names its media in each member's `mix`, for drawMix.
    static void mixCrossfades(std::vector<ComposedLayer>& layers);
    // GL thread: the spare picture from the program's resources.
    void loadSpareTexture();
    // Whether the one output may draw the composed layers itself, ahead of
    // the composition: no moving bars, no calibration but one that draws
    // the whole frame, and only kinds that draw on any context, none of
    // them about to end on its own.
    bool outputDrawsLayers() const;
    void composeFrame(double t, SpaceSize size);
    // GL thread, the composition's context current, before a change of cue
    // that may stop what is on screen: a picture the one output drew
    // itself is composed, so that the composition holds it should it be
    // held for the cue asked for (and an output exposed meanwhile draws
    // it again).
    void keepPictureComposed();
    // GL thread, as the media of `gone` are freed: no pointer the frames
    // keep from one to the next (the composed layers, the frame's and the
    // playing media) names one of them any more. The number of composed
    // layers that named one: pictures still on show.
    size_t forgetMedia(const std::unordered_set<const EMedia*>& gone);
    // Clears the bound framebuffer (its viewport set) to the background
    // colour and draws the composed layers over (0, 0, w, h) under `mvp`.
    void drawLayers(const float* mvp, float w, float h);
    // Draws the members of the mix into `into` (composed layers from
    // `first` on) so that each shows its share of its picture over what
    // lies beneath, wherever its picture lets that through: the shares add
    // up to the whole picture whatever the media's alpha. Uses the bound
    // framebuffer's alpha as scratch and leaves it opaque.
    // With `part`, only the members its calibration shows are added, and
    // only those of the calibrations in its `gather` take their share from
    // what lies beneath (the others' shares show it, as the calibrations
    // ask where they do not reach).
    struct PartKey {
        const ECal* cal = nullptr;
        std::vector<const ECal*> gather; // empty: drawn over black
        bool operator==(const PartKey&) const = default;
    };
    void drawMix(const EMedia* into, size_t first, const float* mvp, float w, float h,
                 const PartKey* part = nullptr);
    // The composed layers over what the bound framebuffer holds, as
    // drawLayers draws them; with `part`, only those its calibration shows
    // (and the mixes, by drawMix's rule).
    void drawLayersOver(const float* mvp, float w, float h, const PartKey* part);
    // GL thread, the composition's context current, after the frame's
    // layers are taken: the earlier channels of the outputs (EOut::earlier)
    // whose calibrations no playing cue draws through any more are dropped,
    // closing the outputs left with none. While cues on more than one
    // calibration play, each calibration's share of the picture is
    // composed and every output given its parts (EOut::parts): true, and
    // the outputs draw by parts this frame.
    bool composeParts(SpaceSize size);
    // Composes the layers of `part.cal` at their shares into `target`,
    // over the background at the share of the members `part.gather` leaves
    // it (and the moving bars over that), or over black.
    void composePart(GLFrameBuffer& target, const PartKey& part, SpaceSize size);
    // The moving bars at `t` over (0, 0, w, h) under `mvp`; also the quad
    // of blends that only read what lies beneath it.
    void drawStats(double t, float w, float h, const float* mvp);
    // Sleeps until a display period after `frameStart` (clock seconds).
    void waitFramePeriod(double frameStart);

    // --- for the program's start-up, tests and benchmarks ---
    // The parts with operations and locks of their own (see their headers).
    EOutList& outputList() { return outputs; }
    ECalManager& calHandlers() { return calManager; }
    ECalList& calibrations() { return calList; }
    const ECalList& calibrations() const { return calList; }
    FrameStats& frameStatistics() { return frameStats; }
    const std::string& playingCalibrationPath() const { return playingCalPath; }
    // GL thread: every output draws through the calibration at `path` from the next frame.
    void setPlayingCalibration(std::string path) { playingCalPath = std::move(path); }
    int32_t glStage() const { return glState.load(); }
    // GL thread, after the GL start: the textured quad's program and vertex array.
    tb::glsl::Program* quadShader() const { return quadProgram; }
    uint32_t quadArray() const { return quadVAO; }
    // Before the GL start replaces it (then only the GL thread).
    void setPixelMaxSpaceSize(SpaceSize most) { pixelMaxSpaceSize = most; }
    bool hasRootWindow() const { return rootWindow != nullptr; }
    // Main thread, before the GL start: the window whose context the frames use.
    void useRootWindow(Window* window) { rootWindow = window; }
    void useWindowManager(WindowManager* windows) { windowManager = windows; }
    // GL thread, between frames: the newest time of each phase in seconds,
    // 0 before its first.
    struct PhaseTimes {
        double mediaSteps = 0, calSteps = 0, drain = 0, playlist = 0, draw = 0, rootSwap = 0;
    };
    PhaseTimes lastPhaseTimes() const
    {
        const auto last = [](const tb::syo::TimeSeries& s) {
            return s.count ? s.samples[(s.count - 1) % s.size].value : 0.0;
        };
        return {last(mediaStepSeries), last(calStepSeries), last(drainSeries),
                last(playlistSeries),  last(drawSeries),    last(swapSeries)};
    }
    // Any thread: the frames run since the GL thread started, and those of
    // them that composed the picture anew.
    uint64_t framesRun() const { return frameCount.load(); }
    uint64_t framesComposed() const { return composeCount.load(); }

    // The program goes on, and starts again once ended when `restartAsked`;
    // what the end of the program undoes (tests stand in for a start with it).
    void markRunning(bool restartAsked)
    {
        running.store(1);
        restart.store(restartAsked ? 1 : 0);
    }

    // Any thread but the GL thread: what the frames look at may have
    // changed (a message posted, an edit, a window carried out), so a frame
    // loop waiting for work runs a frame. The GL thread's own changes need
    // no wake: its frame looks at them before it waits.
    void wakeFrames();
    // GL thread: sleeps until woken, until an output's window has X events
    // (an exposure), or until `idleUntil`; then takes those events in.
    void waitForWork();
    // The idle limit, or `seconds` from now where that comes first.
    static std::chrono::steady_clock::time_point idleLimitFrom(double seconds);

private:
    // The engine runs the frames on this state (EngineGL.cpp).
    friend class Engine;

    double startTime = 0;
    double time = 0;
    std::atomic<int32_t> glState{kGLConstructed};
    std::atomic<uint64_t> frameCount{0};
    // Frames that composed the picture anew; the others showed the one the
    // composition held.
    std::atomic<uint64_t> composeCount{0};
    // Whether the program goes on, and whether it starts again once ended.
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> restart{0};
    std::atomic<uint8_t> showStats{0}; // the moving bars over the composition
    WindowManager* windowManager = nullptr; // set by Create
    Window* rootWindow = nullptr;           // set by Start; lives as long as the process
    tb::glsl::Program* quadProgram = nullptr;
    uint32_t quadVAO = 0;
    uint32_t quadVBO = 0;
    tb::glsl::Program* statsProgram = nullptr;

    // The frame statistics (what the outputs count, the media's skipped
    // frames, the frame-period series).
    FrameStats frameStats;
    // Performance series.
    tb::syo::TimeSeries composeSeries;     // handler steps to the end of the composition
    tb::syo::TimeSeries mediaStepSeries;   // media handler steps
    tb::syo::TimeSeries calStepSeries;     // calibration handler steps
    tb::syo::TimeSeries drainSeries;       // carrying out the waiting messages
    tb::syo::TimeSeries playlistSeries;    // the playlist pass, lock wait included
    tb::syo::TimeSeries drawSeries;        // drawing the media into the composition
    tb::syo::TimeSeries outputSeries;      // every output's draw and swap
    tb::syo::TimeSeries swapSeries;        // the root window's swap (never shown, so no longer swapped)

    GLFrameBuffer composition;               // GL thread
    SpaceSize pixelMaxSpaceSize{3840, 2160}; // replaced at GL start
    GLTexture spareTexture;

    // Changed while carrying out messages and in the frame step.
    // `playingCalPath` is the path of the calibration played last, which
    // every output draws through.
    EOutList outputs;
    ECalManager calManager;
    ECalList calList;
    // A target that follows the displays stays the one played while its
    // display is missing: it shows again when the display is back.
    std::string playingCalPath;
    KnownDisplays knownDisplays; // set by the main thread, read by any

    std::thread glThread;
    std::mutex glDoneMutex; // leaf; guards glDone
    std::condition_variable glDoneCv;
    bool glDone = true;     // no GL thread runs until Start makes one

    // When a loop waiting for work runs a frame all the same: the idle limit,
    // or sooner where a media standing still changes by its clock.
    std::chrono::steady_clock::time_point idleUntil;
    std::mutex wakerMutex;         // leaf; guards frameWaker
    plat::ThreadWaker frameWaker;  // the GL thread's, set as it starts
    // A wake was given since the frame loop last looked: later ones are
    // not given again (one a frame at most, however many edits).
    std::atomic<bool> wakeGiven{false};
    // Times the loop found nothing to do and waited for work, and whether
    // it waits now.
    std::atomic<uint64_t> idleWaits{0};
    std::atomic<bool> waiting{false};

    // Scratch, grown once and reused every frame.
    CueStatus tickStatus;
    std::vector<EMedia*> frameMedia;
    std::vector<EMedia*> playingMedia;
    Config::Rgb frameBackColor;              // copied from config under the show lock
    size_t frameMessages = 0;                // messages carried out by this frame's drain
    // A cue is asked for and its first picture not yet up, or the status
    // still names a cue that ended on its own until its end is carried out.
    bool keepsPicture = false;
    EMedia* askedMedia = nullptr;            // the media of the cue asked for, while its picture is not up
    EMedia* statusMedia = nullptr;           // what this frame's status names as playing, or null
    ComposedFrame composed;                  // what the composition holds
    ComposedFrame framePicture;              // this frame's, compared with it
    bool composedValid = false;
    bool compositionBehind = false;          // the outputs drew a picture the composition does not hold
    bool holdingPicture = false;             // the outputs keep the last picture meanwhile
    bool framesDue = true;                   // the next frame has work without a wake
    // The calibrations' shares of the picture while cues on different ones
    // mix (composeParts); released when such a mix ends.
    struct PartComposition {
        PartKey key;
        GLFrameBuffer target;
        bool used = false;
    };
    std::vector<PartComposition> partCompositions;
    std::vector<const ECal*> liveCals; // scratch of composeParts
};

} // namespace orx
