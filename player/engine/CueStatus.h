// The engine's current cue, as the status report and the remote-control
// outputs show it.
#pragma once
#include "tb/syo/Stopwatch.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace orx {

// Guarded by the engine's show lock. The GL thread rebuilds it every frame in a
// scratch record and assigns it whole, so that a reader holding the lock
// never sees half of one frame and half of the next, and so that after the
// first frames the strings reuse their storage instead of allocating.
struct CueStatus {
    std::string status; // "play", "pause" or "stop"; empty right after playItem
    std::string type;
    std::string uid;
    float time = 0;          // seconds; read through timeNow
    // Non-zero while the cue's time runs by the clock and frames that would
    // bring `time` up to date may not come (its media stands still): the
    // clock reading at its time 0.
    double clockOrigin = 0;
    int32_t frameIndex = 0;
    float length = 0;        // seconds
    float audioLevel = 0;    // percent
    int32_t width = 0;
    int32_t height = 0;
    float fps = 0;
    std::string mediaName;   // file name of the media's path
    int32_t cueIndex = 0;    // -1 when the cue is in no playlist
    int32_t cueCount = 0;
    std::string targetPath;
    std::string targetName;

    // The cue's time as of now, which is the frame's unless the clock runs it.
    float timeNow() const
    {
        if (clockOrigin == 0)
            return time;
        const double t = tb::syo::clockSeconds() - clockOrigin;
        return static_cast<float>(length > 0 ? std::min(t, static_cast<double>(length)) : t);
    }

    // Every text emptied (keeping its storage), every number 0.
    void clear()
    {
        status.clear();
        type.clear();
        uid.clear();
        time = 0;
        clockOrigin = 0;
        frameIndex = 0;
        length = 0;
        audioLevel = 0;
        width = 0;
        height = 0;
        fps = 0;
        mediaName.clear();
        cueIndex = 0;
        cueCount = 0;
        targetPath.clear();
        targetName.clear();
    }
};

} // namespace orx
