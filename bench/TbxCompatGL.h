// A hidden 1×1 window with a current 4.5 compatibility context and tbxMM's
// GL started, as the kit's GL classes want; for the kit's benchmarks.
#pragma once
#include "tbxMM/tbxGL_Helpers.h"

#include "plat/gl_context.h"
#include "plat/window.h"
#include "plat/x11.h"

#include <memory>

namespace bench {

struct CompatGL {
    plat::Window window;
    std::unique_ptr<plat::GLContext> context;
    bool ok = false;
    CompatGL()
    {
        if (!plat::displayAvailable())
            return;
        plat::WindowDesc desc;
        desc.proc = plat::defWindowProc;
        desc.w = desc.h = 1;
        desc.style = plat::WS_POPUP;
        window = plat::Window::create(desc);
        context = window ? plat::GLContext::create(window.deviceContext(), {4, 5, false, false}) : nullptr;
        ok = context && context->makeCurrent(window.deviceContext());
        if (ok)
            tbxGL_Init();
    }
};

// The one of the process, made at first use.
inline CompatGL& gl()
{
    static CompatGL g;
    return g;
}

} // namespace bench
