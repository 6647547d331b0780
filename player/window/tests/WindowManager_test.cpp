// The window manager on an X server: requests posted from another thread,
// carried out by the main thread's pump, checked from a connection of the
// test's own.
#include <gtest/gtest.h>

#include "WindowTestSupport.h"
#include "plat/x11.h"
#include "window/WindowManager.h"
#include "x11_observer.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using orx::test::LogLines;

// Drives a real window manager and compares its records and log lines with what the X server
// itself reports. Requests go in from a second thread that is joined before pump() runs on the
// test's thread, so a pass finds the whole batch waiting. The fixture creates the root window
// before each test body, so window counts start at one, and afterwards destroys the windows and
// restores the cursor. Events sent through the server arrive in their own time, so tests that send
// them pump repeatedly up to a bound. The last two tests cover GL contexts on their own thread and
// the timed wait between passes.
class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed ASSERT leaves SetUp and the test body does not run, but gtest still
        // calls TearDown, which must therefore cope with a root that was never created.
        if (!plat::displayAvailable())
            GTEST_SKIP() << "no X display";
        ASSERT_TRUE(observer);
        // Messages left on this thread by an earlier test would otherwise reach this test's first
        // pump.
        orx::test::drainQueue();
        ASSERT_TRUE(root.Create(nullptr, "root", 0, 0, 0, 0, plat::WS_POPUP, 0, {}));
    }
    void TearDown() override
    {
        // Done while the root and the manager both still exist: members are destroyed in reverse
        // order, so the root goes before the manager that lists it.
        manager.destroyAll();
        // The cursor count belongs to the process and would carry into the next test. Several
        // hides may be outstanding, so it is raised until the cursor shows.
        while (!plat::cursorShowing())
            plat::showCursor(true);
    }
    // Posts from a thread of its own, as the GL thread and the network do.
    void postFromAnotherThread(const std::vector<orx::WindowRequest>& rs)
    {
        // The lambda borrows `rs` by reference, which holds because the join comes before the
        // return. Each post must be accepted, so this helper does not suit a manager that has
        // already quit.
        std::thread t([&] {
            for (const orx::WindowRequest& r : rs)
                EXPECT_TRUE(manager.postRequest(r.code, r.name.c_str(), r.x, r.y, r.w, r.h, r.style, r.exstyle));
        });
        t.join();
    }
    uintptr_t idOf(const char* name) const
    {
        // The reference taken here ends with the call. Returning a bare id keeps a test from
        // holding the window alive by accident; 0 means no such name.
        const std::shared_ptr<orx::Window> w = manager.find(name);
        return w ? w->hwnd.id() : 0;
    }

    // Declared first and so destroyed last: the log is still captured while the other members go.
    LogLines logs;
    plat_test::X11Observer observer;
    orx::WindowManager manager;
    orx::Window root;
};

TEST_F(WindowManagerTest, the_root_window_is_listed_unmapped_and_one_pixel)
{
    ASSERT_EQ(manager.list().size(), 1u);
    EXPECT_EQ(manager.find("root").get(), &root);
    EXPECT_EQ(root.manager, &manager);
    EXPECT_FALSE(observer.mapped(root.hwnd.id()));
    EXPECT_EQ(observer.geometry(root.hwnd.id()), (plat::WindowRect{0, 0, 1, 1}));
    // The style is printed as an unsigned decimal: WS_POPUP is the top bit of 32, 2147483648.
    // "(nil)" is how glibc prints a null pointer.
    EXPECT_EQ(logs.countEndingWith("[BEGIN] Window : Create((nil),root,0,0,0,0,2147483648,0)"), 1u);
}

