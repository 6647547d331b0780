/*
 * Helpers for the player's start: they read the command line, check the configuration file, make
 * folders and clear leftovers, install the handlers and build the addresses the player announces.
 * They keep no state between calls; what they find goes back to the caller as a value, and in most
 * cases the caller decides what to log or show. Some depend on their place in the start: the
 * configuration is checked before it is loaded for use, and leftovers are removed before the
 * engine is made.
 */
#include "main/Startup.h"

#include "cal/hzx/HZX_ECal.h"
#include "cal/kalx/KALX_ECal.h"
#include "engine/Engine.h"
#include "media/OverlayAudioFfmpeg.h"
#include "media/hap/HAP_EMediaHandler.h"
#include "media/notchlc/NotchLC_EMediaHandler.h"
#include "media/proc/Proc_EMediaHandler.h"
#include "media/sdk/ML_EMediaHandler.h"
#include "media/still/Still_EMediaHandler.h"
#include "orx/AtomicFile.h"
#include "orx/AudioDevice.h"
#include "orx/OwnFiles.h"
#include "orx/PlainFile.h"
#include "orx/util.h"
#include "plat/messagebox.h"
#include "plat/process.h"
#include "tb/ffmpeg/audio.h"
#include "tb/log.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <algorithm>

namespace orx {

namespace fs = std::filesystem;

namespace {

// An address, with room to spare; what is larger was not written by us.
constexpr size_t kUrlFileLimit = 4096;

std::string webAddress(const std::string& address, int port)
{
    return fmt::format("http://{}:{}", address, port);
}

// One handler kind: how to install it and the line for either outcome.
// Kinds this build does not have install nothing and log their failure.
struct Installer {
    const char* installed;
    const char* failed;
    // A plain function pointer, so the lambdas below capture nothing and get the engine as their
    // argument. Null is allowed and counts as a failed install.
    bool (*install)(Engine&);
};

// Installed and logged from top to bottom. Media handlers are made here and handed over, while the
// cal handlers are named by type and made by install itself. A new kind needs only a row.
const Installer kInstallers[] = {
    {"[OK] Procedural installed", "[ERROR] Cannot add Procedural",
     [](Engine& e) { return e.media().handlers().install(new mh::Proc_EMediaHandler) != nullptr; }},
    {"[OK] Stills installed", "[ERROR] Cannot add Still",
     [](Engine& e) { return e.media().handlers().install(new mh::Still_EMediaHandler) != nullptr; }},
    {"[OK] HAP installed", "[ERROR] Cannot add HAP",
     [](Engine& e) { return e.media().handlers().install(new mh::HAP_EMediaHandler) != nullptr; }},
    {"[OK] NotchLC installed", "[ERROR] Cannot add NotchLC",
     [](Engine& e) { return e.media().handlers().install(new mh::NotchLC_EMediaHandler) != nullptr; }},
    {"[OK] Medialooks installed", "[ERROR] Cannot add medialooks",
     [](Engine& e) { return e.media().handlers().install(new mh::ML_EMediaHandler) != nullptr; }},
    {"[OK] KALX installed", "[ERROR] Cannot install KALX",
     [](Engine& e) { return e.frameLoop().calHandlers().install<ch::KALX_ECalHandler>() != nullptr; }},
    {"[OK] HZX installed", "[ERROR] Cannot install HZX",
     [](Engine& e) { return e.frameLoop().calHandlers().install<ch::HZX_ECalHandler>() != nullptr; }},
};

} // namespace

// Works from left to right, ignoring case and skipping what it does not know. The wait of -w
// happens during the scan, and the player scans before it looks for another player: a restarted
// one, given "-w 2000", leaves the old process time to end first.
CommandLine scanArguments(const std::vector<std::string>& args, const std::function<void(int)>& sleepMs)
{
    CommandLine line;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string option = util_ToLower(args[i]);
        if (option == "-log") {
            line.log = true;
        } else if (option == "-w") {
            // The word after -w is always taken as its value: in "-w -ui" the -ui is used up and
            // opens nothing. A -w at the end has no value and ends the scan.
            if (++i >= args.size())
                break;
            // Without a sleep function the value is still used up, only the wait is left out.
            if (sleepMs)
                sleepMs(util_WaitArgumentMs(args[i]));
        } else if (option == "-ui") {
            line.openUI = true;
        } else if (option == "-quickexit") {
            line.quickExit = true;
        }
    }
    return line;
}

