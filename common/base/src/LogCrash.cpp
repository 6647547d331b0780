#include "LogCrash.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <mutex>

namespace tb::log::detail {

namespace {

constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kCount = sizeof kFatal / sizeof kFatal[0];

void (*g_writeHeld)() = nullptr;
struct sigaction g_before[kCount];

void onFatal(int sig, siginfo_t* info, void*)
{
    const int saved = errno;
    g_writeHeld();
    for (size_t i = 0; i < kCount; ++i) {
        if (kFatal[i] == sig)
            sigaction(sig, &g_before[i], nullptr);
    }
    errno = saved;
    // A fault comes again when the handler returns, now to what handled it
    // before (a sanitizer's report, a core dump); a signal that was sent
    // (abort) is sent again.
    if (!info || info->si_code <= 0)
        raise(sig);
}

} // namespace

void writeHeldLinesOnCrash(void (*writeHeld)())
{
    static std::once_flag once;
    std::call_once(once, [writeHeld] {
        g_writeHeld = writeHeld;
        struct sigaction sa {};
        sa.sa_sigaction = onFatal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO;
        for (size_t i = 0; i < kCount; ++i)
            sigaction(kFatal[i], &sa, &g_before[i]);
    });
}

} // namespace tb::log::detail
