/*
 * Formats log lines and passes them one at a time to a replaceable sink, which is stderr until
 * another is set. The sink and its user pointer change together under the mutex that is also held
 * during the call, so a sink must not log or swap sinks itself. The clock is independent of both.
 */
#include "tbx_64/appmsg.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

void toStderr(const char* line, void*)
{
    std::fprintf(stderr, "%s\n", line);
}

struct Sink {
    std::mutex mutex;  // guards fn and user, and orders the lines
    appmsgSink fn = toStderr;
    void* user = nullptr;
};

Sink& sink()
{
    static Sink* s = new Sink;  // lines may still come while the process exits
    return *s;
}

} // namespace

void appmsg(const char* fmt, ...)
{
    if (!fmt)
        return;
    char line[4096];
    va_list ap;
    va_start(ap, fmt);
    if (std::vsnprintf(line, sizeof line, fmt, ap) < 0)
        line[0] = 0;
    va_end(ap);
    Sink& s = sink();
    std::lock_guard lk(s.mutex);
    s.fn(line, s.user);
}

appmsgSink appmsgSetSink(appmsgSink fn, void* user)
{
    Sink& s = sink();
    std::lock_guard lk(s.mutex);
    appmsgSink old = s.fn;
    s.fn = fn ? fn : toStderr;
    s.user = fn ? user : nullptr;
    return old;
}

double appGetTime()
{
    using namespace std::chrono;
    // Seconds on a monotonic clock with an unspecified start, so only differences mean something.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
