// A hidden 1×1 window with a current 4.5 compatibility context, as the
// kit's GL classes and a UI window's GL thread have; for the kit's
// benchmarks. CompatGL also starts tbxMM's GL.
#pragma once
#include "tbxMM/tbxGL_Helpers.h"

#include "plat/gl_context.h"
#include "plat/window.h"
#include "plat/x11.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace bench {

struct CompatWindow {
    plat::Window window;
    std::unique_ptr<plat::GLContext> context;

    // False without a display or a context.
    bool open()
    {
        if (!plat::displayAvailable())
            return false;
        plat::WindowDesc desc;
        desc.proc = plat::defWindowProc;
        desc.w = desc.h = 1;
        desc.style = plat::WS_POPUP;
        window = plat::Window::create(desc);
        context = window ? plat::GLContext::create(window.deviceContext(), {4, 5, false, false}) : nullptr;
        return context && context->makeCurrent(window.deviceContext());
    }
    // Releases the context and the window; what the caller made in the
    // context goes first.
    void close()
    {
        if (context) {
            plat::GLContext::releaseCurrent();
            context.reset();
        }
        if (window)
            window.destroy();
    }
};

struct CompatGL : CompatWindow {
    bool ok = false;
    CompatGL()
    {
        ok = open();
        if (ok)
            tbxGL_Init();
    }
};

// The main of a benchmark program whose benchmarks draw through `*current`:
// a G opened before they run (without a display or a context they are not
// run) and closed after.
template <class G>
int runWithGL(int argc, char** argv, G*& current, const char* program)
{
    benchmark::Initialize(&argc, argv);
    G context;
    if (!context.open()) {
        std::fprintf(stderr, "%s: no display or no GL context\n", program);
        return 0;
    }
    current = &context;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    current = nullptr;
    return 0;
}

// The one of the process, made at first use.
inline CompatGL& gl()
{
    static CompatGL g;
    return g;
}

} // namespace bench
