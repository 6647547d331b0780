// The player's playback engine, one for the life of the process. It holds its parts privately (show,
// ring, uid counter, media, project loads, autoplay, frame loop); each part's header says which thread
// may use what and which lock it takes (ShowState.h: the lock order). Remote control lies above, behind
// RemoteLink. The GL thread (mainWorker) runs the frames; the main thread makes, starts and stops the
// engine and runs setOutputVisibility; network threads, the tray and autoplay play cues.
#pragma once
#include "engine/AutoplayThreads.h"
#include "engine/CuePlayback.h"
#include "engine/EngineMedia.h"
#include "engine/EngineMsg.h"
#include "engine/FrameLoop.h"
#include "engine/MsgRing.h"
#include "engine/OutputHost.h"
#include "engine/ProjectOpens.h"
#include "engine/ProjectSaver.h"
#include "engine/RemoteLink.h"
#include "engine/ShowHost.h"
#include "engine/ShowState.h"
#include "engine/UidCounter.h"
#include "media/MediaSink.h"
#include "show/ShowContext.h"
#include "tb/log.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orx {

// The one media sink, show context and show host (EngineHosts.cpp); it owns the calibrations'
// host. The frame loop is a private part whose state only the engine's frame code names.
class Engine : public tb::log::Obj, public MediaSink, public ShowContext, public ShowHost, private FrameLoop {
public:
    // Stops the GL thread and waits for the autoplay threads when they still
    // run: the parts they use go with this object.
    ~Engine();

    const char* logObjName() const override { return "Engine"; }

    // --- the parts, for the program's start-up, tests and benchmarks ---
    FrameLoop& frameLoop() { return *this; }
    EngineMedia& media() { return mediaPart; }
    const MsgRing& messageRing() const { return ring; }
    UidCounter& uidCounter() { return uids; }
    ProjectSaver& projectSaver() { return saver; }
    CalHost& calHost() { return outputHost; }
    // Any thread without the show lock: the longest a cue's start may go
    // without its first picture before it is given up (a minute; tests
    // shorten it).
    void setFirstPictureHold(double seconds);

    // --- life cycle (Engine.cpp); main thread ---
    // Before the handlers are installed. Always true.
    bool Create(WindowManager* windows, const std::filesystem::path& folder);
    // Starts the GL thread on the window named "root". False without a
    // window manager or root window, or when no thread can be made.
    bool Start();
    // Ends the frame loop and the autoplay threads and waits for the GL
    // thread to end, however long it takes: it uses this object's parts.
    void Stop();
    bool isRunning() const { return running.load() != 0; }
    bool restartAsked() const { return restart.load() != 0; }
    // Any thread: the frame loop looks at the show again (FrameLoop::wakeFrames).
    using FrameLoop::wakeFrames;
    // Main thread: the program's remote control, null before it goes.
    void connectRemote(RemoteLink* link) { remoteLink.store(link); }

    // --- small operations (Engine.cpp) ---
    // Any thread. printf-style, cut to 2047 characters; returns the stored
    // text. Takes the show lock: callers must not hold it.
    std::string setSysMessage(const char* fmt, ...) TB_LOG_PRINTF(2, 3);
    // Any thread without the show lock: a system message for every info client.
    void postSysMessage(const char* fmt, ...) TB_LOG_PRINTF(2, 3);
    // Any thread without the show lock: hands the system messages that cue
    // playback queued to the info clients (every frame, and after a play).
    void flushSysPosts();
    void stopExecution();
    // Main thread, once per main-loop pass: output windows are shown while
    // show mode is on, every other window but the root is hidden.
    void setOutputVisibility();
    // Main thread: the displays changed to `now` (read once the change
    // settled). The playing calibration, when it places its outputs by the
    // displays, plays again on the GL thread, so that its outputs fill them.
    void displaysChanged(DisplayList now);
    std::filesystem::path makeThumbnail(const std::filesystem::path& source) override;

    // --- message ring (EngineRing.cpp) ---
    // Sizes the ring to 1024 records; before it every post is refused.
    void initMsgRing();
    // A message the full ring refuses is logged and counted.
    bool postMsg(int code, std::string uid, std::string path, std::string par, int iPar0, int iPar1) override;
    uint64_t refusedMessages() const override { return ring.refusedCount(); }
    void mediaFreed(const std::unordered_set<const EMedia*>& gone) override; // EngineGL.cpp
    size_t drainMsgRing(const std::function<void(EngineMsg&)>& process);

