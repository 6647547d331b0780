// The narrow faces the engine shows the layers below it: the show model's
// context and the calibrations' host (the media sink is the ring's postMsg),
// and the remote routes' show host.
#include "engine/Engine.h"

#include "window/WindowManager.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace orx {

MediaFileInfo Engine::probeMedia(const std::string& path) { return PlayList::probeMedia(mediaManager, path); }

MediaFileInfo Engine::probePause(const std::string& path) { return PlayList::probePause(mediaManager, path); }

// The show lock keeps a media object found in the list alive while it is held.
bool Engine::mediaLoaded(const ShowLock&, const std::string& uid, bool& ownAudio)
{
    const EMedia* m = mediaList.FindByUID(uid);
    if (m)
        ownAudio = m->has_own_audio != 0;
    return m != nullptr;
}

bool Engine::mediaPaused(const ShowLock&, const std::string& uid)
{
    const EMedia* m = mediaList.FindByUID(uid);
    return m && m->IsPaused();
}

void Engine::applyCueOptions(const ShowLock&, const PlayListItem& cue)
{
    if (EMedia* m = mediaList.FindByUID(cue.uid))
        m->setCueOptions(CueOptions{cue.buffer_size, cue.fade_type, cue.fade_in, cue.fade_out});
}

bool Engine::takeFailedLoad(const ShowLock&, const std::string& uid)
{
    const auto it = std::find(failedMediaLoads.begin(), failedMediaLoads.end(), uid);
    if (it == failedMediaLoads.end())
        return false;
    failedMediaLoads.erase(it);
    return true;
}

nlohmann::json Engine::cueStatusJson() { return getCueStatusJson(); }

std::string Engine::sysMessageLocked(const ShowLock&) { return sysMessage; }

void Engine::closeAllWindows()
{
    if (windowManager)
        windowManager->postRequest(wnd_msg_hide_all, "", 0, 0, 0, 0, 0, 0);
}

std::optional<CalOutput> Engine::placeOutput(const std::string& name, const CalRect& rect, int32_t index)
{
    const EOut* out = outputs.Add(name, rect.x, rect.y, rect.w, rect.h, index);
    if (!out)
        return std::nullopt;
    return CalOutput{out->index, CalRect{out->x, out->y, out->w, out->h}};
}

CalRect Engine::globalOffset() { return CalRect{config.globalOffset.x, config.globalOffset.y, 0, 0}; }

bool Engine::closeOutput(const std::string& name) { return outputs.Close(name); }

bool Engine::hasWindow(const std::string& name) { return windowManager && windowManager->find(name); }

bool Engine::requestWindowCreate(const std::string& name, const CalRect& rect)
{
    return windowManager && windowManager->postRequest(wnd_msg_create, name.c_str(), rect.x, rect.y, rect.w, rect.h, 0, 0);
}

bool Engine::requestWindowDestroy(const std::string& name)
{
    return windowManager && windowManager->postRequest(wnd_msg_destroy, name.c_str(), 0, 0, 0, 0, 0, 0);
}

std::optional<CalRect> Engine::customTarget(const std::string& fullName)
{
    const CTarget target = customTargets.find(fullName);
    // An unknown name reads as an empty target.
    if (target.name.empty() && !target.x && !target.y && !target.w && !target.h)
        return std::nullopt;
    return CalRect{target.x, target.y, target.w, target.h};
}

ECal* Engine::playingCalibration() const { return calList.findByPath(playingCalPath); }

} // namespace orx
