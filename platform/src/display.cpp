#include "plat/display.h"

#include "display_events.h"
#include "message_queue.h"
#include "plat/messages.h"
#include "x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace plat {

namespace {

// A decimal number at the front of `s`, which it consumes: unsigned for
// a size, with a required sign for an offset.
bool takeNumber(std::string_view& s, bool isOffset, long* out)
{
    size_t i = 0;
    if (isOffset) {
        if (s.empty() || (s.front() != '+' && s.front() != '-'))
            return false;
        i = 1;
    }
    const size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    if (i == digits || i - digits > 5)
        return false;
    *out = std::strtol(std::string(s.substr(0, i)).c_str(), nullptr, 10);
    s.remove_prefix(i);
    return true;
}

bool parseGeometry(std::string_view s, Monitor* m)
{
    long w, h, x, y;
    if (!takeNumber(s, false, &w) || !s.starts_with('x'))
        return false;
    s.remove_prefix(1);
    if (!takeNumber(s, false, &h) || !takeNumber(s, true, &x) || !takeNumber(s, true, &y) || !s.empty())
        return false;
    // X's own coordinate range, so sums of offsets and sizes never overflow.
    constexpr long limit = 32767;
    if (w <= 0 || h <= 0 || w > limit || h > limit || x < -limit || x > limit || y < -limit || y > limit)
        return false;
    m->x = static_cast<int32_t>(x);
    m->y = static_cast<int32_t>(y);
    m->w = static_cast<int32_t>(w);
    m->h = static_cast<int32_t>(h);
    return true;
}

// The RandR event base of the watching thread's connection, and that
// connection; -1 and null while nobody watches.
std::atomic<int> g_randrEventBase{-1};
std::atomic<Display*> g_watching{nullptr};

std::vector<Monitor> overrideMonitors(std::string_view list)
{
    std::vector<Monitor> out;
    while (!list.empty()) {
        size_t comma = list.find(',');
        Monitor m;
        if (parseGeometry(list.substr(0, comma), &m)) {
            m.name = "virtual" + std::to_string(out.size() + 1);
            m.primary = out.empty();
            out.push_back(std::move(m));
        }
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return out;
}

std::vector<Monitor> randrMonitors(Display* d)
{
    std::vector<Monitor> out;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Asking a server without RandR 1.5 for monitors is a protocol error,
    // which Xlib's default handler answers by ending the process.
    if (!XRRQueryExtension(d, &eventBase, &errorBase) || !XRRQueryVersion(d, &major, &minor)
        || (major == 1 && minor < 5) || major < 1)
        return out;
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
    for (int i = 0; info && i < n; ++i) {
        Monitor m;
        if (info[i].name != None) {
            if (char* name = XGetAtomName(d, info[i].name)) {
                m.name = name;
                XFree(name);
            }
        }
        m.x = info[i].x;
        m.y = info[i].y;
        m.w = info[i].width;
        m.h = info[i].height;
        m.primary = info[i].primary;
        out.push_back(std::move(m));
    }
    if (info)
        XRRFreeMonitors(info);
    return out;
}

std::vector<Monitor> serverMonitors()
{
    // The thread that reads the server's notices asks on its own connection,
    // which follows every change it was told of; another thread on one made
    // for the question.
    const bool own = !x11::onMainThread();
    Display* d = own ? x11::openDisplay() : x11::mainDisplay();
    if (!d)
        return {};
    std::vector<Monitor> out = randrMonitors(d);
    const bool anyMonitor = !out.empty();
    // A monitor set by hand stays listed when the screen shrinks from
    // under it, where nothing of it is shown any more.
    const int32_t screenW = DisplayWidth(d, DefaultScreen(d));
    const int32_t screenH = DisplayHeight(d, DefaultScreen(d));
    std::erase_if(out, [&](const Monitor& m) {
        return m.x >= screenW || m.y >= screenH || int64_t{m.x} + m.w <= 0 || int64_t{m.y} + m.h <= 0;
    });
    if (!anyMonitor) {
        // Without RandR monitors the screen is the one display.
        Monitor m;
        m.name = "screen";
        m.w = screenW;
        m.h = screenH;
        out.push_back(std::move(m));
    }
    if (own)
        XCloseDisplay(d);
    return out;
}

} // namespace

std::vector<Monitor> monitors()
{
    const char* list = std::getenv("ORX_DISPLAYS");
    std::vector<Monitor> out = list && *list ? overrideMonitors(list) : serverMonitors();
    // The system was designed for desktops that always have one primary
    // display; an X server without a primary output has none.
    bool anyPrimary = false;
    for (Monitor& m : out) {
        m.primary = m.primary && !anyPrimary;
        anyPrimary = anyPrimary || m.primary;
    }
    if (!out.empty() && !anyPrimary)
        out.front().primary = true;
    for (size_t i = 0; i < out.size(); ++i)
        out[i].handle = i + 1;
    return out;
}

bool watchDisplayChanges()
{
    Display* d = x11::threadDisplay();
    int eventBase = 0, errorBase = 0;
    if (!d || !XRRQueryExtension(d, &eventBase, &errorBase))
        return false;
    const ::Window root = DefaultRootWindow(d);
    // The screen's size, and the monitors' modes and places within it.
    XRRSelectInput(d, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // Monitors set or deleted by hand (a wide output split for a wall) come
    // with no RandR notice: the server tells of them by a ConfigureNotify of
    // the root window alone. Whatever else the connection watches there
    // stays watched.
    XWindowAttributes a{};
    XGetWindowAttributes(d, root, &a);
    XSelectInput(d, root, a.your_event_mask | StructureNotifyMask);
    XFlush(d);
    g_watching = d;
    g_randrEventBase = eventBase;
    return true;
}

namespace x11 {

bool displayChangeEvent(const XEvent& e)
{
    const int base = g_randrEventBase.load();
    if (base < 0 || e.xany.display != g_watching.load())
        return false;
    const bool randr = e.type == base + RRScreenChangeNotify || e.type == base + RRNotify;
    const bool root = e.type == ConfigureNotify && e.xconfigure.window == DefaultRootWindow(e.xany.display);
    if (!randr && !root)
        return false;
    // Xlib's idea of the screen's size follows only when told.
    XRRUpdateConfiguration(const_cast<XEvent*>(&e));
    threadQueue()->post(Msg{0, WM_DISPLAYCHANGE, 0, 0});
    return true;
}

} // namespace x11

} // namespace plat
