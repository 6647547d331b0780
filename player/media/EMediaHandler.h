// Media handlers: one per media kind, installed into the engine's media
// manager in a fixed order; the first handler that takes a file plays it.
#pragma once
#include "media/MediaFileInfo.h"
#include "tb/log.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace orx {

class EMedia;
class EMediaManager;
class Engine;

class EMediaHandler : public tb::log::Obj {
public:
    EMediaHandler() = default;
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
    // Claims the file and fills `info`, or returns false leaving it as it was.
    // Runs on the calling thread and may open the file there.
    virtual bool OnGetFileInfo(const std::filesystem::path& path, MediaFileInfo& info)
    {
        (void)path;
        (void)info;
        return false;
    }

    EMediaManager* manager = nullptr;
    Engine* engine = nullptr;
    // 0 constructed, 1 created (OnCreate succeeded), 2 GL started.
    std::atomic<int> state{0};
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

    // Asks the created handlers in install order; the first that claims the
    // file fills `info` (its decoder text included). False when none does,
    // and `info` then stays zeroed.
    bool getFileInfo(const std::filesystem::path& path, MediaFileInfo& info) const;

    std::vector<EMediaHandler*> handlers;
    Engine* engine = nullptr;
};

} // namespace orx
