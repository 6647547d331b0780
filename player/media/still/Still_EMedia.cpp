// A still's clock, its play worker and its drawing.
#include "media/still/Still_EMediaHandler.h"

#include "gl/NormProgram.h"
#include "orx/PlainFile.h"
#include "tb-gl/Program.h"
#include "tb/syo/Stopwatch.h"

#include <GL/glew.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

namespace mh {

namespace {

using Clock = std::chrono::steady_clock;

// A worker with nothing to act on still takes a turn this often, so that an
// overlay file copied in after the play began is found a moment later, and
// a change made without a nudge is not missed for long.
constexpr auto kQuietTurn = std::chrono::milliseconds(250);
// The overlay audio takes at most a packet a turn: this many turns keep its
// ring ahead of the densest common codecs (about 50 packets a second).
constexpr auto kAudioTurn = std::chrono::milliseconds(5);
// A play this soon after its last play's worker looked at the file as it
// left a stop is that stop's play again (the engine carries out a cue
// played again as its stop and, once its worker has left, its play), and
// takes that look as its own.
constexpr double kPlayedAgainSeconds = 0.1;

// The media time of a playing still: held while paused, the clock's
// otherwise.
double clockTime(const Still_EMedia& m)
{
    if (m.paused)
        return m.paused_time.load();
    return m.clock_waits.load() ? m.time.load() : tb::syo::clockSeconds() - m.play_origin;
}

// When the worker's next turn is due: the end of the duration and the
// overlay audio's next packet while the clock runs, at the latest a quiet
// turn. A paused still's audio is silent and its rings full.
Clock::time_point nextTurn(const Still_EMedia& m)
{
    const Clock::time_point now = Clock::now();
    Clock::time_point until = now + (m.audio_open && !m.paused ? kAudioTurn : kQuietTurn);
    // A still fading out ends with its fade, which its tick stops.
    if (!m.paused && !m.ends_by_fade.load()) {
        // Not sooner than a millisecond: a looping still of no length would
        // otherwise wrap without a pause.
        const double left = std::max(m.duration - clockTime(m), 0.001);
        until = std::min(until, now + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(left)));
    }
    return until;
}

} // namespace

bool Still_EMedia::OnDestroy()
{
    stopNow();
    // A decode under way ends on its own and drops what it made.
    dropPicture();
    reservation.reset();
    ahead_reservation.reset();
    return true;
}

// A picture already on its textures plays, and draws, from the frame that
// asks for it. Otherwise the play counts as starting until it is: the engine
// keeps the picture it showed meanwhile rather than a frame without any.
// One with a sound of its own starts once its output is open as well.
// Play has set the clock already.
bool Still_EMedia::OnPlay()
{
    // Starting while the picture is asked for: a play refused room for it
    // says so.
    play_state = kStarting;
    clock_waits = false;
    // A play waits for room from its own start, not from a refusal while
    // it was only expected.
    if (refused_room)
        refused_at = tb::syo::clockSeconds();
    // A picture read before this play (ahead of it, or for an earlier one)
    // may no longer be what the file holds: the worker looks first. One
    // played again as it stands on the screen takes the look its last
    // play's worker made as it left after the stop, and plays at once
    // where the file is unchanged: counted as starting, a cue after it
    // asked for at once would skip it as never shown, and crossfade from
    // nothing.
    look_due = !unshowable && (decode || pixels || (picture_ready && !picture_failed && !refused_room));
    const bool lookAfterStop = file_look.load(std::memory_order_acquire) == kLookSeen && stopped_on_show >= 0 &&
                               looked_at >= stopped_on_show;
    const bool playedAgain = lookAfterStop && tb::syo::clockSeconds() - looked_at < kPlayedAgainSeconds;
    stopped_on_show = -1;
    if (look_due && playedAgain) {
        look_due = false;
        if (!lookFindsThePicture())
            releasePicture(); // decoded anew below
    }
    file_look = look_due ? kLookAsked : kNoLook;
    // A still crossfading into this one is starting it now: it is not
    // stopped from within its own stop.
    startPicture(false);
    output_opening = audio_open.load();
    if (picture_ready && !picture_failed && !output_opening && !look_due)
        play_state = kPlaying;
    if (!launchWorker([this] { playWorker(); })) {
        play_state = kIdle;
        return false;
    }
    return true;
}

void Still_EMedia::lookAtFile()
{
    if (file_look.load() != kLookAsked)
        return;
    struct stat st {};
    looked_why = orx::whyNoPlainFileNow(path, &st);
    looked_file = looked_why.empty() ? orx::fileIdentityOf(st) : orx::FileIdentity{};
    looked_at = tb::syo::clockSeconds();
    file_look.store(kLookSeen, std::memory_order_release);
    wake();
}

