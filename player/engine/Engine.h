// The player's playback engine: one object for the life of the process.
//
// Threads. The GL thread (mainWorker) owns every GL context and runs the
// frames: media and calibration handler steps, the message ring, the
// playlist pass, the composition and the outputs. The main thread creates
// and starts the engine, stops it and runs setOutputVisibility. Network
// threads, the tray menu and the autoplay thread play cues, post messages
// and read the status.
//
// Locks, in the only order they may be taken:
//   saveMutex → showMutex → { the ring's mutex, the window-request mutex,
//   the media list's mutex → a media object's mutex, the outputs' mutex }
// uidMutex, autoplayMutex and the info clients' mutex are leaves too. The
// show lock is never held while probing media, writing files or waiting
// for the GL thread.
#pragma once
#include "cal/CalHost.h"
#include "cal/ECalHandler.h"
#include "cal/ECalList.h"
#include "engine/CueStatus.h"
#include "engine/EngineMsg.h"
#include "engine/FrameStats.h"
#include "engine/MsgRing.h"
#include "engine/RemoteLink.h"
#include "engine/ShowHost.h"
#include "engine/ShowState.h"
#include "media/EMediaHandler.h"
#include "media/EMediaList.h"
#include "media/MediaSink.h"
#include "gl/GLTexture.h"
#include "orx/Config.h"
#include "output/EOut.h"
#include "show/CTargetSet.h"
#include "show/Project.h"
#include "show/ShowContext.h"
#include "tb/log.h"
#include "tb/syo/Stopwatch.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tb::glsl {
class Program;
}

namespace orx {

class Window;
class WindowManager;
struct ProjectOpenList;

// The engine is the one media sink, show context and calibration host of
// the process, and the remote routes' show host: the layers below and the
// routes reach it only through those (EngineHosts.cpp).
class Engine : public tb::log::Obj, public MediaSink, public ShowContext, public CalHost, public ShowHost {
public:
    // Values of `glState`. Only the GL thread writes the first four and
    // kGLFinished; kGLStopAsked is written only by Stop.
    static constexpr int32_t kGLConstructed = 0;
    static constexpr int32_t kGLStarting = 1;   // stays so when the GL start failed
    static constexpr int32_t kGLRunning = 10;
    static constexpr int32_t kGLFrameFailed = 11;
    static constexpr int32_t kGLStopAsked = 20;
    static constexpr int32_t kGLFinished = 100;

    struct SpaceSize {
        int32_t w = 0;
        int32_t h = 0;
        bool operator==(const SpaceSize&) const = default;
    };

    Engine();
    // Stops the GL thread and waits for the autoplay threads when they still
    // run: the members they use go with this object.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const char* logObjName() const override { return "Engine"; }

    // --- life cycle (Engine.cpp); main thread ---
    // Before the handlers are installed. Always true.
    bool Create(WindowManager* windows, const std::filesystem::path& folder);
    // Starts the GL thread on the window named "root". False without a
    // window manager or root window, or when no thread can be made.
    bool Start();
    // Ends the frame loop and joins the GL thread, giving up after about two
    // seconds (the thread is then left to the process's exit); asks the
    // autoplay threads to end as well.
    void Stop();
    bool isRunning() const { return running.load() != 0; }

    // --- small operations (Engine.cpp) ---
    // Any thread. printf-style, cut to 2047 characters; returns the stored
    // text. Takes the show lock: callers must not hold it.
    std::string setSysMessage(const char* fmt, ...) TB_LOG_PRINTF(2, 3);
    void stopExecution();
    // Main thread, once per main-loop pass: output windows are shown while
    // show mode is on, every other window but the root is hidden.
    void setOutputVisibility();
    // Any thread without the show lock.
    void setShowMode(bool on) override;

