// Windows on the X server, checked from a connection of the test's own.
#include <gtest/gtest.h>

#include "plat/process_windows.h"
#include "plat/window.h"
#include "plat/x11.h"
#include "x11_observer.h"


#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace plat;

// What the procedure heard, and the answers it gives while a window is being created. The defaults
// let creation go on: nonzero for WM_NCCREATE and 0 for WM_CREATE.
struct Seen {
    std::vector<uint32_t> messages;
    intptr_t ncCreateResult = 1;
    intptr_t createResult = 0;
};

// Writes down each message for the test that made the window. The Seen pointer arrives as the
// creation parameter with WM_NCCREATE and is kept as the window's user data, where later messages
// find it.
intptr_t recordingProc(Window w, uint32_t message, uint64_t wParam, int64_t lParam)
{
    if (message == WM_NCCREATE)
        w.setUserData(reinterpret_cast<CreateStruct*>(lParam)->param);
    auto* seen = static_cast<Seen*>(w.userData());
    // Without a Seen, as for a window created with no parameter, the default procedure answers.
    if (!seen)
        return defWindowProc(w, message, wParam, lParam);
    seen->messages.push_back(message);
    if (message == WM_NCCREATE)
        return seen->ncCreateResult;
    if (message == WM_CREATE)
        return seen->createResult;
    // Other messages stop here and do not reach defWindowProc, so WM_CLOSE is recorded but does
    // not destroy the window.
    return 0;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!displayAvailable())
            GTEST_SKIP() << "no X display";
        // The observer has a connection of its own, and without it the server's side could not be
        // checked.
        ASSERT_TRUE(observer);
    }
    // The window keeps a pointer to the fixture's Seen, so a test must destroy what it makes
    // before it ends.
    Window make(int x, int y, int w, int h, uint32_t style = WS_POPUP)
    {
        WindowDesc desc;
        desc.proc = recordingProc;
        desc.param = &seen;
        desc.title = "test";
        desc.x = x;
        desc.y = y;
        desc.w = w;
        desc.h = h;
        desc.style = style;
        return Window::create(desc);
    }
    // Carries the window's messages of the X events that arrived by now.
    std::vector<Msg> drain()
    {
        std::vector<Msg> out;
        Msg m;
        // Messages are taken out but not dispatched, so the window procedure hears nothing of
        // them.
        while (peekMessage(&m))
            out.push_back(m);
        return out;
    }

    plat_test::X11Observer observer;
    Seen seen;
};

TEST_F(WindowTest, lives_where_it_is_put_from_creation_to_destruction)
{
    Window w = make(40, 50, 320, 200);
    ASSERT_TRUE(w);
    // Both creation messages have been handled by the time create returns, with no message loop
    // run.
    EXPECT_EQ(seen.messages, (std::vector<uint32_t>{WM_NCCREATE, WM_CREATE}));
    EXPECT_TRUE(observer.exists(w.id()));
    EXPECT_FALSE(observer.mapped(w.id())); // no WS_VISIBLE
    EXPECT_EQ(observer.geometry(w.id()), (WindowRect{40, 50, 320, 200}));

    w.show(SW_SHOW);
    EXPECT_TRUE(observer.mapped(w.id()));
    EXPECT_TRUE(w.visible());
    w.move(100, 120, 640, 360);
    EXPECT_EQ(observer.geometry(w.id()), (WindowRect{100, 120, 640, 360}));
    EXPECT_EQ(w.rect(), (WindowRect{100, 120, 640, 360}));
    w.show(SW_HIDE);
    EXPECT_FALSE(observer.mapped(w.id()));

    w.destroy();
    // WM_NCDESTROY is the last message, so the record must not be needed by the window after it.
    EXPECT_EQ(seen.messages.back(), WM_NCDESTROY);
    EXPECT_FALSE(observer.exists(w.id()));
    EXPECT_FALSE(w.exists());
    // A stale handle does nothing.
    w.show(SW_SHOW);
    // The rectangle of a window that is gone is all zeros, not the last one it had.
    EXPECT_EQ(w.rect(), WindowRect{});
}

