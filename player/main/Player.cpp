#include "main/Player.h"

#include "engine/Engine.h"
#include "main/Startup.h"
#include "main/Tray.h"
#include "orx/AudioDevice.h"
#include "orx/OwnFiles.h"
#include "orx/util.h"
#include "plat/display.h"
#include "plat/folders.h"
#include "plat/memory.h"
#include "plat/messagebox.h"
#include "plat/named_mutex.h"
#include "plat/process.h"
#include "plat/resources.h"
#include "plat/shell.h"
#include "plat/signals.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/window.h"
#include "plat/x11.h"
#include "remote/FolderGuard.h"
#include "remote/RemoteControl.h"
#include "tb/log.h"
#include "tbx_64/appmsg.h"
#include "window/WindowManager.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

namespace orx {

namespace fs = std::filesystem;

namespace {

constexpr char kRule[] = "-----------------------------------------------------------------------";
constexpr uint32_t kProgramIcon = 101;
// What the shutdown may take before the process ends regardless, without
// destroying what a thread still running uses: the engine gives its threads
// two seconds before it says one is late, and waits on for the GL thread.
constexpr auto kShutdownLimit = std::chrono::seconds(6);

// Exit codes of a start that could not go on.
constexpr int kNoDisplay = 3;
constexpr int kStartFailed = 4;
// Exit code of a player whose X server went away while it ran.
constexpr int kDisplayLost = 5;
// Heap arenas for the whole run: enough that the GL thread and the decode
// workers seldom wait on one another, few enough that what a removed
// cue's media freed is found again by the next cue's.
constexpr int kHeapArenas = 2;
// Held while the player listens on an HTTP address; the service looks for
// it under the same name to tell a serving player from one that only runs.
constexpr const char* kServingMutexName = "OrvantaServing";
// The pace of the main loop while something is looked at by polling (a
// key, the OSC status): a display period.
constexpr auto kPollPeriod = std::chrono::milliseconds(16);
// How long the X server may take to answer the first connection.
constexpr auto kDisplayAnswerLimit = std::chrono::seconds(10);

// Main thread: the displays are read where the X server's notices about
// them arrive, and handed to the engine's other threads.
void handDisplaysTo(Engine& engine)
{
    DisplayList now;
    now.Fill();
    engine.displaysChanged(std::move(now));
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Whether the log echoes its lines to standard output.
std::atomic<bool> g_echo{true};

// What stops or endangers the start goes to standard error as well: whoever
// started the player may not look at its log.
void reportStartProblem(const std::string& text)
{
    log_PrintError("%s", text.c_str());
    std::fprintf(stderr, "Orvanta: %s\n", text.c_str());
    std::fflush(stderr);
}

// Ends the process without running static destructors: the GL thread and
// the workers may still be running.
[[noreturn]] void exitProcess(int code)
{
    log_Flush();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

// Whatever the start waits on, a SIGTERM meanwhile ends the player.
void endDuringStart()
{
    reportStartProblem("SIGTERM during the start: the player ends");
    exitProcess(0);
}

// The kit's libraries and the X error handler write to standard error until
// told otherwise, where an operator's machine keeps nothing: their lines
// join the player's own in its log.
void logLibraryLines()
{
    appmsgSetSink([](const char* line, void*) { log_Write(line); });
    plat::setErrorSink([](const char* line) { log_PrintError("%s", line); });
    // Nothing of the show can go on without the X server; whatever
    // restarts the player reads why it ended in the log and its exit code.
    plat::setDisplayLostHandler([](const char* line) {
        log_PrintError("%s: the player ends", line);
        exitProcess(kDisplayLost);
    });
}

class Player {
public:
    explicit Player(std::vector<std::string> args_) : args(std::move(args_)) {}

    int run();

private:
    bool findFolders();
    bool openWorkFolder();
    void checkService();
    void checkOtherPlayer();
    void writeBanner();
    // What keeps the player from its X display, in words; empty when it
    // answers.
    std::string displayProblem();
    bool updateWorkFolder();
    void prepareDataFolders();
    void createEngine();
    bool startComm();
    void reportUnreachable();
    void markServing();
    void startOpener();
    void mainLoop();
    std::chrono::steady_clock::time_point nextPassDue();
    bool oscStatusGoesOut();
    [[noreturn]] void shutDown(bool commStarted, bool glStarted, int exitCode = 0);
    [[noreturn]] void finish(int exitCode);

    std::vector<std::string> args;
    fs::path dataFolder;
    fs::path programFolder;
    std::string version;
    // What the start made of the descriptor limit, for the banner.
    plat::DescriptorLimit descriptors;
    Config startupConfig;
    CommandLine options;
    plat::Resource icon;
    // Made once the log is open (step by step as the start-up goes); never
    // destroyed: the process ends with them alive. Remote control uses the
    // engine, so it comes after it.
    std::unique_ptr<Engine> engine;
    std::unique_ptr<RemoteControl> remote;
    std::unique_ptr<WindowManager> windows;
    std::unique_ptr<Window> root;
    std::string uiAddress;
    std::string serviceAddr;
    std::atomic_flag finishing = ATOMIC_FLAG_INIT;
};

int Player::run()
{
    plat::limitHeapArenas(kHeapArenas);
    descriptors = plat::raiseDescriptorLimit();
    // From the start, SIGTERM closes the player as closing a window does;
    // until the main loop looks at it, it ends the player where it is.
    plat::quitOnTerminate();
    plat::endOnTerminateDuringStart(endDuringStart);
    // A standard output or a peer whose reader has gone is no reason to end.
    plat::ignoreBrokenPipes();
    if (!findFolders())
        return -2;
    version = util_GetVersionString("ProductVersion");
    // Kept until the process ends; instances are told apart by the
    // process list, not by this.
    static plat::NamedMutex* instanceMutex = new plat::NamedMutex("Orvanta");
    instanceMutex->tryAcquire();
    if (!openWorkFolder())
        return -2;
    options = scanArguments(args, sleepMs);
    // A player that cannot show anything starts no watchdog, which would
    // stay behind it and start players that fail as it did.
    const std::string noDisplay = displayProblem();
    if (noDisplay.empty())
        checkService();
    checkOtherPlayer();

    log_Open(ownFile(dataFolder, OwnFile::playerLog), nullptr);
    logLibraryLines();
    log_SetEcho(g_echo.load() ? stdout : nullptr);
    writeBanner();
    log_PrintIfAny(instanceMutex->takeCleared());
    if (!noDisplay.empty()) {
        reportStartProblem(noDisplay);
        exitProcess(kNoDisplay);
    }
    if (!updateWorkFolder())
        return -2;
    startupConfig.LoadFromFile({});
    prepareDataFolders();

    icon = plat::findResource(nullptr, kProgramIcon, "ICON");
    createEngine();
    engine->loadStoredProject();
    root->Create(nullptr, "root", 0, 0, 0, 0, plat::WS_POPUP, 0, TrayHandler(*engine, *root, uiAddress));
    // A display target fills its display as it is: a resize, a mode set or
    // a monitor that comes or goes places its output again.
    if (!plat::watchDisplayChanges())
        log_Print("The X server does not report display changes: outputs keep their places until played again");
    // A change before the watch began is told to nobody.
    handDisplaysTo(*engine);
    if (!engine->Start()) {
        reportStartProblem("Cannot start the engine: the root window or the GL thread could not be made");
        shutDown(false, false, kStartFailed);
    }
    if (!startComm()) {
        reportStartProblem("Cannot start the remote control");
        shutDown(false, true, kStartFailed);
    }
    startOpener();
    plat::startIsOver();
    mainLoop();
    shutDown(true, true);
}

bool Player::findFolders()
{
    // The program works in its own folder, wherever it was started from:
    // the interface files and the tools it runs are found from there.
    programFolder = plat::programFolder();
    std::error_code ec;
    fs::current_path(programFolder, ec);
    const std::string documents = plat::documentsFolder();
    if (!documents.empty())
        dataFolder = fs::path(documents) / "Orvanta";
    return true;
}

bool Player::openWorkFolder()
{
    std::error_code ec;
    if (!dataFolder.empty())
        fs::create_directories(dataFolder, ec);
    if (ec || (!dataFolder.empty() && !fs::is_directory(dataFolder, ec))) {
        showMessageBox(plat::Window(), "Cannot access work folder\n\n" + dataFolder.string(), "ERROR",
                         plat::MB_OK);
        return false;
    }
    return true;
}

void Player::checkService()
{
    if (util_IsProcessRunning("orvanta_Service.exe"))
        return;
    const std::string program = (programFolder / "Orvanta_Service").string();
    plat::SpawnOptions spawnOptions;
    spawnOptions.workingFolder = programFolder.string();
    // A program folder without the service is a player on its own: not an
    // error of the player's.
    if (const plat::Pid pid = plat::spawn({program}, spawnOptions)) {
        // The service outlives us when we end first; when it ends first it
        // is collected here, not left behind as a zombie.
        try {
            std::thread([pid] {
                plat::setCurrentThreadName("service-reaper");
                plat::waitForExit(pid, plat::kInfinite);
            }).detach();
        } catch (const std::system_error&) {
        }
    }
    sleepMs(1000);
}

void Player::checkOtherPlayer()
{
    if (!util_IsProcessRunning("orvanta.exe"))
        return;
    if (options.openUI) {
        const std::string stored = readUrlFile(dataFolder);
        if (!stored.empty())
            plat::shellOpen(stored);
    } else {
        showMessageBox(plat::Window(), "Orvanta is already running.", "Orvanta", plat::MB_ICONERROR);
    }
    exitProcess(0);
}

void Player::writeBanner()
{
    log_Print("%s", kRule);
    log_Print("Orvanta");
    log_Print("Start         : %s", localTimeStamp(std::chrono::system_clock::now()).c_str());
    log_Print("Current Path  : %s", programFolder.string().c_str());
    log_Print("Data Path     : %s", dataFolder.string().c_str());
    log_Print("Version       : %s", version.c_str());
    log_Print("Descriptors   : %llu at once (soft limit; %llu at the start, hard limit %s)",
              static_cast<unsigned long long>(descriptors.soft), static_cast<unsigned long long>(descriptors.before),
              descriptors.hard ? std::to_string(descriptors.hard).c_str() : "none");
    log_Print("%s", kRule);
}

std::string Player::displayProblem()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return "No X display: DISPLAY is not set; the player needs an X server for its outputs";
    // A server that takes the connection but never answers would hold the
    // start-up for good; the check runs aside and is given a time limit.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> reached = answer->get_future();
    try {
        std::thread([answer] {
            plat::setCurrentThreadName("display-check");
            answer->set_value(plat::displayAvailable());
        }).detach();
    } catch (const std::system_error& e) {
        return std::string("Cannot check the X display (") + e.what() + ")";
    }
    if (reached.wait_for(kDisplayAnswerLimit) != std::future_status::ready)
        return std::string("The X display ") + name + " does not answer";
    if (!reached.get())
        return std::string("Cannot open the X display ") + name;
    return {};
}

bool Player::updateWorkFolder()
{
    startupConfig.setPath(ownFile(dataFolder, OwnFile::config));
    const ConfigCheck check = checkConfigFile(startupConfig.path);
    if (check.damaged) {
        const std::string shipped = (programFolder / "deploy" / "config.xml").string();
        if (check.keptAs.empty())
            reportStartProblem(startupConfig.path.string() + " is damaged (" + check.reason +
                        ") and cannot be moved aside; the player may not be reachable");
        else
            reportStartProblem(startupConfig.path.string() + " is damaged (" + check.reason + "); it is kept as " +
                        check.keptAs.string() + " and the shipped defaults (" + shipped + ") are used");
    }
    std::error_code ec;
    const bool hadConfig = fs::exists(startupConfig.path, ec);
    log_Print("Work folder update...");
    if (!hadConfig)
        log_Print("Config not found");
    std::string err, cleared;
    const bool updated = orx::updateWorkFolder(programFolder / "deploy", dataFolder, &err, &cleared);
    log_PrintIfAny(cleared);
    if (!updated) {
        log_PrintError("Cannot update work folder");
        showMessageBox(plat::Window(), "Cannot update work folder\n\n" + dataFolder.string() + "\n\nerr=[" + err + "]",
                   "Orvanta / ERROR", plat::MB_OK);
        return false;
    }
    if (!hadConfig) {
        log_Print("Filling default folders in config.xml...");
        startupConfig.LoadFromFile({});
        addDefaultFolders(startupConfig, dataFolder);
        startupConfig.SaveToFile({});
    }
    return true;
}

void Player::prepareDataFolders()
{
    for (const auto& [folder, why] : createConfiguredFolders(startupConfig))
        log_PrintError("Cannot create folder (%s): %s", folder.string().c_str(), why.c_str());
    // Where saves go: never the project folders a peer may set.
    std::vector<fs::path> folders{dataFolder, dataFolder / "project"};
    for (const auto* list : {&startupConfig.projectFileFolders, &startupConfig.targetFolders})
        folders.insert(folders.end(), list->begin(), list->end());
    for (const fs::path& file : removeStaleTemporaries(folders))
        log_Print("Removed the temporary file of an unfinished save (%s)", file.string().c_str());
    const auto writeRoots = route::writableRoots(startupConfig.writableFolders(dataFolder), dataFolder);
    for (const fs::path& file : route::removeStaleStagedFiles(writeRoots))
        log_Print("Removed the temporary file of an unfinished upload (%s)", file.string().c_str());
}

void Player::createEngine()
{
    engine = std::make_unique<Engine>();
    // Made with the engine, as its servers always were (their log lines
    // come before the engine's Create).
    remote = std::make_unique<RemoteControl>(*engine);
    engine->connectRemote(remote.get());
    windows = std::make_unique<WindowManager>();
    root = std::make_unique<Window>();
    engine->Create(windows.get(), dataFolder);
    {
        const ShowLock held(engine->showState());
        held.serverInfo() = util_GetVersionString("ProductVersion");
    }
    installHandlers(*engine);
}

bool Player::startComm()
{
    if (!remote->comm_Start("./orvanta-ui/"))
        return false;
    const std::vector<Listener> listeners = remote->httpServer.listenerAddresses();
    if (listeners.empty())
        reportUnreachable();
    else
        markServing();
    uiAddress = interfaceAddress(listeners);
    std::vector<std::string> hostAddresses;
    for (const net::Instance::Address& a : remote->netInstance.addresses)
        hostAddresses.push_back(a.ip);
    serviceAddr = serviceAddress(startupConfig.httpServer, hostAddresses);
    log_Print("orvanta_browser_url=[%s]", uiAddress.c_str());
    log_Print("service_browser_url=[%s]", serviceAddr.c_str());
    // Whoever waits for the url file finds the start's lines in the log.
    log_Flush();
    std::string cleared;
    if (!writeUrlFile(dataFolder, uiAddress, cleared))
        log_PrintError("Cannot write %s", ownFile(dataFolder, OwnFile::url).string().c_str());
    log_PrintIfAny(cleared);

    plat::TrayIcon tray;
    tray.owner = root->hwnd;
    tray.id = kTrayIconId;
    tray.flags = plat::NIF_MESSAGE | plat::NIF_ICON | plat::NIF_TIP;
    tray.callbackMessage = kTrayCallbackMessage;
    tray.icon = icon;
    tray.tip = trayTooltip(version, listeners);
    plat::trayAdd(tray);
    return true;
}

// A player that runs but listens nowhere is easily taken for one that
// serves: it says so where a person starting it looks.
void Player::reportUnreachable()
{
    const char* text = "Cannot serve on any HTTP address: the player cannot be reached";
    log_PrintError("%s", text);
    // The log echoes its lines to standard output unless told not to.
    if (!g_echo.load()) {
        std::printf("Orvanta: %s\n", text);
        std::fflush(stdout);
    }
}

// The service counts a player as serving while this lock is held; the
// system drops it when the player ends, however it ends. The service only
// tries it for a moment, so a few tries get past such a moment.
void Player::markServing()
{
    static plat::NamedMutex* serving = new plat::NamedMutex(kServingMutexName);
    for (int attempt = 0; attempt < 50 && !serving->tryAcquire(); ++attempt)
        sleepMs(10);
    log_PrintIfAny(serving->takeCleared());
    if (!serving->held())
        log_PrintError("Cannot hold %s: the service will not see the player serve", serving->path().c_str());
}

void Player::startOpener()
{
    if (!(options.openUI || startupConfig.launchUI) || uiAddress.empty())
        return;
    try {
        // uiAddress lives until the process ends.
        std::thread([address = &uiAddress] {
            plat::setCurrentThreadName("ui-opener");
            sleepMs(1000);
            plat::shellOpen(*address);
        }).detach();
    } catch (const std::system_error& e) {
        log_PrintError("Cannot start the interface opener (%s)", e.what());
    }
}

// Only what is looked at by polling paces the main loop; everything else
// wakes it (window requests, messages, X events, a stop).
std::chrono::steady_clock::time_point Player::nextPassDue()
{
    const auto now = std::chrono::steady_clock::now();
    if (options.quickExit || oscStatusGoesOut())
        return now + kPollPeriod;
    return std::chrono::steady_clock::time_point::max();
}

bool Player::oscStatusGoesOut()
{
    if (!remote->oscOut.isOpen())
        return false;
    const ShowLock held(engine->showState(), ShowLock::kReadOnly);
    return !held.config().oscOut.empty();
}

void Player::mainLoop()
{
    // The frames look at the windows the pump made, moved or destroyed.
    windows->afterRequests = [this] { engine->wakeFrames(); };
    windows->onDisplaysChanged = [this] { handDisplaysTo(*engine); };
    while (engine->isRunning()) {
        windows->waitForWork(nextPassDue());
        if (!windows->pump())
            break;
        engine->setOutputVisibility();
        remote->oscSendStatus();
        if (options.quickExit && (plat::keyDown(plat::VK_PAUSE) || plat::keyDown(plat::VK_RCONTROL)))
            engine->stopExecution();
    }
}

void Player::shutDown(bool commStarted, bool glStarted, int exitCode)
{
    // Whatever hangs below, the process ends in bounded time.
    try {
        std::thread([this, exitCode] {
            plat::setCurrentThreadName("exit-limit");
            std::this_thread::sleep_for(kShutdownLimit);
            log_PrintError("Shutdown did not finish in time");
            finish(exitCode);
        }).detach();
    } catch (const std::system_error&) {
    }
    if (commStarted) {
        plat::trayRemove(root->hwnd, kTrayIconId);
        remote->netInstance.destroy();
        remote->httpServer.stop();
    }
    audiodevice::setReporter(nullptr);
    if (glStarted)
        engine->Stop();
    windows->destroyAll();
    sleepMs(250);
    finish(exitCode);
}

void Player::finish(int exitCode)
{
    // Once, by the main thread or by the shutdown's time limit; the other
    // waits for the exit.
    if (finishing.test_and_set()) {
        for (;;)
            pause();
    }
    if (engine->restartAsked()) {
        log_Print("--------- PENDING RESTART ------------");
        if (!startProgram(programFolder, "Orvanta", {"-w", "2000"}))
            log_PrintError("Cannot restart %s", (programFolder / "Orvanta").string().c_str());
    }
    log_Print("------------------------------- [ END ] -------------------------------");
    log_Print("Finish        : %s", localTimeStamp(std::chrono::system_clock::now()).c_str());
    log_Print("%s", kRule);
    exitProcess(exitCode);
}

} // namespace

int runPlayer(const std::vector<std::string>& args)
{
    Player player(args);
    return player.run();
}

} // namespace orx
