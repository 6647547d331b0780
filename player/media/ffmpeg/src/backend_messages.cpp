#include "backend_messages.h"

#include "tb/log.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace audio::backend {

namespace {

// Leaf lock: held only to count and to copy, never while logging. The
// libraries may call in on their own threads, the audio callback's among
// them: a message that meets the lock taken is dropped rather than waited
// for.
std::mutex g_lock;
Caught g_caught; // guarded by g_lock
std::once_flag g_installed;

void keep(uint64_t Caught::*count, const std::string& text)
{
    std::unique_lock lk(g_lock, std::try_to_lock);
    if (!lk.owns_lock())
        return;
    if (g_caught.alsa + g_caught.jack == 0)
        g_caught.first = text;
    ++(g_caught.*count);
}

// The ALSA library's own line without its "ALSA lib" prefix: where, and
// what.
void onAlsaMessage(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt ? fmt : "", args);
    va_end(args);
    char where[256] = "";
    if (file)
        std::snprintf(where, sizeof where, "%s:%d (%s) ", file, line, function ? function : "");
    std::string message = std::string("ALSA ") + where + text;
    if (err != 0)
        message += std::string(": ") + snd_strerror(err);
    keep(&Caught::alsa, message);
}

void onJackMessage(const char* text)
{
    keep(&Caught::jack, std::string("JACK ") + (text ? text : ""));
}

} // namespace

void catchMessages()
{
    std::call_once(g_installed, [] {
        snd_lib_error_set_handler(&onAlsaMessage);
        jack_set_error_function(&onJackMessage);
        jack_set_info_function(&onJackMessage);
    });
}

void summarise(const char* during)
{
    Caught caught;
    {
        std::lock_guard lk(g_lock);
        caught = std::move(g_caught);
        g_caught = Caught{};
    }
    if (caught.alsa + caught.jack == 0)
        return;
    log_Print("Audio back-end: %llu messages while %s (ALSA %llu, JACK %llu), the first: %s",
              static_cast<unsigned long long>(caught.alsa + caught.jack), during,
              static_cast<unsigned long long>(caught.alsa), static_cast<unsigned long long>(caught.jack),
              caught.first.c_str());
}

} // namespace audio::backend
