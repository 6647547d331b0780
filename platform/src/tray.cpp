/*
 * Keeps the tray icons as a list inside the process and turns scripted clicks, sent as X client
 * messages to the root window, into the icons' callback messages. sendTrayClick is the sending
 * side; trayEvent receives, queues the menu command of a right-button press and posts to the
 * icon's owner. When the owner then runs its menu, trackTrayMenu answers with the queued command
 * instead of waiting for a user. All state sits in g_tray under one mutex.
 */
#include "plat/tray.h"

#include "tray_events.h"
#include "x11_connection.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>

namespace plat {

namespace {

struct TrayState {
    std::vector<TrayIcon> icons;
    // Commands of scripted right-button presses, oldest first; each menu
    // run takes one.
    std::deque<uint32_t> choices;
    std::vector<TrayMenuItem> lastMenu;
    Atom clickAtom = 0; // set once clicks are watched
};

// A leaf lock, never held across a call into a window procedure or X.
std::mutex g_trayMutex;
TrayState g_tray; // guarded by g_trayMutex

// The caller must hold g_trayMutex, and the iterator is good only until the list changes. Owner
// and id together identify an icon.
std::vector<TrayIcon>::iterator findIcon(const Window& owner, uint32_t id)
{
    return std::find_if(g_tray.icons.begin(), g_tray.icons.end(),
                        [&](const TrayIcon& i) { return i.owner == owner && i.id == id; });
}

std::string cutTip(const std::string& tip)
{
    // Leaves one place for a terminator: were the size 8, a tip of 7 bytes would stay and one of 8
    // be cut to 7.
    return tip.size() < kTrayTipSize ? tip : tip.substr(0, kTrayTipSize - 1);
}

// Clicks are sent to the root window of the screen; the server hands them
// to the clients that watch the root window's structure, so the calling
// thread's connection does from now on.
Atom watchClicks()
{
    // The first thread to talk to the server owns the main connection,
    // whose events its message loop reads.
    x11::mainDisplay();
    Display* d = x11::threadDisplay();
    if (!d)
        return 0;
    const ::Window root = DefaultRootWindow(d);
    XWindowAttributes a{};
    XGetWindowAttributes(d, root, &a);
    // XSelectInput replaces this connection's whole mask for the root window, so what was selected
    // before is added back in.
    XSelectInput(d, root, a.your_event_mask | StructureNotifyMask);
    const Atom atom = XInternAtom(d, kTrayClickAtom, False);
    // Waits until the server has handled the selection, so clicks sent after this returns are
    // delivered.
    XSync(d, False);
    return atom;
}

void applyFields(TrayIcon& to, const TrayIcon& from)
{
    // Flags only accumulate. A change without NIF_TIP therefore keeps the earlier tip, and an icon
    // that once had a callback message keeps it.
    to.flags |= from.flags;
    if (from.flags & NIF_MESSAGE)
        to.callbackMessage = from.callbackMessage;
    if (from.flags & NIF_ICON)
        to.icon = from.icon;
    if (from.flags & NIF_TIP)
        to.tip = cutTip(from.tip);
}

} // namespace

bool trayAdd(const TrayIcon& icon)
{
    bool first = false;
    {
        std::lock_guard lock(g_trayMutex);
        // An owner can use an id once; adding the same pair again fails and leaves the icon there
        // untouched.
        if (findIcon(icon.owner, icon.id) != g_tray.icons.end())
            return false;
        TrayIcon added;
        added.owner = icon.owner;
        added.id = icon.id;
        applyFields(added, icon);
        g_tray.icons.push_back(std::move(added));
        first = g_tray.clickAtom == 0;
    }
    // Runs outside the lock because watchClicks calls X. If there is no display the atom stays 0,
    // and the next trayAdd tries again.
    if (first) {
        const Atom atom = watchClicks();
        std::lock_guard lock(g_trayMutex);
        g_tray.clickAtom = atom;
    }
    return true;
}

bool trayModify(const TrayIcon& icon)
{
    std::lock_guard lock(g_trayMutex);
    auto it = findIcon(icon.owner, icon.id);
    if (it == g_tray.icons.end())
        return false;
    applyFields(*it, icon);
    return true;
}

bool trayRemove(const Window& owner, uint32_t id)
{
    std::lock_guard lock(g_trayMutex);
    auto it = findIcon(owner, id);
    if (it == g_tray.icons.end())
        return false;
    g_tray.icons.erase(it);
    return true;
}

std::vector<TrayIcon> trayIcons()
{
    std::lock_guard lock(g_trayMutex);
    return g_tray.icons;
}

uint32_t trackTrayMenu(const Window& owner, const std::vector<TrayMenuItem>& items)
{
    (void)owner;
    std::lock_guard lock(g_trayMutex);
    g_tray.lastMenu = items;
    if (g_tray.choices.empty())
        return 0;
    // The choice is used up even when the menu does not offer it, so a stale command cannot answer
    // a later menu.
    const uint32_t choice = g_tray.choices.front();
    g_tray.choices.pop_front();
    const bool offered = std::any_of(items.begin(), items.end(), [choice](const TrayMenuItem& i) {
        return !i.isSeparator() && i.enabled && i.command == choice;
    });
    return offered ? choice : 0;
}

std::vector<TrayMenuItem> lastTrayMenu()
{
    std::lock_guard lock(g_trayMutex);
    return g_tray.lastMenu;
}

bool sendTrayClick(uint32_t mouseMessage, uint32_t command, Pid pid, uint32_t iconId)
{
    Display* d = x11::openDisplay();
    if (!d)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = DefaultRootWindow(d);
    e.xclient.message_type = XInternAtom(d, kTrayClickAtom, False);
    // Format 32 data is an array of long in Xlib, also where long has 64 bits.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(mouseMessage);
    e.xclient.data.l[1] = static_cast<long>(command);
    e.xclient.data.l[2] = static_cast<long>(pid);
    e.xclient.data.l[3] = static_cast<long>(iconId);
    const Status sent = XSendEvent(d, DefaultRootWindow(d), False, StructureNotifyMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
    // Success means that the event went out; whether a process took it is not known here.
    return sent != 0;
}

bool x11::trayEvent(const XEvent& e)
{
    if (e.type != ClientMessage)
        return false;
    TrayIcon target;
    uint32_t mouseMessage = 0;
    {
        std::lock_guard lock(g_trayMutex);
        if (!g_tray.clickAtom || e.xclient.message_type != g_tray.clickAtom)
            return false;
        // From here on the event is known to be a tray click. It is claimed with true even when it
        // is malformed, meant for another process or matches no icon, so that no other handler
        // sees it.
        if (e.xclient.format != 32)
            return true;
        // Pid 0 addresses any process that listens.
        const long pid = e.xclient.data.l[2];
        if (pid != 0 && pid != static_cast<long>(getpid()))
            return true;
        const auto id = static_cast<uint32_t>(e.xclient.data.l[3]);
        // Id 0 picks the icon that was added first among those left.
        auto it = std::find_if(g_tray.icons.begin(), g_tray.icons.end(),
                               [id](const TrayIcon& i) { return id == 0 || i.id == id; });
        if (it == g_tray.icons.end() || !(it->flags & NIF_MESSAGE))
            return true;
        // Copied so that the message can be posted after the lock is released.
        target = *it;
        mouseMessage = static_cast<uint32_t>(e.xclient.data.l[0]);
        // Queued before the message is posted, so the choice is there when the owner opens its
        // menu in response.
        if (mouseMessage == WM_RBUTTONDOWN)
            g_tray.choices.push_back(static_cast<uint32_t>(e.xclient.data.l[1]));
    }
    postMessage(target.owner, target.callbackMessage, target.id, static_cast<int64_t>(mouseMessage));
    return true;
}

} // namespace plat
