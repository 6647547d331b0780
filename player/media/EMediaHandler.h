// Media handlers: one per media kind, installed into the engine's media
// manager in a fixed order; the first handler that takes a file plays it.
// A handler owns the media objects of its kind and the GL resources they
// draw with, and drives its objects once per frame on the GL thread.
#pragma once
#include "media/EMedia.h"
#include "media/MediaFileInfo.h"
#include "media/MediaSink.h"
#include "media/OverlayAudio.h"
#include "tb/log.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tb::glsl {
class Program;
}

namespace orx {

class EMediaManager;

class EMediaHandler : public tb::log::Obj {
public:
    // Values of `state`, as a calibration handler's.
    static constexpr int kNotInstalled = 0;
    static constexpr int kGLStartPending = 1; // created (OnCreate succeeded)
    static constexpr int kRunning = 2;        // GL started

    EMediaHandler() = default;
    // Frees the media objects; one whose worker does not end in time is
    // left allocated rather than freed under its worker, and cut off from
    // the engine.
    virtual ~EMediaHandler();
    EMediaHandler(const EMediaHandler&) = delete;
    EMediaHandler& operator=(const EMediaHandler&) = delete;

    const char* logObjName() const override { return "EMediaHandler"; }
    // The short name is what a probe reports as the decoder; the display
    // name is what loading logs.
    virtual const char* shortName() const { return ""; }
    virtual const char* displayName() const { return ""; }
    virtual bool OnCreate() { return false; }
    virtual void OnDestroy() {}
    // GL thread. The kind's object for the file, owned by this handler, or
    // null when the handler does not take the file or cannot open it.
    virtual EMedia* OnLoadFile(const std::string& uid, const std::string& path, const std::string& audioPath,
                               int reserved);
    // Claims the file and fills `info`, or returns false leaving it as it was.
    // Runs on the calling thread and may open the file there.
    virtual bool OnGetFileInfo(const std::filesystem::path& path, MediaFileInfo& info)
    {
        (void)path;
        (void)info;
        return false;
    }
    // A fresh object of the kind, not yet created; null for a kind that
    // cannot be loaded from a probe's result (EMediaManager::prepare).
    virtual std::unique_ptr<EMedia> newMedia() const { return nullptr; }
    // Whether loading logs the probed size and timing.
    virtual bool logsProbe() const { return true; }
    // Any thread: whether a picture of width × height fits the context's
    // largest texture side `maxSide` (0: not known yet, taken as fitting);
    // when not, `info` holds only the refusal, for OnGetFileInfo to return
    // false with.
    static bool fitsTextures(int width, int height, int maxSide, MediaFileInfo& info);
    // Any thread: the object for a file this handler claimed as `info`,
    // created (which opens the file where the kind does) but not yet among
    // this handler's objects; null when it cannot be created.
    std::unique_ptr<EMedia> prepare(const std::string& uid, const std::string& path, const std::string& audioPath,
                                    const MediaFileInfo& info);
    // GL thread: `m`, made by prepare, joins this handler's objects.
    EMedia* adoptPrepared(std::unique_ptr<EMedia> m);
    // GL thread; false is retried next frame.
    virtual bool OnGLStart() { return true; }
    // GL thread, every frame once started: ticks every object not at rest,
    // then frees the unloaded ones whose worker has ended. Objects that only
    // settle (EMedia::onlySettles) are ticked after the others, and until
    // the tick's settle_until once kSettlesAtLeast were: a large show's
    // opening or unloading spreads over frames, and what plays never waits
    // behind it.
    virtual bool OnGLUpdate(const MediaTick* tick);
    static constexpr size_t kSettlesAtLeast = 256;
    // GL thread: objects wait their turn to settle.
    bool settlingLeft() const { return !settling.empty(); }
    virtual void OnGLFinish() {}
    // GL thread: many files are about to be loaded at once (a project
    // opening), until OnLoadsEnd. A kind may keep what it learnt of a file
    // meanwhile (a still's header), for the next cue of the same file.
    virtual void OnLoadsBegin() {}
    virtual void OnLoadsEnd() {}
    virtual size_t GetMediaCount() const { return 0; }
    virtual EMedia* GetMedia(size_t index) const
    {
        (void)index;
        return nullptr;
    }

