#include "engine/Engine.h"

#include "orx/OwnFiles.h"
#include "orx/utf8.h"
#include "plat/folders.h"
#include "plat/messages.h"
#include "thumb/Thumbnail.h"
#include "window/WindowManager.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <system_error>

namespace orx {

namespace {

// How long Stop waits for the autoplay threads, and for the GL thread
// before it says that one is late (and waits on: the parts it uses go with
// the engine). The player leaves through its own time limit.
constexpr auto kStopWait = std::chrono::seconds(2);

constexpr size_t kSysMessageSize = 2048; // 2047 characters and the terminator

} // namespace

Engine::~Engine()
{
    // Route handlers and WebSocket sessions use the engine's parts: end
    // them before anything of the engine goes.
    if (RemoteLink* link = remoteLink.load())
        link->stopServing();
    if (glThread.joinable())
        Stop();
    // The autoplay threads hold this object; they end promptly once asked.
    autoplay.stop();
    autoplay.waitEnded();
    // The media's play workers post into the ring, which goes with this
    // object; no GL thread is left to run the media.
    mediaPart.manager.endWorkers(kStopWait);
}

std::filesystem::path Engine::makeThumbnail(const std::filesystem::path& source)
{
    return orx::makeThumbnail(dataFolder, plat::programFolder(), source);
}

bool Engine::Create(WindowManager* windows, const std::filesystem::path& folder)
{
    ScopeLog scope(this, "Create(%p,%s)", static_cast<void*>(windows), folder.string().c_str());
    windowManager = windows;
    dataFolder = folder;
    log("Creating folders...");
    std::error_code ec;
    std::filesystem::path projectFile = std::filesystem::absolute(ownFile(dataFolder, OwnFile::project), ec);
    if (ec)
        projectFile = ownFile(dataFolder, OwnFile::project);
    // The program's own folder may be read-only, and is shared by every
    // data folder run from it.
    uids.setFolder(dataFolder);
    projectFolder = projectFile.parent_path();
    outputs.engine = &outputHost;
    // Edits change what the frames show and report: a frame loop waiting
    // for work looks once an edit lets go of the show.
    show.setAfterRelease([this] { wakeFrames(); });
    {
        const ShowLock held(show);
        held.projectFilePath() = projectFile;
        held.config().setPath(ownFile(dataFolder, OwnFile::config));
        held.config().LoadFromFile({});
        takeBackColor(held.config().backColor);
        log("Custom targets...");
        const std::vector<std::filesystem::path>& targets = held.config().targetFolders;
        held.customTargets().Load(targets.empty() ? std::filesystem::path() : targets.front());
    }
    initMsgRing();
    log("Create media manager...");
    mediaPart.manager.setSink(this);
    log("Create calibration manager...");
    calManager.setHost(&outputHost);
    log("Create project...");
    uids.reserveAhead(1);
    {
        const ShowLock held(show);
        held.project().Create();
        held.project().addPlayList("");
    }
    return true;
}

bool Engine::Start()
{
    ScopeLog scope(this, "Start()");
    if (!windowManager)
        return false;
    const std::shared_ptr<Window> root = windowManager->find("root");
    if (!root) {
        rootWindow = nullptr;
        return false;
    }
    rootWindow = root.get();
    if (glThread.joinable())
        return error("GL thread already started");
    {
        std::lock_guard lk(glDoneMutex);
        glDone = false;
    }
    try {
        glThread = std::thread([this] { mainWorker(); });
    } catch (const std::system_error& e) {
        return error("CreateThread failed (err=%lu)", static_cast<unsigned long>(e.code().value()));
    }
    running.exchange(1);
    return true;
}

// A GL thread slower than about two seconds is logged; a media worker slower
// than that is logged and cut off from the engine, and autoplay threads
// still running then are logged and waited for by ~Engine.
void Engine::Stop()
{
    ScopeLog scope(this, "Stop()");
    autoplay.stop();

    // The loop runs while the state is "running"; a thread still creating
    // its GL objects sees the stop when it would enter the loop.
    int32_t state = glState.load();
    while (state != kGLFinished && !glState.compare_exchange_weak(state, kGLStopAsked)) {
    }
    wakeFrames();
    if (glThread.joinable()) {
        {
            std::unique_lock lk(glDoneMutex);
            if (!glDoneCv.wait_for(lk, kStopWait, [this] { return glDone; }))
                error("GL thread did not end in time");
        }
        glThread.join();
        // No frame runs any more: the media's workers are ended here, so
        // that none plays on into the exit.
        mediaPart.manager.endWorkers(kStopWait);
    }

    if (!autoplay.waitEnded(std::chrono::duration_cast<std::chrono::milliseconds>(kStopWait)))
        error("Auto play did not end in time");
    // What the show asked to be written before the stop is on disk.
    saver.finish(std::chrono::duration_cast<std::chrono::milliseconds>(kStopWait));
}

std::string Engine::setSysMessage(const char* fmt, ...)
{
    char text[kSysMessageSize] = {};
    if (fmt && *fmt) {
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
    }
    const ShowLock held(show);
    return setSysMessageLocked(held, text);
}

std::string Engine::setSysMessageLocked(const ShowLock& held, const char* text)
{
    held.sysMessage().assign(text, std::min(std::char_traits<char>::length(text), kSysMessageSize - 1));
    return held.sysMessage();
}

void Engine::postSysMessage(const char* fmt, ...)
{
    char text[kSysMessageSize] = {};
    if (fmt) {
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
        if (n >= static_cast<int>(sizeof text))
            text[wholeCharacters(text, sizeof text - 1)] = '\0';
    }
    if (RemoteLink* link = remoteLink.load())
        link->postToInfoClients(text);
}

void Engine::endProgram(bool again)
{
    running.exchange(0);
    restart.exchange(again ? 1 : 0);
    if (windowManager)
        windowManager->wakePump();
}

void Engine::stopExecution()
{
    log("------------------------[ STOP EXECUTION ]------------------------");
    running.exchange(0);
    restart.exchange(0);
    if (windowManager)
        windowManager->wakePump();
}

void Engine::setOutputVisibility()
{
    if (!windowManager)
        return;
    const std::vector<std::string> outputNames = outputs.names();
    const bool visible = show.showMode() && !outputsHidden.load();
    for (const std::shared_ptr<Window>& w : windowManager->list()) {
        if (w->name == "root")
            continue;
        const bool isOutput = std::find(outputNames.begin(), outputNames.end(), w->name) != outputNames.end();
        w->hwnd.show(isOutput && visible ? plat::SW_SHOW : plat::SW_HIDE);
    }
}

void Engine::displaysChanged(DisplayList now)
{
    knownDisplays.set(std::move(now));
    postMsg(DisplaysChanged, "", "", "", 0, 0);
}

void Engine::setShowStats(bool on)
{
    showStats.exchange(on ? 1 : 0);
    wakeFrames();
}

void Engine::setShowMode(bool on)
{
    show.setShowMode(on);
    if (on) {
        outputsHidden.store(false);
        playItemAt(0, 0, 0, true);
        return;
    }
    const ShowLock held(show);
    stopCuesLocked(held);
}

bool Engine::saveProject(std::string* why) { return saver.save(why); }

} // namespace orx