std::string trayTooltip(const std::string& version, const std::vector<Listener>& listeners)
{
    return util_ListenerTrayTip("Orvanta " + version, listeners);
}

// Only the first listener counts. The empty string for none also keeps the player from opening the
// interface.
std::string interfaceAddress(const std::vector<Listener>& listeners)
{
    return listeners.empty() ? std::string() : webAddress(listeners.front().first, listeners.front().second);
}

// The first entry that yields an address wins. "*" is no address to browse to, so the machine's
// first address stands in for it; when there is none, the entry is passed over and a later one
// with a fixed address can still answer.
std::string serviceAddress(const std::vector<Config::HttpServerAddr>& servers,
                           const std::vector<std::string>& hostAddresses)
{
    for (const Config::HttpServerAddr& s : servers) {
        if (s.ip != "*")
            return webAddress(s.ip, s.service_port);
        if (!hostAddresses.empty())
            return webAddress(hostAddresses.front(), s.service_port);
    }
    return {};
}

// Local time to the minute with its UTC offset, as in +0100. That is 16 characters and 5 for the
// offset, well within the buffer for a four-digit year.
std::string localTimeStamp(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M%z", &local);
    return text;
}

// Changes the configuration in memory only: the caller saves it, and createConfiguredFolders makes
// the folders later.
void addDefaultFolders(Config& config, const fs::path& dataFolder)
{
    config.addMediaFolder(dataFolder / "video");
    config.addMediaFolder(dataFolder / "image");
    config.addMediaFolder(dataFolder / "audio");
    config.setTargetFolder(dataFolder / "target");
    config.setProjectFolder(dataFolder / "project");
}

// Tells a missing file, which is no damage, from one that is there but of no use. A damaged one is
// moved out of the way so that the shipped defaults can take its place; an empty keptAs tells the
// caller that the move failed.
ConfigCheck checkConfigFile(const fs::path& file)
{
    ConfigCheck check;
    std::error_code ec;
    // Looks at the entry itself, not at what a link points to. A link whose target is gone thus
    // counts as present, fails at file_size below and is treated as damaged.
    const fs::file_status status = fs::symlink_status(file, ec);
    if (!fs::exists(status))
        return check;
    if (fs::is_directory(file, ec)) {
        check.reason = "it is a folder";
    } else if (const std::uintmax_t size = fs::file_size(file, ec); ec) {
        check.reason = "it cannot be read (" + ec.message() + ")";
    } else if (size == 0) {
        check.reason = "it is empty";
    } else {
        // A file that does not parse the reader moves aside itself, to the
        // name asked for here.
        const fs::path aside = asideName(file);
        // A throwaway object: this load only tests the file, and the caller's configuration stays
        // as it was.
        Config probe;
        if (probe.LoadFromFile(file))
            return check;
        check.reason = "it holds no readable configuration";
        // When the path is empty after the failed load, the reader has already moved the file, and
        // the name asked for above is reported. Otherwise the file is still there and is moved
        // below, as in the other cases.
        if (!fs::exists(fs::symlink_status(file, ec))) {
            check.damaged = true;
            check.keptAs = aside;
            return check;
        }
    }
    check.damaged = true;
    check.keptAs = keepAside(file);
    return check;
}

// One folder that cannot be made does not stop the rest: it is returned with the system's reason,
// and an empty result means that nothing failed.
std::vector<std::pair<fs::path, std::string>> createConfiguredFolders(const Config& config)
{
    std::vector<fs::path> folders;
    for (const auto* list : {&config.mediaFolders, &config.targetFolders, &config.projectFolders})
        folders.insert(folders.end(), list->begin(), list->end());
    if (!config.tempFolder.empty())
        folders.emplace_back(config.tempFolder);
    std::vector<std::pair<fs::path, std::string>> failed;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (folder.empty() || fs::is_directory(folder, ec))
            continue;
        fs::create_directories(folder, ec);
        if (ec)
            failed.emplace_back(folder, ec.message());
    }
    return failed;
}