    // Forgets each of `gone` as the successor of any of this handler's objects.
    void forgetHandovers(const std::unordered_set<const EMedia*>& gone);
    // Any thread (EMedia::wake): `m`, one of this handler's objects, is
    // ticked from the next frame on.
    void wakeMedia(EMedia* m);
    // GL thread: appends the objects ticked now and those woken since (not
    // those waiting to settle, which draw nothing).
    void collectTicked(std::vector<EMedia*>& out);

    EMediaManager* manager = nullptr;
    MediaSink* engine = nullptr; // the manager's sink, set at install
    std::atomic<int> state{kNotInstalled};
    // Built in OnGLStart and kept for the life of the process.
    std::map<std::string, tb::glsl::Program*> programs;
    // One vertex array with one 64-byte buffer as attribute 0: the quad
    // shaders build their corners from the vertex index, but a core
    // context draws nothing without a vertex array bound.
    unsigned vao = 0;
    unsigned vbo = 0;
    // Owned, in creation order; changed on the GL thread only.
    std::vector<std::unique_ptr<EMedia>> media;

protected:
    // The loading every kind shares: probe, log the size and timing, make
    // the object, create it. Null when the file is not the kind's or the
    // object cannot be created ("Media not created").
    template <class Media>
    EMedia* loadAs(const std::string& uid, const std::string& path, const std::string& audioPath,
                   bool logInfo = true)
    {
        MediaFileInfo info;
        if (!OnGetFileInfo(path, info))
            return nullptr;
        return adoptProbed(std::make_unique<Media>(), uid, path, audioPath, info, logInfo);
    }
    // What loadAs does once the file is probed.
    EMedia* adoptProbed(std::unique_ptr<EMedia> fresh, const std::string& uid, const std::string& path,
                        const std::string& audioPath, const MediaFileInfo& info, bool logInfo);
    EMedia* adopt(std::unique_ptr<EMedia> fresh, const std::string& uid, const std::string& path,
                  const std::string& audioPath, const MediaFileInfo& info);
    // OnGLStart of the kinds that draw: makes `vao` and `vbo`.
    bool makeQuadArrays();
    // The count and the objects of `media`, for the kinds' slots.
    size_t mediaCount() const { return media.size(); }
    EMedia* mediaAt(size_t index) const { return index < media.size() ? media[index].get() : nullptr; }

private:
    // The woken objects join `ticked`.
    void takeWoken();
    // A few objects a frame, in turn, are looked at for a change that came
    // without a wake.
    void sweepSome();
    // Marks `m` as resting and no longer ticked while `holds` is true of
    // it; false, unmarked, when it is not.
    static bool takenOffTicked(EMedia* m, bool (EMedia::*holds)() const);
    // Takes `m` off `ticked` when it is at rest; false when it is not.
    static bool settles(EMedia* m);
    // Moves the objects of `ticked` that only settle to `settling`.
    void queueSettling();
    // Ticks objects of `settling` while the tick allows.
    void tickSettling(const MediaTick* tick);
    // Frees the objects of `unloaded` whose worker has ended.
    void reapUnloaded();

    // The objects ticked each frame: those not known to be at rest. A show's
    // resting objects cost its frames nothing. GL thread.
    std::vector<EMedia*> ticked;
    // Objects off `ticked` waiting for their turn to settle, in the order
    // they came; one woken meanwhile is back on `ticked` and skipped here.
    std::deque<EMedia*> settling;
    // Objects ticked to "unloaded" since the last reap (one may come twice).
    std::vector<EMedia*> unloaded;
    static constexpr size_t kReapAtOnce = 4096;
    std::mutex wakeMtx; // leaf
    std::vector<EMedia*> woken; // guarded by wakeMtx
    std::atomic<bool> anyWoken{false};
    size_t sweepAt = 0;
};

// The installed handlers, owned, in install order. The list is built on the
// main thread before the GL thread starts and never changes afterwards, so
// any thread may walk it.
class EMediaManager : public tb::log::Obj {
public:
    EMediaManager() = default;
    ~EMediaManager();
    EMediaManager(const EMediaManager&) = delete;
    EMediaManager& operator=(const EMediaManager&) = delete;

