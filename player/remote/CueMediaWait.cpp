#include "remote/CueMediaWait.h"

#include "engine/PlaylistHost.h"
#include "show/Project.h"

#include <algorithm>
#include <chrono>

namespace orx::route {

namespace {

// How long the wait lasts: a file the GL thread takes longer over is left
// to load after the reply.
constexpr auto kMediaWait = std::chrono::seconds(10);
// How often it looks whether the cue is still there: every request that
// takes cues away would otherwise have to wake it.
constexpr auto kCueGoneLook = std::chrono::milliseconds(100);

} // namespace

MediaWait waitForCueMedia(PlaylistHost& host, const tb::log::Obj& logger, const std::string& uid,
                          const std::string& filepath, nlohmann::json& j)
{
    const auto until = std::chrono::steady_clock::now() + kMediaWait;
    {
        ShowLock held(host.showState());
        for (;;) {
            PlayListItem* item = held.project().findItemByUID(uid);
            // Its media, loaded or not, go with it: nothing is left to wait
            // for, and a uid no playlist holds is no cue added.
            if (!item) {
                host.takeFailedLoad(held, uid);
                logger.error("Cue (%s) of (%s) removed before its media loaded", uid.c_str(), filepath.c_str());
                j = {{"uid", uid}, {"error", "The cue (" + uid + ") was removed before its media loaded"}};
                return MediaWait::kGone;
            }
            if (bool ownAudio = false; host.mediaLoaded(held, uid, ownAudio)) {
                item->audio_embedded = ownAudio;
                item->toJSON(j);
                return MediaWait::kLoaded;
            }
            // A file no handler opens will not load however long the wait:
            // the worker goes back to the other requests at once.
            if (host.takeFailedLoad(held, uid)) {
                logger.error("Media not loaded (%s)", filepath.c_str());
                return MediaWait::kFailed;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= until)
                break;
            held.waitForMediaLoad(std::min(until, now + kCueGoneLook));
        }
    }
    logger.error("Timeout waiting for media to load (%s)", filepath.c_str());
    return MediaWait::kTimedOut;
}

} // namespace orx::route
