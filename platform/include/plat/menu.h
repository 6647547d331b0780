// Popup menus of windows.
#pragma once
#include "plat/export.h"
#include "plat/window.h"

#include <string>
#include <vector>

namespace plat {

struct MenuItem {
    uint32_t command = 0;
    std::string text;
};

// Opens a popup menu of `items` at (x, y) on the desktop, owned by `owner`,
// and returns at once: the menu lives on in the owner thread's message
// loop. Picking an item with the left button posts WM_COMMAND with its
// command to the owner; a press anywhere closes the menu. One menu is open
// at a time: a new one closes the last. False without a display or items.
PLAT_API bool trackPopupMenu(const Window& owner, int x, int y, const std::vector<MenuItem>& items);

} // namespace plat
