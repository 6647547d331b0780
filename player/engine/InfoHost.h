// What the info stream and the performance graphs sessions read: the
// status every info client gets, and the performance figures.
#pragma once
#include "engine/ShowAccess.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orx {

// One reader's place in the performance series: each reader sees every
// sample once, however many read the same series.
struct PerfCursor {
    bool started = false; // a first take starts at the newest samples
    uint64_t frames = 0;
    uint64_t idleWaits = 0; // the frame loop's waits for work seen so far
    std::map<std::string, std::array<uint64_t, 4>> media; // by media uid: read, payload, process, upload
};

// The performance figures added since a reader's previous take: the
// largest frame period, and the largest read time, packet size, decode
// time and upload time of each media object that plays or is paused.
struct PerfSample {
    std::optional<double> framePeriod; // none when no frame period came
    struct Media {
        std::string fname;
        double readTime = 0, payload = 0, processTime = 0, uploadTime = 0;
    };
    std::vector<Media> media; // in load order
};

class InfoHost : public virtual ShowAccess {
public:
    // Without the show lock: the whole status (the cue's and the show's).
    virtual nlohmann::json getStatusJson() = 0;
    // Without the show lock: the performance figures since `cursor`, which
    // moves on.
    virtual PerfSample takePerformance(PerfCursor& cursor) = 0;

protected:
    ~InfoHost() = default;
};

} // namespace orx
