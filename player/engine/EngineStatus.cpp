// The status report remote control sends to its clients.
#include "engine/Engine.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orx {

namespace {

struct CueReport {
    CueStatus cue;
    std::string selUid;
    double audioLevel = 0;
};

nlohmann::json cueJson(const CueReport& r)
{
    const CueStatus& c = r.cue;
    const bool current = !c.uid.empty();
    nlohmann::json j;
    j["status"] = current ? c.status : std::string("stop");
    j["cue_uid"] = c.uid;
    j["cue_type"] = c.type;
    j["cue_time"] = current ? static_cast<double>(c.timeNow()) : 0.0;
    j["cue_frameindex"] = current ? c.frameIndex : 0;
    j["cue_length"] = static_cast<double>(c.length);
    j["audio_level"] = r.audioLevel;
    j["cue_text_1"] = c.mediaName;
    j["cue_text_2"] = fmt::format("{}x{} @ {:.1f} fps", c.width, c.height, c.fps);
    j["cue_text_3"] = c.targetName;
    j["cue_text_4"] = "";
    j["cue_sel_uid"] = r.selUid;
    j["cue_onhold_uid"] = ""; // the player holds no cue
    return j;
}

} // namespace

// Both copy what they report under the show lock and build the JSON after
// releasing it, so a client's status request never holds the GL thread's
// playlist pass up for longer than the copy.
nlohmann::json Engine::getCueStatusJson()
{
    CueReport r;
    {
        const ShowLock held(show, ShowLock::kReadOnly);
        r.cue = held.cueStatus();
        r.selUid = held.cueSelUid();
    }
    r.audioLevel = show.masterAudioLevel();
    return cueJson(r);
}

nlohmann::json Engine::getStatusJson()
{
    CueReport r;
    std::string message, info;
    {
        const ShowLock held(show, ShowLock::kReadOnly);
        r.cue = held.cueStatus();
        r.selUid = held.cueSelUid();
        message = held.sysMessage();
        info = held.serverInfo();
    }
    r.audioLevel = show.masterAudioLevel();
    nlohmann::json j;
    j["time"] = tb::syo::clockSeconds();
    j["playlist_index"] = 0;
    j["playlist"] = cueJson(r);
    j["sys_message"] = std::move(message);
    j["server_info"] = std::move(info);
    j["show_mode"] = show.showMode();
    j["show_stats"] = showStats.load() != 0;
    return j;
}

} // namespace orx
