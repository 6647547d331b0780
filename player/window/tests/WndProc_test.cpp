// The window procedure of the player's windows, driven by synthetic
// messages without a window on any display.
#include "WindowTestSupport.h"
#include "window/Window.h"

#include <gtest/gtest.h>

namespace {

using namespace plat;
using orx::test::drainQueue;
using orx::test::LogLines;

// Feeds messages straight to the window procedure of a window that has no handle, and judges it by
// its return value, its mode, its log lines and what it posts to the thread's queue. The fixture
// drains that queue before each test and shows the cursor again after it, since both outlive a
// single test. Recorded calls compare member by member, so a whole sequence can be checked at
// once.
struct Call {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
    bool operator==(const Call&) const = default;
};

class WndProcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drainQueue();
        window.name = "out1";
    }
    void TearDown() override
    {
        // Leave the process's cursor count as the test found it.
        while (!cursorShowing())
            showCursor(true);
    }
    intptr_t send(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0)
    {
        return window.WndProc(plat::Window(), message, wParam, lParam);
    }

    orx::Window window;
    LogLines logs;
};

TEST_F(WndProcTest, the_handler_sees_every_message_first_and_what_it_takes_goes_no_further)
{
    std::vector<Call> seen;
    window.handler = [&](uint32_t m, uint64_t wp, int64_t lp) {
        seen.push_back({m, wp, lp});
        // Only these two are taken. A command returns false here and so goes on to the window's
        // own handling.
        return m == WM_CLOSE || m == WM_LBUTTONDBLCLK;
    };
    // The window's own answer to WM_CLOSE is 0, so a 1 can only come from the handler having taken
    // it.
    EXPECT_EQ(send(WM_CLOSE), 1);
    EXPECT_EQ(send(WM_LBUTTONDBLCLK, 1, makePointParam(2, 3)), 1);
    EXPECT_TRUE(drainQueue().empty()); // no quit posted
    EXPECT_EQ(window.mode, 0);         // no mode change

    EXPECT_EQ(send(WM_COMMAND, orx::kWindowCloseCommand), 1); // not taken: the window's own answer
    // The result 1 is the same for a taken message and for a command the window answers itself;
    // the log line is what tells them apart.
    EXPECT_EQ(logs.countEndingWith("Window : Close by command (out1)"), 1u);
    EXPECT_EQ(seen, (std::vector<Call>{{WM_CLOSE, 0, 0},
                                       {WM_LBUTTONDBLCLK, 1, makePointParam(2, 3)},
                                       {WM_COMMAND, orx::kWindowCloseCommand, 0}}));
}

TEST_F(WndProcTest, answers_each_message_as_the_window_class_does)
{
    struct Case {
        const char* what;
        uint32_t message;
        uint64_t wParam;
        intptr_t result;
        const char* logLine;   // a line that must appear once, or null
        bool postsQuit;
    };
    const Case cases[] = {
        {"creation goes on", WM_CREATE, 0, 1, nullptr, false},
        {"close ends the main loop", WM_CLOSE, 0, 0, nullptr, true},
        {"the menu command", WM_COMMAND, orx::kWindowMenuCommand, 1, nullptr, false},
        {"the menu's Close", WM_COMMAND, orx::kWindowCloseCommand, 1, "Window : Close by command (out1)", false},
        {"any other command", WM_COMMAND, 7, 1, nullptr, false},
        {"a key goes to the default", WM_KEYDOWN, VK_PAUSE, 0, nullptr, false},
        {"a click goes to the default", WM_LBUTTONDOWN, 0, 0, nullptr, false},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so that the count of one belongs to this message alone.
        logs.clear();
        EXPECT_EQ(send(c.message, c.wParam), c.result) << c.what;
        if (c.logLine) {
            EXPECT_EQ(logs.countEndingWith(c.logLine), 1u) << c.what;
        }
        const std::vector<Msg> queued = drainQueue();
        EXPECT_EQ(queued.size(), c.postsQuit ? 1u : 0u) << c.what;
        // EXPECT does not stop the test, so the emptiness check keeps a missing quit from indexing
        // into an empty vector.
        if (c.postsQuit && !queued.empty()) {
            EXPECT_EQ(queued[0].message, WM_QUIT) << c.what;
            EXPECT_EQ(queued[0].wParam, 0u) << c.what;
        }
    }
}

TEST_F(WndProcTest, a_window_that_refuses_to_be_created_fails_the_creation)
{
    struct Refusing : orx::Window {
        bool OnCreate() override { return false; }
    } refusing;
    // WM_CREATE gives -1 on refusal where an ordinary window gives 1.
    EXPECT_EQ(refusing.WndProc(plat::Window(), WM_CREATE, 0, 0), -1);
}

TEST_F(WndProcTest, double_clicks_toggle_borderless_and_framed_with_the_cursor)
{
    ASSERT_TRUE(cursorShowing());
    struct Step {
        int32_t mode;
        bool cursorShowing;
    };
    // From a new window: the first double click sets mode 1.
    const Step steps[] = {{1, false}, {2, true}, {1, false}, {2, true}};
    for (const Step& s : steps) {
        EXPECT_EQ(send(WM_LBUTTONDBLCLK), 0);
        EXPECT_EQ(window.mode, s.mode);
        EXPECT_EQ(cursorShowing(), s.cursorShowing);
    }
    // Asking for the mode it has changes nothing, the cursor count included.
    window.setMode(2);
    // showCursor returns the new count. Hides and shows have balanced out at 0, so one more gives
    // 1; had the repeated mode shown the cursor again, this would be 2. The next call takes the
    // extra one back.
    EXPECT_EQ(showCursor(true), 1);
    showCursor(false);
    // Another mode is only stored.
    window.setMode(5);
    EXPECT_EQ(window.mode, 5);
    EXPECT_TRUE(cursorShowing());
}

} // namespace
