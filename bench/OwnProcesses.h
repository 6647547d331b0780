// Ending only what a benchmark started: the player it spawned, and the
// watchdog service that player started (a child of the player, found by
// its parent while the player still runs: once the player is gone the
// service belongs to init, and any other service on the machine would look
// the same).
#pragma once
#include "ProcStat.h"
#include "plat/process.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

// The running children of `parent` whose image is `image`.
inline std::vector<plat::Pid> childrenNamed(plat::Pid parent, const std::string& image)
{
    std::vector<plat::Pid> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const plat::Pid pid = std::atoi(name.c_str());
        if (parentOf(pid) == parent && plat::imageName(pid) == image)
            found.push_back(pid);
    }
    return found;
}

// Ends `pid` and waits for it, forcing it after `ms`.
inline void endProcess(plat::Pid pid, uint32_t ms = 15000)
{
    if (!pid || !plat::isAlive(pid))
        return;
    plat::terminate(pid);
    if (!plat::waitForExit(pid, ms)) {
        plat::forceEnd(pid);
        plat::waitForExit(pid, 5000);
    }
}

// Ends a player this program spawned and the service that player started.
inline void endPlayer(plat::Pid player)
{
    if (!player)
        return;
    const std::vector<plat::Pid> services = childrenNamed(player, "Orvanta_Service");
    endProcess(player);
    for (const plat::Pid s : services)
        endProcess(s);
}

} // namespace bench
