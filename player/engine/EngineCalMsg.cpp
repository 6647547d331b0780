#include "engine/EngineCalMsg.h"

#include "engine/EngineMsg.h"
#include "engine/FrameLoop.h"
#include "engine/OutputHost.h"
#include "engine/ShowState.h"
#include "plat/messages.h"
#include "window/WindowManager.h"

#include <algorithm>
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

// What the status says of a calibration that cannot show, and why.
std::string cannotPlay(const ECal& cal)
{
    return "Cannot play calibration (" + cal.path + ")" + (cal.problem.empty() ? "" : ": " + cal.problem);
}

// A target that cannot play shows the cue nowhere: not in the windows of
// the calibration played before, which would put its picture on whatever
// display or rectangle that one had. One that follows the displays stays
// the target played all the same: what it lacks is a display that is
// missing now, and it shows again when a change of the displays brings it
// back. With `keepEarlier`, an output still driven for a cue fading on a
// calibration played before stays for that cue alone.
void closeEveryOutput(const tb::log::Obj& log, FrameLoop& frame, WindowManager* windows, const std::string& target,
                      bool followsDisplays, bool keepEarlier)
{
    for (const std::string& name : frame.outputList().names()) {
        EOut* out = frame.outputList().find(name);
        if (keepEarlier && out && !out->earlier.empty()) {
            out->placed = false;
            continue;
        }
        log.log("Closing output (%s): the target cannot play", name.c_str());
        frame.outputList().Close(name);
        if (windows && windows->find(name))
            windows->postRequest(wnd_msg_destroy, name.c_str(), 0, 0, 0, 0, 0, 0);
    }
    frame.setPlayingCalibration(followsDisplays ? target : std::string());
}

// The calibrations played before that still drive outputs for their cues
// fading beside the playing one, and place them by the displays.
std::vector<ECal*> fadingBeforeByDisplays(FrameLoop& frame)
{
    std::vector<ECal*> found;
    const ECal* playing = frame.playingCalibration();
    for (const std::unique_ptr<EOut>& out : frame.outputList()) {
        for (const EOut::Channel& c : out->earlier) {
            for (size_t i = 0; i < frame.calibrations().size(); ++i) {
                ECal* cal = frame.calibrations().at(i);
                if (cal == c.calibration && cal != playing && cal->followsDisplays() &&
                    std::find(found.begin(), found.end(), cal) == found.end())
                    found.push_back(cal);
            }
        }
    }
    return found;
}

// Where `cal` places its outputs with the displays as they are now, as its
// play would, without changing an output or a window; none when it cannot
// play now.
std::optional<std::vector<EOutList::Placement>> placementsNow(ECal& cal, OutputHost& host)
{
    host.gatherPlacements();
    const bool played = cal.play();
    std::vector<EOutList::Placement> placements = host.takePlacements();
    if (!played)
        return std::nullopt;
    return placements;
}

// Each channel of `cal` follows its place in `now` (none: shows nowhere).
// One whose output stays where it was is kept; one that alone drives its
// output takes the output with it; one whose new place another output has
// goes to that output; any other leaves its output to what else it shows.
void followPlacements(const tb::log::Obj& log, EOutList& outputs, const ECal* cal,
                      const std::vector<EOutList::Placement>& now, WindowManager* windows)
{
    const auto at = [](const EOut& out, const EOutList::Placement& p) {
        return out.x == p.x && out.y == p.y && out.w == p.w && out.h == p.h;
    };
    for (const std::unique_ptr<EOut>& out : outputs) {
        for (auto c = out->earlier.begin(); c != out->earlier.end();) {
            if (c->calibration != cal) {
                ++c;
                continue;
            }
            const auto p = std::find_if(now.begin(), now.end(),
                                        [&c](const EOutList::Placement& q) { return q.index == c->index; });
            if (p != now.end() && at(*out, *p)) {
                ++c;
                continue;
            }
            const auto other = p == now.end() ? outputs.end()
                                              : std::find_if(outputs.begin(), outputs.end(),
                                                             [&](const std::unique_ptr<EOut>& o) { return at(*o, *p); });
            if (other != outputs.end()) {
                std::vector<EOut::Channel>& there = (*other)->earlier;
                if (std::none_of(there.begin(), there.end(), [&c](const EOut::Channel& t) {
                        return t.calibration == c->calibration && t.index == c->index;
                    }))
                    there.push_back(*c);
            } else if (p != now.end() && !out->placed && out->earlier.size() == 1) {
                log.log("Moving output (%s) to (%d,%d) %dx%d: its display changed", out->name.c_str(), p->x, p->y,
                        p->w, p->h);
                out->x = p->x;
                out->y = p->y;
                out->w = p->w;
                out->h = p->h;
                if (windows && windows->find(out->name))
                    windows->postRequest(wnd_msg_create, out->name.c_str(), p->x, p->y, p->w, p->h, 0, 0);
                ++c;
                continue;
            }
            log.log("Output (%s) no longer shows the cue of %s: its place is gone", out->name.c_str(),
                    cal->path.c_str());
            c = out->earlier.erase(c);
        }
    }
}

} // namespace

std::string msgPlayCal(const tb::log::Obj& log, FrameLoop& frame, WindowManager* windows, const EngineMsg& msg,
                       bool keepBefore, bool keepEarlier)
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
        closeEveryOutput(log, frame, windows, msg.path, frame.calHandlers().followsDisplays(msg.path), false);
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
        closeEveryOutput(log, frame, windows, cal->path, cal->followsDisplays(), keepEarlier);
        return cannotPlay(*cal);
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

std::vector<CalShownNowhere> followDisplaysBefore(const tb::log::Obj& log, FrameLoop& frame, WindowManager* windows)
{
    std::vector<CalShownNowhere> nowhere;
    for (ECal* cal : fadingBeforeByDisplays(frame)) {
        OutputHost* host = dynamic_cast<OutputHost*>(cal->engine);
        if (!host)
            continue;
        const std::optional<std::vector<EOutList::Placement>> now = placementsNow(*cal, *host);
        followPlacements(log, frame.outputList(), cal, now ? *now : std::vector<EOutList::Placement>{}, windows);
        if (!now)
            nowhere.push_back(CalShownNowhere{cal->path, cannotPlay(*cal)});
    }
    // What no calibration drives any more closes, its window with it.
    frame.outputList().dropEarlier([](const ECal*) { return true; }, windows);
    return nowhere;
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
