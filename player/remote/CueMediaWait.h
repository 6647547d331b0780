// The wait of a request that added a cue for the GL thread's load of the
// cue's media: the reply then tells what became of the cue.
#pragma once
#include "tb/log.h"

#include <nlohmann/json.hpp>

#include <string>

namespace orx {

class PlaylistHost;

namespace route {

enum class MediaWait {
    kLoaded,   // `j` is the cue as it is now
    kFailed,   // no media kind opened the file
    kGone,     // another request took the cue away meanwhile (an empty, a
               // remove, a project load): `j` says so, with the cue's uid
    kTimedOut, // the load may still come: the cue stays, `j` as it was
};

// Without the show lock: until the media of the cue `uid` (of the file
// `filepath`) are loaded, their load failed, the cue is gone or 10 s
// have passed.
MediaWait waitForCueMedia(PlaylistHost& host, const tb::log::Obj& logger, const std::string& uid,
                          const std::string& filepath, nlohmann::json& j);

} // namespace route
} // namespace orx