TEST_F(WindowManagerTest, create_move_and_destroy_requests_are_carried_out_by_the_pump)
{
    postFromAnotherThread({{orx::wnd_msg_create, "out1", 10, 20, 300, 200, 0, 0}});
    EXPECT_EQ(idOf("out1"), 0u); // nothing happens before the pump
    ASSERT_TRUE(manager.pump());
    std::shared_ptr<orx::Window> out1 = manager.find("out1");
    ASSERT_TRUE(out1);
    const uintptr_t id = out1->hwnd.id();
    EXPECT_EQ(logs.countEndingWith("WindowManager : Creating window (10,20) 300x200"), 1u);
    EXPECT_EQ(observer.geometry(id), (plat::WindowRect{10, 20, 300, 200}));
    // Style 0 asked; mode 1 made it a borderless topmost popup on screen.
    EXPECT_TRUE(observer.mapped(id));
    EXPECT_EQ(out1->mode, 1);
    EXPECT_EQ(out1->hwnd.style(), plat::WS_POPUP | plat::WS_VISIBLE | plat::WS_CLIPCHILDREN);
    EXPECT_TRUE(out1->hwnd.exStyle() & plat::WS_EX_TOPMOST);
    EXPECT_FALSE(plat::cursorShowing());

    // The same rectangle again: neither hidden nor moved.
    observer.unmappedSince(id);
    postFromAnotherThread({{orx::wnd_msg_create, "out1", 10, 20, 300, 200, 0, 0}});
    ASSERT_TRUE(manager.pump());
    EXPECT_FALSE(observer.unmappedSince(id));
    EXPECT_EQ(idOf("out1"), id);

    // A new one: moved there, and on screen again.
    postFromAnotherThread({{orx::wnd_msg_create, "out1", 50, 60, 320, 240, 0, 0}});
    ASSERT_TRUE(manager.pump());
    EXPECT_EQ(observer.geometry(id), (plat::WindowRect{50, 60, 320, 240}));
    EXPECT_TRUE(observer.mapped(id));
    // The root and out1: three create requests for one name have made one record.
    EXPECT_EQ(manager.list().size(), 2u);

    // The test's own reference has to go first. While it is held, the destroy request would drop
    // the record but leave the X window in place, and the last check would fail.
    out1.reset();
    // One known name, one unknown name and one unknown code in a single batch: neither of the bad
    // ones may end the pump or stop the good one from being carried out.
    postFromAnotherThread({{orx::wnd_msg_destroy, "out1"}, {orx::wnd_msg_destroy, "nope"}, {999, "out1"}});
    ASSERT_TRUE(manager.pump());
    EXPECT_EQ(logs.countEndingWith("WindowManager : Destroying Window (out1)"), 1u);
    EXPECT_EQ(logs.countEndingWith("[ERROR] WindowManager : Destroying Window (nope) - Not Found"), 1u);
    EXPECT_EQ(manager.find("out1"), nullptr);
    EXPECT_FALSE(observer.exists(id));
}

TEST_F(WindowManagerTest, hide_all_and_show_all_reach_every_window_the_root_included)
{
    // Order matters within the batch: the hide comes last, so it finds both new windows already
    // made.
    postFromAnotherThread({{orx::wnd_msg_create, "out1", 0, 0, 64, 64, 0, 0},
                           {orx::wnd_msg_create, "out2", 64, 0, 64, 64, 0, 0},
                           {orx::wnd_msg_hide_all, ""}});
    ASSERT_TRUE(manager.pump());
    for (const auto& w : manager.list())
        EXPECT_FALSE(observer.mapped(w->hwnd.id())) << w->name;
    EXPECT_EQ(logs.countEndingWith("[BEGIN] WindowManager : wnd_msg_hide_all"), 1u);

    postFromAnotherThread({{orx::wnd_msg_show_all, ""}});
    ASSERT_TRUE(manager.pump());
    // Counted before the loop, which would pass without a single check on an empty list. The three
    // are the root, out1 and out2.
    ASSERT_EQ(manager.list().size(), 3u);
    for (const auto& w : manager.list())
        EXPECT_TRUE(observer.mapped(w->hwnd.id())) << w->name;
}

TEST_F(WindowManagerTest, once_a_second_borderless_windows_on_screen_are_put_on_top_again)
{
    postFromAnotherThread({{orx::wnd_msg_create, "out1", 0, 0, 64, 64, 0, 0},
                           {orx::wnd_msg_create, "out2", 32, 0, 64, 64, 0, 0}});
    ASSERT_TRUE(manager.pump());
    manager.find("out2")->setMode(2); // framed: left where it is
    const uintptr_t out1 = idOf("out1"), out2 = idOf("out2");
    const auto above = [&](uintptr_t a, uintptr_t b) {
        const std::vector<uintptr_t> order = observer.ownWindows(); // bottom to top
        // A later position is higher in the stack. Both ids must be present, since a missing one
        // gives end() and would rank above every window.
        return std::find(order.begin(), order.end(), a) > std::find(order.begin(), order.end(), b);
    };
    // The starting order has to be the opposite of the final one, or the raise would prove
    // nothing.
    ASSERT_TRUE(above(out2, out1));

    manager.topmostClock.Start();
    ASSERT_TRUE(manager.pump()); // within the second: nothing moves
    EXPECT_TRUE(above(out2, out1));

    // Moving the start back makes 1.5 seconds appear to have passed without a sleep. The real time
    // since Start() adds to it, so the interval recorded by the pass is at least 1.5.
    manager.topmostClock.start -= 1.5;
    ASSERT_TRUE(manager.pump());
    EXPECT_TRUE(above(out1, out2));
    EXPECT_GE(manager.topmostInterval, 1.5);
}

