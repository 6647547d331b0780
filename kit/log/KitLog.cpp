// The kit's libraries write their objects' lines into the application log,
// where their own diagnostics already go: one logging home, and no module
// log of their own that nobody would open.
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