    const char* logObjName() const override { return "EMediaManager"; }

    // Main thread, before the GL thread starts: appends the handler, links
    // it to this manager and its engine and creates it. The handler, in
    // state 1, or null when it cannot work (it is then deleted).
    EMediaHandler* install(EMediaHandler* handler);

    // GL thread, once per frame before the engine's messages run: starts
    // the handlers' GL side (retried every frame until it succeeds) and
    // steps every started handler, in install order.
    void glStep(const MediaTick& tick);
    // GL thread: appends every handler's objects that are ticked now or
    // were woken since (EMediaHandler::collectTicked).
    void collectTicked(std::vector<EMedia*>& out);
    // GL thread: whether any handler has objects waiting to settle.
    bool settlingLeft() const;
    // GL thread, the context current, as drawing ends: every started
    // handler's GL side finishes, to start again at the next step.
    void glEnd();

    // GL thread: the object of the first handler, in install order, that
    // takes the file; its handler owns it. Null when none does.
    EMedia* LoadFile(const std::string& uid, const std::string& path, const std::string& audioPath);
    // Any thread: the object of the handler that claimed the file as
    // `info` tells (its decoder), created off the GL thread, which then
    // only adopts it (adoptPrepared). Null, logged, when no handler claimed
    // the file or its object cannot be created.
    std::unique_ptr<EMedia> prepare(const std::string& uid, const std::string& path, const std::string& audioPath,
                                    const MediaFileInfo& info);
    // GL thread: `m`, from prepare, joins its handler's objects; null for null.
    EMedia* adoptPrepared(std::unique_ptr<EMedia> m);
    // GL thread: what LoadFile loads from now until endLoads is one batch
    // (EMediaHandler::OnLoadsBegin). Within it, a file that a handler took
    // goes to that handler at once for its next cues: the handlers before it
    // refused it already, and a show of many cues of one clip would have
    // each of them open the file again per cue.
    void beginLoads();
    void endLoads();

    // Asks the created handlers in install order; the first that claims the
    // file fills `info` (its decoder text included). False when none does,
    // and `info` then stays zeroed.
    bool getFileInfo(const std::filesystem::path& path, MediaFileInfo& info) const;

    // GL thread: no object of any handler hands over to any of `gone` any more.
    void forgetHandovers(const std::unordered_set<const EMedia*>& gone);

    // Once no thread runs frames any more (the GL thread has ended, or
    // never ran): stops every object at once and waits up to `wait` for the
    // play workers to end. A worker that outlasts the wait is cut off from
    // the engine, so that it never posts into an engine that has gone.
    // True when every worker ended.
    bool endWorkers(std::chrono::milliseconds wait);

    // The installed handlers, in install order.
    const std::vector<EMediaHandler*>& installed() const { return handlers; }
    // Where the objects' events go; set by the engine before the handlers
    // are installed. A handler is not installed without it.
    void setSink(MediaSink* sink) { engine = sink; }
    // The objects LoadFile and prepare made so far.
    uint64_t loads() const { return load_count.load(); }
    // Makes the overlay audio of each new media object; set once at
    // start-up by the audio module. Unset: no overlay audio plays.
    void setOverlayAudio(OverlayAudioFactory make) { makeOverlayAudio = std::move(make); }
    // A new object's overlay audio; null when none is made.
    std::unique_ptr<OverlayAudio> newOverlayAudio() const { return makeOverlayAudio ? makeOverlayAudio() : nullptr; }

private:
    std::vector<EMediaHandler*> handlers;
    // During a batch of loads, the handler (its index) that took each file.
    std::mutex takenLock; // leaf
    bool batch = false;                                  // guarded by takenLock
    std::unordered_map<std::string, size_t> takenBy;     // guarded by takenLock
    MediaSink* engine = nullptr;
    std::atomic<uint64_t> load_count{0};
    OverlayAudioFactory makeOverlayAudio;
};

} // namespace orx