TEST_F(WindowManagerTest, a_window_in_use_by_another_thread_outlives_its_destroy_request)
{
    postFromAnotherThread({{orx::wnd_msg_create, "out1", 0, 0, 64, 64, 0, 0}});
    ASSERT_TRUE(manager.pump());
    std::shared_ptr<orx::Window> held = manager.find("out1"); // the GL thread's frame
    ASSERT_TRUE(held);
    const uintptr_t id = held->hwnd.id();

    postFromAnotherThread({{orx::wnd_msg_destroy, "out1"}});
    ASSERT_TRUE(manager.pump());
    EXPECT_EQ(manager.find("out1"), nullptr);
    EXPECT_EQ(held->name, "out1"); // still a whole record
    EXPECT_TRUE(observer.exists(id));

    held.reset();
    // Dropping the last outside reference is followed by another pass, and only then is the X
    // window expected to be gone. The log is not cleared in between, so the count of one covers
    // both passes.
    ASSERT_TRUE(manager.pump());
    EXPECT_FALSE(observer.exists(id));
    EXPECT_EQ(logs.countEndingWith("[BEGIN] Window : Destroy(out1)"), 1u);
}

TEST_F(WindowManagerTest, a_window_that_cannot_be_created_leaves_no_record)
{
    struct Refusing : orx::Window {
        bool OnCreate() override { return false; }
    } refusing;
    // Taken with the root already there. Comparing the whole list afterwards catches a half-made X
    // window that the manager's own list would not show.
    const std::vector<uintptr_t> before = observer.ownWindows();
    EXPECT_FALSE(refusing.Create(nullptr, "out9", 0, 0, 10, 10, plat::WS_POPUP, 0, {}));
    EXPECT_EQ(manager.find("out9"), nullptr);
    EXPECT_EQ(manager.list().size(), 1u);
    EXPECT_EQ(observer.ownWindows(), before);
}

TEST_F(WindowManagerTest, closing_a_window_ends_the_pump_and_refuses_later_requests)
{
    postFromAnotherThread({{orx::wnd_msg_create, "out1", 0, 0, 64, 64, 0, 0}});
    ASSERT_TRUE(manager.pump());
    observer.sendClose(idOf("out1"));
    bool running = true;
    // The close travels through the X server and may not have arrived by the first pass, so up to
    // 100 passes are allowed.
    for (int i = 0; i < 100 && running; ++i)
        running = manager.pump();
    EXPECT_FALSE(running);
    EXPECT_EQ(logs.countEndingWith("WindowManager : - QUIT "
                         "---------------------------------------------------------------------------------------------"),
              1u);
    EXPECT_EQ(manager.ready.load(), 0);
    // Posted directly, because postFromAnotherThread expects acceptance and here refusal is the
    // right answer.
    EXPECT_FALSE(manager.postRequest(orx::wnd_msg_create, "out2", 0, 0, 8, 8, 0, 0));
}

TEST_F(WindowManagerTest, the_window_menu_hides_its_window_on_Close)
{
    postFromAnotherThread({{orx::wnd_msg_create, "out1", 0, 0, 64, 64, 0, 0}});
    ASSERT_TRUE(manager.pump());
    const std::shared_ptr<orx::Window> out1 = manager.find("out1");
    const std::vector<uintptr_t> before = observer.ownWindows();
    plat::postMessage(out1->hwnd, plat::WM_COMMAND, orx::kWindowMenuCommand, 0);
    ASSERT_TRUE(manager.pump());
    const std::vector<uintptr_t> after = observer.ownWindows();
    ASSERT_EQ(after.size(), before.size() + 1);
    const uintptr_t menu = after.back(); // the newest, on top
    EXPECT_EQ(observer.property(menu, "_NET_WM_WINDOW_TYPE"),
              std::vector<long>{observer.atom("_NET_WM_WINDOW_TYPE_POPUP_MENU")});
    observer.sendClick(menu, 5, 5); // on its one item
    // The click also comes by way of the server. The loop stops as soon as the window is unmapped,
    // or after 50 passes.
    for (int i = 0; i < 50 && observer.mapped(out1->hwnd.id()); ++i)
        ASSERT_TRUE(manager.pump());
    EXPECT_FALSE(observer.mapped(out1->hwnd.id()));
    EXPECT_EQ(logs.countEndingWith("Window : Close by command (out1)"), 1u);
    EXPECT_FALSE(observer.exists(menu));
}