bool Still_EMedia::lookFindsThePicture()
{
    // A picture that failed or found no room was no read of the file.
    if (picture_failed || refused_room || (looked_why.empty() && looked_file == picture_file))
        return true;
    log("Still (%s) changed on disk since its picture was read (%s): it is read again for its play", path.c_str(),
        looked_why.empty() ? "another file or other bytes" : looked_why.c_str());
    return false;
}

bool Still_EMedia::pictureIsTheFiles()
{
    if (file_look.load(std::memory_order_acquire) != kLookSeen || !picture_ready)
        return false;
    look_due = false;
    file_look = kNoLook;
    if (!lookFindsThePicture()) {
        releasePicture();
        startPicture(false);
    }
    return true;
}

// The GL thread starts the play in the frame its picture can draw, or is
// known to show nothing (startWithPicture), and nudges the worker, which
// reports the start.
bool Still_EMedia::waitForPicture()
{
    for (;;) {
        const uint64_t seen = nudges();
        if (play_state != kStarting || picture_failed)
            break;
        waitForNudge(seen, Clock::now() + kQuietTurn);
    }
    return play_state == kPlaying;
}

// The worker keeps no clock of its own (GetTime reads it): it wakes at the
// end of the duration, when nudged by a stop, pause, seek or new duration,
// and as often as the overlay audio needs feeding, so a still standing on
// the screen costs next to nothing.
void Still_EMedia::playWorker()
{
    lookAtFile();
    // Its sound's output opens while the picture is read.
    OnWorkerEvent(kWorkerOpenAudio);
    output_opening = false;
    // Stopped before the worker came to run or the picture came: the play
    // never started, and lets go of that output. One whose picture cannot
    // be decoded ends as at its last frame, said before its state changes:
    // the engine keeps the picture on screen while a play is starting, and
    // the end asks for the next cue.
    if (!waitForPicture()) {
        OnWorkerEvent(kWorkerEnded);
        if (picture_failed && play_state == kStarting) {
            ended_unstarted = true;
            PostEvent(kEventEnded, uid, "", "", end_param);
        }
        play_state = kEnded;
        return;
    }
    OnWorkerEvent(kWorkerStarted);
    OnWorkerEvent(kWorkerStartAudio);
    PostEvent(kEventStarted, uid, "", "", start_param);

    for (;;) {
        const uint64_t seen = nudges();
        // A stop has stored the time it came at.
        if (play_state != kPlaying)
            break;
        time = clockTime(*this);
        // A crossfade that waited for the picture coming in may run past the
        // duration: the fade, not the clock, ends such a play.
        if (time > duration && !ends_by_fade.load()) {
            if (!loop)
                break;
            time = 0;
            play_origin = tb::syo::clockSeconds();
            OnLoop();
        }
        OnWorkerEvent(kWorkerTick);
        if (seek_pending)
            seek_pending = false;
        waitForNudge(seen, nextTurn(*this));
    }

    OnWorkerEvent(kWorkerEnded);
    // Stopped, it may be played again at once as it stands on the screen
    // (OnPlay): the file is looked at now, after the stop.
    if (play_state == kStopAsked) {
        file_look = kLookAsked;
        lookAtFile();
    }
    PostEvent(kEventEnded, uid, "", "", end_param);
    play_state = kEnded;
}

double Still_EMedia::GetTime() const
{
    return play_state == kPlaying ? clockTime(*this) : time.load();
}

bool Still_EMedia::OnStop()
{
    // The worker leaves without looking at the clock again: the time is
    // the one the stop came at.
    if (play_state == kPlaying)
        time = clockTime(*this);
    // Its play is over, and with it what it said of its room, and the look
    // it waited for.
    unsayRoom();
    look_due = false;
    if (play_state == kPlaying && onTextures())
        stopped_on_show = tb::syo::clockSeconds();
    return askWorkerStop();
}

bool Still_EMedia::OnPause(bool pause)
{
    // Only a change counts: resuming a running still would otherwise throw
    // its clock back to the last pause.
    if (pause && !paused) {
        paused_time = GetTime();
        paused = true;
    } else if (!pause && paused) {
        play_origin = tb::syo::clockSeconds() - paused_time;
        paused = false;
    }
    nudgeWorker();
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
    nudgeWorker();
}

bool Still_EMedia::SetDuration(double seconds)
{
    duration = seconds;
    nudgeWorker();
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
