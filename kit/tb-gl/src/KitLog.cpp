// The GL library's objects write into the kit's application log, where its
// own diagnostics already go: the library has one logging home, and no log
// of its own that nobody would open.
#include "tb/log.h"

#include "ModuleLog.h"
#include "tbx_64/appmsg.h"

namespace tb::log::detail {

// The application log takes lines from the start, with or without a sink.
bool moduleLogOpen()
{
    return true;
}

} // namespace tb::log::detail

void log_Write(const char* line)
{
    if (line)
        appmsg("%s", line);
}
