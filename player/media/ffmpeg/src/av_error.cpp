/*
 * Fetches FFmpeg's description of an error code, or spells out the number when FFmpeg has none.
 */
#include "av_error.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cstdio>

namespace tb::ffmpeg {

AvErrorText::AvErrorText(int err)
{
    if (av_strerror(err, text, kSize) < 0)
        std::snprintf(text, kSize, "error %d", err);
}

} // namespace tb::ffmpeg
