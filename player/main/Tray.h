// The tray icon's menu: the operator's way into the player, which has no
// visible main window. The handler is the root window's message handler and
// runs on the main thread inside the window manager's pump.
#pragma once
#include "plat/tray.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orx {

class Engine;
class Window;

// WM_USER + 100: the message the tray icon sends its window.
inline constexpr uint32_t kTrayCallbackMessage = 0x0400 + 100;
inline constexpr uint32_t kTrayIconId = 100;

enum TrayCommand : uint32_t {
    kTrayLaunchUI = 1000,
    kTrayShowMode = 1100,
    kTrayPlayPause = 1200,
    kTrayPlayNext = 1201,
    kTrayPlayPrevious = 1202,
    kTrayStopPlayback = 1203,
    kTrayRestart = 3800,
    kTrayClose = 4000,
};

class TrayHandler {
public:
    // Keeps references: all four live as long as the process.
    TrayHandler(Engine& engine, Window& root, const std::string& interfaceAddress,
                uint32_t callbackMessage = kTrayCallbackMessage);

    // True only for the callback message of a right-button press, after the
    // menu ran; every other message is left to the window.
    bool operator()(uint32_t message, uint64_t wParam, int64_t lParam);

    // The menu as it is built for each click.
    static std::vector<plat::TrayMenuItem> menu(bool showMode);
    // Carries out one menu command; 0 and unknown commands do nothing.
    void command(uint32_t id);

private:
    void playPause();
    // Plays the cue `step` places after (or before) the current one in the
    // first playlist.
    void playNeighbour(int step);
    void stopPlayback();

    Engine& engine;
    Window& root;
    const std::string& address;
    uint32_t callbackMessage;
};

} // namespace orx