TEST_F(WindowTest, an_empty_size_becomes_one_pixel)
{
    Window w = make(0, 0, 0, 0);
    ASSERT_TRUE(w);
    EXPECT_EQ(observer.geometry(w.id()), (WindowRect{0, 0, 1, 1}));
    // A negative size is raised to one as well, since X refuses a window with no width or height.
    w.move(5, 5, 0, -3);
    EXPECT_EQ(observer.geometry(w.id()), (WindowRect{5, 5, 1, 1}));
    w.destroy();
}

TEST_F(WindowTest, a_procedure_that_refuses_creation_leaves_no_window)
{
    struct Case {
        intptr_t ncCreate, create;
        std::vector<uint32_t> messages;
    };
    // A 0 from WM_NCCREATE stops creation before WM_CREATE is sent, and -1 from WM_CREATE stops it
    // just after. In both cases the two destruction messages still follow.
    const Case cases[] = {
        {0, 0, {WM_NCCREATE, WM_DESTROY, WM_NCDESTROY}},
        {1, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
    };
    for (const Case& c : cases) {
        // A fresh record drops the messages of the case before and sets this case's answers.
        seen = Seen{{}, c.ncCreate, c.create};
        const std::vector<uintptr_t> before = observer.ownWindows();
        EXPECT_FALSE(make(0, 0, 10, 10, WS_POPUP | WS_VISIBLE));
        EXPECT_EQ(seen.messages, c.messages);
        // The list of windows on the server must be as it was, which shows that the refused one
        // was not left behind.
        EXPECT_EQ(observer.ownWindows(), before);
    }
}

TEST_F(WindowTest, a_window_manager_close_arrives_as_WM_CLOSE_for_that_window)
{
    Window w = make(0, 0, 10, 10);
    ASSERT_TRUE(w);
    // Messages left from the creation are thrown away, so that the close is the only one counted
    // below.
    drain();
    observer.sendClose(w.id());
    std::vector<Msg> got;
    // The close comes through the server in its own time: 200 tries 5 ms apart wait about a
    // second.
    for (int i = 0; i < 200 && got.empty(); ++i) {
        got = drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].window, w.id());
    EXPECT_EQ(got[0].message, WM_CLOSE);
    // The creation messages are cleared first, so the record shows just what this dispatch
    // delivers.
    seen.messages.clear();
    dispatchMessage(got[0]);
    EXPECT_EQ(seen.messages, (std::vector<uint32_t>{WM_CLOSE}));
    w.destroy();
}

TEST_F(WindowTest, another_program_finds_our_windows_by_process_and_its_close_arrives_as_WM_CLOSE)
{
    Window w = make(0, 0, 10, 10);
    ASSERT_TRUE(w);
    drain();
    const std::vector<ProcessWindow> ours = processWindows(ownPid());
    const auto it = std::find_if(ours.begin(), ours.end(), [&](const ProcessWindow& p) { return p.id == w.id(); });
    ASSERT_NE(it, ours.end());
    EXPECT_EQ(it->title, "test");
    // A process id far from ours must find none of our windows.
    EXPECT_TRUE(processWindows(ownPid() + 100000).empty());

    // This only asks. The window lives on until its own thread acts on the message, so the test
    // destroys it itself.
    ASSERT_TRUE(requestWindowClose(w.id()));
    std::vector<Msg> got;
    for (int i = 0; i < 200 && got.empty(); ++i) {
        got = drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].window, w.id());
    EXPECT_EQ(got[0].message, WM_CLOSE);
    w.destroy();
    // Once the window is gone, the request reports failure.
    EXPECT_FALSE(requestWindowClose(w.id()));
}

TEST_F(WindowTest, posted_messages_and_quit_come_out_in_order_and_only_on_the_posting_thread)
{
    Window w = make(0, 0, 10, 10);
    ASSERT_TRUE(w);
    drain();
    std::thread other([&] {
        EXPECT_TRUE(postMessage(w, WM_USER + 1, 2, 3)); // joins the creating thread's queue
        postQuitMessage(4);                              // stays in this thread's queue
        Msg m;
        ASSERT_TRUE(peekMessage(&m));
        EXPECT_EQ(m.message, WM_QUIT);
        EXPECT_FALSE(peekMessage(&m));
    });
    // Joining before the quit is posted here fixes the order: the other thread's message is
    // already in the queue.
    other.join();
    postQuitMessage(7);
    const std::vector<Msg> got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_USER + 1);
    EXPECT_EQ(got[0].wParam, 2u);
    EXPECT_EQ(got[0].lParam, 3);
    EXPECT_EQ(got[1].message, WM_QUIT);
    // The exit code travels in wParam: 7 from this thread, not the 4 that the other one posted to
    // itself.
    EXPECT_EQ(got[1].wParam, 7u);
    w.destroy();
    EXPECT_FALSE(postMessage(w, WM_USER, 0, 0));
}

