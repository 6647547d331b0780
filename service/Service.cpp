#include "Service.h"

#include "PlayerControl.h"
#include "Routes.h"
#include "Startup.h"
#include "Tray.h"
#include "WindowManager.h"
#include "orx/Config.h"
#include "orx/OwnFiles.h"
#include "orx/net/Instance.h"
#include "orx/net/http/Server.h"
#include "orx/util.h"
#include "plat/folders.h"
#include "plat/messagebox.h"
#include "plat/named_mutex.h"
#include "plat/resources.h"
#include "plat/signals.h"
#include "plat/thread.h"
#include "plat/x11.h"
#include "plat/process.h"
#include "tb/log.h"
#include "tb/syo/Stopwatch.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

namespace orx::svc {

namespace fs = std::filesystem;

namespace {

constexpr char kRule[] = "-----------------------------------------------------------------------";
constexpr uint32_t kProgramIcon = 101;
constexpr const char* kUiFolder = "./orvanta-ui/orvanta_service/";
constexpr const char* kServiceImage = "orvanta_Service.exe";
// A service that lost the lock a moment ago is still in the process list
// while it ends; one that is there for longer than this runs for real.
constexpr auto kRivalLimit = std::chrono::seconds(3);
// What the shutdown may take before the process ends regardless: a
// restart in progress on a worker, then the player's own stop.
constexpr auto kShutdownLimit = std::chrono::seconds(60);
// Exit code of a service whose X server went away while it ran.
constexpr int kDisplayLost = 5;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void messageBox(const std::string& text, const std::string& title, uint32_t type)
{
    plat::messageBox(plat::Window(), text, title, type);
}

[[noreturn]] void exitProcess(int code)
{
    log_Flush();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

// Whatever the start waits on, a SIGTERM meanwhile ends the service.
void endDuringStart()
{
    const char* text = "SIGTERM during the start: the service ends";
    log_PrintError("%s", text);
    std::fprintf(stderr, "Orvanta_Service: %s\n", text);
    exitProcess(0);
}

class Service {
public:
    explicit Service(std::vector<std::string> args_)
        : args(std::move(args_)), control(plat::programFolder()), actions(actionsOf(control))
    {
    }

    int run();

private:
    bool openDataFolder();
    // True when another service runs: the lock is the guard, the process
    // list the second check.
    bool anotherServiceRuns();
    void writeBanner();
    bool updateDataFolder();
    void createRoot();
    void startComm();
    void addTray();
    void mainLoop();
    [[noreturn]] void shutDown();

    std::vector<std::string> args;
    fs::path dataFolder;
    fs::path currentFolder;
    std::string version;
    // What the start made of the descriptor limit, for the banner.
    plat::DescriptorLimit descriptors;
    Config config;
    net::Instance instance;
    net::http::Server server;
    plat::NamedMutex instanceMutex{"OrvantaService"};
    PlayerControl control;
    PlayerActions actions;
    std::unique_ptr<wd::WindowManager> windows;
    wd::Window root;
    std::unique_ptr<TrayMenu> tray;
    std::vector<std::string> hostAddresses;
    std::vector<Listener> listeners;
    std::string playerUI;
    std::string serviceUI;
};

int Service::run()
{
    descriptors = plat::raiseDescriptorLimit();
    // From the start, SIGTERM ends the service as its tray's Quit does;
    // until the main loop looks at it, it ends the service where it is.
    plat::quitOnTerminate();
    plat::endOnTerminateDuringStart(endDuringStart);
    // A standard output or a peer whose reader has gone is no reason to end.
    plat::ignoreBrokenPipes();
    // The deploy folder and the interface folder are found from the
    // program's own folder, wherever it was started from.
    std::error_code ec;
    fs::current_path(plat::programFolder(), ec);
    currentFolder = fs::current_path(ec);
    const std::string documents = plat::documentsFolder();
    if (!documents.empty())
        dataFolder = fs::path(documents) / "Orvanta";
    version = util_GetVersionString("ProductVersion");

    if (!openDataFolder())
        return -2;
    scanArguments(args, sleepMs);
    if (anotherServiceRuns()) {
        messageBox("Orvanta Service is already running.", "Orvanta Service", plat::MB_ICONERROR);
        exitProcess(0);
    }
    log_Open(ownFile(dataFolder, OwnFile::serviceLog), nullptr);
    log_SetEcho(stdout);
    // The X error handler writes to standard error until told otherwise,
    // where an operator's machine keeps nothing.
    plat::setErrorSink([](const char* line) { log_PrintError("%s", line); });
    // Its windows and tray need the X server: without it the service ends,
    // saying why in its log and its exit code.
    plat::setDisplayLostHandler([](const char* line) {
        log_PrintError("%s: the service ends", line);
        exitProcess(kDisplayLost);
    });
    writeBanner();
    log_PrintIfAny(instanceMutex.takeCleared());
    if (!updateDataFolder())
        return -2;
    config.LoadFromFile({});

    windows = std::make_unique<wd::WindowManager>(plat::findResource(nullptr, kProgramIcon, "ICON"));
    createRoot();
    startComm();
    addTray();
    log_Print("START WM...");
    plat::startIsOver();
    mainLoop();
    shutDown();
}

bool Service::openDataFolder()
{
    std::error_code ec;
    if (!dataFolder.empty())
        fs::create_directories(dataFolder, ec);
    if (ec || (!dataFolder.empty() && !fs::is_directory(dataFolder, ec))) {
        messageBox("Cannot access work folder\n\n" + dataFolder.string(), "ERROR", plat::MB_OK);
        return false;
    }
    return true;
}

bool Service::anotherServiceRuns()
{
    if (!instanceMutex.tryAcquire())
        return true;
    const auto until = std::chrono::steady_clock::now() + kRivalLimit;
    while (util_IsProcessRunning(kServiceImage)) {
        if (std::chrono::steady_clock::now() > until)
            return true;
        sleepMs(50);
    }
    return false;
}

void Service::writeBanner()
{
    log_Print("%s", kRule);
    log_Print("Orvanta Service");
    log_Print("Start         : %s", localTimeStamp(std::chrono::system_clock::now()).c_str());
    log_Print("Current Path  : %s", currentFolder.string().c_str());
    log_Print("Data Path     : %s", dataFolder.string().c_str());
    log_Print("Version       : %s", version.c_str());
    log_Print("Descriptors   : %llu at once (soft limit; %llu at the start, hard limit %s)",
              static_cast<unsigned long long>(descriptors.soft), static_cast<unsigned long long>(descriptors.before),
              descriptors.hard ? std::to_string(descriptors.hard).c_str() : "none");
    log_Print("%s", kRule);
}

bool Service::updateDataFolder()
{
    config.setPath(ownFile(dataFolder, OwnFile::config));
    std::error_code ec;
    const bool hadConfig = fs::exists(fs::symlink_status(config.path, ec));
    log_Print("Work folder update...");
    if (!hadConfig)
        log_Print("Config not found");
    std::string why, cleared;
    const bool updated = updateWorkFolder(currentFolder / "deploy", dataFolder, &why, &cleared);
    log_PrintIfAny(cleared);
    if (!updated) {
        log_PrintError("Cannot update work folder");
        messageBox("Cannot update work folder\n\n" + dataFolder.string() + "\n\nerr=[" + why + "]",
                   "Orvanta Service / ERROR", plat::MB_OK);
        return false;
    }
    if (!hadConfig) {
        log_Print("Filling default folders in config.xml...");
        config.LoadFromFile({});
        addDefaultFolders(config, dataFolder);
        config.SaveToFile({});
    }
    return true;
}

void Service::createRoot()
{
    // The tray handler reads the two addresses when it runs; they are
    // filled in by startComm, before the first click can arrive.
    tray = std::make_unique<TrayMenu>(actions, root.hwnd, playerUI, serviceUI);
    root.Create(nullptr, "root", 0, 0, 0, 0, plat::WS_POPUP, plat::WS_EX_NOACTIVATE | plat::WS_EX_APPWINDOW,
                [this](uint32_t message, uint64_t wParam, int64_t lParam) {
                    return (*tray)(message, wParam, lParam);
                });
}

void Service::startComm()
{
    // Without the host's addresses "*" expands to nothing; the rest still starts.
    instance.init();
    for (const net::Instance::Address& a : instance.addresses)
        hostAddresses.push_back(a.ip);
    setUpServer(server, actions, kUiFolder, config.httpServer, hostAddresses);
    for (const Config::HttpServerAddr& entry : config.httpServer) {
        for (const std::string& address : addressesOf(entry.ip, hostAddresses)) {
            if (!server.start(address, entry.service_port)) {
                log_PrintError("Cannot serve on (%s:%d)", address.c_str(), entry.service_port);
                continue;
            }
            log_Print("[OK] Serving on (%s:%d)", address.c_str(), entry.service_port);
            if (serviceUI.empty())
                serviceUI = "http://" + address + ":" + std::to_string(entry.service_port);
        }
    }
    listeners = server.listenerAddresses();
    playerUI = playerAddress(config.httpServer, hostAddresses);
    log_Print("orvanta_browser_url=[%s]", playerUI.c_str());
    log_Print("service_browser_url=[%s]", serviceUI.c_str());
}

void Service::addTray()
{
    plat::TrayIcon icon;
    icon.owner = root.hwnd;
    icon.id = kTrayIconId;
    icon.flags = plat::NIF_MESSAGE | plat::NIF_ICON | plat::NIF_TIP;
    icon.callbackMessage = kTrayCallbackMessage;
    icon.icon = windows->icon;
    icon.tip = trayTip(version, listeners);
    plat::trayAdd(icon);
}

void Service::mainLoop()
{
    tb::syo::Stopwatch clock;
    clock.Start();
    bool autoStartPending = config.autostart != 0;
    while (windows->pump()) {
        control.reap();
        if (autoStartPending && clock.Elapsed() > config.autostartDelay) {
            autoStartPending = false;
            log_Print("Auto start: Run orvanta...");
            if (control.start())
                log_Print("[OK] Orvanta started automatically after %.2f seconds", clock.Elapsed());
            else
                log_PrintError("CANNOT AUTO START ORVANTA");
        }
        sleepMs(30);
    }
}

void Service::shutDown()
{
    // Whatever hangs below, the process ends in bounded time.
    try {
        std::thread([] {
            plat::setCurrentThreadName("exit-limit");
            std::this_thread::sleep_for(kShutdownLimit);
            log_PrintError("Shutdown did not finish in time");
            exitProcess(0);
        }).detach();
    } catch (const std::system_error&) {
    }
    log_Print("WM FINISHED");
    plat::trayRemove(root.hwnd, kTrayIconId);
    log_Print("Stop net...");
    instance.destroy();
    log_Print("Stop HTTP server...");
    server.stop();
    log_Print("Close UI...");
    for (wd::Window* w : windows->list())
        w->Destroy();
    control.stop();
    log_Print("--END--");
    exitProcess(0);
}

} // namespace

int runService(const std::vector<std::string>& args)
{
    // Lives until the process ends: the shutdown never returns, and the
    // threads it could not stop may still use it.
    auto* service = new Service(args);
    return service->run();
}

} // namespace orx::svc
