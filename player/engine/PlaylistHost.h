// What the playlist routes, the control desks' lines, OSC input and the
// verbose route ask of the show: cue playback, the loaded media of cues,
// the cue status and the show mode.
#pragma once
#include "engine/EngineMsg.h"
#include "engine/ShowAccess.h"
#include "media/MediaFileInfo.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orx {

struct PlayListItem;

class PlaylistHost : public virtual ShowAccess {
public:
    // Any thread, with or without the show lock: cues were removed, so
    // their media are to be closed once no cue uses them.
    virtual void cuesRemoved() {}

    // Cue playback: without the show lock, or the ...Locked forms with it.
    virtual bool playItemLocked(const ShowLock& held, PlayListItem* item, int option, bool noPlay) = 0;
    virtual bool playItemAt(int playlistIndex, int cueIndex, int unused, bool noPlay) = 0;
    virtual bool playItemAtLocked(const ShowLock& held, int playlistIndex, int cueIndex, int unused,
                                  bool noPlay) = 0;
    virtual bool playItemByUID(const std::string& uid) = 0;
    // Show lock held: an operator's stop. Every cue of the current cue's
    // playlist that plays, fades or waits to start ends, and the status
    // says "stop" from the next request on. False when the full ring
    // refused it.
    virtual bool stopCuesLocked(const ShowLock& held)
    {
        return postMsg(StopMedia, held.cueStatus().uid, "", "", 0, kStopWholePlaylist);
    }
    // Without the show lock: until the project loads posted so far have
    // opened their media, at most `limit`. False when the wait ran out.
    virtual bool waitProjectOpened(std::chrono::milliseconds limit) = 0;
    // How long a cue command waits for that: a show of many files opens in
    // seconds; an answer later than this would look like a hung player.
    static constexpr std::chrono::milliseconds kProjectOpenWait{10000};

    // Without the show lock: what the media handlers make of a file.
    virtual MediaFileInfo probeMedia(const std::string& path) = 0;
    virtual MediaFileInfo probePause(const std::string& path) = 0;
    // Without the show lock: loads the media of the cue `uid` from the
    // file `path` that a probe found to be `info`. The file is opened on
    // the calling thread; the GL thread only takes the object in.
    virtual bool loadMedia(const std::string& uid, const std::string& path, const MediaFileInfo& info)
    {
        (void)info;
        return postMsg(LoadMedia, uid, path, "", 0, 0);
    }

    // The loaded media object of a cue, asked with the show lock held.
    // Whether it is loaded; `ownAudio` then says whether it has its own sound.
    virtual bool mediaLoaded(const ShowLock& held, const std::string& uid, bool& ownAudio) = 0;
    virtual bool mediaPaused(const ShowLock& held, const std::string& uid) = 0;
    // Hands the cue's buffer and fade options to its loaded media, if any.
    virtual void applyCueOptions(const ShowLock& held, const PlayListItem& cue) = 0;
    // True, taking it out, when a load of `uid` failed since it was posted.
    virtual bool takeFailedLoad(const ShowLock& held, const std::string& uid) = 0;

    // Without the show lock: the cue status as the status routes give it.
    virtual nlohmann::json getCueStatusJson() = 0;
    virtual std::string sysMessageLocked(const ShowLock& held) = 0;
    // The size of the project text last saved or loaded.
    virtual size_t projectSize() const = 0;
    virtual void setMasterAudioLevel(double level) = 0;
    // Without the show lock.
    virtual void setShowMode(bool on) = 0;
    virtual void setShowStats(bool on) = 0;

protected:
    ~PlaylistHost() = default;
};

} // namespace orx
