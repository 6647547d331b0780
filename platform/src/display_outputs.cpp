/*
 * Lists the RandR outputs of the X server and switches one of them to another mode. Each call
 * opens a connection of its own and closes it before returning, so no state is kept between calls.
 * When ORX_DISPLAYS is set and not empty, the list is built from monitors() instead and a mode
 * change is refused.
 */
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
    // Without RandR `res` stays null, the loop is skipped and the list comes back empty.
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

namespace {

// Pixel clock over the pixels of a whole frame, blanking included: 148500000 / (2200 * 1125) gives
// 60.0. A mode with a zero total gives 0 rather than a division by zero.
double refreshOf(const XRRModeInfo& m)
{
    return m.hTotal && m.vTotal ? static_cast<double>(m.dotClock) / (double(m.hTotal) * double(m.vTotal)) : 0.0;
}

} // namespace

// True only once the server has accepted a mode of exactly w x h; with `hz` of 0 or less the
// refresh rate is not compared.
bool setOutputMode(const std::string& name, int w, int h, int hz)
{
    const char* list = std::getenv("ORX_DISPLAYS");
    if (list && *list)
        return false;
    Display* d = x11::openDisplay();
    if (!d)
        return false;
    bool done = false;
    int eventBase = 0, errorBase = 0;
    XRRScreenResources* res = XRRQueryExtension(d, &eventBase, &errorBase)
                                  ? XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d))
                                  : nullptr;
    for (int i = 0; res && !done && i < res->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(d, res, res->outputs[i]);
        if (!info)
            continue;
        const bool named = name == std::string(info->name, static_cast<size_t>(info->nameLen));
        // An output that drives no CRTC has no position or rotation to keep, so no mode is tried
        // on it.
        XRRCrtcInfo* crtc = named && info->crtc ? XRRGetCrtcInfo(d, res, info->crtc) : nullptr;
        for (int k = 0; crtc && !done && k < info->nmode; ++k)
            for (int m = 0; m < res->nmode; ++m) {
                const XRRModeInfo& mode = res->modes[m];
                if (mode.id != info->modes[k] || int(mode.width) != w || int(mode.height) != h)
                    continue;
                // Real rates are seldom whole: 59.94 passes for 60, while 50 does not.
                if (hz > 0 && std::abs(refreshOf(mode) - hz) > 1.0)
                    continue;
                // Position, rotation and the CRTC's outputs are handed back as read, so only the
                // mode changes. After a refusal `done` stays false and the output's next mode is
                // tried.
                done = XRRSetCrtcConfig(d, res, info->crtc, CurrentTime, crtc->x, crtc->y, mode.id, crtc->rotation,
                                        crtc->outputs, crtc->noutput) == Success;
                break;
            }
        if (crtc)
            XRRFreeCrtcInfo(crtc);
        XRRFreeOutputInfo(info);
    }
    if (res)
        XRRFreeScreenResources(res);
    XSync(d, False);
    XCloseDisplay(d);
    return done;
}

} // namespace plat
