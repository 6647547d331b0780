// Calibration handlers, one per calibration kind, and the manager they are
// installed into at start-up. The first installed handler that accepts a
// path opens it; handlers own the calibrations they opened and delete them
// on the GL thread once they are closed.
#pragma once
#include "cal/CalFileCopies.h"
#include "cal/ECal.h"
#include "tb/log.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tb::glsl {
class Program;
}

namespace orx {

class ECalManager;
class CalHost;

class ECalHandler : public tb::log::Obj {
public:
    // Values of `state`.
    static constexpr int32_t kNotInstalled = 0;
    static constexpr int32_t kGLStartPending = 1;
    static constexpr int32_t kRunning = 2;

    ECalHandler() = default;
    ECalHandler(const ECalHandler&) = delete;
    ECalHandler& operator=(const ECalHandler&) = delete;

    const char* logObjName() const override { return "ECalHandler"; }

    // Deletes the calibrations it still holds. The programs are not
    // deleted: they belong to the GL thread's context, which may be gone.
    virtual ~ECalHandler();
    virtual const char* getShortName() const { return ""; }
    virtual const char* getDisplayName() const { return ""; }
    virtual bool OnCreate() { return false; }
    virtual void OnDestroy() {}
    // Opens `path` as a calibration of this kind (see openCal), or null.
    virtual ECal* OnLoadFile(const std::string& uid, const std::string& path);
    // True when the handler accepts the path; fills `info`.
    virtual bool OnGetFileInfo(const std::string& path, CalFileInfo& info);
    virtual bool OnGLStart() { return true; }
    virtual bool step(double t);
    virtual void OnGLFinish() {}
    virtual size_t getCalCount() const { return 0; }
    virtual ECal* getCal(size_t i) const;
    // The most bytes the kind reads of a calibration file; 0 for a kind
    // that reads no file.
    virtual size_t largestFile() const { return 0; }
    // Any thread: whether `path` is one of the kind's paths that name no
    // file (a display, a rectangle). Opening one reads nothing, and what it
    // names may come after a refusal.
    virtual bool namesNoFile(const std::string& path) const
    {
        (void)path;
        return false;
    }
    // Any thread: whether a calibration of `path` places its outputs by the
    // displays (ECal::followsDisplays), known without opening it: a target
    // refused for a display that is missing is still the show's target.
    virtual bool followsDisplays(const std::string& path) const
    {
        (void)path;
        return false;
    }

    ECalManager* manager = nullptr;
    CalHost* engine = nullptr; // the manager's host, set at install
    std::atomic<int32_t> state{kNotInstalled};
    std::unordered_map<std::string, tb::glsl::Program*> programs; // "draw": the calibration drawing program
    std::vector<ECal*> cals; // owned, in creation order; GL thread only
    // GL thread: why OnGetFileInfo refused the path openCal last asked
    // about, or why the calibration made from it was not created, in words
    // for the operator ("not a valid calibration file"); empty when the
    // kind does not say.
    std::string refusalReason;

protected:
    // The opening every kind shares, for its OnLoadFile: asks OnGetFileInfo,
    // makes a calibration of kind CalT and creates it; a refused path logs
    // `refusal` as an error when given.
    template <class CalT>
    ECal* openCal(const std::string& uid, const std::string& path, const char* refusal = nullptr)
    {
        return openWith(uid, path, refusal, [] () -> ECal* { return new CalT; });
    }
    ECal* openWith(const std::string& uid, const std::string& path, const char* refusal, ECal* (*make)());
    // What the kind reads for the file `path` while opening it: the copy
    // the requesting thread read when there is one (see CalFileCopies.h),
    // else the path itself; what it names is there while the result is held.
    CalFileCopy::Reading fileToRead(const std::string& path) const;
    // The GL start of the kinds that draw the frame with "draw" (see
    // ECal::drawFrame): the program, made once.
    bool startDrawProgram();
    // The frame step every kind shares, for its `step`: each calibration's
    // gl_OnIterate in order, then the closed ones are destroyed and deleted,
    // the others keeping their order.
    bool stepCals(double t);
    // getCalCount and getCal over `cals`.
    size_t calCount() const { return cals.size(); }
    ECal* calAt(size_t i) const { return i < cals.size() ? cals[i] : nullptr; }
};

// The installed handlers. Installing happens on the main thread before the
// GL thread starts, and the list never changes afterwards.
class ECalManager : public tb::log::Obj {
public:
    ECalManager() = default;
    // Deletes the handlers from first to last.
    virtual ~ECalManager();
    ECalManager(const ECalManager&) = delete;
    ECalManager& operator=(const ECalManager&) = delete;

    const char* logObjName() const override { return "ECalManager"; }

    // Installs a handler of kind H: it joins `handlers` when the manager has
    // its engine and the handler's OnCreate succeeds; else it is deleted
    // and the result is null.
    template <class H>
    H* install()
    {
        return static_cast<H*>(adopt(new H));
    }
    // GL thread. Asks the handlers in install order; the first calibration
    // one returns wins. Every call takes the next uid, also a refused one.
    // The handlers read the copy of the file read for it, when one was.
    ECal* LoadFile(const std::string& path);
    // Any thread, never under the show lock: reads the file of `path` for
    // the next LoadFile of it, unless a handler's path names no file.
    void readFile(const std::string& path);
    // GL thread: the calibration of `path` is open already, so the copy its
    // request read is dropped rather than read, out of date, at a later open.
    void dropCopy(const std::string& path) { copies.drop(path); }
    // Any thread: whether an installed handler takes `path` for one that
    // names no file (see ECalHandler::namesNoFile).
    bool namesNoFile(const std::string& path) const;
    // Any thread: whether an installed handler takes `path` for one that
    // follows the displays (see ECalHandler::followsDisplays).
    bool followsDisplays(const std::string& path) const;
    // GL thread, within LoadFile: the copy of `path` being opened; null
    // when none was read.
    std::shared_ptr<const CalFileCopy> copyBeingOpened(const std::string& path) const;
    // GL thread: when the last LoadFile of `path` found no handler to open
    // it, why, in the words of the first handler that said (empty when none
    // said); none when it was opened or never asked for.
    std::optional<std::string> refusalOf(const std::string& path) const;
    // GL thread, once per frame: starts handlers whose GL start is pending
    // (retried every frame until it succeeds) and steps the running ones,
    // a handler that just started in the same frame.
    void gl_stepHandlers(double t);

    // The installed handlers, in install order.
    const std::vector<ECalHandler*>& installed() const { return handlers; }
    // Set by the engine before the handlers are installed; a handler is not
    // installed without it.
    void setHost(CalHost* host) { engine = host; }
    // The uids LoadFile took so far.
    uint64_t uidsTaken() const { return uidCounter; }

private:
    ECalHandler* adopt(ECalHandler* handler);

    std::vector<ECalHandler*> handlers; // owned, in install order
    CalHost* engine = nullptr;
    uint64_t uidCounter = 0;
    CalFileCopies copies;
    // GL thread: the copy LoadFile took for the path it opens.
    std::pair<std::string, std::shared_ptr<const CalFileCopy>> opening;

    // Paths LoadFile refused, with the reason a handler gave; GL thread.
    // Bounded: the targets of a show are few, hand-typed paths could be many.
    static constexpr size_t kRefusalsKept = 256;
    std::unordered_map<std::string, std::string> refusals;
};

} // namespace orx
