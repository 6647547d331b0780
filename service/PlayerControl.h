// Starting, stopping and restarting the player. The service has no channel
// to the player of its own: it finds it in the process list by its image
// name, starts it by its absolute path from the program folder, and asks it
// to close as a user would (the close of its windows where a display
// exists, SIGTERM otherwise).
//
// The tray menu (main thread), the watchdog route (HTTP workers), the auto
// start and the shutdown all act through one PlayerControl. Its actions are
// serialised by `actionMutex`: two starts at once would start two players,
// and players started together each see the other and end. Under it only
// the leaves `failureMutex` and `lookMutex` are taken.
// Every wait on the player is bounded; a player that does not end within
// the bound is killed, and the log says so.
#pragma once
#include "plat/process.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

namespace orx::svc {

class PlayerControl {
public:
    struct Limits {
        // How long a player asked to close may take to end.
        int closeWaitMs = 20000;
        // How long a killed player may take to be gone.
        int killWaitMs = 5000;
        // How long a player just started is watched for an end at once
        // (its "-w" wait included), unless it serves sooner: one that ends
        // by then did not start. A busy machine can take seconds to bring a
        // player to its display check; a healthy player serves well before
        // the limit, so only a player that neither serves nor ends waits it.
        int startWatchMs = 10000;
    };

    // `programFolder` holds the player's program.
    explicit PlayerControl(std::filesystem::path programFolder);
    PlayerControl(std::filesystem::path programFolder, Limits limits);

    // True when the player was not running and its process was started
    // ("-w 500") and still runs once the start watch is over.
    bool start();
    // True when the player ran; it has ended when this returns.
    bool stop();
    // True when the player ran, ended and was started again ("-w 1000"),
    // and the new one still runs once the start watch is over.
    bool restart();
    // Why the last start or restart failed when the player it started ended
    // at once ("Orvanta ended at once (exit code 3: no X display)"); empty
    // after any other outcome. Any thread.
    std::string startFailure() const;

    // Whether a player runs now (any thread, no lock).
    bool running() const;
    // Whether a player runs and listens on an HTTP address: it holds the
    // lock `kServingMutex` then (any thread).
    bool serving() const;
    // Collects a player we started that has ended since; main thread, once
    // per pass. Never waits for an action in progress.
    void reap();

    // The player program's image name, as the process list compares it.
    static constexpr const char* kImage = "Orvanta";
    // The player's name for the lock it holds while it serves.
    static constexpr const char* kServingMutex = "OrvantaServing";
    // The player's exit code when it found no X display to start on.
    static constexpr int kNoDisplayExit = 3;

private:
    // The running player: the one we started while it still runs our
    // image, else the first process of that image; 0 for none.
    plat::Pid findPlayer() const;
    bool launch(const char* waitMs);
    // Whether a process holds `kServingMutex`: the one look at it that the
    // start watch and `serving` share.
    bool servingLockTaken() const;
    // Asks player `pid` to close and waits for its end within the bounds.
    void closeAndWait(plat::Pid pid);
    void setFailure(std::string text);
    // True when `pid` is gone within `ms`.
    static bool gone(plat::Pid pid, int ms);

    std::filesystem::path programFolder_;
    Limits limits_;
    std::mutex actionMutex;
    // The player we started last; 0 once it was seen gone.
    std::atomic<plat::Pid> started_{0};
    mutable std::mutex failureMutex; // leaf; guards failure_
    std::string failure_;
    // Held through each look at the serving lock; a leaf.
    mutable std::mutex lookMutex;
};

} // namespace orx::svc
