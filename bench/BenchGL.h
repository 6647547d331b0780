// A hidden 1×1 window with a current 4.5 core context and tb-gl started,
// as the player's GL thread has; for benchmarks that need GL.
#pragma once
#include "plat/gl_context.h"
#include "plat/window.h"
#include "plat/x11.h"
#include "tb-gl/Lib.h"

#include <GL/glew.h>

#include <memory>

namespace bench {

struct GLWindow {
    plat::Window window;
    std::unique_ptr<plat::GLContext> context;

    // False when there is no display or no context.
    bool open(const char* title)
    {
        if (!plat::displayAvailable())
            return false;
        plat::WindowDesc desc;
        desc.proc = plat::defWindowProc;
        desc.title = title;
        desc.w = desc.h = 1;
        desc.style = plat::WS_POPUP;
        window = plat::Window::create(desc);
        if (!window)
            return false;
        context = plat::GLContext::create(window.deviceContext(), {});
        if (!context || !context->makeCurrent(window.deviceContext()))
            return false;
        glewExperimental = GL_TRUE;
        return tb::glsl::initLib();
    }

    void close()
    {
        plat::GLContext::releaseCurrent();
        context.reset();
        if (window)
            window.destroy();
    }
};

} // namespace bench
