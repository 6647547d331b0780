// The show: the project, the current cue, the engine's configuration, the
// custom target sets and what cue playback keeps between calls, all under
// the show lock; and the few figures any thread reads without it.
//
// A ShowLock is the proof that the lock is held: it is made only by taking
// the lock, and the operations that need the lock take one, so a caller
// without it does not compile.
//
// Threads: the GL thread holds the lock per message and for the playlist
// pass; network threads hold it for each edit; the main thread for the
// start-up's steps. Never held while probing media, writing files or
// waiting for the GL thread.
//
// Locks, in the only order they may be taken:
//   saveMutex → the show lock → { the ring's lock, the window-request lock,
//   the media list's lock → a media object's lock, the outputs' lock }
// The uid counter's lock, the autoplay lock, the info clients' lock, the
// frame loop's waker lock and the project saver's lock are leaves too.
#pragma once
#include "engine/CueStatus.h"
#include "orx/Config.h"
#include "show/CTargetSet.h"
#include "show/Project.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orx {

struct ProjectOpenList;

class ShowState {
public:
    explicit ShowState(ShowContext* context) : project(context) {}
    ShowState(const ShowState&) = delete;
    ShowState& operator=(const ShowState&) = delete;

    // --- guarded by the show lock ---
    Project project;
    CueStatus cueStatus;
    Config config;
    CTargetSetList customTargets;
    std::string cueSelUid;
    std::string cueOnHoldUid; // nothing writes it
    // The project file; set by the engine's Create.
    std::filesystem::path projectFilePath = "project.kdn";
    std::string sysMessage;
    std::vector<std::string> pendingSysPosts; // see Engine::flushSysPosts
    // The system message a cue's play last gave (a cue that cannot play, a
    // damaged file, a calibration that cannot open); the next cue's play
    // takes it out of the status while it still stands there.
    std::string cueFaultMessage;
    std::string serverInfo;
    // The cue a play was last asked for, until its media plays or the play
    // came to nothing; the status reports it meanwhile, so that a next or
    // previous sent during the change steps on from it. `askedCueRan`: its
    // play message was carried out.
    std::string askedCueUid;
    bool askedCueRan = false;
    // Operator's stops posted and not yet carried out: meanwhile no cue
    // goes on to the next by itself, and the status says "stop" unless a
    // play was asked after them.
    int stopsAsked = 0;
    // A play or a stop came (the start-up cue then plays nothing).
    bool cueCommanded = false;
    // The cue made ready to play next in each playlist that played (its
    // media's uid), so that no more than one a playlist holds a picture at
    // rest. The playlist is only compared, never followed. GL thread.
    std::vector<std::pair<const PlayList*, std::string>> preparedCues;
    // The stored project's media that start-up left to the GL thread; taken
    // by the load that opens them.
    std::shared_ptr<ProjectOpenList> storedOpen;
    // The uids whose LoadMedia no handler could open, newest last, at most
    // kFailedLoadsKept of them. A waiter for a new cue's media takes its uid
    // out rather than waiting for a load that cannot come.
    static constexpr size_t kFailedLoadsKept = 64;
    std::deque<std::string> failedMediaLoads;

    // --- any thread, without the lock ---
    // Orders the writers of config.xml and of the target sets, so that an
    // older copy is never written over a newer one. Taken before the show
    // lock, never while holding it. (The project file has one writer, the
    // engine's ProjectSaver, whose own lock is a leaf.)
    std::mutex saveMutex;
    // The size of the project text last saved or loaded; remote edits that
    // would grow the project beyond its cap are refused against it.
    std::atomic<size_t> projectBytes{0};
    std::atomic<double> masterAudioLevel{100.0};
    std::atomic<uint8_t> showMode{0};
    // Called as a show lock is let go, after the unlock; set before any
    // thread but its setter's takes the lock, and never changed after.
    std::function<void()> afterRelease;
    // Notified with the lock held as a LoadMedia ends, its media in the
    // list or its uid in failedMediaLoads: what a new cue's reply waits on
    // (ShowLock::waitUntil).
    std::condition_variable mediaLoadEnded;

private:
    friend class ShowLock;
    std::mutex mutex; // the show lock
};

class ShowLock {
public:
    // A look at the show that changes nothing of it lets go without waking
    // the frame loop: a client polling the status or a playlist would
    // otherwise run a frame for each of its requests.
    enum Reading { kReadOnly };

    explicit ShowLock(ShowState& show) : show(show), guard(show.mutex) {}
    ShowLock(ShowState& show, Reading) : show(show), guard(show.mutex), wakes(false) {}
    ~ShowLock()
    {
        guard.unlock();
        if (wakes && show.afterRelease)
            show.afterRelease();
    }
    ShowLock(const ShowLock&) = delete;
    ShowLock& operator=(const ShowLock&) = delete;
    // Lets go of the show until `cv` is notified (or wakes without cause)
    // or `deadline` passes, then holds it again; false at the deadline.
    bool waitUntil(std::condition_variable& cv, std::chrono::steady_clock::time_point deadline)
    {
        return cv.wait_until(guard, deadline) == std::cv_status::no_timeout;
    }

private:
    ShowState& show;
    std::unique_lock<std::mutex> guard;
    bool wakes = true;
};

} // namespace orx
