// The libraries under PortAudio, ALSA and JACK, write their complaints
// straight to the process's error output. On a machine without sound cards
// or a JACK server, PortAudio's look for devices makes them print dozens of
// lines ("cannot find card", "jack server is not running"), none of them a
// failure of the player's. They are caught and counted instead, and the
// audio layer logs one summary line after each look.
#pragma once

namespace audio::backend {

// Any thread; the first call installs the libraries' handlers.
void catchMessages();

// Logs one line for the messages caught since the last summary, when there
// were any; `during` says what the audio layer was doing ("starting audio").
void summarise(const char* during);

} // namespace audio::backend
