/*
 * Opens real windows on an X display and checks input, threading, antialiasing and cursors from
 * the outside. TestWnd overrides the library's hooks and records what they see, while the test
 * thread pumps messages until a recorded value shows that a step has happened. Without manual mode
 * a render thread draws by itself; with it the test calls create, cycle and destroy in that order.
 * Options such as manual, workerCount and samples are set before the window is created. GL is shut
 * down before DestroyWindow wherever it was started.
 */
#include "LogCapture.h"
#include "orx/test/WaitUntil.h"
#include "tbxMM/tbxGL_Helpers.h"
#include "tbxMM/tbxIGLWnd.h"
#include "tbx_64/appmsg.h"

#include "plat/cursor.h"
#include "plat/display.h"
#include "plat/gl_context.h"
#include "plat/resources.h"
#include "x11_observer.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Hooks may run on the render thread or on workers while the test thread reads the results, so
// counters are atomic and the item list has a lock.
struct TestWnd : CtbxIGLWnd {
    std::mutex m;  // guards items
    std::vector<etbx_QUEUE_ITEM> items;
    std::atomic<int> draws{0};
    std::atomic<int> creates{0};
    // Middle pixel of the last drawn frame, packed with red in the top byte and alpha in the
    // lowest.
    std::atomic<uint32_t> centre{0};
    std::atomic<uint32_t> workerTexture{0};
    std::atomic<int> workerStarts{0};
    // 0 until the drawing hook has looked for the worker's texture, then 1 if its context knows
    // the name and -1 if not.
    std::atomic<int> sharedSeen{0};
    std::atomic<int> erases{0};
    // A plain int that the create hook may read on another thread, so set it before the window is
    // created.
    int createResult = 0;

    intptr_t WindowProc(uint32_t message, uint64_t wParam, int64_t lParam) override
    {
        if (message == plat::WM_ERASEBKGND)
            ++erases;
        // Counting comes on top of the normal handling: the base class still has to get the
        // message to paint the background.
        return CtbxIGLWnd::WindowProc(message, wParam, lParam);
    }

    int IGLWnd_OnCreate() override
    {
        ++creates;
        return createResult;
    }
    int IGLWnd_OnDraw() override
    {
        tbxGL_Clear(0, 0, 0, 1, GL_COLOR_BUFFER_BIT);
        // The green value 0.5 becomes 0x80, so the packed pixel is 0x0080FFFF, as the tests
        // expect.
        tbxGL_FillRect(0, 0, clientWidth, clientHeight, 0.0, 0.5, 1.0, 1.0);
        uint8_t p[4] = {};
        // The pixel is read from the back buffer, before the hook returns; after a swap the
        // contents of that buffer are undefined.
        glReadBuffer(GL_BACK);
        glReadPixels(clientWidth / 2, clientHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        centre = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        if (uint32_t t = workerTexture.load())
            sharedSeen = glIsTexture(t) ? 1 : -1;
        // Counted last, so whoever sees the new count also finds centre and sharedSeen of that
        // frame.
        ++draws;
        return 0;
    }
    void IGLWnd_OnQueueMsg(etbx_QUEUE_ITEM* item) override
    {
        std::lock_guard lk(m);
        // Stores a copy, so nothing here depends on how long the queue keeps the item.
        items.push_back(*item);
    }
    int IGLWnd_OnPWMsg(Ctbx_MQWorker*, etbx_QUEUE_ITEM* item, int flag, plat::GLContext*) override
    {
        // A flag of 1 marks a worker's start. It counts only if a GL context is current on that
        // thread, so the total also proves that each counted worker has one.
        if (flag == 1 && plat::GLContext::currentIdentity())
            ++workerStarts;
        if (flag == 0 && item && item->msg == 7) {
            GLuint t = 0;
            glGenTextures(1, &t);
            glBindTexture(GL_TEXTURE_2D, t);
            const uint8_t px[4] = {1, 2, 3, 4};
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
            glBindTexture(GL_TEXTURE_2D, 0);
            // Waits until the texture is complete before its name is published, because the render
            // thread tests the name as soon as it is not 0.
            glFinish();
            workerTexture = t;
        }
        return 0;
    }
    std::vector<etbx_QUEUE_ITEM> take()
    {
        std::lock_guard lk(m);
        // Moves the items out under the lock, so each is handed over once and the next call
        // returns only newer ones.
        return std::move(items);
    }
};

// Pumps the test thread's messages until `done` holds (or a minute passes:
// 32 worker contexts take a while on a loaded machine).
bool pumpUntil(const std::function<bool()>& done)
{
    // The condition is evaluated after every round of pumping, so it may run many times.
    // Conditions that call take() must therefore add to a list of their own.
    return orx::test::waitUntil(
        [&] {
            CWnd::PumpMessages();
            return done();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(5));
}

void xdo(const std::string& args)
{
    const std::string cmd = "xdotool " + args;
    // A failed command ends only this helper; the calling test goes on and fails at its next wait
    // or check.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
    }
};

} // namespace