    // --- message ring (EngineRing.cpp) ---
    // Sizes the ring to 1024 records; before it every post is refused.
    void initMsgRing();
    // Any thread. False, and the message is lost, when the ring is full.
    // A message the full ring refuses is logged and counted.
    bool postMsg(int code, std::string uid, std::string path, std::string par, int iPar0, int iPar1) override;
    uint64_t refusedMessages() const override { return refusedMsgs.load(std::memory_order_relaxed); }
    // GL thread: takes the messages out in posting order and hands each to
    // `process` outside the ring lock, until the ring is empty (so messages
    // posted meanwhile run in the same drain). Returns how many ran.
    size_t drainMsgRing(const std::function<void(EngineMsg&)>& process);

    // --- persistent uid counter (EngineUid.cpp) ---
    // Any thread. Never 0 and never a value handed out before, even when
    // the counter file cannot be read or written.
    uint64_t nextUID() override;
    // Writes the batch's highest uid to the counter file; the batch's uids
    // are then handed out from memory.
    void reserveUidBatch(uint64_t count) override;
    // Any thread: the counter goes on from above `highest` (a loaded project's
    // largest uid), so that no uid of the project is handed out again.
    void reserveUIDs(uint64_t highest);

    // --- what the show model and the calibrations ask (EngineHosts.cpp) ---
    // `config`, for the show model.
    Config& showConfig() override { return config; }
    MediaFileInfo probeMedia(const std::string& path) override;
    // The routes' show host: the rest of it is the engine's own cue
    // playback, ring, save and status.
    ShowState& showState() override { return show; }
    const tb::log::Obj& showLog() const override { return *this; }
    MediaFileInfo probePause(const std::string& path) override;
    bool mediaLoaded(const ShowLock& held, const std::string& uid, bool& ownAudio) override;
    bool mediaPaused(const ShowLock& held, const std::string& uid) override;
    void applyCueOptions(const ShowLock& held, const PlayListItem& cue) override;
    bool takeFailedLoad(const ShowLock& held, const std::string& uid) override;
    nlohmann::json cueStatusJson() override;
    std::string sysMessageLocked(const ShowLock& held) override;
    size_t projectSize() const override { return projectBytes.load(); }
    void setMasterAudioLevel(double level) override { masterAudioLevel.store(level); }
    void closeAllWindows() override;
    nlohmann::json statusJson() override;
    RunOptions& runOptions() override { return options; }
    bool audioAdapters(std::vector<std::string>& names) override;
    ConfigSave editConfig(const std::function<bool(Config&)>& edit) override;
    PerfSample takePerformance(PerfCursor& cursor) override;
    void endProgram(bool again) override
    {
        running.exchange(0);
        restart.exchange(again ? 1 : 0);
    }
    // The project, file and thumbnail routes' part of the show host.
    std::filesystem::path showDataFolder() const override { return dataFolder; }
    std::filesystem::path projectFileFolder() const override { return projectFilePath.parent_path(); }
    bool saveProjectAs(const std::filesystem::path& file) override;
    bool loadProject(const std::filesystem::path& file) override { return LoadProject(file); }
    void setSysMessageText(const std::string& text) override { setSysMessage("%s", text.c_str()); }
    void queueSysMessage(const std::string& text) override { postSysMessage("%s", text.c_str()); }
    std::filesystem::path thumbnailOf(const std::filesystem::path& source) override { return makeThumbnail(source); }
    void setShowStats(bool on) override { showStats.exchange(on ? 1 : 0); }
    std::vector<DisplayRect> displays() override;
    void retargetCalibrations(const ShowLock& held, const std::string& path, int32_t x, int32_t y, int32_t w,
                              int32_t h) override;
    // GL thread: `outputs`, the window manager and the custom target sets.
    std::optional<CalOutput> placeOutput(const std::string& name, const CalRect& rect, int32_t index) override;
    CalRect globalOffset() override;
    bool closeOutput(const std::string& name) override;
    bool hasWindow(const std::string& name) override;
    bool requestWindowCreate(const std::string& name, const CalRect& rect) override;
    bool requestWindowDestroy(const std::string& name) override;
    std::optional<CalRect> customTarget(const std::string& fullName) override;
    // The calibration every output draws through this frame: the one of
    // `calList` whose path is `playingCalPath`, or null.
    ECal* playingCalibration() const;

