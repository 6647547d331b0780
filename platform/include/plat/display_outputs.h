// The display outputs of the X server (RandR outputs), whether or not a
// monitor is attached to them. Under the ORX_DISPLAYS override of
// plat/display.h there is one output per virtual monitor, named as it is.
#pragma once
#include "plat/export.h"

#include <string>
#include <vector>

namespace plat {

struct DisplayOutput {
    std::string name;         // as the monitor on it is named
    std::string description;  // a readable line about the output
    bool connected = false;
};

// In the server's order; empty without a display.
PLAT_API std::vector<DisplayOutput> displayOutputs();

// Switches the output named `name` to a mode of w × h pixels (at `hz`
// refresh when it is above 0, within 1 Hz). False, and nothing changed,
// when there is no such output, it is not driven, or it offers no such mode
// (also under the ORX_DISPLAYS override).
PLAT_API bool setOutputMode(const std::string& name, int w, int h, int hz);

} // namespace plat
