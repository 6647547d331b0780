// The engine's media: the handlers of every media kind and the loaded media
// objects in load order, which the handlers own.
//
// Threads: the GL thread steps the handlers, takes in the media that the
// threads asking for them opened (PreparedLoads) and closes media; any
// thread may look media up in the list. Locks: the list's mutex is a
// leaf but for the objects' own (the show lock → the list → a media
// object); a media object found in the list under the show lock stays
// alive while that lock is held, since every removal from the list is made
// under it.
#pragma once
#include "engine/Handoffs.h"
#include "media/EMediaHandler.h"
#include "media/EMediaList.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace orx {

// A loading show's cue media made off the GL thread, with the files the
// cue named then: a cue changed since is opened anew. `media` is null when
// the cue's file could not be opened.
struct PreparedCue {
    std::string mediaPath;
    std::string audioPath;
    std::unique_ptr<EMedia> media;
};
using PreparedCues = std::unordered_map<std::string, PreparedCue>; // by cue uid

// The media objects made off the GL thread for the LoadMedia messages on
// their way to it (a load whose object could not be made is kept as null:
// the GL thread reports it), and a loading show's cue media, posted with
// its load.
struct PreparedLoads {
    Handoffs<std::unique_ptr<EMedia>> media;
    Handoffs<PreparedCues> shows;
};

// LoadMedia's iPar[1] bit: the object was made already, kept in the
// engine's PreparedLoads under iPar[0].
constexpr int kLoadPrepared = 1;

class EngineMedia {
public:
    // For the program's start-up, tests and benchmarks: the media kinds'
    // handlers and the open media (see their headers for threads and locks).
    EMediaManager& handlers() { return manager; }
    EMediaList& items() { return list; }

private:
    // The engine opens, steps and closes the media on this state.
    friend class Engine;

    EMediaManager manager;
    // Declared after the handlers: an object never adopted goes before the
    // handler it was made by.
    PreparedLoads prepared;
    // Declared after the handlers, so that the list goes before the
    // objects it points to.
    EMediaList list;
    // Set by Engine::cuesRemoved (any thread); the GL thread takes it after
    // the drain and closes every media whose cue no project playlist holds.
    std::atomic<bool> orphanSweepAsked{false};
    // GL thread: removed cues' media still playing, closed once stopped.
    std::vector<std::string> playingOrphans;
};

} // namespace orx
