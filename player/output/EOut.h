// Outputs: the named windows the engine draws its composed frame into,
// each through the playing calibration. The calibration decides which
// outputs exist ("out0", "out1", ...) and where they lie; an output keeps
// its window while calibrations change as long as one places it where it
// is. While a cue on the calibration played before fades beside one on
// the playing calibration, each output draws each cue through the
// calibration of its own cue. The engine's GL thread renders every output
// once per frame, drawing only those whose picture or window changed.
#pragma once
#include "tb/log.h"
#include "tb/syo/Stopwatch.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class GLContext;
}
namespace tb::glsl {
class Program;
}

namespace orx {

class CalHost;
class ECal;
class WindowManager;

// What an output window may be: X carries 16-bit rectangles, the GL
// driver draws no wider than its viewport limit, and a window's buffers
// take memory by its area (a 32767 × 32767 window asks the driver for
// gigabytes, which it does not survive).
struct OutputLimits {
    static constexpr int64_t kDefaultMaxPixels = int64_t{8192} * 8192;

    int32_t maxViewportW = 32767; // GL_MAX_VIEWPORT_DIMS, known once the GL thread started
    int32_t maxViewportH = 32767;
    int64_t maxPixels = kDefaultMaxPixels;
};

// How a rectangle fits the limits.
enum class OutputFit {
    kAsIs,    // taken as given
    kCut,     // sides cut to what X and GL accept
    kRefused, // cut, and still larger than the pixel budget
    kOffDesktop, // a position X cannot carry: refused, left as given
};

// Refuses a position outside X's range (moved into it, the output would
// show at a place nobody asked for), cuts each side to X's and the
// viewport's limit, and checks the area that remains against the budget.
// Sides of 0 or less are left alone: such an output has a 1 × 1 window and
// draws nothing.
OutputFit fitOutputRect(int32_t& x, int32_t& y, int32_t& w, int32_t& h, const OutputLimits& limits);

// What every output shows this frame.
struct EOutSource {
    uint32_t texture = 0;                      // colour texture of the composed frame; 0: none
    tb::glsl::Program* quadProgram = nullptr;  // the textured-quad program, used when no calibration plays
    double framePeriod = 1.0 / 60.0;           // seconds a swap is due after the one before
    uint64_t mediaDropped = 0;                 // frames the media skipped so far, all told
    ECal* calibration = nullptr;               // the playing calibration; none plays when null
    // The picture may differ from the one the outputs showed last. An
    // output whose window still shows what it drew, at the same size and
    // through the same calibration, is not drawn again while this is off:
    // a show standing still costs no draws or swaps.
    bool changed = true;
    // When set, draws this frame's picture itself, with the output's context
    // current, into the rectangle (0, 0, w, h) under `mvp`: the output shows
    // it in place of the composed texture (see EOut::draw). Set only where
    // no calibration or one that draws the whole frame plays.
    std::function<void(const float* mvp, float w, float h)> picture{};
    // While cues on different calibrations mix: every output draws its
    // `parts` (each a calibration's channel of it with that calibration's
    // picture), added together, in place of the above.
    bool byParts = false;
};

// A calibration's share of what an output shows while cues on different
// calibrations mix: its channel on the output, drawn from a picture of
// only the cues that play through it.
struct EOutPart {
    ECal* calibration = nullptr;
    int32_t index = 0;
    uint32_t texture = 0;
};

// An output's frames as an operator counts them: drawn, late (swapped more
// than half a period after it was due) and dropped (skipped by the media
// while the output showed them). The GL thread counts at each swap; the
// counts are readable from any thread.
class OutputFrames {
public:
    // After a swap that ended at `now` seconds. The first swap is never
    // late, and media drops from before it are not this output's.
    void countSwap(double now, double period, uint64_t mediaDroppedTotal);
    // A frame the output was not drawn in, as nothing it shows changed: the
    // swap that ends the pause is not late for coming after it.
    void countSkip() { swapped = false; }

    uint64_t drawn() const { return drawnCount.load(std::memory_order_relaxed); }
    uint64_t late() const { return lateCount.load(std::memory_order_relaxed); }
    uint64_t dropped() const { return droppedCount.load(std::memory_order_relaxed); }

    tb::syo::TimeSeries periodSeries; // GL thread: seconds from one swap to the next

private:
    std::atomic<uint64_t> drawnCount{0};
    std::atomic<uint64_t> lateCount{0};
    std::atomic<uint64_t> droppedCount{0};
    bool swapped = false;
    double lastSwap = 0.0;
    uint64_t droppedSeen = 0;
};

// GL thread only, but for `name`, which never changes once the output is
// in its list.
class EOut : public tb::log::Obj {
public:
    // A create request that brought no window is posted again after this
    // many seconds.
    static constexpr double kWindowAskRetry = 1.0;

    EOut() = default;
    EOut(const EOut&) = delete;
    EOut& operator=(const EOut&) = delete;

    const char* logObjName() const override { return "EOut"; }

    // Draws into the output's window, at the window's present size, and
    // swaps it, leaving the output's context current; false, and nothing
    // happens, while the window is missing or has no GL context, and when
    // the source has not changed and the window still shows what the last
    // draw put there (same size, index and calibration, nothing of it
    // exposed or uncovered since). A swap that `paces` waits for the
    // display's refresh; one that does not shows at once.
    bool render(WindowManager& windows, const EOutSource& source, bool paces);
    // With the output's context current: the frame through the playing
    // calibration once its GL start is done (nothing before), else, when no
    // calibration plays, stretched over the whole window by the quad
    // program; black where neither can draw. A source's `picture` is drawn
    // over the whole window in place of the frame.
    void draw(const EOutSource& source);
    // While the output's window is missing: asks the main thread to create
    // it, unless a request for the same rectangle is already on its way.
    void requestWindow(WindowManager& windows, uint32_t style, uint32_t exstyle);
    // With the output's context current: each part through its
    // calibration, added to what the parts before it drew.
    void drawParts(const EOutSource& source);

