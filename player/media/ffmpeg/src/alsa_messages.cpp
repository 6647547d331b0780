#include "alsa_messages.h"

#include "tb/log.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace audio::alsa {

namespace {

// Leaf lock: held only to count and to copy, never while logging.
std::mutex g_lock;
Caught g_caught; // guarded by g_lock
std::once_flag g_installed;

// The library's own line without its "ALSA lib" prefix: where, and what.
std::string describe(const char* file, int line, const char* function, int err, const char* fmt, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt ? fmt : "", args);
    std::string out;
    if (file) {
        char where[256];
        std::snprintf(where, sizeof where, "%s:%d (%s) ", file, line, function ? function : "");
        out = where;
    }
    out += text;
    if (err != 0) {
        out += ": ";
        out += snd_strerror(err);
    }
    return out;
}

// Called by the library on whichever thread met the problem, possibly the
// audio callback's: it only counts and keeps the first text.
void onMessage(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    std::unique_lock lk(g_lock, std::try_to_lock);
    if (!lk.owns_lock())
        return;
    if (g_caught.count++ == 0) {
        va_list args;
        va_start(args, fmt);
        g_caught.first = describe(file, line, function, err, fmt, args);
        va_end(args);
    }
}

} // namespace

void catchMessages()
{
    std::call_once(g_installed, [] { snd_lib_error_set_handler(&onMessage); });
}

Caught caughtSinceSummary()
{
    std::lock_guard lk(g_lock);
    return g_caught;
}

void summarise(const char* during)
{
    Caught caught;
    {
        std::lock_guard lk(g_lock);
        caught = std::move(g_caught);
        g_caught = Caught{};
    }
    if (caught.count == 0)
        return;
    log_Print("ALSA library: %llu message%s while %s, the first: %s", static_cast<unsigned long long>(caught.count),
              caught.count == 1 ? "" : "s", during, caught.first.c_str());
}

} // namespace audio::alsa
