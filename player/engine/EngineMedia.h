// The engine's media: the handlers of every media kind and the loaded media
// objects in load order, which the handlers own.
//
// Threads: the GL thread steps the handlers and opens and closes media;
// any thread may look media up in the list. Locks: the list's mutex is a
// leaf but for the objects' own (the show lock → the list → a media
// object); a media object found in the list under the show lock stays
// alive while that lock is held, since every removal from the list is made
// under it.
#pragma once
#include "media/EMediaHandler.h"
#include "media/EMediaList.h"

#include <atomic>
#include <string>
#include <vector>

namespace orx {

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
