/*
 * Turns the command line, the http_server entries and the clock into what the service's start
 * needs. The functions keep no state between calls. playerAddress expands an entry through
 * addressesOf, as the service does for its own listeners, so both read "*" alike.
 */
#include "Startup.h"

#include "orx/PlainFile.h"
#include "orx/util.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace orx::svc {

namespace fs = std::filesystem;

void scanArguments(const std::vector<std::string>& args, const std::function<void(int)>& sleepMs)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (util_ToLower(args[i]) != "-w")
            continue;
        // The value is consumed with its flag: in "-w" "-w" "5" the second "-w" is taken as the
        // value, which gives 0, and "5" is then passed over.
        if (++i >= args.size())
            break;
        if (sleepMs)
            sleepMs(util_WaitArgumentMs(args[i]));
    }
}

std::vector<std::string> addressesOf(const std::string& ip, const std::vector<std::string>& hostAddresses)
{
    return ip == "*" ? hostAddresses : std::vector<std::string>{ip};
}

std::string playerAddress(const std::vector<Config::HttpServerAddr>& servers,
                          const std::vector<std::string>& hostAddresses)
{
    for (const Config::HttpServerAddr& s : servers) {
        const std::vector<std::string> addresses = addressesOf(s.ip, hostAddresses);
        // A "*" entry on a host without addresses expands to nothing, so the next entry gets its
        // turn.
        if (!addresses.empty())
            return fmt::format("http://{}:{}", addresses.front(), s.orvanta_port);
    }
    return {};
}

std::string trayTip(const std::string& version, const std::vector<Listener>& listeners)
{
    return util_ListenerTrayTip("Orvanta Service " + version, listeners);
}

std::string localTimeStamp(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // Fills the caller's own struct, so a conversion on another thread cannot overwrite it.
    localtime_r(&t, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M%z", &local);
    return text;
}

void addDefaultFolders(Config& config, const fs::path& dataFolder)
{
    config.addMediaFolder(dataFolder / "video");
    config.addMediaFolder(dataFolder / "image");
    config.addMediaFolder(dataFolder / "audio");
    config.setTargetFolder(dataFolder / "target");
    config.setProjectFolder(dataFolder / "project");
}

} // namespace orx::svc
