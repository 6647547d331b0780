#include "plat/signals.h"

#include "message_queue.h"
#include "plat/thread.h"
#include "signals_internal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace plat {

namespace {

// The self-pipe: the handler writes a byte, the quitting thread reads it.
std::atomic<int> g_readEnd{-1};
std::atomic<int> g_writeEnd{-1};

std::mutex g_quitMutex;                       // a leaf lock
std::weak_ptr<MessageQueue> g_quitQueue;      // guarded by g_quitMutex

// While set, the start watcher alone reads the pipe.
std::atomic<bool> g_starting{false};
std::atomic<void (*)()> g_duringStart{nullptr};
// How often the start watcher looks whether the start is over.
constexpr int kStartLookMs = 50;
// What `duringStart` may take before SIGALRM's default action ends the
// process: a log flush on a stalled disk must not keep it.
constexpr unsigned kDuringStartLimitSeconds = 5;

void watchStart()
{
    setCurrentThreadName("start-sigterm");
    while (g_starting.load()) {
        pollfd p{g_readEnd.load(), POLLIN, 0};
        if (::poll(&p, 1, kStartLookMs) <= 0 || !g_starting.load())
            continue;
        ::alarm(kDuringStartLimitSeconds);
        g_duringStart.load()();
        _exit(0);
    }
}

void onTerminate(int)
{
    const int saved = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        const char byte = 'q';
        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

bool quitOnTerminate()
{
    {
        std::lock_guard lock(g_quitMutex);
        g_quitQueue = threadQueue();
    }
    if (g_writeEnd.load() >= 0)
        return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    g_readEnd = fds[0];
    g_writeEnd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGTERM, &sa, nullptr) == 0;
}

bool endOnTerminateDuringStart(void (*duringStart)())
{
    if (g_readEnd.load() < 0 || !duringStart)
        return false;
    g_duringStart = duringStart;
    if (g_starting.exchange(true))
        return true;
    try {
        std::thread(watchStart).detach();
    } catch (const std::system_error&) {
        g_starting = false;
        return false;
    }
    return true;
}

void startIsOver()
{
    g_starting = false;
}

int terminateFdOfThisThread()
{
    const int fd = g_readEnd.load();
    if (fd < 0 || g_starting.load())
        return -1;
    std::lock_guard lock(g_quitMutex);
    return g_quitQueue.lock() == threadQueue() ? fd : -1;
}

void takeTerminateRequest()
{
    const int fd = g_readEnd.load();
    if (fd < 0 || g_starting.load())
        return;
    const std::shared_ptr<MessageQueue> mine = threadQueue();
    {
        std::lock_guard lock(g_quitMutex);
        if (g_quitQueue.lock() != mine)
            return;
    }
    char bytes[16];
    bool asked = false;
    while (read(fd, bytes, sizeof bytes) > 0)
        asked = true;
    if (asked)
        mine->post(Msg{0, WM_QUIT, 0, 0});
}

void ignoreBrokenPipes()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace plat
