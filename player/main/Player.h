// The player program's main thread from the first to the last instruction:
// start-up, the main loop and the shutdown that ends the process.
#pragma once
#include <string>
#include <vector>

namespace orx {

// Returns -2 when the data folder cannot be made or brought up to date;
// otherwise it never returns: the process exits with code 0.
int runPlayer(const std::vector<std::string>& args);

} // namespace orx
