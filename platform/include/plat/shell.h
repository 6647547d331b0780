// Handing an address to the desktop: the user's browser opens it.
#pragma once
#include "plat/export.h"

#include <string>

namespace plat {

// True for an address that starts with "http://" or "https://" (the
// scheme without regard to case). Nothing else is ever handed on: a file
// name or another scheme could make the opener start a program.
PLAT_API bool isWebAddress(const std::string& address);

// Opens a web address with the desktop's opener, xdg-open, started with the
// address as its one argument (never through a shell) and not waited for.
// The environment variable ORX_OPEN_COMMAND, when set, names the program
// used in its place (tests watch what would have been opened that way).
// False for an address that is not a web address or when the opener
// cannot be started.
PLAT_API bool shellOpen(const std::string& address);

} // namespace plat
