// orx_tray_click: a scripted click on a program's tray icon, for tests and
// for a person driving a player under Xvfb.
//
//   orx_tray_click [--pid PID] [--icon ID] MESSAGE [COMMAND]
//
// MESSAGE is the mouse message as a number or one of "right" (press of the
// right button, which opens the menu) and "left"; COMMAND is the menu
// command to choose (0 or none: choose nothing).
#include "plat/messages.h"
#include "plat/tray.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: orx_tray_click [--pid PID] [--icon ID] right|left|MESSAGE [COMMAND]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    plat::Pid pid = 0;
    uint32_t icon = 0;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--pid")
            pid = std::atoi(argv[i + 1]);
        else if (option == "--icon")
            icon = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else
            break;
    }
    if (i >= argc)
        return usage();
    const std::string what = argv[i];
    uint32_t message = 0;
    if (what == "right")
        message = plat::WM_RBUTTONDOWN;
    else if (what == "left")
        message = plat::WM_LBUTTONDOWN;
    else
        message = static_cast<uint32_t>(std::strtoul(what.c_str(), nullptr, 0));
    const uint32_t command = i + 1 < argc ? static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10)) : 0;
    if (message == 0)
        return usage();
    if (!plat::sendTrayClick(message, command, pid, icon)) {
        std::fprintf(stderr, "orx_tray_click: no X display\n");
        return 1;
    }
    return 0;
}