    // --- uid counter (EngineUid.cpp: UidCounter) ---
    uint64_t nextUID() override { return uids.next(); }
    void reserveUidBatch(uint64_t count) override { uids.reserveBatch(count); }
    void reserveUids(uint64_t count) override { uids.reserveAhead(count); }
    void readCalibrationFile(const std::string& path) override { calManager.readFile(path); }

    // --- the show model's and the routes' host (EngineHosts.cpp) ---
    Config& showConfig() override { return heldConfig; }
    ShowState& showState() override { return show; }
    const tb::log::Obj& showLog() const override { return *this; }
    MediaFileInfo probeMedia(const std::string& path) override;
    MediaFileInfo probePause(const std::string& path) override;
    bool loadMedia(const std::string& uid, const std::string& path, const MediaFileInfo& info) override;
    bool mediaLoaded(const ShowLock& held, const std::string& uid, bool& ownAudio) override;
    bool mediaPaused(const ShowLock& held, const std::string& uid) override;
    void applyCueOptions(const ShowLock& held, const PlayListItem& cue) override;
    bool takeFailedLoad(const ShowLock& held, const std::string& uid) override;
    nlohmann::json getCueStatusJson() override; // EngineStatus.cpp
    std::string sysMessageLocked(const ShowLock& held) override;
    size_t projectSize() const override { return show.projectBytes(); }
    void setMasterAudioLevel(double level) override { show.setMasterAudioLevel(level); }
    void setShowMode(bool on) override; // Engine.cpp
    void setShowStats(bool on) override; // Engine.cpp
    void closeAllWindows() override;
    nlohmann::json getStatusJson() override; // EngineStatus.cpp
    RunOptions& runOptions() override { return options; }
    bool audioAdapters(std::vector<std::string>& names) override;
    ConfigSave editConfig(const std::function<bool(Config&)>& edit, std::string* why = nullptr) override;
    PerfSample takePerformance(PerfCursor& cursor) override;
    void endProgram(bool again) override;
    std::filesystem::path showDataFolder() const override { return dataFolder; }
    std::filesystem::path projectFileFolder() const override { return projectFolder; }
    bool saveProjectAs(const std::filesystem::path& file, std::string* why = nullptr) override;
    void setSysMessage(const std::string& text) override { setSysMessage("%s", text.c_str()); }
    void postSysMessage(const std::string& text) override { postSysMessage("%s", text.c_str()); }
    std::vector<DisplayRect> displays() override;
    void retargetCalibrations(const ShowLock& held, const std::string& path, int32_t x, int32_t y, int32_t w,
                              int32_t h) override;

    // --- cue playback (EnginePlay.cpp) ---
    // Any thread without the show lock; the ...Locked forms with it held.
    bool playItem(PlayListItem* item, int option, bool noPlay);
    bool playItemLocked(const ShowLock& held, PlayListItem* item, int option, bool noPlay) override;
    // The show going on to `next` by itself: past cues whose media could not
    // be loaded (each says so as it is passed) to the first that plays.
    bool playOnLocked(const ShowLock& held, PlayListItem* next);
    // GL thread: the cue of `startedUid` started; the cue after it is made
    // ready to play, in place of the one made ready for that playlist before.
    void prepareNextLocked(const ShowLock& held, const std::string& startedUid);
    bool playItemAt(int playlistIndex, int cueIndex, int unused, bool noPlay) override;
    bool playItemAtLocked(const ShowLock& held, int playlistIndex, int cueIndex, int unused, bool noPlay) override;
    bool playItemByUID(const std::string& uid) override;
    bool stopCuesLocked(const ShowLock& held) override;
    // GL thread, once per frame; takes the show lock for the pass.
    void playlistTick();
    // Show lock held: the frames' background colour, which windows made
    // from now on also show until their first draw.
    void takeBackColor(const Config::Rgb& rgb);
    bool LoadProject(const std::filesystem::path& path) override;
    bool waitProjectOpened(std::chrono::milliseconds limit) override;
    // Never the GL thread: waits for the project saver (ProjectSaver.h).
    bool saveProject(std::string* why = nullptr) override;
    // GL thread, without the show lock (taken around each part that touches the show). `loaded`: the
    // file as LoadProject read it; none for the stored project start-up read, else the load fails (no
    // file is read here). A load that fails leaves the show playing; false then. `prepared`: its cues'
    // media made by LoadProject; a cue without is left to the edit that made it (none opens here).
    bool loadProjectFile(const std::filesystem::path& path, std::unique_ptr<Project> loaded,
                         PreparedCues prepared);
    // Main thread, before Start and before remote control serves: reads the
    // stored project and posts its load (with its media, opened here). A
    // file that cannot be loaded is moved aside and reported; false then.
    bool loadStoredProject();
    void autoPlay(); // the autoplay thread's body

