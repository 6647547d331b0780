// The show host as a whole: every part its callers need (ShowAccess and
// the playlist, project, system and info parts). The engine is the one
// host; remote control takes it whole and hands each route the part it
// uses; the route tests' fake implements it whole.
#pragma once
#include "engine/InfoHost.h"
#include "engine/PlaylistHost.h"
#include "engine/ProjectHost.h"
#include "engine/SystemHost.h"

#include <nlohmann/json_fwd.hpp>

namespace orx {

class ShowHost : public PlaylistHost, public ProjectHost, public SystemHost, public InfoHost {
public:
    // The system routes and the info stream ask for the same status.
    nlohmann::json getStatusJson() override = 0;

protected:
    ~ShowHost() = default;
};

} // namespace orx
