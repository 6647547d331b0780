// OpenGL contexts on the windows' pixel format.
//
// A context belongs to the thread that creates it: it is made on that
// thread's own X connection (see window.h) and used there. Objects are
// shared between contexts only when the share context is given at creation;
// there is no sharing afterwards.
#pragma once
#include "plat/export.h"
#include "plat/window.h"

#include <cstdint>
#include <memory>

namespace plat {

// What another thread needs to make a context sharing objects with one
// (see GLContext::createLoader).
struct GLShareHandle {
    void* context = nullptr;
    int pixelFormat = 0; // GLX_FBCONFIG_ID of the context
    explicit operator bool() const { return context != nullptr; }
};

struct GLContextOptions {
    int major = 4;
    int minor = 5;
    bool core = true;   // false: the compatibility profile (immediate mode)
    bool debug = false;
};

class PLAT_API GLContext {
public:
    // A context for drawing into `dc`'s pixel format, sharing objects with
    // `share` when given. Null (and the reason on the error sink) when the
    // server cannot make one.
    static std::unique_ptr<GLContext> create(const DeviceContext& dc, const GLContextOptions& options,
                                             const GLContext* share = nullptr);
    // A context that shares objects with `share` and draws into nothing but
    // a 1×1 pixel buffer of its own: a thread makes textures with it for the
    // context that draws them. The objects it made are the other context's
    // once glFinish has returned, and stay good after this context and its
    // thread have gone: every such context is made on one connection that
    // stays open as long as the process.
    // Null (and the reason on the error sink) when the server cannot make
    // one; the caller then does the work on the drawing thread.
    static std::unique_ptr<GLContext> createLoader(const GLShareHandle& share, const GLContextOptions& options);
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Makes the context current on the calling thread, drawing into `dc`.
    // The first time with a drawable also asks for a swap interval of 1
    // (see swapBuffers).
    bool makeCurrent(const DeviceContext& dc);
    // Makes a loader context current on the calling thread, on its pixel
    // buffer.
    bool makeCurrent();
    // The context current on the calling thread, for another thread's
    // loader; empty when there is none.
    static GLShareHandle currentShareHandle();
    // Leaves the calling thread without a current context.
    static void releaseCurrent();
    // An identity of the rendering context current on the calling thread,
    // whoever made it; null when there is none. Objects kept per context
    // are keyed by it. One made here keeps its own for the process's life,
    // even where the driver gives it a destroyed context's handle; it is
    // no address.
    static const void* currentIdentity();

    struct Impl;

private:
    explicit GLContext(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Whether the X server's GLX offers an extension (by its whole name).
PLAT_API bool glxHasExtension(const char* name);

// Shows the back buffer of `dc` (drawn by the calling thread's current
// context). A pacing swap waits for the display's refresh (swap interval
// 1); where it does not (a virtual framebuffer), it is paced to 60 per
// second per window, so that a loop running as fast as the swaps allow does
// not spin. A swap that does not pace (interval 0) shows at once: a thread
// that swaps several windows a frame lets one of them pace it, since a
// driver that holds each swap to its window's next refresh would otherwise
// hold the frame for as many refreshes as there are windows.
PLAT_API bool swapBuffers(const DeviceContext& dc, bool paces = true);

// For tests: from now on, each pacing swap waits as it would under a driver
// that holds a swap until its window's next refresh of a display refreshing
// `hz` times a second (at most one shown swap a refresh per window); swaps
// that do not pace show at once. 0 ends it.
PLAT_API void simulateRefresh(double hz);
// The refreshes the simulated display has had since simulateRefresh began
// it; 0 when none is simulated.
PLAT_API uint64_t simulatedRefreshes();

} // namespace plat