    // --- message processing (EngineMsg.cpp); GL thread ---
    // Without the show lock: each message takes it as it needs.
    void processMsg(EngineMsg& msg);
    // These two with the show lock held.
    ECal* openCalibration(const ShowLock& held, const std::string& path);
    bool closeProjectMedia(const ShowLock& held);
    void cuesRemoved() override;

    // --- frames (EngineGL.cpp); GL thread ---
    void mainWorker();
    bool gl_OnCreate();
    bool gl_OnIterate(double t);
    // The part of a frame that needs no GL of the engine's own: the handler
    // steps, the message drain and the playlist pass, each timed.
    void frameStep(double t);
    // The largest width and height among the playing media, cut to pixelMaxSpaceSize and to the
    // largest output's; without media, the composition's size, or 1280 × 1280 before there is one.
    SpaceSize compositionSize();

private:
    std::string setSysMessageLocked(const ShowLock& held, const char* text);
    void postSysMessageLocked(const ShowLock& held, const std::string& text);
    // The steps of processMsg, one a kind of message (EngineMsg.cpp), and of a project's load
    // (EnginePlayLoad.cpp).
    struct MsgSteps;
    struct LoadSteps;
    // Show lock held: the show goes on from `cue` as at its end (unless an
    // operator's stop is on its way): the cue after it plays, through jumps.
    void playAfterLocked(const ShowLock& held, const PlayListItem& cue);
    // Show lock held: the asked cue's start is given up, as one that cannot
    // play: said where the operator looks, and the show goes on.
    void giveUpStartLocked(const ShowLock& held, EMedia& m);
    void closeOrphanedMedia();
    void startAutoPlay();
    void runFrames();
    void releaseGLObjects();
    bool framesDueUnwoken(bool stale, size_t presented) const;
    bool compositionStale(SpaceSize size, bool remade);
    void collectLiveMedia();
    void applyCueSettings(const ShowLock& held, PlayListItem& cue, EMedia& m, double master) const;
    EMedia* askedCueMedia(const ShowLock& held);
    bool holdsOutgoing(const ShowLock& held);

    std::atomic<RemoteLink*> remoteLink{nullptr};
    // Before the media, whose play workers post into it until they go.
    MsgRing ring;
    EngineMedia mediaPart;
    UidCounter uids{*this};
    ShowState show{static_cast<ShowContext*>(this)};
    CuePlayback playback; // guarded by the show lock
    // What the layers below, called with the show lock held, reach without naming a ShowLock.
    Config& heldConfig = ShowLock(show, ShowLock::kReadOnly).config();
    OutputHost outputHost{outputs, windowManager, knownDisplays, heldConfig, ShowLock(show, ShowLock::kReadOnly).customTargets()};
    ProjectOpens opens;
    // After the show, whose lock and project it takes.
    ProjectSaver saver{show, [this](const std::filesystem::path& file) {
                           postSysMessage("Cannot save the project (%s)", file.string().c_str());
                       }};
    std::filesystem::path dataFolder, projectFolder; // set by Create, constant after
    RunOptions options; // the system routes' sync_pattern, on_screen_stats and active_display
    AutoplayThreads autoplay;
    // Any thread: output windows an operator hid stay hidden until show mode is turned on again.
    std::atomic<bool> outputsHidden{false};
    // GL thread: the uid of the media a pause was asked for while its play
    // was on its way; paused once it plays, forgotten once it does not start.
    std::string pauseOnStart;
};

} // namespace orx
