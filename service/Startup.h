// The pieces of the service's start-up that stand on their own: the
// command line, the addresses and the tray tip, the work folder's update
// from the deploy folder.
#pragma once
#include "orx/Config.h"
#include "orx/PlainFile.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orx::svc {

// Scans the arguments after the program name, compared without regard to
// case: "-w" n calls `sleepMs`(n) at once (n read as a decimal integer;
// text that is no number and numbers below 0 give 0); "-log" and anything
// else change nothing; "-w" as the last argument ends the scan.
void scanArguments(const std::vector<std::string>& args, const std::function<void(int)>& sleepMs);

// The addresses an address setting stands for: "*" every IPv4 address of
// the host in order, anything else itself.
std::vector<std::string> addressesOf(const std::string& ip, const std::vector<std::string>& hostAddresses);

// "http://address:port" of the player's interface: the first http_server
// entry that yields an address, with its orvanta_port; empty when none does.
std::string playerAddress(const std::vector<Config::HttpServerAddr>& servers,
                          const std::vector<std::string>& hostAddresses);

using Listener = std::pair<std::string, int>;

// "Orvanta Service <version>\n", then "address:port\n" per listener until
// the tip holds 95 characters or more ("more..." then ends it), or
// "<< Not serving comm >>" without listeners. Never longer than 127
// characters: the tip field holds 128 with its terminator.
std::string trayTip(const std::string& version, const std::vector<Listener>& listeners);

// Local time as year-month-day, "T", hours:minutes and the offset from UTC
// (+hhmm), e.g. 2024-03-05T14:07+0100.
std::string localTimeStamp(std::chrono::system_clock::time_point when);

// Shared with the player.
using orx::updateWorkFolder;

// The first run's folders: media in video, image and audio, targets in
// target, projects in project, all inside the data folder.
void addDefaultFolders(Config& config, const std::filesystem::path& dataFolder);

} // namespace orx::svc
