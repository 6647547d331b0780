// A window that asks for touch, on the X server. Xvfb has no touch device,
// so what is checked is the server's side: the window's touch selection.
#include "plat/touch.h"
#include "plat/window.h"
#include "plat/x11.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool...) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace plat;

std::mutex g_linesMutex;
std::vector<std::string> g_lines; // guarded by g_linesMutex

void captureLine(const char* line)
{
    std::lock_guard lock(g_linesMutex);
    g_lines.emplace_back(line);
}

std::vector<std::string> takeLines()
{
    std::lock_guard lock(g_linesMutex);
    std::vector<std::string> out;
    out.swap(g_lines);
    return out;
}

bool serverHasTouch(Display* d)
{
    int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
    return XQueryExtension(d, "XInputExtension", &opcode, &event, &error) && XIQueryVersion(d, &major, &minor) == Success
        && (major > 2 || (major == 2 && minor >= 2));
}

// Asks for the window's touches from the test's own connection (`on`), or
// lets them go. The server gives one client a window's touches: a second
// one is refused (BadAccess), which is how the test sees who holds them.
void selectTouch(Display* d, unsigned long window, bool on)
{
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(bits, XI_TouchBegin);
        XISetMask(bits, XI_TouchUpdate);
        XISetMask(bits, XI_TouchEnd);
    }
    XIEventMask mask{XIAllMasterDevices, on ? static_cast<int>(sizeof bits) : 0, bits};
    XISelectEvents(d, window, &mask, 1);
    XSync(d, False);
}

class TouchWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!displayAvailable())
            GTEST_SKIP() << "no X display";
        own = XOpenDisplay(nullptr);
        ASSERT_NE(own, nullptr);
        setErrorSink(captureLine);
        WindowDesc desc;
        desc.proc = defWindowProc;
        desc.title = "touch";
        desc.w = 64;
        desc.h = 48;
        desc.style = WS_POPUP | WS_VISIBLE;
        window = plat::Window::create(desc);
        ASSERT_TRUE(window);
        takeLines();
    }
    void TearDown() override
    {
        window.destroy();
        setErrorSink(nullptr);
        if (own)
            XCloseDisplay(own);
    }

    Display* own = nullptr;
    plat::Window window;
};

TEST_F(TouchWindow, asking_for_touch_selects_the_windows_touch_events_or_says_why_not)
{
    std::thread([this] { EXPECT_FALSE(registerTouchWindow(window)) << "another thread's window"; }).join();
    EXPECT_EQ(takeLines().size(), 1u) << "the refusal is written down";

    if (!serverHasTouch(own)) {
        EXPECT_FALSE(registerTouchWindow(window));
        const std::vector<std::string> lines = takeLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("2.2"), std::string::npos) << lines[0];
        GTEST_SKIP() << "the X server offers no X Input 2.2: " << lines[0];
    }
    // The probe works: a window nobody holds lets the test's client in.
    selectTouch(own, window.id(), true);
    selectTouch(own, window.id(), false);
    ASSERT_TRUE(takeLines().empty());

    EXPECT_TRUE(registerTouchWindow(window));
    EXPECT_TRUE(takeLines().empty()) << "no X error";
    selectTouch(own, window.id(), true);
    const std::vector<std::string> lines = takeLines();
    ASSERT_EQ(lines.size(), 1u) << "the window's touches are held already";
    EXPECT_NE(lines[0].find("BadAccess"), std::string::npos) << lines[0];
    // Left alone, the window goes as any other would.
}

TEST_F(TouchWindow, a_window_that_is_gone_asks_for_nothing)
{
    const plat::Window gone = window;
    window.destroy();
    EXPECT_FALSE(registerTouchWindow(gone));
    EXPECT_TRUE(takeLines().empty()) << "no X error";
}

} // namespace
