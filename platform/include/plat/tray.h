// The notification-area icons of the process and their popup menus.
//
// This is a model of the tray, not a drawing of it: the icons are records
// (owner window, id, callback message, icon, tip) that the process adds,
// changes and removes, and a click on an icon reaches its owner as the
// callback message with the icon id in wParam and the mouse message in
// lParam, as the code using it expects.
//
// Nothing is drawn, so clicks come from outside: a client message of type
// kTrayClickAtom sent to the root window of the screen, 32-bit items
//   [0] the mouse message (WM_RBUTTONDOWN for the context menu)
//   [1] the command to choose in the menu that click opens (0: none)
//   [2] the pid of the process meant (0: any)
//   [3] the icon id (0: the first icon of the process)
// sendTrayClick sends one. A right-button press queues its command for the
// menu it opens; trackTrayMenu then returns it. Clicks are read from the X
// events of the thread that added the first icon.
#pragma once
#include "plat/export.h"
#include "plat/process.h"
#include "plat/resources.h"
#include "plat/window.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Which fields of a TrayIcon an add or modify sets.
inline constexpr uint32_t NIF_MESSAGE = 0x1;
inline constexpr uint32_t NIF_ICON = 0x2;
inline constexpr uint32_t NIF_TIP = 0x4;

// The tip field holds this many bytes, its terminator included.
inline constexpr size_t kTrayTipSize = 128;

inline constexpr char kTrayClickAtom[] = "_ORVANTA_TRAY";

struct TrayIcon {
    Window owner;
    uint32_t id = 0;
    uint32_t flags = 0;
    uint32_t callbackMessage = 0;
    Resource icon;
    std::string tip; // cut to kTrayTipSize - 1 bytes
};

// False when the icon (owner, id) is already there for an add, or missing
// for a modify or remove. Any thread; clicks go to the thread of the first add.
PLAT_API bool trayAdd(const TrayIcon& icon);
PLAT_API bool trayModify(const TrayIcon& icon);
PLAT_API bool trayRemove(const Window& owner, uint32_t id);
// The icons as they are now, in the order they were added.
PLAT_API std::vector<TrayIcon> trayIcons();

struct TrayMenuItem {
    uint32_t command = 0; // 0 with an empty text: a separator
    std::string text;
    bool checked = false;
    // A disabled item is shown but cannot be chosen.
    bool enabled = true;
    bool isSeparator() const { return command == 0 && text.empty(); }
};

// Runs the popup menu of `items` for `owner` and returns the chosen
// command, or 0 when nothing was chosen. The command queued by the
// scripted click that opened the menu is chosen when it is one of the
// enabled items; any other choice is none.
PLAT_API uint32_t trackTrayMenu(const Window& owner, const std::vector<TrayMenuItem>& items);
// The items of the last menu run, as they were built.
PLAT_API std::vector<TrayMenuItem> lastTrayMenu();

// Sends a scripted click (see above) through the X server of $DISPLAY.
// False without a display.
PLAT_API bool sendTrayClick(uint32_t mouseMessage, uint32_t command, Pid pid = 0, uint32_t iconId = 0);

} // namespace plat
