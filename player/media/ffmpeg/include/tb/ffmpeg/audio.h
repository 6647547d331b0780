// The audio system of the process: initialised once, on first need.
#pragma once

#include <string>
#include <vector>

namespace audio {

// Initialises the audio library and logs the host APIs and devices. Only
// the first successful call does anything; later ones return true at once.
bool Start();
// The names of every device that has one, input and output alike, in the
// library's device order; empty before Start.
std::vector<std::string> getAdapters();

} // namespace audio