    // --- cue playback (EnginePlay.cpp) ---
    // Any thread without the show lock; the ...Locked forms with it held.
    bool playItem(PlayListItem* item, int option, bool noPlay);
    bool playItemLocked(const ShowLock& held, PlayListItem* item, int option, bool noPlay) override;
    // The show going on to `next` by itself: past cues whose media could
    // not be loaded (each says so as it is passed) to the first that plays.
    bool playOnLocked(const ShowLock& held, PlayListItem* next);
    // GL thread: the cue of `startedUid` started; the cue after it in its
    // playlist is made ready to play, in place of the one made ready for
    // that playlist before.
    void prepareNextLocked(const ShowLock& held, const std::string& startedUid);
    bool playItemAt(int playlistIndex, int cueIndex, int unused, bool noPlay) override;
    bool playItemAtLocked(const ShowLock& held, int playlistIndex, int cueIndex, int unused, bool noPlay) override;
    bool playItemByUID(const std::string& uid) override;
    // GL thread, once per frame; takes the show lock for the pass.
    void playlistTick();
    // Any thread without the show lock: reads the file whole into a project
    // of its own and posts its load, in which the GL thread has the show
    // take that project over. False, with nothing posted and the show as it
    // was, when the file does not read as a project.
    bool LoadProject(const std::filesystem::path& path);
    // Any thread without the show lock: waits, up to `limit`, until the
    // project loads posted so far have opened their media, so that a cue
    // asked to play meanwhile finds its media. False when the wait ran out.
    bool waitProjectOpened(std::chrono::milliseconds limit) override;
    // Saves `project` to `projectFilePath`; false, with a system message
    // for the info clients, when the file could not be written (the old
    // file then stays as it was). The caller must not hold showMutex: it is
    // taken to make the text and to record the file, and released while
    // the file is written.
    bool saveProject() override;
    // GL thread, without the show lock: it is taken around each part that
    // touches the show, and released while the file is read, media files
    // are opened and the configuration is written. `loaded` is the file as
    // LoadProject read it; without it the file is read here. The show is
    // replaced only by a file that read whole: one that does not leaves the
    // show playing, reported. False then.
    bool loadProjectFile(const std::filesystem::path& path, std::unique_ptr<Project> loaded = nullptr);
    // Main thread, at start-up: before Start and before remote control
    // serves, so that no edit can reach the project (and be saved over the
    // file) before the stored project is in it. Reads the stored project
    // file when there is one and posts its load, which then only opens its
    // media on the GL thread. A file that cannot be loaded is moved aside
    // and reported; the show then starts empty. False then.
    bool loadStoredProject();
    // The autoplay thread's body.
    void autoPlay();

    // --- message processing (EngineMsg.cpp); GL thread ---
    // Without the show lock: each message takes it as it needs.
    void processMsg(EngineMsg& msg);
    // These three with the show lock held.
    ECal* openCalibration(const ShowLock& held, const std::string& path);
    bool stopCurrentCue(const ShowLock& held);
    bool closeProjectMedia(const ShowLock& held);
    // Any thread: the media of cues that are gone are to be closed. An edit
    // that removes cues asks for it, and so does every media load, since a
    // load may have been posted just before its cue went.
    void cuesRemoved() override;

    // --- frames (EngineGL.cpp); GL thread ---
    void mainWorker();
    bool gl_OnCreate();
    bool gl_OnIterate(double t);
    // The part of a frame that needs no GL of the engine's own: the media
    // and calibration handler steps, the message drain and the playlist
    // pass, each timed.
    void frameStep(double t);
    // The largest width and the largest height among the playing media,
    // each cut to pixelMaxSpaceSize; when none gives a width, the size the
    // composition has, or 1280 × 1280 before there is one. With outputs,
    // each side is cut to the largest output's as well.
    SpaceSize compositionSize();
    // Frames that composed the picture anew; the others showed the one the
    // composition held.
    std::atomic<uint64_t> composeCount{0};

    // Any thread, no lock: the thumbnail of a media file, or the default picture.
    std::filesystem::path makeThumbnail(const std::filesystem::path& source) const;

