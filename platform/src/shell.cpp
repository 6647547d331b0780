/*
 * Hands web addresses to an external opener program and refuses anything else. The child is reaped
 * on a detached thread, so the caller does not wait for it.
 */
#include "plat/shell.h"

#include "plat/process.h"
#include "plat/sync.h"
#include "plat/thread.h"

#include <cstdlib>
#include <strings.h>
#include <system_error>
#include <thread>

namespace plat {

bool isWebAddress(const std::string& address)
{
    const auto startsWith = [&address](const char* scheme, size_t n) {
        return address.size() > n && strncasecmp(address.c_str(), scheme, n) == 0;
    };
    return startsWith("http://", 7) || startsWith("https://", 8);
}

bool shellOpen(const std::string& address)
{
    if (!isWebAddress(address))
        return false;
    const char* custom = std::getenv("ORX_OPEN_COMMAND");
    const std::string opener = custom && *custom ? custom : "xdg-open";
    const Pid pid = spawn({opener, address});
    if (pid == 0)
        return false;
    // The opener is ours until it is reaped; nobody else waits for it.
    try {
        std::thread([pid] { setCurrentThreadName("open-reaper"); waitForExit(pid, kInfinite); }).detach();
    } catch (const std::system_error&) {
    }
    // True says that the opener was started, not that it showed the address.
    return true;
}

} // namespace plat
