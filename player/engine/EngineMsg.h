#pragma once
#include "media/MediaSink.h"

#include <string>

namespace orx {

// One request to the engine's GL thread. A media object's uid is the uid
// of the cue it was loaded for.
struct EngineMsg {
    int code = 0;
    std::string uid;
    std::string path;  // media or calibration path; the operation for 2000
    std::string par;   // seek position, duration, project path
    int iPar[4] = {0, 0, 0, 0};
};

// Message codes.
enum EngineMsgCode : int {
    AddOut = 100,
    LoadMedia = 200,
    PlayMedia = 201,
    StopMedia = 202,
    PauseMedia = 203,
    SeekMedia = 204,
    SetMediaDuration = 206,
    CloseMedia = 210,
    LoadCal = 300,
    PlayCal = 301,
    StopCal = 302,
    CloseCal = 303,
    // The displays changed: the playing calibration that follows them
    // plays again.
    DisplaysChanged = 304,
    // msg_cb_media_start 1000 and msg_cb_media_end 1001: MediaEventCode
    msg_project_op = 2000,
};

// StopMedia's iPar[1] bit: an operator's stop, which ends every cue of the
// named cue's playlist that plays, fades or waits to start (every one when
// the cue is in none).
constexpr int kStopWholePlaylist = 1;

} // namespace orx