TEST_F(WindowTest, styles_set_the_frame_and_the_above_state)
{
    Window w = make(0, 0, 10, 10, WS_POPUP);
    ASSERT_TRUE(w);
    const long above = observer.atom("_NET_WM_STATE_ABOVE");
    // Motif hints: flags, functions, decorations, ...
    EXPECT_EQ(observer.property(w.id(), "_MOTIF_WM_HINTS").at(2), 0);
    EXPECT_TRUE(observer.property(w.id(), "_NET_WM_STATE").empty());

    // Setting a style with WS_VISIBLE also maps the window, without a call to show.
    w.setStyle(WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST);
    EXPECT_EQ(observer.property(w.id(), "_NET_WM_STATE"), std::vector<long>{above});
    EXPECT_TRUE(observer.mapped(w.id()));
    EXPECT_EQ(w.exStyle(), WS_EX_TOPMOST);

    // A caption and a sizing border ask for decorations, so the third hint goes from 0 to 1.
    // Leaving out WS_EX_TOPMOST takes the extended style back to none.
    w.setStyle(WS_POPUP | WS_CAPTION | WS_THICKFRAME, 0);
    EXPECT_EQ(observer.property(w.id(), "_MOTIF_WM_HINTS").at(2), 1);
    EXPECT_TRUE(observer.mapped(w.id())); // a style without WS_VISIBLE hides nothing
    EXPECT_EQ(w.style(), WS_POPUP | WS_CAPTION | WS_THICKFRAME);
    w.destroy();
}

