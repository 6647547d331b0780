// The ALSA library writes its complaints straight to the process's error
// output. On a machine without sound cards, PortAudio's look for devices
// makes it print dozens of "cannot find card" lines, none of them a failure
// of the player's. They are caught and counted instead, and the audio
// layer logs one summary line after each look.
#pragma once
#include <cstdint>
#include <string>

namespace audio::alsa {

// Any thread; the first call installs the library's handler.
void catchMessages();

// Logs one line for the messages caught since the last summary, when there
// were any; `during` says what the audio layer was doing ("starting audio").
void summarise(const char* during);

// What the handler caught since the last summary: the count and the first
// message. For tests.
struct Caught {
    uint64_t count = 0;
    std::string first;
};
Caught caughtSinceSummary();

} // namespace audio::alsa