    CalHost* engine = nullptr; // the owning engine, as its list has it
    std::string name; // also its window's name
    int32_t x = 0;    // desktop rectangle; w and h follow the window at every render
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    int32_t index = 0; // output number handed to the calibration's draw
    // Whether the playing calibration drives the output (at `index`): one
    // that only a calibration played before drives is kept for the cues
    // still fading on it (`earlier`), and closed when they end.
    bool placed = true;
    // The channels of calibrations played before that still drive the
    // output while their cues fade, each through its own calibration.
    struct Channel {
        const ECal* calibration = nullptr;
        int32_t index = 0;
    };
    std::vector<Channel> earlier;
    // The parts to draw while cues on different calibrations mix (see
    // EOutSource::byParts), set by the engine each such frame.
    std::vector<EOutPart> parts;
    // Holds what the parts drawn first put in the window while the next
    // is drawn: kept at the window's size while parts are drawn.
    uint32_t partsTexture = 0;
    int32_t partsTextureW = 0;
    int32_t partsTextureH = 0;
    uint64_t drawFrameCount = 0;
    tb::syo::TimeSeries drawSeries; // seconds per draw
    tb::syo::TimeSeries swapSeries; // seconds per buffer swap
    OutputFrames frames;
    // Made on the first draw, in the output's own context (vertex arrays are
    // not shared between contexts), and kept for the output's life.
    uint32_t vao = 0;
    uint32_t vbo = 0;

    // What the window was drawn with last; none before the first draw and
    // after a draw that could not be made.
    struct Shown {
        uint32_t texture = 0;
        const ECal* calibration = nullptr;
        bool calibrationStarted = false;
        int32_t w = 0;
        int32_t h = 0;
        int32_t index = 0;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> shown;

    // The create request last posted while the window was missing; cleared
    // once the window is found.
    struct WindowAsk {
        bool pending = false;
        int32_t x = 0;
        int32_t y = 0;
        int32_t w = 0;
        int32_t h = 0;
        double at = 0.0;
    } windowAsk;
};

// The outputs in insertion order; names are unique. The GL thread makes
// every change; the main thread reads the names (`names`). Membership
// changes under `mutex`, a leaf lock held only to change the vector or to
// copy the names, so the main thread never sees the list half-changed and
// the GL thread never waits on it for long. The GL thread reads the list
// without the lock: nobody else changes it.
class EOutList : public tb::log::Obj {
public:
    EOutList() = default;
    virtual ~EOutList();
    EOutList(const EOutList&) = delete;
    EOutList& operator=(const EOutList&) = delete;

    const char* logObjName() const override { return "EOutList"; }

    // GL thread. Null without an engine link; an output of that name that
    // exists takes the new rectangle and index. The rectangle is cut to the
    // limits (logged); one whose area is still beyond the pixel budget is
    // refused with an error line and null, and an output of that name
    // keeps its old rectangle.
    EOut* Add(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t index);
    // GL thread: whether the rectangle fits the limits (cut as they ask,
    // logged); false, logged, when it is refused.
    bool fit(const std::string& name, int32_t& x, int32_t& y, int32_t& w, int32_t& h) const;
    // An output a calibration asks for as it plays.
    struct Placement {
        std::string name; // the calibration's name for it ("out0")
        int32_t x = 0, y = 0, w = 0, h = 0; // as `fit` left it
        int32_t index = 0;
    };
    // GL thread: lays the outputs out for `cal`, which plays now in place
    // of `before` (either may be null). An output at the rectangle of a
    // placement is kept, window and all, and takes its index; else one of
    // the placement's name that nothing else keeps is moved there; else a
    // new output is made (under a free name when its own is taken). The
    // channels `before` drove stay on their outputs as `earlier` ones;
    // an output nothing drives any more is closed and its window asked to
    // go.
    void layOut(const ECal* before, const ECal* cal, const std::vector<Placement>& placements,
                WindowManager* windows);
    // GL thread: forgets the earlier channels of every calibration but
    // those `keep` returns true for, and closes (asking their windows to
    // go) the outputs then driven by none.
    void dropEarlier(const std::function<bool(const ECal*)>& keep, WindowManager* windows);
    // GL thread, at its start: the driver's viewport limit.
    void setViewportLimit(int32_t w, int32_t h);
    const OutputLimits& limits() const { return outputLimits; }
    // GL thread. Removes and deletes the output; false when there is none.
    // Its window is left alone.
    bool Close(const std::string& name);
    // GL thread, once per frame after the composition: renders every output
    // whose window exists, giving a window its GL context (sharing objects
    // with `root`) the first time; asks for the missing windows. The first
    // output swapped paces the frame (its swap waits for the refresh), the
    // others' swaps show at once. Returns how many outputs were drawn and
    // swapped.
    size_t gl_render(WindowManager& windows, const plat::GLContext* root, const EOutSource& source);

    // GL thread.
    EOut* find(const std::string& name) const;
    size_t size() const { return outputs.size(); }
    bool empty() const { return outputs.empty(); }
    EOut* at(size_t i) const { return i < outputs.size() ? outputs[i].get() : nullptr; }
    auto begin() const { return outputs.begin(); }
    auto end() const { return outputs.end(); }

    // Any thread: the output names as they are now.
    std::vector<std::string> names() const;

    CalHost* engine = nullptr; // set by the engine at its creation

private:
    OutputLimits outputLimits; // GL thread
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<EOut>> outputs; // changed under `mutex`, by the GL thread
};

} // namespace orx
