/*
 * Looks up GLX frame-buffer configurations and makes pixel buffers; firstConfig does the choosing,
 * and configById is that same search narrowed to one id.
 */
#include "glx_configs.h"

#include "x11_connection.h"

#include <algorithm>

namespace plat::x11 {

GLXFBConfig firstConfig(Display* d, const int* attrs)
{
    int n = 0;
    GLXFBConfig* list = glXChooseFBConfig(d, DefaultScreen(d), attrs, &n);
    GLXFBConfig config = list && n > 0 ? list[0] : nullptr;
    // Frees only the array; the configuration handle taken from it stays valid.
    if (list)
        XFree(list);
    return config;
}

GLXFBConfig configById(Display* d, int pixelFormat)
{
    const int attrs[] = {GLX_FBCONFIG_ID, pixelFormat, None};
    return firstConfig(d, attrs);
}

bool offersPbuffers(Display* d, GLXFBConfig config)
{
    int types = 0;
    return config && glXGetFBConfigAttrib(d, config, GLX_DRAWABLE_TYPE, &types) == Success &&
           (types & GLX_PBUFFER_BIT);
}

GLXPbuffer createPbuffer(Display* d, GLXFBConfig config, int w, int h)
{
    const int attrs[] = {GLX_PBUFFER_WIDTH, std::max(1, w), GLX_PBUFFER_HEIGHT, std::max(1, h), None};
    ErrorTrap trap;
    GLXPbuffer pb = glXCreatePbuffer(d, config, attrs);
    // Errors arrive asynchronously, so the round trip brings a refusal in while the trap is still
    // there to count it.
    XSync(d, False);
    if (pb && trap.errors()) {
        glXDestroyPbuffer(d, pb);
        pb = 0;
    }
    return pb;
}

} // namespace plat::x11
