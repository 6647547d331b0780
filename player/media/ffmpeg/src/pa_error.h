// The one place that turns the audio library's error numbers into log lines.
#pragma once

#include "tb/log.h"

#include <portaudio.h>

namespace tb::ffmpeg {

// Logs `fmt` as an error of `who`, or of the module when `who` is null. A
// conversion in `fmt` receives the library's text for `err`; messages
// without one name only the failing step. False.
bool paFail(const tb::log::Obj* who, PaError err, const char* fmt);

} // namespace tb::ffmpeg
