#include "x11_connection.h"

#include "plat/x11.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace plat::x11 {

namespace {

std::atomic<ErrorSink> g_sink{nullptr};
std::atomic<DisplayLostHandler> g_lostHandler{nullptr};
std::atomic_flag g_lost = ATOMIC_FLAG_INIT;
thread_local ErrorTrap* t_trap = nullptr;

std::once_flag g_mainOnce;
std::atomic<Display*> g_main{nullptr};
std::atomic<std::thread::id> g_mainThread{};

} // namespace

int handleError(Display* d, XErrorEvent* e)
{
    char text[256] = {};
    XGetErrorText(d, e->error_code, text, sizeof text);
    reportError("X error: %s (request %u.%u, resource 0x%lx)", text, e->request_code, e->minor_code,
                e->resourceid);
    if (t_trap)
        ++t_trap->errors_;
    return 0;
}

namespace {

// Xlib calls it when a connection breaks, and ends the process itself if
// it returns. Every thread with a connection of its own notices, each
// on its own: the first one says it, the others wait for the end.
int handleIOError(Display* d)
{
    const int cause = errno;
    if (g_lost.test_and_set()) {
        for (;;)
            pause();
    }
    char line[512];
    const char* name = d ? DisplayString(d) : nullptr;
    std::snprintf(line, sizeof line, "Lost the connection to the X display %s (%s)", name && *name ? name : "?",
                  cause ? std::strerror(cause) : "the server closed it");
    if (DisplayLostHandler handler = g_lostHandler.load())
        handler(line);
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    _exit(1);
}

// Xlib must be thread-safe before its first call anywhere in the process;
// the library's load is the earliest point we have.
struct XlibStart {
    XlibStart()
    {
        XInitThreads();
        XSetErrorHandler(handleError);
        XSetIOErrorHandler(handleIOError);
    }
} g_xlibStart;

} // namespace

void reportError(const char* fmt, ...)
{
    char line[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    if (ErrorSink sink = g_sink.load())
        sink(line);
    else
        std::fprintf(stderr, "%s\n", line);
}

ErrorTrap::ErrorTrap() : outer_(t_trap) { t_trap = this; }
ErrorTrap::~ErrorTrap() { t_trap = outer_; }

Connection::~Connection()
{
    if (display)
        XCloseDisplay(display);
}

// An X server that many clients connect to at once (a parallel test run)
// turns some connections away outright; a few quick retries ride that out.
Display* openDisplay()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return nullptr;
    constexpr int attempts = 5;
    for (int i = 0;; ++i) {
        if (Display* d = XOpenDisplay(nullptr))
            return d;
        if (i + 1 == attempts)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 << i));
    }
}

Display* mainDisplay()
{
    std::call_once(g_mainOnce, [] {
        g_main = openDisplay();
        g_mainThread = std::this_thread::get_id();
    });
    return g_main;
}

bool onMainThread()
{
    return g_main && g_mainThread.load() == std::this_thread::get_id();
}

std::shared_ptr<Connection> threadConnection()
{
    if (onMainThread()) {
        // The main connection lives as long as the process.
        static const auto main = std::shared_ptr<Connection>(new Connection(g_main.load()), [](Connection* c) {
            c->display = nullptr;
            delete c;
        });
        return main;
    }
    thread_local std::shared_ptr<Connection> own;
    if (!own) {
        if (Display* d = openDisplay())
            own = std::make_shared<Connection>(d);
    }
    return own;
}

std::shared_ptr<Connection> loaderConnection()
{
    static std::mutex lock;
    static std::shared_ptr<Connection> loader;
    std::lock_guard<std::mutex> held(lock);
    // Never closed: textures made on it may be drawn until the process ends.
    if (!loader) {
        if (Display* d = openDisplay())
            loader = std::shared_ptr<Connection>(new Connection(d), [](Connection* c) {
                c->display = nullptr;
                delete c;
            });
    }
    return loader;
}

Display* threadDisplay()
{
    std::shared_ptr<Connection> c = threadConnection();
    return c ? c->display : nullptr;
}

} // namespace plat::x11

namespace plat {

void setErrorSink(ErrorSink sink)
{
    x11::g_sink = sink;
}

void setDisplayLostHandler(DisplayLostHandler handler)
{
    x11::g_lostHandler = handler;
}

bool displayAvailable()
{
    if (x11::g_main.load())
        return true;
    Display* d = x11::openDisplay();
    if (d)
        XCloseDisplay(d);
    return d != nullptr;
}

} // namespace plat
