#include "plat/display_outputs.h"

#include "plat/display.h"
#include "x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>

namespace plat {

std::vector<DisplayOutput> displayOutputs()
{
    std::vector<DisplayOutput> out;
    const char* list = std::getenv("ORX_DISPLAYS");
    if (list && *list) {
        for (const Monitor& m : monitors())
            out.push_back({m.name, "virtual display output " + m.name, true});
        return out;
    }
    Display* d = x11::openDisplay();
    if (!d)
        return out;
    int eventBase = 0, errorBase = 0;
    XRRScreenResources* res = nullptr;
    if (XRRQueryExtension(d, &eventBase, &errorBase))
        res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    for (int i = 0; res && i < res->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(d, res, res->outputs[i]);
        if (!info)
            continue;
        DisplayOutput o;
        o.name.assign(info->name, static_cast<size_t>(info->nameLen));
        o.connected = info->connection == RR_Connected;
        o.description = "X display output " + o.name;
        out.push_back(std::move(o));
        XRRFreeOutputInfo(info);
    }
    if (res)
        XRRFreeScreenResources(res);
    XCloseDisplay(d);
    return out;
}

} // namespace plat
