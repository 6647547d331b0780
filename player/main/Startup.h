// The pieces of the player's start-up and shutdown that stand on their own:
// the command line, the work folder's update from the deploy folder, the
// tray tip and the addresses, the "url" file, the handler installation and
// the programs the player starts.
#pragma once
#include "orx/Config.h"
#include "orx/PlainFile.h" // updateWorkFolder
#include "plat/window.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orx {

class Engine;

struct CommandLine {
    bool log = false;       // "-log"; the echo is on in any case
    bool openUI = false;    // "-ui"
    bool quickExit = false; // "-quickexit"
};

// Scans the arguments after the program name, options compared without
// regard to case; anything else is ignored. "-w" n calls `sleepMs`(n) at
// once, during the scan: n is read as a decimal integer, text that is not
// a number and numbers below 0 give 0; "-w" as the last argument ends the
// scan.
CommandLine scanArguments(const std::vector<std::string>& args, const std::function<void(int)>& sleepMs);

// A listening address as the HTTP server reports it.
using Listener = std::pair<std::string, int>;

// "Orvanta <version>\n", then "address:port\n" per listener until the tip
// holds 95 characters or more ("more..." then ends it), or
// "<< Not serving comm >>" without listeners. Never longer than 127
// characters: the tip field holds 128 with its terminator.
std::string trayTooltip(const std::string& version, const std::vector<Listener>& listeners);
// "http://address:port" of the first listener; empty without one.
std::string interfaceAddress(const std::vector<Listener>& listeners);
// The watchdog service's address: the first "http_server" entry gives it,
// an ip of "*" standing for the host's addresses in order (none: the next
// entry); empty when nothing gives one.
std::string serviceAddress(const std::vector<Config::HttpServerAddr>& servers,
                           const std::vector<std::string>& hostAddresses);

// Local time as year-month-day, "T", hours:minutes and the offset from UTC
// (+hhmm), e.g. 2024-03-05T14:07+0100.
std::string localTimeStamp(std::chrono::system_clock::time_point when);

// The first run's folders: media in video, image and audio, targets in
// target, projects in project, all inside the data folder.
void addDefaultFolders(Config& config, const std::filesystem::path& dataFolder);

// What start-up found at the place of config.xml.
struct ConfigCheck {
    bool damaged = false;             // there, but no configuration can be read from it
    std::string reason;               // why not, for the log
    std::filesystem::path keptAs;     // where it was moved; empty when it could not be moved
};
// A config.xml that cannot be read (empty, cut short, not XML, without its
// root, too large, a folder, unreadable) is moved aside, so that the deploy
// folder's defaults take its place and the player stays reachable. A
// missing file is no damage.
ConfigCheck checkConfigFile(const std::filesystem::path& file);

// Creates every folder the configuration names that does not exist yet;
// the folders that could not be made, with the error's text.
std::vector<std::pair<std::filesystem::path, std::string>> createConfiguredFolders(const Config& config);

// Removes the temporary files that writes killed half-way left in the
// given folders: only names of our own atomic writes
// ("<file>.<16 hex digits>.tmp" of config.xml, uid, url, ".kdn" and ".ect"
// files). Nothing else writes them while the one player starts. The files
// removed.
std::vector<std::filesystem::path> removeStaleTemporaries(const std::vector<std::filesystem::path>& folders);

// The "url" file of the data folder: the interface address, one line
// without line end. Whatever stood at its name (a FIFO nobody reads would
// hold the main thread for good, a folder, a link) is removed or moved
// aside first, and `cleared` says so for the log.
bool writeUrlFile(const std::filesystem::path& dataFolder, const std::string& address, std::string& cleared);
// Its first line; empty when there is none.
std::string readUrlFile(const std::filesystem::path& dataFolder);

// Installs the media handlers and the calibration handlers in their order,
// one log line each, and the overlay audio of the media. Main thread,
// before the GL thread starts.
void installHandlers(Engine& engine);

// A message box, logged as well: nobody may be there to answer it.
void showMessageBox(const plat::Window& owner, const std::string& text, const std::string& title, uint32_t type);

// Starts a program of the program folder by its absolute path, in that
// folder, without waiting; false when it cannot be started.
bool startProgram(const std::filesystem::path& programFolder, const std::string& name,
                  const std::vector<std::string>& args);

} // namespace orx
