// The X connections of the platform library (internal).
//
// Xlib is made thread-safe before anything else touches it. The thread that
// creates the first window owns the main connection: its windows live
// there and their events are read from it. Every other thread that talks
// to the server (the GL thread above all) gets a connection of its own, so
// that drawing and swapping never queue behind the main thread's requests.
#pragma once
#include "plat/export.h"

#include <X11/Xlib.h>

#include <memory>

namespace plat::x11 {

// Opens a connection to $DISPLAY, riding out the refusals of a busy server
// with a few quick retries. Null without $DISPLAY or after the last try.
// Exported for the platform's own tests, which watch the server from a
// connection of theirs.
PLAT_API Display* openDisplay();

// A connection that closes when its last user lets go.
struct Connection {
    Display* display = nullptr;
    explicit Connection(Display* d) : display(d) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// The main connection, opened by the first call (which makes the calling
// thread the owner); null without a display.
Display* mainDisplay();
bool onMainThread();
// The calling thread's connection: the main one on its owner thread, one of
// its own on any other (kept until the thread ends, or longer while a GL
// context made on it lives).
std::shared_ptr<Connection> threadConnection();
Display* threadDisplay();
// The connection every loader context is made on, whatever thread makes it:
// opened by the first call that finds a display and open as long as the
// process. What a context makes belongs to the driver's screen of the
// connection the context was made on, and goes bad once that connection
// closes, though the contexts sharing it go on drawing it: a thread's own
// connection closes when the thread ends. Null without a display.
std::shared_ptr<Connection> loaderConnection();

// Counts the X errors of one stretch of calls on the current thread; call
// XSync on the display before reading it.
class ErrorTrap {
public:
    ErrorTrap();
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    int errors() const { return errors_; }

private:
    friend int handleError(Display*, XErrorEvent*);
    ErrorTrap* outer_;
    int errors_ = 0;
};

// Writes a line to the error sink.
void reportError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace plat::x11
