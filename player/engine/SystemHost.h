// What the system, network and op routes ask of the program: its status,
// the run-time options, the audio devices, the configuration's edits, the
// windows and the program's end.
#pragma once
#include "engine/ShowAccess.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace orx {

class Config;

// The run-time options the system routes show and set; they last as long
// as the program and are not stored.
struct RunOptions {
    std::atomic<bool> syncPattern{false};
    std::atomic<bool> onScreenStats{false};
    std::atomic<bool> activeDisplay{false};
};

// What an edit of the configuration came to.
enum class ConfigSave { Unchanged, Saved, Failed };

class SystemHost : public virtual ShowAccess {
public:
    // Without the show lock: the whole status (the cue's and the show's).
    virtual nlohmann::json getStatusJson() = 0;
    virtual RunOptions& runOptions() = 0;
    // Without the show lock: starts the audio system when it does not run
    // yet and lists its devices' names (UTF-8); false when it cannot start.
    virtual bool audioAdapters(std::vector<std::string>& names) = 0;
    // Without the show lock: runs `edit` on the configuration under it and,
    // when `edit` returns true, writes config.xml (after any earlier edit's
    // write, never over a later one); when that fails, `why` (when given)
    // names the file and the reason.
    virtual ConfigSave editConfig(const std::function<bool(Config&)>& edit, std::string* why = nullptr) = 0;
    // Any thread: asks the window side to hide every window.
    virtual void closeAllWindows() = 0;
    // Any thread: ends the frame loop, and the program with it; `restart`
    // makes the program start again.
    virtual void endProgram(bool restart) = 0;

protected:
    ~SystemHost() = default;
};

} // namespace orx
