// The show: the project, the current cue, the engine's configuration and
// the custom target sets, all under the show lock; and the few figures any
// thread reads without it.
//
// A ShowLock is the proof that the lock is held: it is made only by taking
// the lock, the guarded state is reached only through one, and the
// operations that need the lock take one, so a caller without it does not
// compile. (The engine keeps what cue playback remembers between calls,
// also under the show lock, to itself: engine/CuePlayback.h.)
//
// Threads: the GL thread holds the lock per message and for the playlist
// pass; network threads hold it for each edit; the main thread for the
// start-up's steps. Never held while probing media, writing files or
// waiting for the GL thread.
//
// Locks, in the only order they may be taken:
//   the save hold (holdSaves) → the show lock → { the ring's lock, the window-request lock,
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
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace orx {

class ShowState {
public:
    explicit ShowState(ShowContext* context) : project(context) {}
    ShowState(const ShowState&) = delete;
    ShowState& operator=(const ShowState&) = delete;

    // --- any thread, without the lock ---
    // The size of the project text last saved or loaded; remote edits that
    // would grow the project beyond its cap are refused against it.
    size_t projectBytes() const { return bytes.load(); }
    void setProjectBytes(size_t size) { bytes.store(size); }
    double masterAudioLevel() const { return masterLevel.load(); }
    // A level no double holds keeps the one there is.
    void setMasterAudioLevel(double level)
    {
        if (std::isfinite(level))
            masterLevel.store(level);
    }
    bool showMode() const { return mode.load() != 0; }
    // Returns whether show mode was on.
    bool setShowMode(bool on) { return mode.exchange(on ? 1 : 0) != 0; }
    // Orders the writers of config.xml and of the target sets, so that an
    // older copy is never written over a newer one. Taken before the show
    // lock, never while holding it. (The project file has one writer, the
    // engine's ProjectSaver, whose own lock is a leaf.)
    [[nodiscard]] std::unique_lock<std::mutex> holdSaves() { return std::unique_lock(saveMutex); }
    // Called as a show lock is let go, after the unlock; set before any
    // thread but its setter's takes the lock, and never changed after.
    void setAfterRelease(std::function<void()> call) { afterRelease = std::move(call); }
    // The show lock's hold now in force, numbered from 1 by its takes; 0
    // while nobody holds it. Seen the same at both ends of a slow call, the
    // show was held all along: what the frame loop waited for. One relaxed
    // store per take and per release is all it costs.
    static uint64_t holdNow() { return holdInForce.load(std::memory_order_relaxed); }

private:
    friend class ShowLock;

    // --- guarded by the show lock; reached through a ShowLock ---
    Project project;
    CueStatus cueStatus;
    Config config;
    CTargetSetList customTargets;
    std::string cueSelUid;
    // The project file; set by the engine's Create.
    std::filesystem::path projectFilePath = "project.kdn";
    std::string sysMessage;
    std::string serverInfo;
    // Notified with the lock held as a media load ends: what a new cue's
    // reply waits on (ShowLock::waitForMediaLoad).
    std::condition_variable mediaLoadEnded;

    std::mutex saveMutex;
    std::atomic<size_t> bytes{0};
    std::atomic<double> masterLevel{100.0};
    std::atomic<uint8_t> mode{0};
    std::function<void()> afterRelease;
    std::mutex mutex; // the show lock
    // How often the show lock was taken; guarded by it.
    uint64_t holds = 0;
    static inline std::atomic<uint64_t> holdInForce{0};
    void noteTaken() { holdInForce.store(++holds, std::memory_order_relaxed); }
    static void noteReleased() { holdInForce.store(0, std::memory_order_relaxed); }
};

// Holds the show lock; the show's guarded state is reached only through one.
// The accessors are const: the lock held is the proof, whoever holds it may
// change what it guards.
class ShowLock {
public:
    // A look at the show that changes nothing of it lets go without waking
    // the frame loop: a client polling the status or a playlist would
    // otherwise run a frame for each of its requests.
    enum Reading { kReadOnly };

    explicit ShowLock(ShowState& show) : show(show), guard(show.mutex) { show.noteTaken(); }
    ShowLock(ShowState& show, Reading) : show(show), guard(show.mutex), wakes(false) { show.noteTaken(); }
    ~ShowLock()
    {
        ShowState::noteReleased();
        guard.unlock();
        if (wakes && show.afterRelease)
            show.afterRelease();
    }
    ShowLock(const ShowLock&) = delete;
    ShowLock& operator=(const ShowLock&) = delete;

    Project& project() const { return show.project; }
    CueStatus& cueStatus() const { return show.cueStatus; }
    Config& config() const { return show.config; }
    CTargetSetList& customTargets() const { return show.customTargets; }
    // The cue an operator selected.
    std::string& cueSelUid() const { return show.cueSelUid; }
    std::filesystem::path& projectFilePath() const { return show.projectFilePath; }
    std::string& sysMessage() const { return show.sysMessage; }
    std::string& serverInfo() const { return show.serverInfo; }

    // A media load ended, its media in the list or its failure recorded.
    void mediaLoadEnded() const { show.mediaLoadEnded.notify_all(); }
    // Lets go of the show until a media load ends (or it wakes without
    // cause) or `deadline` passes, then holds it again; false at the deadline.
    bool waitForMediaLoad(std::chrono::steady_clock::time_point deadline)
    {
        ShowState::noteReleased();
        const bool ended = show.mediaLoadEnded.wait_until(guard, deadline) == std::cv_status::no_timeout;
        show.noteTaken();
        return ended;
    }

private:
    ShowState& show;
    std::unique_lock<std::mutex> guard;
    bool wakes = true;
};

} // namespace orx