namespace {

bool isOurTemporary(const std::string& name)
{
    // "<file>." + 16 hex digits + ".tmp", as the atomic writer names them.
    constexpr size_t kSuffix = 1 + 16 + 4;
    // A name of 21 characters or fewer has no room for a file name before the suffix; leaving here
    // also keeps the subtractions below from wrapping around.
    if (name.size() <= kSuffix || !name.ends_with(".tmp") || name[name.size() - kSuffix] != '.')
        return false;
    for (size_t i = name.size() - kSuffix + 1; i < name.size() - 4; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    // For "config.xml.0123456789abcdef.tmp", 31 characters, the dot is at 31 - 21 = 10, the digits
    // run from 11 to 26, and "config.xml" remains.
    const std::string file = name.substr(0, name.size() - kSuffix);
    // The suffix alone is not enough: only temporaries of the kinds of file named here are taken,
    // so another program's file of the same pattern stays.
    return file == "config.xml" || file == "uid" || file == "url" || file.ends_with(".kdn") ||
           util_ToLower(file).ends_with(".ect");
}

} // namespace

// Looks only at the folders themselves, not below them. It cannot tell an abandoned temporary from
// one being written, so it belongs before the first save of a run.
std::vector<fs::path> removeStaleTemporaries(const std::vector<fs::path>& folders)
{
    std::vector<fs::path> removed;
    std::vector<fs::path> seen;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        // The same folder may be listed twice, be it by the caller and the configuration or
        // through a link; its resolved path lets it be searched once. A folder that does not exist
        // passes here and gives no entries below.
        const fs::path canonical = fs::weakly_canonical(folder, ec);
        if (ec || std::find(seen.begin(), seen.end(), canonical) != seen.end())
            continue;
        seen.push_back(canonical);
        fs::directory_iterator it(folder, ec);
        // The error code form does not throw: a folder that cannot be read any further ends its
        // own search, and the next one follows.
        for (const fs::directory_iterator last; !ec && it != last; it.increment(ec)) {
            std::error_code fileEc;
            if (!it->is_regular_file(fileEc) || !isOurTemporary(it->path().filename().string()))
                continue;
            if (fs::remove(it->path(), fileEc))
                removed.push_back(it->path());
        }
    }
    return removed;
}

// An empty address is written as well, so a player that listens nowhere does not leave the address
// of an earlier run to be opened.
bool writeUrlFile(const fs::path& dataFolder, const std::string& address, std::string& cleared)
{
    return writeFileAtomic(ownFile(dataFolder, OwnFile::url), address, nullptr, &cleared);
}

std::string readUrlFile(const fs::path& dataFolder)
{
    std::string text;
    if (!readPlainFile(ownFile(dataFolder, OwnFile::url), text, kUrlFileLimit))
        return {};
    // Without a line break find gives npos and the whole text is kept, which is how writeUrlFile
    // leaves the file. An ending added by an editor, "\n" or "\r\n", is cut off.
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// A kind that cannot be installed costs only its own line in the log; the others are still tried
// and the start goes on.
void installHandlers(Engine& engine)
{
    for (const Installer& kind : kInstallers)
        log_Print("%s", kind.install && kind.install(engine) ? kind.installed : kind.failed);
    installOverlayAudio(engine.media().handlers());
    // The audio output's failures and its return reach the operator as a
    // media fault does: in the log and the system message.
    audiodevice::setReporter([&engine](const std::string& text) {
        // The reporter holds a reference to the engine, so it must be taken back while the engine
        // is there; the shutdown does that before it stops the engine.
        engine.postMsg(msg_cb_media_fault, "", "", text, 0, 0);
    });
    // The audio library lists its devices as it starts, which takes
    // descriptors: done now, before any peer can have used them up, rather
    // than at the first media open (which starts it when this could not).
    audio::Start();
}

// The text is logged first, so it does not depend on what becomes of the box.
void showMessageBox(const plat::Window& owner, const std::string& text, const std::string& title, uint32_t type)
{
    log_Print("MessageBox [%s] %s", title.c_str(), text.c_str());
    plat::messageBox(owner, text, title, type);
}

// The program runs in its own folder, where its relative paths lead to its files. True means only
// that the process was started, not that it got through its own start.
bool startProgram(const fs::path& programFolder, const std::string& name, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{(programFolder / name).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    plat::SpawnOptions options;
    options.workingFolder = programFolder.string();
    return plat::spawn(argv, options) != 0;
}

} // namespace orx
