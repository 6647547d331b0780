#include "engine/EngineCalMsg.h"

#include "engine/Engine.h"
#include "plat/messages.h"
#include "window/WindowManager.h"

#include <optional>

namespace orx {

ECal* openCalibration(Engine& engine, const ShowLock&, const std::string& path)
{
    if (path.empty())
        return nullptr;
    if (ECal* open = engine.calList.findByPath(path))
        return open;
    ECal* cal = engine.calManager.LoadFile(path);
    if (!cal)
        return nullptr;
    engine.ok("Calibration opened (%s)", path.c_str());
    engine.calList.add(cal);
    return cal;
}

void msgLoadCal(Engine& engine, const ShowLock&, const EngineMsg& msg)
{
    engine.log("LoadCal(%s)", msg.path.c_str());
    if (engine.calList.findByPath(msg.path)) {
        engine.error("Already loaded");
        return;
    }
    ECal* cal = engine.calManager.LoadFile(msg.path);
    if (!cal) {
        engine.error("Cannot open calibration");
        return;
    }
    engine.calList.add(cal);
}

std::string msgPlayCal(Engine& engine, WindowManager* windows, const EngineMsg& msg)
{
    ECal* cal = engine.calList.find(msg.uid, msg.path, msg.iPar[0]);
    if (!cal) {
        engine.error("Cal not found");
        // The cue's target was refused when it was opened: its picture goes
        // to no output of this target.
        const std::optional<std::string> why =
            msg.path.empty() ? std::nullopt : engine.calManager.refusalOf(msg.path);
        if (!why)
            return {};
        return "Cannot open calibration (" + msg.path + "): " + (why->empty() ? "no calibration kind accepts it" : *why);
    }
    if (!cal->play()) {
        engine.error("Cannot play cal (%s)", cal->path.c_str());
        return "Cannot play calibration (" + cal->path + ")";
    }
    engine.playingCalPath = cal->path;
    if (!windows)
        return {};
    // Windows that exist are shown by the main thread's visibility pass,
    // which alone may show and hide them.
    for (const std::unique_ptr<EOut>& out : engine.outputs) {
        if (windows->find(out->name))
            continue;
        engine.log("Creating Wnd for output (%s)", out->name.c_str());
        out->requestWindow(*windows, plat::WS_POPUP | plat::WS_VISIBLE, plat::WS_EX_TOPMOST);
    }
    return {};
}

void msgStopCal(Engine& engine, const EngineMsg& msg)
{
    ECal* cal = engine.calList.find(msg.uid, msg.path, msg.iPar[0]);
    if (!cal) {
        engine.error("Cal not found");
        return;
    }
    cal->playState.exchange(ECal::kStopped);
}

void msgCloseCal(Engine& engine, const EngineMsg& msg)
{
    tb::log::Obj::ScopeLog scope(&engine, "CloseCal(uid=%s,idx=%d)", msg.uid.c_str(), msg.iPar[0]);
    ECal* cal = engine.calList.find(msg.uid, msg.path, msg.iPar[0]);
    if (!cal) {
        engine.error("Cal not found");
        return;
    }
    uint8_t open = ECal::kOpen;
    if (cal->closeState.compare_exchange_strong(open, ECal::kCloseAsked))
        engine.calList.remove(cal);
}

} // namespace orx
