// What the engine's cue playback remembers between calls, guarded by the
// show lock (engine/ShowState.h); only the engine reaches it, and each of
// its operations that does takes the ShowLock it holds.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orx {

class PlayList;
struct ProjectOpenList;

struct CuePlayback {
    std::vector<std::string> pendingSysPosts; // see Engine::flushSysPosts
    // The target of a cue on its way out whose display went away, and what
    // was said of it: said while that cue still fades (see
    // Engine::playlistTick).
    std::string fadingNowhere;
    std::string fadingNowhereMessage;
    // The system message a cue's play last gave (a cue that cannot play, a
    // damaged file, a calibration that cannot open); the operator's next
    // play takes it out of the status while it still stands there. A cue
    // the show goes on to by itself keeps it: a cue that failed is most
    // often why the show went on.
    std::string cueFaultMessage;
    // The show is going on to a cue by itself (an end, a fade-out's start).
    bool showGoesOn = false;
    // The cue a play was last asked for, until its media plays or the play
    // came to nothing; the status reports it meanwhile, so that a next or
    // previous sent during the change steps on from it. `askedCueRan`: its
    // play message was carried out.
    std::string askedCueUid;
    bool askedCueRan = false;
    // When it was asked (clock seconds): the picture on screen is held for
    // its first picture no longer than a while after.
    double askedCueAt = 0;
    // When its start was first seen under way (clock seconds; 0 while it is
    // not): a start is given up a while after it began, not after the ask,
    // which a fade-out may hand over long after.
    double askedCueStartSeen = 0;
    // The longest the picture on screen waits for a cue's first picture: a
    // full HD clip filling its queue on a busy processor takes seconds, one
    // whose open or first read hangs would hold the show.
    static constexpr double kFirstPictureHoldSeconds = 60.0;
    double firstPictureHold = kFirstPictureHoldSeconds;
    // Operator's stops posted and not yet carried out: meanwhile no cue
    // goes on to the next by itself, and the status says "stop" unless a
    // play was asked after them.
    int stopsAsked = 0;
    // The cue that ended on its own and whose end the GL thread has not yet
    // carried out: the status keeps naming it until the next cue is on its
    // way (or the end found none), so a desk never reads a stop between two
    // cues of an automatic advance. `outgoingSince`: when it ended (clock
    // seconds), bounding the wait should its end never come.
    // `outgoingEnded`: the last cue whose end was carried out, which is
    // held no longer.
    std::string outgoingUid;
    double outgoingSince = 0;
    std::string outgoingEnded;
    // A play or a stop came (the start-up cue then plays nothing).
    bool cueCommanded = false;
    // The cue made ready to play next in each playlist that played (its
    // media's uid), so that no more than one a playlist holds a picture at
    // rest. The playlist is only compared, never followed. GL thread.
    std::vector<std::pair<const PlayList*, std::string>> preparedCues;
    // The stored project's media that start-up left to the GL thread; taken
    // by the load that opens them.
    std::shared_ptr<ProjectOpenList> storedOpen;
    // A load of it is posted: a later load of the same file reads the file
    // as any other does.
    bool storedClaimed = false;
    // The uids whose LoadMedia no handler could open, newest last, at most
    // kFailedLoadsKept of them. A waiter for a new cue's media takes its uid
    // out rather than waiting for a load that cannot come.
    static constexpr size_t kFailedLoadsKept = 64;
    std::deque<std::string> failedMediaLoads;
};

} // namespace orx
