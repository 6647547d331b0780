// A still's clock, its play worker and its drawing.
#include "media/still/Still_EMediaHandler.h"

#include "gl/NormProgram.h"
#include "tb-gl/Program.h"
#include "tb/syo/Stopwatch.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace mh {

namespace {

// How long OnStop waits for the worker to leave.
constexpr auto kStopWait = std::chrono::seconds(1);

} // namespace

bool Still_EMedia::OnDestroy()
{
    stopNow();
    // A decode under way ends on its own and drops what it made.
    dropPicture();
    reservation.reset();
    return true;
}

// A picture already on its textures plays, and draws, from the frame that
// asks for it. Otherwise the play counts as starting until it is: the engine
// keeps the picture it showed meanwhile rather than a frame without any.
// Play has set the clock already.
bool Still_EMedia::OnPlay()
{
    startPicture();
    play_state = picture_ready ? kPlaying : kStarting;
    if (!launchWorker([this] { playWorker(); })) {
        play_state = kIdle;
        return false;
    }
    return true;
}

bool Still_EMedia::waitForPicture()
{
    while (play_state == kStarting && !picture_ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (play_state != kStarting)
        return play_state == kPlaying;
    // The clock starts with the picture (or from a seek made meanwhile).
    play_origin = tb::syo::clockSeconds() - time;
    return enterPlaying();
}

// The worker only keeps the clock, so a millisecond's sleep between turns
// is all it costs; the turns also feed the overlay audio.
void Still_EMedia::playWorker()
{
    // Stopped before the worker came to run or the picture came: the play
    // never started.
    if (!waitForPicture()) {
        play_state = kEnded;
        return;
    }
    OnWorkerEvent(kWorkerStarted);
    OnWorkerEvent(kWorkerStartAudio);
    PostEvent(kEventStarted, uid, "", "", start_param);

    while (play_state == kPlaying) {
        time = paused ? paused_time.load() : tb::syo::clockSeconds() - play_origin;
        if (time > duration) {
            if (!loop)
                break;
            time = 0;
            play_origin = tb::syo::clockSeconds();
            OnLoop();
        }
        OnWorkerEvent(kWorkerTick);
        if (seek_pending)
            seek_pending = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    OnWorkerEvent(kWorkerEnded);
    PostEvent(kEventEnded, uid, "", "", end_param);
    play_state = kEnded;
}

bool Still_EMedia::OnStop()
{
    return askWorkerStop(kStopWait);
}

bool Still_EMedia::OnPause(bool pause)
{
    // Only a change counts: resuming a running still would otherwise throw
    // its clock back to the last pause.
    if (pause && !paused) {
        paused_time = time.load();
        paused = true;
    } else if (!pause && paused) {
        play_origin = tb::syo::clockSeconds() - paused_time;
        paused = false;
    }
    return false;
}

void Still_EMedia::Seek(double seconds)
{
    time = seconds;
    play_origin = tb::syo::clockSeconds() - seconds;
    // While paused the worker holds the clock at the pause time, and the
    // resume goes on from it: a seek meanwhile has to move that too.
    if (paused)
        paused_time = seconds;
    seek_time = seconds;
    seek_pending = true;
}

bool Still_EMedia::SetDuration(double seconds)
{
    duration = seconds;
    return true;
}

bool Still_EMedia::OnGLDraw(const float* mvp, const float* color, float x, float y, float w, float h, int drawFlags)
{
    if (play_state != kPlaying)
        return false;
    // A picture still on its way draws nothing rather than part of itself.
    if (!onTextures())
        return true;
    tb::glsl::Program* program = owner ? owner->normProgram() : nullptr;
    // One texture is the picture and draws as "norm" does; tiles are each
    // placed by the whole picture's size, and only the first paints the
    // background around it. A stretched picture leaves no background: every
    // tile then covers only its own part of the rectangle, rather than the
    // first one going over all of it.
    const bool tiled = textures.size() > 1;
    const bool background = (drawFlags & orx::norm::kStretch) == 0;
    for (size_t i = 0; i < textures.size(); ++i) {
        if (!program || !program->Use(false))
            return true;
        program->setUniform2i("pic_size", tiled ? picture_width : 0, tiled ? picture_height : 0);
        program->setUniform2i("tile_pos", tiles[i].x, tiles[i].y);
        program->setUniform1i("tile_bg", i == 0 && background ? 1 : 0);
        program->setUniform1i("tile_border", tileBorder());
        // drawTexture leaves the program unused.
        orx::norm::drawTexture(program, textures[i].name, owner->vao, mvp, color, x, y, w, h, drawFlags);
    }
    return true;
}

} // namespace mh