TEST_F(WindowManagerTest, output_contexts_share_the_root_contexts_objects_on_the_gl_thread)
{
    postFromAnotherThread({{orx::wnd_msg_create, "out1", 0, 0, 32, 32, 0, 0}});
    ASSERT_TRUE(manager.pump());
    // A failed ASSERT in here leaves only the lambda, so the join below is still reached.
    std::thread gl([&] {
        ASSERT_TRUE(orx::util_StartOpenGLExt());
        EXPECT_EQ(logs.countEndingWith("[BEGIN] Global / util_StartOpenGLExt()"), 1u);
        EXPECT_EQ(logs.countEndingWith("[END] Global / util_StartOpenGLExt()"), 1u);
        plat::GLContext* rootContext = root.createGLContext();
        ASSERT_TRUE(rootContext && rootContext->makeCurrent(root.hdc));
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);
        const uint8_t texel[4] = {1, 2, 3, 4};
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        // The upload must be complete before another context uses the texture.
        glFinish();

        std::shared_ptr<orx::Window> out = manager.find("out1");
        ASSERT_TRUE(out);
        plat::GLContext* outContext = out->createGLContext(rootContext);
        ASSERT_TRUE(outContext && outContext->makeCurrent(out->hdc));
        // Framebuffer objects are not shared between contexts, textures are. The framebuffer is
        // therefore made in the output's context, and reading the root's texture through it proves
        // the sharing.
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        // Zeros differ from the texel 1, 2, 3, 4, so a read that delivers nothing cannot pass.
        uint8_t back[4] = {};
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, back);
        EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(texel, texel + 4));
        glDeleteFramebuffers(1, &fbo);
        // Neither context may be current when it is destroyed, so the thread lets go of the
        // output's before both are reset.
        plat::GLContext::releaseCurrent();
        // Contexts go with the thread that made them.
        out->hglrc.reset();
        root.hglrc.reset();
    });
    gl.join();
}

} // namespace

namespace {

// The main loop sleeps between passes until there is something for the
// pump: a request another thread posts ends its wait at once, as does a
// wake; with neither it sleeps to its deadline (or the next raising of the
// outputs, a second after the last).
TEST_F(WindowManagerTest, the_wait_before_a_pass_ends_at_a_request_or_a_wake_and_otherwise_at_its_deadline)
{
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::function<void()> give; // from another thread, a moment into the wait
        bool early;
    };
    const Case cases[] = {
        {"a request", [&] { manager.postRequest(orx::wnd_msg_hide_all, "", 0, 0, 0, 0, 0, 0); }, true},
        {"a wake", [&] { manager.wakePump(); }, true},
        {"nothing", [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Passes until one finds nothing left over to wake the wait.
        bool quiet = false;
        // Work left over, such as the request posted by the first case, would end the measured
        // wait early. A pass counts as quiet once a 100 ms wait lasts at least 90 ms.
        for (int i = 0; i < 20 && !quiet; ++i) {
            ASSERT_TRUE(manager.pump());
            manager.topmostClock.Start(); // the next raising a second away
            const Clock::time_point from = Clock::now();
            manager.waitForWork(from + 100ms);
            quiet = Clock::now() - from >= 90ms;
        }
        ASSERT_TRUE(quiet);
        // Restarted because the quiet wait used up part of the second. The next raising is now
        // about 1000 ms off, beyond the 600 ms deadline, and cannot end the wait.
        manager.topmostClock.Start();
        std::thread giver([&] {
            std::this_thread::sleep_for(100ms);
            c.give();
        });
        const Clock::time_point start = Clock::now();
        manager.waitForWork(start + 600ms);
        const Clock::duration waited = Clock::now() - start;
        giver.join();
        // The giver acts at about 100 ms and the deadline is 600 ms. The 450 ms limit leaves a
        // slow machine room yet stays clear of the deadline; 580 ms allows for a slightly early
        // return.
        if (c.early) {
            EXPECT_LT(waited, 450ms);
        } else {
            EXPECT_GE(waited, 580ms);
        }
    }
}

} // namespace
