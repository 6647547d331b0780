/*
 * Carries a calibration through creation, GL start, iteration, play and close, and leaves the work
 * of each kind to hooks such as OnCreate, OnGLStart and step. Create must succeed first, since it
 * sets the kLoaded flag without which glStart refuses. gl_OnIterate starts GL on demand, advances
 * the play clock and steps, and it also carries out a close asked for through closeState. Those
 * flags and states are changed by atomic operations, and stopPlay waits on playState.
 */
#include "cal/ECal.h"

#include "cal/CalFileCopies.h"
#include "cal/CalHost.h"
#include "cal/ECalHandler.h"
#include "gl/NormProgram.h"
#include "tb-gl/Program.h"
#include "tb/syo/Stopwatch.h"

#include <chrono>

namespace orx {

namespace {

constexpr const char* kOutputPrefix = "out";
constexpr int kHighestOutput = 199;

constexpr int kFrameDrawFlags = norm::kStretch | norm::kFlipY;

// How long OnStop lets a play under way notice the stop.
constexpr std::chrono::milliseconds kStopWait{1000};

// File name and extension of the last component, "\\" and "/" both
// separating components; the extension starts at the component's last ".".
void splitName(const std::string& path, std::string& fname, std::string& ext)
{
    // "C:\cal\wall.left.xml" gives "wall.left" and ".xml"; a name without a dot gives an empty
    // extension, and ".xml" alone an empty name. Each part is cut to kMaxNamePart.
    const size_t slash = path.find_last_of("/\\");
    const std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = last.rfind('.');
    const std::string_view name = last.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : last.substr(dot);
    fname.assign(name.substr(0, ECal::kMaxNamePart));
    ext.assign(extension.substr(0, ECal::kMaxNamePart));
}

} // namespace

ECal::~ECal() = default;

// Once glStart has released the copy, this gives the path itself. A copy that could not be read
// may give an empty path, which is not replaced here.
CalFileCopy::Reading ECal::fileToRead() const { return file ? file->open() : CalFileCopy::Reading(path); }

bool ECal::draw(const float* mvp, const float* color, float x, float y, float w, float h, int32_t reserved,
                uint32_t texture, int32_t outputIndex, uint32_t vertexArray)
{
    (void)mvp;
    (void)color;
    (void)x;
    (void)y;
    (void)w;
    (void)h;
    (void)reserved;
    (void)texture;
    (void)outputIndex;
    (void)vertexArray;
    return true;
}

bool ECal::Create(ECalHandler* handler_, const std::string& uid_, const std::string& path_, const CalFileInfo* info)
{
    ScopeLog scope(this, "Create()");
    handler = handler_;
    if (!handler)
        return error("Cal Handler is null");
    engine = handler->engine;
    if (!engine)
        return error("Cal Handler's associated engine is null");
    uid = uid_;
    path = path_;
    if (info)
        outputCount = info->outputs;
    splitName(path, fname, ext);
    if (!OnCreate())
        return error("OnCreate()");
    // Set last, so a Create that fails earlier does not set kLoaded. The exchange replaces the
    // whole value, clearing any other flag.
    flags.exchange(kLoaded);
    return true;
}

bool ECal::gl_OnIterate(double t)
{
    const uint8_t closing = closeState.load();
    if (closing != kOpen) {
        // OnGLFinish runs only if GL was started, and kClosed is stored after it, so whoever sees
        // kClosed knows the GL work is finished. Later iterations do nothing and return true.
        if (closing == kCloseAsked) {
            if (flags.load() & kGLStarted)
                OnGLFinish();
            flags.fetch_and(static_cast<uint8_t>(~kGLStarted));
            closeState.exchange(kClosed);
        }
        return true;
    }
    if (!glStart())
        return false;
    // Time keeps counting while a stop is asked but not yet reached: a play begun at 12.0 s reads
    // 2.5 at 14.5 s. It is 0 once stopped.
    elapsed = playState.load() != kStopped ? tb::syo::clockSeconds() - playStart : 0.0;
    return step(t);
}

bool ECal::glStart()
{
    const uint8_t f = flags.load();
    if (!(f & kLoaded) || closeState.load() != kOpen)
        return false;
    if (f & kGLStarted)
        return true;
    // On failure the flag stays unset and the copy stays held, so the next iteration tries again
    // with the same bytes.
    if (!OnGLStart())
        return false;
    flags.fetch_or(kGLStarted);
    // Read: its bytes are not kept for the calibration's life.
    file.reset();
    return true;
}

bool ECal::play()
{
    playStart = tb::syo::clockSeconds();
    elapsed = 0.0;
    return OnPlay();
}

void ECal::closeOutputsFrom(int first)
{
    for (int n = first; n <= kHighestOutput; ++n) {
        const std::string name = kOutputPrefix + std::to_string(n);
        // The first number without an output ends the loop, so outputs must be numbered without
        // gaps: from 2, with out1 to out4 open, it closes out2 to out4 and ends at out5.
        if (!engine->closeOutput(name))
            break;
        if (engine->hasWindow(name))
            engine->requestWindowDestroy(name);
    }
}

bool ECal::drawFrame(const float* mvp, const float* color, float x, float y, float w, float h, uint32_t texture,
                     uint32_t vertexArray)
{
    const auto found = handler->programs.find("draw");
    if (found == handler->programs.end() || !found->second)
        return false;
    tb::glsl::Program* program = found->second;
    // A program that cannot be used draws nothing, yet the result is still true; false means that
    // no "draw" program was found.
    if (program->Use(false))
        norm::drawTexture(program, texture, vertexArray, mvp, color, x, y, w, h, kFrameDrawFlags);
    return true;
}

bool ECal::stopPlay()
{
    uint8_t playing = kPlaying;
    // Only kPlaying turns into kStopAsked. In any other state, a stop already asked included, this
    // returns true without waiting.
    if (!playState.compare_exchange_strong(playing, kStopAsked))
        return true;
    return playState.waitWhile(kStopAsked, kStopWait);
}

} // namespace orx
