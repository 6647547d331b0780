// The player's playback engine: one object for the life of the process.
#pragma once
#include "cal/ECalHandler.h"
#include "cal/ECalList.h"
#include "engine/EngineMsg.h"
#include "media/EMediaHandler.h"
#include "media/EMediaList.h"
#include "orx/Config.h"
#include "output/EOut.h"
#include "show/CTargetSet.h"
#include "show/Project.h"
#include "tb/log.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orx {

class Engine : public tb::log::Obj {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const char* logObjName() const override { return "Engine"; }

    // --- message ring (EngineRing.cpp) ---
    // Sizes the ring to 1024 records; before it every post is refused.
    void initMsgRing();
    // Any thread. False, and the message is lost, when the ring is full.
    bool postMsg(int code, std::string uid, std::string path, std::string par, int iPar0, int iPar1);
    // GL thread: takes the messages out in posting order and hands each to
    // `process` outside the ring lock, until the ring is empty (so messages
    // posted meanwhile run in the same drain). Returns how many ran.
    size_t drainMsgRing(const std::function<void(EngineMsg&)>& process);

    // --- persistent uid counter (EngineUid.cpp) ---
    // Any thread. Never 0 and never a value handed out before, even when
    // the counter file cannot be read or written.
    uint64_t nextUID();

    // --- project file (Engine.cpp) ---
    // Saves `project` to `projectFilePath`. The caller must not hold
    // showMutex: it is taken to make the text and to record the file, and
    // released while the file is written.
    bool saveProject();

    // Lock order: showMutex → msgMutex, showMutex → the window-request
    // mutex; never the reverse. showMutex guards `project`,
    // `customTargets`, `config`, the current-cue record, the selected cue
    // and the system message. The GL thread holds it per message and for the
    // playlist pass; network threads hold it for each edit. Never hold it
    // while probing media, writing files or waiting for the GL thread.
    std::mutex showMutex;
    // Orders whole saves, so that an older text is never written over a
    // newer one. Taken before showMutex (saveMutex → showMutex), never while
    // holding it.
    std::mutex saveMutex;

    // Ring: guarded by msgMutex, a leaf lock.
    std::vector<EngineMsg> msgRing;
    uint64_t msgHead = 0;
    uint64_t msgCount = 0;
    uint64_t msgCapacity = 0;
    std::mutex msgMutex;

    EMediaManager mediaManager;
    // Loaded media, by pointer (their handlers own them); declared after the
    // manager so the list goes before the objects it points to.
    EMediaList mediaList;

    // Outputs and calibrations: GL thread only; `outputs` also lets any
    // thread read its names (see EOutList). `playingCalPath` is the path of
    // the calibration played last.
    EOutList outputs;
    ECalManager calManager;
    ECalList calList;
    std::string playingCalPath;

    std::mutex uidMutex;  // guards the uid file and uidLast; a leaf lock
    uint64_t uidLast = 0; // the last uid handed out by this process

    Project project;
    std::filesystem::path projectFilePath = "project.kdn";
    Config config;
    std::filesystem::path dataFolder;
    CTargetSetList customTargets;
};

} // namespace orx