    // --- status (EngineStatus.cpp); any thread without the show lock ---
    nlohmann::json getCueStatusJson();
    nlohmann::json getStatusJson();

    // --- remote control, which lies above the engine ---
    // Main thread: the program's remote control, once it is made (null
    // before it goes); the engine posts to its info clients and stops its
    // serving at the engine's end.
    void connectRemote(RemoteLink* link) { remoteLink.store(link); }
    // Any thread without the show lock: a system message for every info
    // client (Engine.cpp: the engine's own code posts it).
    void postSysMessage(const char* fmt, ...) TB_LOG_PRINTF(2, 3);

    // --- frame loop state: GL thread (atomics readable anywhere) ---
    double startTime = 0;
    double time = 0;
    std::atomic<int32_t> glState{kGLConstructed};
    std::atomic<uint64_t> frameCount{0};
    WindowManager* windowManager = nullptr; // set by Create
    Window* rootWindow = nullptr;           // set by Start; lives as long as the process
    tb::glsl::Program* quadProgram = nullptr;
    uint32_t quadVAO = 0;
    uint32_t quadVBO = 0;

    // --- message ring ---
    // Declared before the media handlers, whose play workers post into it
    // until they are destroyed. Its lock is a leaf.
    MsgRing msgRing;
    // --- end of message ring ---

    // The frame statistics (what the outputs count, the media's skipped
    // frames, the frame-period series); the two series keep their names
    // here as well.
    FrameStats frameStats;
    tb::syo::TimeSeries& frameSeries = frameStats.frameSeries;
    tb::syo::TimeSeries& framePeriodSeries = frameStats.framePeriodSeries;

    // Performance series, written by the GL thread only.
    tb::syo::TimeSeries composeSeries;     // handler steps to the end of the composition
    tb::syo::TimeSeries mediaStepSeries;   // media handler steps
    tb::syo::TimeSeries calStepSeries;     // calibration handler steps
    tb::syo::TimeSeries drainSeries;       // carrying out the waiting messages
    tb::syo::TimeSeries playlistSeries;    // the playlist pass, lock wait included
    tb::syo::TimeSeries drawSeries;        // drawing the media into the composition
    tb::syo::TimeSeries outputSeries;      // every output's draw and swap
    tb::syo::TimeSeries swapSeries;        // the root window's swap (never shown, so no longer swapped)

    GLFrameBuffer composition;                 // GL thread
    SpaceSize pixelMaxSpaceSize{3840, 2160};   // GL thread; replaced at GL start

    EMediaManager mediaManager;

    // --- media objects (player/media) ---
    // The loaded media objects in load order; their handlers in
    // mediaManager own them. Declared after mediaManager so that the list
    // goes before the objects it points to. Its own mutex is a leaf but for
    // the objects' locks (showMutex → list → media object).
    EMediaList mediaList;
    // --- end of media objects ---

    // --- outputs and calibrations: GL thread only (changed while carrying
    // out messages and in the frame step). `outputs` also lets any thread
    // read its names; see EOutList. `playingCalPath` is the path of the
    // calibration played last, which every output draws through.
    EOutList outputs;
    ECalManager calManager;
    ECalList calList;
    std::string playingCalPath;

    std::mutex uidMutex;  // guards the uid file and uidLast; a leaf lock
    uint64_t uidLast = 0; // the last uid handed out by this process
    // The highest uid this process wrote to the counter file: uids up to it
    // are handed out without touching the file again.
    uint64_t uidStored = 0; // guarded by uidMutex