TEST_F(WindowTest, InputBecomesQueueItemsWithClientCoordinates)
{
    TestWnd w;
    // Out of the way of the windows other tests open meanwhile on the same
    // display (they tend to sit near the top left), and on top.
    ASSERT_EQ(w.IGLWndCreatePopup(nullptr, 1650, 850, 200, 150, plat::WS_VISIBLE, "igl", 0), 0);
    // Waits for several frames, so that a finished one has been recorded before centre is read.
    ASSERT_TRUE(pumpUntil([&] { return w.draws.load() > 2; })) << "the render thread draws";
    EXPECT_EQ(w.centre.load(), 0x0080FFFFu);
    EXPECT_EQ(w.clientWidth, 200);
    const std::string id = std::to_string(w.m_wnd.id());
    // Takes a screenshot with ImageMagick's import, which must be installed, as must xdotool for
    // the input below.
    ASSERT_EQ(std::system(("import -window " + id + " tbxgl_window.png").c_str()), 0) << "a picture of the window";

    xdo("windowraise " + id);
    // With the window at (1650, 850) this is client point (50, 60), and the later move to (1720,
    // 930) is (70, 80).
    xdo("mousemove 1700 910");
    xdo("mousedown 1");
    xdo("mousemove 1720 930");
    xdo("mouseup 1");
    std::vector<etbx_QUEUE_ITEM> got;
    // Message 10 is the button press, 30 a move with the button held and 11 the release. The
    // release ends the wait because it comes last.
    ASSERT_TRUE(pumpUntil([&] {
        for (auto& i : w.take())
            got.push_back(i);
        return !got.empty() && got.back().msg == 11;
    }));
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front().msg, 10u) << "the move without a button queued nothing";
    EXPECT_EQ(got.front().d[0], 50.0);
    EXPECT_EQ(got.front().d[1], 60.0);
    // One mouse movement may arrive as several messages, so all items between press and release
    // are checked and not counted.
    for (size_t i = 1; i + 1 < got.size(); ++i) {
        EXPECT_EQ(got[i].msg, 30u);
        EXPECT_TRUE(got[i].i[0] & 1) << "the left button's flag";
    }
    EXPECT_EQ(got[got.size() - 2].d[0], 70.0);
    EXPECT_EQ(got.back().d[0], 70.0);
    EXPECT_EQ(got.back().d[1], 80.0);

    // X reports the wheel as buttons; button 4 is one notch up.
    xdo("click 4");
    xdo("key a");
    got.clear();
    ASSERT_TRUE(pumpUntil([&] {
        for (auto& i : w.take())
            got.push_back(i);
        return got.size() >= 3;
    }));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].msg, 32u);
    EXPECT_EQ(got[0].d[0], 70.0) << "client coordinates";
    EXPECT_EQ(got[0].d[1], 80.0);
    EXPECT_EQ(got[0].d[2], 120.0) << "one notch up";
    // One key press gives two items: 40 with the key code, which is the capital letter, and 42
    // with the character typed.
    EXPECT_EQ(got[1].msg, 40u);
    EXPECT_EQ(got[1].i[0], 'A');
    EXPECT_EQ(got[2].msg, 42u);
    EXPECT_EQ(got[2].i[0], 'a');
    EXPECT_EQ(got[2].i[1], 1);

    EXPECT_EQ(w.IGLWndDestroy(), 0);
    // State 3 means the render thread has finished, and it holds as soon as IGLWndDestroy returns.
    // Only then is the window itself destroyed.
    EXPECT_EQ(w.threadState.load(), 3);
    w.DestroyWindow();
}

