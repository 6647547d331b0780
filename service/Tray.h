// The service's tray icon menu: the operator's way to the two browser
// interfaces and to starting, stopping and restarting the player. The
// handler is the root window's message handler and runs on the main thread
// inside the window manager's step.
#pragma once
#include "Routes.h"
#include "plat/tray.h"
#include "plat/window.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orx::svc {

// WM_USER + 100: the message the tray icon sends its window.
inline constexpr uint32_t kTrayCallbackMessage = 0x0400 + 100;
inline constexpr uint32_t kTrayIconId = 100;

enum TrayCommand : uint32_t {
    kTrayLaunchPlayerUI = 1000,
    kTrayLaunchServiceUI = 1001,
    kTrayStartPlayer = 1100,
    kTrayStopPlayer = 1101,
    kTrayRestartPlayer = 1102,
    kTrayQuit = 4000,
};

class TrayMenu {
public:
    // Keeps references: all of them live as long as the process.
    TrayMenu(const PlayerActions& actions, const plat::Window& root, const std::string& playerAddress,
             const std::string& serviceAddress, uint32_t callbackMessage = kTrayCallbackMessage);

    // True only for the callback message of a right-button press, after the
    // menu ran; every other message is left to the window.
    bool operator()(uint32_t message, uint64_t wParam, int64_t lParam);

    // The menu as it is built for each click.
    static std::vector<plat::TrayMenuItem> menu(bool playerRunning);
    // Carries out one menu command; 0 and unknown commands do nothing.
    void command(uint32_t id);

private:
    // Asks the question of a command that ends something; true for yes.
    bool confirm(const std::string& question) const;
    void launch(const std::string& address, const char* what) const;

    const PlayerActions& actions;
    const plat::Window& root;
    const std::string& playerUI;
    const std::string& serviceUI;
    uint32_t callbackMessage;
};

} // namespace orx::svc