    // --- show state ---
    // The show lock (`showMutex`, taken as a ShowLock where an operation
    // needs it) guards the show state, `sysMessage`, `serverInfo`,
    // `storedOpen` and `failedMediaLoads`, and every removal from
    // `mediaList` and change of `calList`: a media object found in the list
    // under the show lock therefore stays alive while the lock is held. The
    // GL thread holds it per message and for the playlist pass; network
    // threads hold it for each edit.
    ShowState show{static_cast<ShowContext*>(this)};
    std::mutex& showMutex = show.mutex;
    Project& project = show.project;
    CueStatus& cueStatus = show.cueStatus;
    Config& config = show.config;
    CTargetSetList& customTargets = show.customTargets;
    std::string& cueSelUid = show.cueSelUid;
    std::string& cueOnHoldUid = show.cueOnHoldUid;
    // The cue a play was last asked for, until its media plays or the play
    // came to nothing; the status reports it meanwhile, so that a next or
    // previous sent during the change steps on from it. `askedCueRan`: its
    // play message was carried out. Guarded by the show lock.
    std::string askedCueUid;
    bool askedCueRan = false;
    // The cue made ready to play next in each playlist that played (its
    // media's uid), so that no more than one a playlist holds a picture at
    // rest. The playlist is only compared, never followed. Guarded by the
    // show lock; GL thread.
    std::vector<std::pair<const PlayList*, std::string>> preparedCues;
    std::atomic<uint64_t> refusedMsgs{0};
    // --- end of show state ---
    // Orders whole saves, so that an older text is never written over a
    // newer one. Taken before showMutex (saveMutex → showMutex), never while
    // holding it.
    std::mutex saveMutex;

    std::atomic<double> masterAudioLevel{100.0};
    std::filesystem::path projectFilePath = "project.kdn"; // set by Create, constant after
    // The stored project's media that start-up left to the GL thread; taken
    // by the load that opens them.
    std::shared_ptr<ProjectOpenList> storedOpen; // showMutex
    // The uids whose LoadMedia no handler could open, newest last, at most
    // kFailedLoadsKept of them (showMutex). A waiter for a new cue's media
    // takes its uid out rather than waiting for a load that cannot come.
    static constexpr size_t kFailedLoadsKept = 64;
    std::deque<std::string> failedMediaLoads;
    // The size of the project text last saved or loaded; remote edits that
    // would grow the project beyond its cap are refused against it.
    std::atomic<size_t> projectBytes{0};

    std::atomic<RemoteLink*> remoteLink{nullptr};

    std::string sysMessage;                  // showMutex
    std::vector<std::string> pendingSysPosts; // showMutex; see flushSysPosts
    // The system message a cue's play last gave (a cue that cannot play, a
    // damaged file, a calibration that cannot open); the next cue's play
    // takes it out of the status while it still stands there. showMutex.
    std::string cueFaultMessage;
    tb::glsl::Program* statsProgram = nullptr;
    std::filesystem::path dataFolder;        // set by Create, constant after
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> restart{0};
    std::string serverInfo;                  // showMutex
    std::atomic<uint8_t> showMode{0};
    std::atomic<uint8_t> showStats{0};
    RunOptions options; // the system routes' sync_pattern, on_screen_stats and active_display
    GLTexture spareTexture;                  // GL thread

