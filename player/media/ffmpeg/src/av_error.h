// The one place that turns FFmpeg's error numbers into log lines.
#pragma once

#include "tb/log.h"

#include <cstddef>

namespace tb::ffmpeg {

// FFmpeg's text for `err`, at most 511 characters.
class AvErrorText {
public:
    explicit AvErrorText(int err);
    const char* c_str() const { return text; }

private:
    static constexpr size_t kSize = 512;
    char text[kSize];
};

// Logs `fmt` as an error of `who`: its first conversion receives FFmpeg's
// text for `err`, the others `args`. False, like tb::log::Obj::error.
template <typename... Args>
bool avFail(const tb::log::Obj& who, int err, const char* fmt, Args... args)
{
    return who.error(fmt, AvErrorText(err).c_str(), args...);
}

} // namespace tb::ffmpeg