// A thread with an X connection of its own, as the GL thread is, that runs
// what it is given and hands back the answer.
class OtherThread {
public:
    OtherThread() : thread([this] { loop(); }) {}
    ~OtherThread()
    {
        // The empty task has to come before the join, or the loop would wait for work forever.
        run({});
        thread.join();
    }
    // Runs `task` there (an empty one ends the thread); its answer.
    bool run(std::function<bool()> task)
    {
        // Hands over one task and blocks until it is done. There is a single slot for the task and
        // its answer, so only one thread at a time may call this.
        std::unique_lock lk(mutex);
        job = std::move(task);
        pending = true;
        cv.notify_all();
        // The wait lets go of the mutex, which the loop needs to pick up the task.
        cv.wait(lk, [&] { return !pending; });
        return answer;
    }

private:
    void loop()
    {
        for (;;) {
            std::unique_lock lk(mutex);
            cv.wait(lk, [&] { return pending; });
            const bool last = !job;
            // The task runs with the mutex held, so it must not call run on the same object. An
            // empty one is not called and answers false.
            answer = job && job();
            pending = false;
            cv.notify_all();
            // The loop ends only after pending is cleared and the caller is woken; otherwise the
            // destructor's call would not return.
            if (last)
                return;
        }
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::function<bool()> job;
    bool pending = false;
    bool answer = false;
    // Declared last because members are built in this order, and the loop uses all the others as
    // soon as the thread starts.
    std::thread thread;
};

TEST_F(WindowTest, a_drawing_thread_hears_what_the_window_lost_while_the_main_thread_reads_no_event)
{
    Window w = make(60, 70, 64, 48, WS_POPUP | WS_VISIBLE);
    ASSERT_TRUE(w);
    OtherThread drawer;
    Window cover;
    // Whether the drawer is told of a loss within a second (events come in
    // their own time) or, when none is due, right away. Once told, the
    // events of the same change that came later are taken too.
    auto told = [&](bool due) {
        // The question is asked on the drawer, while this thread handles no messages in between.
        const auto ask = [&] { return drawer.run([w] { return w.drawingLost(); }); };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        do {
            if (ask()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // The answer is dropped on purpose. This call uses up late events of the same
                // change, which would otherwise count as a loss in the next case.
                ask();
                return true;
            }
        } while (due && std::chrono::steady_clock::now() < until);
        return false;
    };
    // A new window counts as lost until the first question, and asking clears that, so the next
    // answer is false.
    EXPECT_TRUE(told(false)) << "nothing drawn yet";
    EXPECT_FALSE(told(false));

    struct Case {
        const char* name;
        std::function<void()> act;
        bool lost;
    };
    // The cases run in order on the same window and build on each other. The window covers x 60 to
    // 124 and y 70 to 118, so the cover at (100, 100) hides its lower right corner and stays
    // there. The move to x 300 takes the window clear of the cover, which ends at 140.
    const Case cases[] = {
        {"nothing happened", [] {}, false},
        {"hidden and shown again",
         [&] {
             w.show(SW_HIDE);
             w.show(SW_SHOW);
         },
         true},
        {"covered by another window, then uncovered", [&] { make(70, 80, 20, 20, WS_POPUP | WS_VISIBLE).destroy(); },
         true},
        {"partly covered, and still", [&] { cover = make(100, 100, 40, 40, WS_POPUP | WS_VISIBLE); }, true},
        {"nothing happened since", [] {}, false},
        {"moved on the screen, uncovered", [&] { w.move(300, 70, 64, 48); }, true},
        {"nothing happened since the move", [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_EQ(told(c.lost), c.lost);
    }
    cover.destroy();
    w.destroy();
    EXPECT_FALSE(told(false)) << "a window that is gone";
}

// A drawing thread's picture stays where the server exposes the window
// (no flash of the background before the redraw), until the window is
// mapped again, which shows the background colour until the next drawing.
TEST_F(WindowTest, what_a_thread_drew_stays_where_the_window_is_exposed_until_it_is_mapped_again)
{
    // The description has no param, so recordingProc finds no Seen and passes the messages to
    // defWindowProc.
    WindowDesc desc;
    desc.proc = recordingProc;
    desc.title = "test";
    desc.x = 60;
    desc.y = 70;
    desc.w = 64;
    desc.h = 48;
    desc.style = WS_POPUP | WS_VISIBLE;
    desc.background = 0x00FF00;
    Window w = Window::create(desc);
    ASSERT_TRUE(w);
    OtherThread drawer;
    // Draws red over the whole window, has the server expose it and reads the middle pixel. Green
    // means that the server painted the background over the drawing, red that it left the drawing
    // alone.
    const auto shown = [&] {
        w.fill({0, 0, 64, 48}, 0xFF0000);
        observer.expose(w.id());
        return observer.pixel(w.id(), 32, 24);
    };
    EXPECT_EQ(shown(), 0x00FF00u) << "nothing said yet: the server fills it";
    drawer.run([w] {
        w.keepDrawing();
        return true;
    });
    EXPECT_EQ(shown(), 0xFF0000u) << "said by the drawing thread";
    w.show(SW_HIDE);
    w.show(SW_SHOW);
    // Read without drawing first, so this is the colour that mapping itself left.
    EXPECT_EQ(observer.pixel(w.id(), 32, 24), 0x00FF00u) << "mapped again";
    EXPECT_EQ(shown(), 0x00FF00u) << "mapped again, nothing said since";
    w.keepDrawing();
    // Showing a window that is already on show does not map it again, so what keepDrawing set
    // stays in force.
    w.show(SW_SHOW);
    EXPECT_EQ(shown(), 0xFF0000u) << "said again, and shown while on show";
    w.destroy();
}

// The calls add up, so two hides need two shows: the counter goes 0, -1, -2, -1, 0. The test ends
// where it began and leaves the cursor showing for the tests after it.
TEST_F(WindowTest, the_cursor_counter_hides_at_minus_one_and_shows_again_at_zero)
{
    ASSERT_TRUE(cursorShowing());
    EXPECT_EQ(showCursor(false), -1);
    EXPECT_FALSE(cursorShowing());
    EXPECT_EQ(showCursor(false), -2);
    EXPECT_EQ(showCursor(true), -1);
    EXPECT_FALSE(cursorShowing());
    EXPECT_EQ(showCursor(true), 0);
    EXPECT_TRUE(cursorShowing());
}

} // namespace
