// Frame-buffer configurations and pixel buffers of the GLX server
// (internal): what windows, GL contexts and off-screen buffers look up
// alike.
#pragma once
#include <GL/glx.h>

namespace plat::x11 {

// The server's first configuration that matches `attrs` (ending in None), or
// null.
GLXFBConfig firstConfig(Display* d, const int* attrs);
// The configuration a pixel format names, or null.
GLXFBConfig configById(Display* d, int pixelFormat);
// Whether pixel buffers can be made with `config`.
bool offersPbuffers(Display* d, GLXFBConfig config);
// A w x h pixel buffer (at least 1 x 1); 0 where the server refuses it.
GLXPbuffer createPbuffer(Display* d, GLXFBConfig config, int w, int h);

} // namespace plat::x11