    // Any thread without the show lock: hands the system messages that
    // cue playback queued to the info clients. The GL thread calls it every
    // frame, the play calls once they let go of the lock.
    void flushSysPosts();

private:
    std::string setSysMessageLocked(const ShowLock& held, const char* text);
    // Sets the system message and queues it for the info clients, which
    // flushSysPosts reaches without the lock.
    void postSysMessageLocked(const ShowLock& held, const std::string& text);
    void processMsgLocked(const ShowLock& held, EngineMsg& msg);
    void loadMediaMsg(const EngineMsg& msg);
    void projectOpMsg(const EngineMsg& msg);
    // Without the show lock: each takes it only for the show state.
    void playMediaMsg(const EngineMsg& msg);
    void stopMediaMsg(const EngineMsg& msg);
    void mediaEndMsg(const ShowLock& held, const EngineMsg& msg);
    void startAutoPlay();
    // Show lock held: reports a project file that could not be loaded (log
    // line and system message, returned) and keeps the stored project's
    // file aside.
    std::string projectLoadFailedLocked(const ShowLock& held, const std::filesystem::path& path);
    // Sleeps, waking early when Stop asks the autoplay threads to end; false then.
    bool autoplaySleep(int milliseconds);
    void runFrames();
    // Remakes the composition when the size changed, with a log line;
    // true then.
    bool resizeComposition(SpaceSize size);
    // What the composition holds: the media drawn into it, each as it was
    // drawn, over the back colour at `size`.
    struct ComposedLayer {
        EMedia* media = nullptr;
        uint64_t picture = 0;
        float alpha = 0.0f;
        uint8_t flags = 0;
        uint8_t play = 0;
        uint8_t unload = 0;
        bool paused = false;
        bool operator==(const ComposedLayer&) const = default;
    };
    struct ComposedFrame {
        std::vector<ComposedLayer> layers;
        SpaceSize size;
        Config::Rgb back;
        bool stats = false;
        bool operator==(const ComposedFrame&) const = default;
    };
    // Takes this frame's layers into `composed`; true when the picture they
    // make may differ from the one the composition holds.
    bool compositionStale(SpaceSize size, bool remade);
    // Whether the one output may draw the composed layers itself, ahead of
    // the composition: no moving bars, no calibration but one that draws
    // the whole frame, and only kinds that draw on any context.
    bool outputDrawsLayers() const;
    void composeFrame(double t, SpaceSize size);
    // Clears the bound framebuffer (its viewport set) to the background
    // colour and draws the composed layers over (0, 0, w, h) under `mvp`.
    void drawLayers(const float* mvp, float w, float h);
    // Sleeps until a display period after `frameStart` (clock seconds).
    void waitFramePeriod(double frameStart);
    void drawStats(double t, SpaceSize size, const float* mvp);
    void loadSpareTexture();
    void releaseGLObjects();
    // Fills frameMedia with the listed media not at rest, in list order,
    // without allocating once it is grown: what a frame looks at costs what
    // plays, not what the show holds.
    void collectLiveMedia();
    // Show lock held: the cue's loop, audio level and path, and whether its
    // media brings audio of its own, onto its media.
    void applyCueSettings(PlayListItem& cue, EMedia& m, double master) const;
    // Show lock held, after collectLiveMedia: the media of askedCueUid while
    // its play is still on its way; null (and the uid let go) otherwise.
    EMedia* askedCueMedia();

    // Project loads posted and not yet carried out by the GL thread.
    std::mutex projectOpenMutex;             // leaf; guards projectOpensPending and readProjects
    std::condition_variable projectOpenCv;
    int projectOpensPending = 0;
    void projectOpensDone(int count);
    // The projects LoadProject read, by the number its load message
    // carries, until the GL thread takes them.
    std::map<int, std::unique_ptr<Project>> readProjects;
    int readProjectsLast = 0;
    std::unique_ptr<Project> takeReadProject(int number);
    // Without the show lock: `path` read into a new project that starts
    // from what a load keeps of the open one; null when it did not read whole.
    std::unique_ptr<Project> readProjectWhole(const std::filesystem::path& path);

    std::thread glThread;
    std::mutex glDoneMutex;                  // leaf; guards glDone
    std::condition_variable glDoneCv;
    bool glDone = false;

    std::mutex autoplayMutex;                // leaf; guards the two below
    std::condition_variable autoplayCv;
    int autoplayThreads = 0;
    bool autoplayStop = false;

    // GL thread scratch, grown once and reused every frame.
    CueStatus tickStatus;
    std::vector<EMedia*> frameMedia;
    std::vector<EMedia*> playingMedia;
    // Set by cuesRemoved; the GL thread takes it after the drain and closes
    // every media whose cue no project playlist holds (closeOrphanedMedia);
    // one still playing is kept in playingOrphans until it stopped.
    std::atomic<bool> orphanSweepAsked{false};
    std::vector<std::string> playingOrphans; // GL thread: removed cues' media still playing
    void closeOrphanedMedia();
    Config::Rgb frameBackColor;              // copied from config under the show lock
    size_t frameMessages = 0;                // messages carried out by this frame's drain
    bool cueOnItsWay = false;                // a cue's play is asked for and not yet playing
    ComposedFrame composed;                  // what the composition holds
    ComposedFrame framePicture;              // this frame's, compared with it
    bool composedValid = false;
    bool composedLastFrame = false;          // the frame before this one changed the picture
};

} // namespace orx
