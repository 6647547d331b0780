#include "engine/EngineCalMsg.h"

#include "engine/EngineMsg.h"
#include "engine/FrameLoop.h"
#include "engine/OutputHost.h"
#include "engine/ShowState.h"
#include "plat/messages.h"
#include "window/WindowManager.h"

#include <optional>
#include <vector>

namespace orx {

ECal* openCalibration(const tb::log::Obj& log, FrameLoop& frame, const ShowLock&, const std::string& path)
{
    if (path.empty())
        return nullptr;
    if (ECal* open = frame.calibrations().findByPath(path)) {
        frame.calHandlers().dropCopy(path);
        return open;
    }
    ECal* cal = frame.calHandlers().LoadFile(path);
    if (!cal)
        return nullptr;
    log.ok("Calibration opened (%s)", path.c_str());
    frame.calibrations().add(cal);
    return cal;
}

void msgLoadCal(const tb::log::Obj& log, FrameLoop& frame, const ShowLock&, const EngineMsg& msg)
{
    log.log("LoadCal(%s)", msg.path.c_str());
    if (frame.calibrations().findByPath(msg.path)) {
        frame.calHandlers().dropCopy(msg.path);
        log.error("Already loaded");
        return;
    }
    ECal* cal = frame.calHandlers().LoadFile(msg.path);
    if (!cal) {
        log.error("Cannot open calibration");
        return;
    }
    frame.calibrations().add(cal);
}

namespace {

// A target that cannot play shows the cue nowhere: not in the windows of
// the calibration played before, which would put its picture on whatever
// display or rectangle that one had. One that follows the displays stays
// the target played all the same: what it lacks is a display that is
// missing now, and it shows again when a change of the displays brings it
// back.
void closeEveryOutput(const tb::log::Obj& log, FrameLoop& frame, WindowManager* windows, const std::string& target,
                      bool followsDisplays)
{
    for (const std::string& name : frame.outputList().names()) {
        log.log("Closing output (%s): the target cannot play", name.c_str());
        frame.outputList().Close(name);
        if (windows && windows->find(name))
            windows->postRequest(wnd_msg_destroy, name.c_str(), 0, 0, 0, 0, 0, 0);
    }
    frame.setPlayingCalibration(followsDisplays ? target : std::string());
}

} // namespace

std::string msgPlayCal(const tb::log::Obj& log, FrameLoop& frame, WindowManager* windows, const EngineMsg& msg,
                       bool keepBefore)
{
    ECal* cal = frame.calibrations().find(msg.uid, msg.path, msg.iPar[0]);
    // A target of a path that names no file, refused at its open, is opened
    // again: the display it names may have come since.
    if (!cal && !msg.path.empty() && frame.calHandlers().refusalOf(msg.path) &&
        frame.calHandlers().namesNoFile(msg.path) && (cal = frame.calHandlers().LoadFile(msg.path))) {
        log.ok("Calibration opened (%s)", msg.path.c_str());
        frame.calibrations().add(cal);
    }
    if (!cal) {
        log.error("Cal not found");
        // The cue's target was refused when it was opened: its picture goes
        // to no output of this target.
        const std::optional<std::string> why =
            msg.path.empty() ? std::nullopt : frame.calHandlers().refusalOf(msg.path);
        if (!why)
            return {};
        closeEveryOutput(log, frame, windows, msg.path, frame.calHandlers().followsDisplays(msg.path));
        return "Cannot open calibration (" + msg.path + "): " + (why->empty() ? "no calibration kind accepts it" : *why);
    }
    // The outputs are laid out by place once the play is done: a window
    // that another calibration had at the same place keeps showing rather
    // than being closed and made again, and the outputs of the calibration
    // played before stay for its cue while it fades beside the next.
    OutputHost* host = dynamic_cast<OutputHost*>(cal->engine);
    // Some kinds know their outputs only once started on the GL side: one
    // opened in this same drain (a load, then a play) has not been yet.
    // One whose start fails plays without outputs and is retried each frame.
    cal->glStart();
    if (host)
        host->gatherPlacements();
    const bool played = cal->play();
    const std::vector<EOutList::Placement> placements = host ? host->takePlacements() : std::vector<EOutList::Placement>{};
    if (!played) {
        log.error("Cannot play cal (%s)", cal->path.c_str());
        closeEveryOutput(log, frame, windows, cal->path, cal->followsDisplays());
        return "Cannot play calibration (" + cal->path + ")" + (cal->problem.empty() ? "" : ": " + cal->problem);
    }
    if (host)
        frame.outputList().layOut(keepBefore ? frame.playingCalibration() : nullptr, cal, placements, windows);
    frame.setPlayingCalibration(cal->path);
    if (!windows)
        return {};
    // Windows that exist are shown by the main thread's visibility pass,
    // which alone may show and hide them.
    for (const std::unique_ptr<EOut>& out : frame.outputList()) {
        if (windows->find(out->name))
            continue;
        log.log("Creating Wnd for output (%s)", out->name.c_str());
        out->requestWindow(*windows, plat::WS_POPUP | plat::WS_VISIBLE, plat::WS_EX_TOPMOST);
    }
    return {};
}

bool followsDisplays(FrameLoop& frame, const std::string& path)
{
    if (path.empty())
        return false;
    const ECal* cal = frame.calibrations().findByPath(path);
    return cal ? cal->followsDisplays() : frame.calHandlers().followsDisplays(path);
}

void msgStopCal(const tb::log::Obj& log, FrameLoop& frame, const EngineMsg& msg)
{
    ECal* cal = frame.calibrations().find(msg.uid, msg.path, msg.iPar[0]);
    if (!cal) {
        log.error("Cal not found");
        return;
    }
    cal->playState.exchange(ECal::kStopped);
}

void msgCloseCal(const tb::log::Obj& log, FrameLoop& frame, WindowManager* windows, const EngineMsg& msg)
{
    tb::log::Obj::ScopeLog scope(&log, "CloseCal(uid=%s,idx=%d)", msg.uid.c_str(), msg.iPar[0]);
    ECal* cal = frame.calibrations().find(msg.uid, msg.path, msg.iPar[0]);
    if (!cal) {
        log.error("Cal not found");
        return;
    }
    uint8_t open = ECal::kOpen;
    if (!cal->closeState.compare_exchange_strong(open, ECal::kCloseAsked))
        return;
    frame.calibrations().remove(cal);
    frame.outputList().dropEarlier([cal](const ECal* c) { return c != cal; }, windows);
    // Its handler frees it within frames, and a calibration opened later
    // may come at the same address: an output that remembered drawing
    // through this one would take that one's picture as already shown.
    for (const std::unique_ptr<EOut>& out : frame.outputList()) {
        if (out->shown && out->shown->calibration == cal)
            out->shown.reset();
    }
}

} // namespace orx
