#include "PlayerControl.h"

#include "orx/util.h"
#include "plat/named_mutex.h"
#include "plat/process_windows.h"
#include "tb/log.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orx::svc {

namespace fs = std::filesystem;

namespace {

// How often the start watch looks at the player it started.
constexpr uint32_t kStartPollMs = 50;

bool isPlayerTitle(const std::string& title)
{
    return util_ToLower(title) == "orvanta";
}

// As the process list compares image names: without case or ".exe".
bool isPlayerImage(const std::string& image)
{
    const std::string name = util_ToLower(image);
    return name == "orvanta" || name == "orvanta.exe";
}

} // namespace

PlayerControl::PlayerControl(fs::path programFolder) : PlayerControl(std::move(programFolder), Limits{}) {}

PlayerControl::PlayerControl(fs::path programFolder, Limits limits)
    : programFolder_(std::move(programFolder)), limits_(limits)
{
}

bool PlayerControl::start()
{
    std::lock_guard lock(actionMutex);
    setFailure({});
    if (findPlayer()) {
        log_PrintError("orvanta_start()> Orvanta already running");
        return false;
    }
    return launch("500");
}

bool PlayerControl::stop()
{
    std::lock_guard lock(actionMutex);
    const plat::Pid pid = findPlayer();
    if (!pid) {
        log_PrintError("orvanta_stop()> Orvanta not running");
        return false;
    }
    closeAndWait(pid);
    return true;
}

bool PlayerControl::restart()
{
    std::lock_guard lock(actionMutex);
    setFailure({});
    const plat::Pid pid = findPlayer();
    if (!pid) {
        log_PrintError("orvanta_restart()> Orvanta not running");
        return false;
    }
    closeAndWait(pid);
    if (findPlayer()) {
        log_PrintError("orvanta_restart()> Orvanta still running");
        return false;
    }
    return launch("1000");
}

bool PlayerControl::running() const
{
    return findPlayer() != 0;
}

bool PlayerControl::serving() const
{
    return running() && servingLockTaken();
}

bool PlayerControl::servingLockTaken() const
{
    // Held by the player: taking it fails. Taken here, it is let go at once.
    // Two looks of ours at once would see each other's hold as the
    // player's, so they take turns.
    std::lock_guard lock(lookMutex);
    plat::NamedMutex probe(kServingMutex);
    const bool taken = !probe.tryAcquire();
    log_PrintIfAny(probe.takeCleared());
    return taken;
}

void PlayerControl::reap()
{
    std::unique_lock lock(actionMutex, std::try_to_lock);
    const plat::Pid pid = started_.load();
    if (lock.owns_lock() && pid && !plat::isAlive(pid))
        started_ = 0;
}

plat::Pid PlayerControl::findPlayer() const
{
    // Our own child first: the process list could hold another program
    // that merely shares the name only when ours is gone. It is not reaped
    // here: a start watch may be waiting for its exit code.
    const plat::Pid own = started_.load();
    if (own && plat::isRunning(own) && isPlayerImage(plat::imageName(own)))
        return own;
    plat::Pid pid = 0;
    return plat::findProcess(kImage, &pid) ? pid : 0;
}

std::string PlayerControl::startFailure() const
{
    std::lock_guard lock(failureMutex);
    return failure_;
}

void PlayerControl::setFailure(std::string text)
{
    std::lock_guard lock(failureMutex);
    failure_ = std::move(text);
}

bool PlayerControl::launch(const char* waitMs)
{
    const std::string program = (programFolder_ / kImage).string();
    plat::SpawnOptions options;
    options.workingFolder = programFolder_.string();
    const plat::Pid pid = plat::spawn({program, "-w", waitMs}, options);
    if (!pid) {
        log_PrintError("Cannot start %s", program.c_str());
        return false;
    }
    started_ = pid;
    // A player that cannot start (no X display above all) ends within its
    // wait and a moment: whoever asked for the start is told, rather than
    // told it went well. One that serves has started.
    int code = 0;
    const auto watchEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.startWatchMs);
    while (!plat::waitForExit(pid, kStartPollMs, &code)) {
        if (std::chrono::steady_clock::now() >= watchEnd || servingLockTaken())
            return true;
    }
    started_ = 0;
    const std::string text = "Orvanta ended at once (exit code " + std::to_string(code) +
                             (code == kNoDisplayExit ? ": no X display" : "") + ")";
    log_PrintError("%s (pid=%x)", text.c_str(), static_cast<unsigned>(pid));
    setFailure(text);
    return false;
}

void PlayerControl::closeAndWait(plat::Pid pid)
{
    log_Print("orvanta pid=%x", static_cast<unsigned>(pid));
    bool asked = false;
    for (const plat::ProcessWindow& w : plat::processWindows(pid)) {
        log_Print("hwnd=%lX (%s)", static_cast<unsigned long>(w.id), w.title.c_str());
        if (isPlayerTitle(w.title))
            asked = plat::requestWindowClose(w.id) || asked;
    }
    // No display, or no window of the player's yet (it may still be
    // starting): the player ends on SIGTERM as on the close of a window.
    if (!asked) {
        log_Print("orvanta pid=%x: no window to close, SIGTERM", static_cast<unsigned>(pid));
        plat::terminate(pid);
    }
    if (gone(pid, limits_.closeWaitMs))
        return;
    log_PrintError("Orvanta (pid=%x) did not end within %d ms: killing it", static_cast<unsigned>(pid),
                   limits_.closeWaitMs);
    // Only a process still running the player's image is ended: its pid
    // may have gone to another program meanwhile.
    if (isPlayerImage(plat::imageName(pid)))
        plat::forceEnd(pid);
    if (!gone(pid, limits_.killWaitMs))
        log_PrintError("Orvanta (pid=%x) is still there after SIGKILL", static_cast<unsigned>(pid));
}

bool PlayerControl::gone(plat::Pid pid, int ms)
{
    return plat::waitForExit(pid, static_cast<uint32_t>(ms));
}

} // namespace orx::svc
