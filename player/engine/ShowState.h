// What the show lock guards: the project, the current cue, the engine's
// configuration and the custom target sets. A ShowLock is the proof that
// the lock is held: it is made only by taking the lock, and the engine's
// operations that need the lock take one, so a caller without it does not
// compile.
#pragma once
#include "engine/CueStatus.h"
#include "orx/Config.h"
#include "show/CTargetSet.h"
#include "show/Project.h"

#include <mutex>
#include <string>

namespace orx {

class ShowState {
public:
    explicit ShowState(ShowContext* context) : project(context) {}
    ShowState(const ShowState&) = delete;
    ShowState& operator=(const ShowState&) = delete;

    // The show lock. Lock order: the engine's save lock → this → the leaves
    // (the ring's lock, the window-request lock, the media list's lock).
    // Never held while probing media, writing files or waiting for the GL
    // thread.
    std::mutex mutex;

    Project project;
    CueStatus cueStatus;
    Config config;
    CTargetSetList customTargets;
    std::string cueSelUid;
    std::string cueOnHoldUid; // nothing writes it
};

class ShowLock {
public:
    explicit ShowLock(ShowState& show) : guard(show.mutex) {}
    ShowLock(const ShowLock&) = delete;
    ShowLock& operator=(const ShowLock&) = delete;

private:
    std::lock_guard<std::mutex> guard;
};

} // namespace orx