TEST_F(WindowTest, ManualModeWorkersAndRefusedCreation)
{
    TestWnd manual;
    // Has to come before creation, which otherwise starts the render thread.
    manual.manual = 1;
    ASSERT_EQ(manual.IGLWndCreatePopup(nullptr, 0, 0, 64, 48, 0, nullptr, 0), 0);
    EXPECT_FALSE(manual.renderThread.joinable()) << "manual mode starts no thread";
    EXPECT_EQ(manual.threadState.load(), 0);
    ASSERT_EQ(manual.manualCreate(), 0);
    EXPECT_EQ(manual.manualCycle(), 0);
    EXPECT_EQ(manual.draws.load(), 1);
    EXPECT_EQ(manual.manualDestroy(), 0);
    EXPECT_EQ(manual.IGLWndDestroy(), 0);
    manual.DestroyWindow();

    TestWnd workers;
    // Asks for 40 workers and gets the limit of 32. The queue holds 100 items for each, 3200 in
    // all.
    workers.workerCount = 40;
    ASSERT_EQ(workers.IGLWndCreatePopup(nullptr, 0, 0, 64, 48, 0, nullptr, 0), 0);
    ASSERT_TRUE(pumpUntil([&] { return workers.workerStarts.load() == 32; }));
    EXPECT_EQ(workers.pool.GetWorkerCount(), 32);
    EXPECT_EQ(workers.pool.GetQueueCapacity(), 3200);
    // Message 7 makes one worker create a texture; the render thread then looks it up during its
    // next frame.
    ASSERT_NE(workers.pool.Add(7, 0, 0, nullptr, nullptr), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return workers.sharedSeen.load() != 0; }));
    EXPECT_EQ(workers.sharedSeen.load(), 1) << "a worker's texture is the render context's too";
    workers.IGLWndDestroy();
    workers.DestroyWindow();

    TestWnd refused;
    refused.createResult = 1;
    // Creation still succeeds, because the refusal comes later from the hook on the render thread.
    // It shows as state 3 with no frame drawn.
    ASSERT_EQ(refused.IGLWndCreatePopup(nullptr, 0, 0, 64, 48, 0, nullptr, 0), 0);
    ASSERT_TRUE(pumpUntil([&] { return refused.threadState.load() == 3; }));
    EXPECT_EQ(refused.draws.load(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(refused.IGLWndDestroy(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "nothing left to wait for";
    refused.DestroyWindow();

    TestWnd full;
    EXPECT_EQ(full.IGLWndCreateFullScreen(nullptr, 640, 480, 32, 60, "no-such-monitor"), 0x10000000);
    // The unknown monitor name is refused before any window exists.
    EXPECT_FALSE(full.m_wnd);

    const std::vector<plat::Monitor> monitors = plat::monitors();
    ASSERT_FALSE(monitors.empty());
    LogCapture logs;
    TestWnd onMonitor;
    onMonitor.manual = 1;
    std::string upper = monitors[0].name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(onMonitor.IGLWndCreateFullScreen(nullptr, 800, 600, 32, 60, upper.c_str()), 0) << "names without case";
    EXPECT_TRUE(onMonitor.m_wnd.exists());
    EXPECT_EQ(onMonitor.m_wnd.rect().x, monitors[0].x);
    // The monitors are asked again because creation may have switched the mode. Either the output
    // is now 800 wide or the log says why not.
    const bool changed = plat::monitors()[0].w == 800;
    EXPECT_TRUE(changed || logs.text().find("not offered by") != std::string::npos)
        << "a mode the output lacks is logged: " << logs.text();
    onMonitor.DestroyWindow();
}

namespace {
std::vector<int> gAsked;
std::vector<int> gOffered;
// Stands in for the library's choice of a pixel format. It notes each sample count asked for and
// returns a non-zero id if that count is offered, such as 0x108 for 8, or 0 for none. Both lists
// are globals because a free function has no object to keep them in.
int chooserDouble(int samples)
{
    gAsked.push_back(samples);
    for (int s : gOffered)
        if (s == samples)
            return 0x100 + s;
    return 0;
}
} // namespace

TEST_F(WindowTest, AntialiasFallsBackThroughTheChain)
{
    // Extensions are asked about with a context current, so the probe creates one for the query
    // and drops it again.
    const bool multisample = [] {
        TestWnd probe;
        probe.manual = 1;
        if (probe.IGLWndCreatePopup(nullptr, 0, 0, 8, 8, 0, nullptr, 0) != 0)
            return false;
        probe.manualCreate();
        const bool has = plat::glxHasExtension("GLX_ARB_multisample");
        probe.manualDestroy();
        return has;
    }();
    tbxIGL_FORMAT_CHOOSER old = tbxIGL_SetFormatChooser(chooserDouble);
    // The request is for 8 samples. If 8 is offered, nothing else is asked. If only 2 is offered,
    // the list becomes 8, 2 with a warning. If neither is offered, the second failure is logged
    // too and the window goes without antialiasing.
    const struct {
        std::vector<int> offered;
        std::vector<int> asked;
        bool warned, gaveUp;
        int negotiated;  // 0: no antialiasing
    } rows[] = {
        {{8}, {8}, false, false, 8},
        {{2}, {8, 2}, true, false, 2},
        {{}, {8, 2}, true, true, 0},
    };
    for (const auto& r : rows) {
        gOffered = r.offered;
        gAsked.clear();
        LogCapture logs;
        TestWnd w;
        w.antialias = 1;
        w.samples = 8;
        w.manual = 1;
        ASSERT_EQ(w.IGLWndCreateChild(nullptr, 0, 0, 64, 48, 0, nullptr, 0), 0);
        EXPECT_TRUE(w.m_wnd.exists()) << "the window works with or without multisampling";
        const std::string text = logs.text();
        if (!multisample) {
            EXPECT_NE(text.find("ERROR> WGL_ARB_multisample NOT SUPPORTED"), std::string::npos);
            // Without the extension the library clears the option itself and the chooser's answers
            // do not matter, so the rest of the row is skipped.
            EXPECT_EQ(w.antialias, 0);
            continue;
        }
        EXPECT_EQ(gAsked, r.asked);
        EXPECT_EQ(text.find("WARNING> Antialias x8 didn't work, trying x2...") != std::string::npos, r.warned);
        EXPECT_EQ(text.find("ERROR> Antialias x2 failed.    Won't be using antialias") != std::string::npos, r.gaveUp);
        // The server may have no multisampled formats at all (Xvfb): the
        // negotiated window is then refused and the plain one kept.
        if (w.antialias)
            EXPECT_EQ(w.samplesChosen, r.negotiated);
        else
            EXPECT_EQ(w.samplesChosen, 0);
        w.DestroyWindow();
    }
    // Puts the previous chooser back, so that later windows do not get the double's made-up ids.
    tbxIGL_SetFormatChooser(old);
}

TEST_F(WindowTest, TheLibraryCursorAndABlackBackground)
{
    plat_test::X11Observer observer;
    plat_test::X11Observer::ShownCursor shape;
    // A window without the custom cursor gives the standard shape to compare with.
    TestWnd plain;
    plain.manual = 1;
    ASSERT_EQ(plain.IGLWndCreatePopup(nullptr, 300, 300, 64, 48, plat::WS_VISIBLE, "plain", 0), 0);
    if (!observer.cursorAt(plain.m_wnd.id(), 10, 10, &shape))
        GTEST_SKIP() << "the server does not tell its cursor";
    // Copied, because shape is overwritten by every later query.
    const std::vector<uint32_t> arrow = shape.argb;

    // The address of a library function identifies the module to search, so the cursor is taken
    // from the library and not from the test program.
    const plat::Resource res =
        plat::findResource(plat::moduleOf(reinterpret_cast<const void*>(&tbxIGL_SetFormatChooser)), 2000, "CURSOR");
    plat::CursorImage want;
    ASSERT_TRUE(plat::parseCursorFile(res.data, res.size, &want)) << "the library carries cursor 2000";

    TestWnd w;
    w.manual = 1;
    w.customCursor = 1;
    ASSERT_EQ(w.IGLWndCreatePopup(nullptr, 100, 100, 120, 90, plat::WS_VISIBLE, "cursor", 0), 0);
    // Pumping lets the window handle its first exposure now, so that a late erase does not paint
    // over the frame drawn further down.
    ASSERT_TRUE(pumpUntil([&] { return w.erases.load() > 0; })) << "mapping the window exposes it";
    ASSERT_TRUE(observer.cursorAt(w.m_wnd.id(), 60, 45, &shape));
    EXPECT_EQ(shape.width, want.width);
    EXPECT_EQ(shape.height, want.height);
    EXPECT_EQ(shape.hotX, want.hotX);
    EXPECT_EQ(shape.hotY, want.hotY);
    EXPECT_EQ(shape.argb, want.argb) << "opaque or clear pixels only: premultiplied equals straight";
    EXPECT_NE(shape.argb, arrow);

    // Hidden and shown again, the window gets its own cursor back.
    plat::showCursor(false);
    ASSERT_TRUE(observer.cursorAt(w.m_wnd.id(), 60, 45, &shape));
    EXPECT_NE(shape.argb, want.argb);
    plat::showCursor(true);
    ASSERT_TRUE(observer.cursorAt(w.m_wnd.id(), 60, 45, &shape));
    EXPECT_EQ(shape.argb, want.argb);

    ASSERT_TRUE(observer.cursorAt(plain.m_wnd.id(), 10, 10, &shape));
    EXPECT_EQ(shape.argb, arrow) << "a window without the flag keeps the standard cursor";

    // What GL drew is painted over black when the window's background is erased.
    ASSERT_EQ(w.manualCreate(), 0);
    ASSERT_EQ(w.manualCycle(), 0);
    // The observer gives the colour without alpha, so TestWnd's fill reads 0x0080FF. The point
    // (60, 45) is the middle of the 120×90 window.
    EXPECT_EQ(observer.pixel(w.m_wnd.id(), 60, 45), 0x0080FFu);
    const plat::Msg erase{w.m_wnd.id(), plat::WM_ERASEBKGND, 0, 0};
    // Delivers the erase straight to the window procedure; the result 1 says that the background
    // has been dealt with.
    EXPECT_EQ(plat::dispatchMessage(erase), 1);
    EXPECT_EQ(observer.pixel(w.m_wnd.id(), 60, 45), 0x000000u);
    // The last pixel of the last row, so the black has to reach the far corner.
    EXPECT_EQ(observer.pixel(w.m_wnd.id(), 119, 89), 0x000000u);
    w.manualDestroy();
    w.DestroyWindow();
    plain.DestroyWindow();
}
