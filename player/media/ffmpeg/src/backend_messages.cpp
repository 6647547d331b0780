#include "backend_messages.h"

#include "tb/log.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace audio::backend {

namespace {

// What the handlers caught since the last summary: the counts and the first
// message.
struct Caught {
    uint64_t alsa = 0;
    uint64_t jack = 0;
    std::string first;
};

// Leaf lock: held only to count and to keep the first text, never while
// logging. The libraries may call in on their own threads, the audio
// callback's among them: a message that meets the lock taken is dropped
// rather than waited for, and only the first of a summary is formatted.
std::mutex g_lock;
Caught g_caught; // guarded by g_lock
std::once_flag g_installed;

// Under g_lock: counts a message; true when it is the first of the summary.
bool countIsFirst(uint64_t& count)
{
    const bool first = g_caught.alsa + g_caught.jack == 0;
    ++count;
    return first;
}

// The ALSA library's line as it would print it, marked as its: where, and
// what.
void onAlsaMessage(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    std::unique_lock lk(g_lock, std::try_to_lock);
    if (!lk.owns_lock() || !countIsFirst(g_caught.alsa))
        return;
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt ? fmt : "", args);
    va_end(args);
    char where[256] = "";
    if (file)
        std::snprintf(where, sizeof where, "%s:%d (%s) ", file, line, function ? function : "");
    g_caught.first = std::string("ALSA ") + where + text;
    if (err != 0)
        g_caught.first += std::string(": ") + snd_strerror(err);
}

void onJackMessage(const char* text)
{
    std::unique_lock lk(g_lock, std::try_to_lock);
    if (!lk.owns_lock() || !countIsFirst(g_caught.jack))
        return;
    g_caught.first = std::string("JACK ") + (text ? text : "");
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
