#include "pa_error.h"

namespace tb::ffmpeg {

bool paFail(const tb::log::Obj* who, PaError err, const char* fmt)
{
    const char* text = Pa_GetErrorText(err);
    if (!text)
        text = "";
    // A message without a conversion ignores the extra argument.
    if (who)
        return who->error(fmt, text);
    log_PrintError(fmt, text);
    return false;
}

} // namespace tb::ffmpeg
