// An X server a player test starts for the player it runs, for what ends or
// changes the server under the player.
#pragma once

#include "PlayerProcess.h"

#include <signal.h>

#include <cstdlib>
#include <random>
#include <string>

namespace playertest {

// An X server of the test's own, with RandR, for what changes or ends the
// server under the player: the suite's server stays as it was.
class OwnXServer {
public:
    explicit OwnXServer(const std::string& screen = "1920x1080x24")
    {
        const fs::path ready = fs::path(folder.str()) / "display";
        std::mt19937 draw(std::random_device{}());
        // Drawn rather than left to the server, as scripts/own-display.sh
        // does: servers in namespaces of their own would all pick :0.
        for (int attempt = 0; attempt < 10 && !pid; ++attempt) {
            const int number = std::uniform_int_distribution<int>(31000, 59999)(draw);
            pid = plat::spawn({"/bin/sh", "-c", "exec Xvfb :$0 -displayfd 3 -screen 0 $2 +extension RANDR "
                                                "-noreset -nolisten tcp 3>\"$1\" >/dev/null 2>&1",
                               std::to_string(number), ready.string(), screen});
            if (pid && !waitFor([&] { return !readFile(ready).empty() || !plat::isAlive(pid); }, 30)) {
                kill(pid, SIGKILL);
                plat::waitForExit(pid, 5000);
            }
            if (pid && readFile(ready).empty()) {
                plat::waitForExit(pid, 5000);
                pid = 0;
            }
        }
        if (pid)
            name = ":" + std::to_string(std::atoi(readFile(ready).c_str()));
    }
    ~OwnXServer()
    {
        if (pid && plat::isAlive(pid)) {
            kill(pid, SIGTERM);
            plat::waitForExit(pid, 5000);
        }
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    explicit operator bool() const { return pid != 0; }

    plat_test::TempFolder folder;
    plat::Pid pid = 0;
    std::string name; // ":N"
};

} // namespace playertest
