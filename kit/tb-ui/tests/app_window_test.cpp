// Toolkit windows under the X server: each on a GL worker and context of its
// own, read back there; pointer and keys from xdotool; closing, resizing,
// the archive at the worker's start, and a worker stopped and started again.
#include "tb-ui/app/AppDiv.h"
#include "tb-ui/app/Window.h"
#include "tb-ui/app/WindowManager.h"
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Instance.h"
#include "tb-ui/res/Instance.h"
#include "tb-ui/res/ResFile.h"

#include "GLFixture.h"
#include "orx/test/TempFolder.h"
#include "plat/messages.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using tbui::app::Window;
using tbui::app::WindowManager;

namespace {

// SetUp writes this as resdata/res.tbr. Red and green dress the root, which writes white text and
// so needs a font; blue and yellow dress the box and have a fill only. The archive test compares
// the stored entry with this whole text.
const char* kStyle = R"(red {
  bkcolor: #c00000
  color: #ffffff
  font-type {
    font: Fonts/verdana.ttf
    size: 24
  }
}
green {
  bkcolor: #00c000
  color: #ffffff
  font-type {
    font: Fonts/verdana.ttf
    size: 24
  }
}
blue {
  bkcolor: #0000ff
}
yellow {
  bkcolor: #ffff00
}
)";

// A colour of the frame as read back, 0xRRGGBB.
using Pixel = uint32_t;

struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // bottom row first, as GL reads
    Pixel at(int x, int y) const
    {
        // y counts from the top while the rows are stored from the bottom. In a 200x150 frame,
        // at(50, 80) reads row 69, so i is (69 * 200 + 50) * 4 = 55400. x and y must lie inside
        // the frame.
        const size_t i = (size_t(height - 1 - y) * size_t(width) + size_t(x)) * 4;
        return Pixel(rgba[i]) << 16 | Pixel(rgba[i + 1]) << 8 | rgba[i + 2];
    }
};

bool near(Pixel a, Pixel b)
{
    // Each channel may differ by up to 24. Against 0xC00000, 0xB00808 passes with differences of
    // 16, 8 and 8, while 0xA00000 fails because its red is 32 away.
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 24)
            return false;
    return true;
}

struct PointerEvent {
    uint32_t type;
    int x, y;
    // Part of the comparison too, so an expected event that names no value demands 0.
    int value = 0;
    bool operator==(const PointerEvent&) const = default;
};

std::ostream& operator<<(std::ostream& o, const PointerEvent& e)
{
    // Hex stays set on a stream, so it is switched back before the coordinates are written.
    return o << std::hex << "0x" << e.type << std::dec << "@(" << e.x << "," << e.y << ")=" << e.value;
}

// A key-down (first) or typed character (second) that reached the focus.
struct KeyEvent {
    bool down;
    int key, ch;
    bool operator==(const KeyEvent&) const = default;
};

std::ostream& operator<<(std::ostream& o, const KeyEvent& e)
{
    return o << (e.down ? "down " : "char ") << e.key << "/" << e.ch;
}

// One window and what its worker reported; the root element and a styled
// box come to the canvas when the worker makes it.
struct Harness {
    struct Root : tbui::app::AppDiv {
        Harness* h = nullptr;
        bool OnMTEvent(tbui::e_mtevent* e) override
        {
            // Events of type 0x1000 are passed on but not recorded, so the expected lists in the
            // tests do not have to allow for them.
            if (e->type != 0x1000) {
                std::lock_guard lock(h->m);
                h->pointer.push_back({e->type, int(e->x), int(e->y), int(e->value)});
            }
            return AppDiv::OnMTEvent(e);
        }
        bool OnKeyEvent(tbui::e_keyevent* e) override
        {
            // Unlike the pointer and character events, a key-down is answered here and does not go
            // on to AppDiv.
            std::lock_guard lock(h->m);
            h->keys.push_back({true, e->key, e->ch});
            return true;
        }
        bool OnCharEvent(tbui::e_charevent* e) override
        {
            std::lock_guard lock(h->m);
            h->keys.push_back({false, e->key, e->ch});
            return AppDiv::OnCharEvent(e);
        }
        void OnDraw(tbui::e_draw* d) override
        {
            AppDiv::OnDraw(d);
            // The position matters to the first test, which counts white pixels from (10, 8) on.
            if (styleFont)
                styleFont->write(getMVP(), textColor, 10, 8, "Hello");
        }
    };

    Window& window;
    std::string rootStyle, boxStyle;
    Root* root = nullptr;  // the canvas's once attached
    bool attached = false; // worker thread, until the worker ends

    std::mutex m;  // guards what follows
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<PointerEvent> pointer;
    std::vector<KeyEvent> keys;
    std::vector<uint32_t> destroyedInState;  // GL state when WM_DESTROY came
    Frame last;
    int frames = 0;
    std::thread::id workerId;
    const void* context = nullptr;
    // A handshake to stop the worker between frames: a test sets hold, the worker answers with
    // held at its next cycle start and waits there until hold is cleared.
    bool hold = false, held = false;

    Harness(Window& w, std::string rootStyle, std::string boxStyle)
        : window(w), rootStyle(std::move(rootStyle)), boxStyle(std::move(boxStyle))
    {
        newRoot();
    }
    ~Harness()
    {
        // The worker calls back into this harness until it has ended.
        window.Stop_GL();
        if (!attached)
            delete root;
    }

    // Before a worker starts: the root its canvas will take.
    void newRoot()
    {
        // A root that was attached went with its canvas, so only one that never got that far is
        // deleted here. Clearing attached makes the new root the harness's own until the next
        // "canvas.created".
        if (!attached)
            delete root;
        attached = false;
        root = new Root;
        root->h = this;
        root->setWindow(&window);
        window.root = root;
    }

    bool create(int x, int y, int w, int h)
    {
        return window.Create(
            nullptr, "tbui test " + rootStyle, x, y, w, h, plat::WS_POPUP | plat::WS_VISIBLE, 0,
            [this](tbui::app::e_wndmsg& msg) {
                if (msg.msg == plat::WM_DESTROY) {
                    std::lock_guard lock(m);
                    // Taken while the message is handled, so a test can tell whether the worker
                    // had ended before the native window went.
                    destroyedInState.push_back(window.getGLState());
                }
                return false;
            },
            [this](const std::string& e) { onUIEvent(e); });
    }

    void onUIEvent(const std::string& e)
    {
        // This event arrives on the worker with its context current, which is why the thread id
        // and the context are read here and not by the test.
        if (e == "gl.start") {
            std::lock_guard lock(m);
            workerId = std::this_thread::get_id();
            context = plat::GLContext::currentIdentity();
        } else if (e == "canvas.created") {
            tbui::Canvas* canvas = window.getCanvas();
            root->Create("root", canvas, 0, 0, 0, 0, nullptr, 0, rootStyle);
            root->dSetSize(1.0f, 1.0f, 1);
            attached = true;
            auto* box = new tbui::Div;
            // Covers x 20 to 79 and y 60 to 99 of the window. The tests sample (50, 80) for the
            // box and points outside this area for the root.
            box->Create("box", root, 20, 60, 60, 40, nullptr, 0, boxStyle);
        } else if (e == "gl.cycle.start") {
            std::unique_lock lock(m);
            if (hold) {
                held = true;
                changed.notify_all();
                // Waiting releases m, so the test can take it to clear hold. The other events do
                // not come this way and are never held up.
                changed.wait(lock, [this] { return !hold; });
                held = false;
            }
        } else if (e == "gl.cycle.finish") {
            // Called without the lock, because readBack takes m itself and a std::mutex cannot be
            // locked twice by one thread.
            readBack();
        }
        std::lock_guard lock(m);
        // The two cycle events come with every frame and are left out, so the list holds just the
        // single steps of the worker's life.
        if (e != "gl.cycle.start" && e != "gl.cycle.finish")
            events.push_back(e);
        changed.notify_all();
    }

    void readBack()
    {
        GLint vp[4] = {};
        // The size comes from the viewport in force for this frame, not from the window, which may
        // have been resized since the frame began.
        glGetIntegerv(GL_VIEWPORT, vp);
        Frame f;
        f.width = vp[2];
        f.height = vp[3];
        f.rgba.resize(size_t(f.width) * size_t(f.height) * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, f.width, f.height, GL_RGBA, GL_UNSIGNED_BYTE, f.rgba.data());
        // The pixels are read into a local frame first, so m is held for the move only and a test
        // is not kept waiting on GL.
        std::lock_guard lock(m);
        last = std::move(f);
        ++frames;
    }

    template <class T> T read(const std::function<T()>& f)
    {
        // f runs with m held and must use the fields directly; a call to saw, frameCount or
        // lastFrame from inside it would lock m again and hang.
        std::lock_guard lock(m);
        return f();
    }
    int frameCount() { return read<int>([this] { return frames; }); }
    bool saw(const std::string& e)
    {
        return read<bool>([&] { return std::find(events.begin(), events.end(), e) != events.end(); });
    }
    Frame lastFrame() { return read<Frame>([this] { return last; }); }
};

// The GL test ground's picture writer.
struct Pictures : orx::test::GLFixture {
    using GLFixture::savePng;
};

// Threads of this process by name.
int threadsNamed(const std::string& name)
{
    int n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        // A thread may end between the listing and this read. The name then stays empty and is not
        // counted. Linux keeps at most 15 characters here, so a longer name would not match.
        std::getline(in, comm);
        n += comm == name;
    }
    return n;
}

void xdo(const std::string& args)
{
    const std::string cmd = "xdotool " + args;
    // A failed ASSERT leaves only this helper. The test is marked as failed but goes on after the
    // call.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class AppWindows : public ::testing::Test {
protected:
    // Declared first and so destroyed last, after the window manager and after TearDown has moved
    // the process out of the folder.
    orx::test::TempFolder dir{"tbui-app"};
    fs::path oldCwd;
    std::unique_ptr<WindowManager> wm;
    bool quit = false;

    void SetUp() override
    {
        // Skipping returns before oldCwd and wm are set; TearDown therefore checks oldCwd before
        // it changes the folder back.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        dir.write("resdata/res.tbr", kStyle);
        fs::create_directories(dir / "resdata/Fonts");
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "resdata/Fonts/verdana.ttf");
        oldCwd = fs::current_path();
        // The workers find "resdata" and "res.tbc" where the application runs.
        fs::current_path(dir.path());
        wm = std::make_unique<WindowManager>();
    }
    void TearDown() override
    {
        if (!oldCwd.empty())
            fs::current_path(oldCwd);
    }

    // Runs the pump until `done` holds; false after 60 s (a loaded machine
    // builds the workers' contexts slowly).
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            // A quit message does not end the loop, it is only noted in quit, and the flag stays
            // set. A test that waits for the end of the pump passes a condition on quit.
            if (!wm->iterate())
                quit = true;
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Destroys what is left and takes the quit messages that leaves.
    void closeAll()
    {
        wm->DestroyAll();
        // Ends at the first iterate that returns true, so no quit message is left for a window
        // that the same thread opens later.
        while (!wm->iterate()) {
        }
    }
};

} // namespace

TEST_F(AppWindows, TwoWindowsDrawStyledElementsAndTextOnTheirOwnWorkersAndContexts)
{
    // The windows come before their harnesses here and in the other tests, because a harness's
    // destructor still calls Stop_GL on its window and locals are destroyed in reverse order.
    Window wa, wb;
    Harness a(wa, "red", "blue"), b(wb, "green", "yellow");
    ASSERT_TRUE(a.create(1400, 40, 200, 150));
    ASSERT_TRUE(b.create(1640, 40, 200, 150));
    ASSERT_TRUE(pumpUntil([&] { return a.frameCount() >= 3 && b.frameCount() >= 3; }));

    EXPECT_NE(a.read<std::thread::id>([&] { return a.workerId; }),
              b.read<std::thread::id>([&] { return b.workerId; }));
    EXPECT_NE(a.read<std::thread::id>([&] { return a.workerId; }), std::this_thread::get_id());
    EXPECT_NE(a.read<const void*>([&] { return a.context; }), b.read<const void*>([&] { return b.context; }));
    EXPECT_NE(wa.glGetContext(), nullptr);
    EXPECT_EQ(a.read<std::string>([&] { return a.events.front(); }), "gl.start");

    struct Expect {
        Harness& h;
        Pixel root, box;
    };
    for (const Expect& e : {Expect{a, 0xC00000, 0x0000FF}, Expect{b, 0x00C000, 0xFFFF00}}) {
        const Frame f = e.h.lastFrame();
        // Built from oldCwd, since the current folder is now the temporary one. The pictures are
        // saved before the checks, so a failing frame can be looked at.
        const fs::path pictures = oldCwd / "tbui_app_pictures";
        fs::create_directories(pictures);
        Pictures::savePng((pictures / ("window_" + e.h.rootStyle + ".png")).string(), f.rgba, f.width,
                                      f.height);
        // The size must be right before pixels are sampled, as Frame::at computes its index from
        // it.
        ASSERT_EQ(f.width, 200);
        ASSERT_EQ(f.height, 150);
        EXPECT_TRUE(near(f.at(150, 120), e.root)) << e.h.rootStyle << " " << std::hex << f.at(150, 120);
        EXPECT_TRUE(near(f.at(50, 80), e.box)) << e.h.rootStyle << " " << std::hex << f.at(50, 80);
        int white = 0;
        // The area has 80 x 32 = 2560 pixels. More than 30 near white are enough to show that text
        // was drawn, without tying the test to exact glyph shapes.
        for (int y = 8; y < 40; ++y)
            for (int x = 10; x < 90; ++x)
                white += near(f.at(x, y), 0xFFFFFF);
        EXPECT_GT(white, 30) << "the text of " << e.h.rootStyle;
    }
    closeAll();
}

TEST_F(AppWindows, InputReachesTheRootAtItsPositionsAndEscapeEndsWorkerAndPump)
{
    Window w;
    Harness h(w, "red", "blue");
    const int left = 1500, top = 400;
    ASSERT_TRUE(h.create(left, top, 200, 150));
    ASSERT_TRUE(pumpUntil([&] { return h.frameCount() >= 2; }));

    // On the box, which takes no press, then beside it with the second button.
    xdo("mousemove " + std::to_string(left + 50) + " " + std::to_string(top + 70) + " click 1");
    xdo("mousemove " + std::to_string(left + 150) + " " + std::to_string(top + 100) + " click 3 click 4");
    // Positions are relative to the window: the pointer at (1550, 470) on the screen arrives as
    // (50, 70). Buttons 1 and 3 each give a press and a release, and button 4, the wheel turned
    // up, gives one event with the value 120.
    const std::vector<PointerEvent> expected = {
        {0x1011, 50, 70}, {0x1012, 50, 70}, {0x1021, 150, 100}, {0x1022, 150, 100}, {0x1051, 150, 100, 120}};
    // Waiting for "at least" this many and then comparing the whole list also catches a surplus
    // event that has arrived by then.
    EXPECT_TRUE(pumpUntil([&] { return h.read<size_t>([&] { return h.pointer.size(); }) >= expected.size(); }));
    EXPECT_EQ(h.read<std::vector<PointerEvent>>([&] { return h.pointer; }), expected);

    // The press gave the window the keyboard and the root the focus.
    xdo("key a");
    // One key press is seen twice, first as a key-down with 'A' in both fields, then as a
    // character with 'a' as the key and 0 in ch.
    const std::vector<KeyEvent> keys = {{true, 'A', 'A'}, {false, 'a', 0}};
    EXPECT_TRUE(pumpUntil([&] { return h.read<size_t>([&] { return h.keys.size(); }) >= keys.size(); }));
    EXPECT_EQ(h.read<std::vector<KeyEvent>>([&] { return h.keys; }), keys);

    // With --sync the tool waits until the window has the focus before it sends Escape, so the key
    // cannot go elsewhere.
    xdo("windowfocus --sync " + std::to_string(w.getHWnd().id()) + " key Escape");
    ASSERT_TRUE(pumpUntil([&] { return quit; })) << "the pump did not end";
    EXPECT_TRUE(h.saw("gl.finish"));
    EXPECT_EQ(w.getGLState(), Window::GL_FINISHED);
    EXPECT_FALSE(w.getHWnd().exists());
    // One entry means one WM_DESTROY, and its state shows that the worker had finished by then.
    EXPECT_EQ(h.read<std::vector<uint32_t>>([&] { return h.destroyedInState; }),
              std::vector<uint32_t>{Window::GL_FINISHED});
    EXPECT_EQ(w.getAppDiv(), nullptr) << "the root went with the canvas";
}

TEST_F(AppWindows, AQuickSecondLeftPressIsAPressToo)
{
    Window w;
    Harness h(w, "red", "blue");
    const int left = 1500, top = 600;
    ASSERT_TRUE(h.create(left, top, 200, 150));
    ASSERT_TRUE(pumpUntil([&] { return h.frameCount() >= 2; }));

    // Within the double-click time: the second press must not be lost.
    xdo("mousemove " + std::to_string(left + 150) + " " + std::to_string(top + 100) + " click --repeat 2 --delay 40 1");
    // The second press has to carry the same type as the first, 0x1011, and be followed by its own
    // release.
    const std::vector<PointerEvent> expected = {
        {0x1011, 150, 100}, {0x1012, 150, 100}, {0x1011, 150, 100}, {0x1012, 150, 100}};
    EXPECT_TRUE(pumpUntil([&] { return h.read<size_t>([&] { return h.pointer.size(); }) >= expected.size(); }));
    EXPECT_EQ(h.read<std::vector<PointerEvent>>([&] { return h.pointer; }), expected);
    closeAll();
}

TEST_F(AppWindows, AResizeShowsAtTheNextFrame)
{
    Window w;
    Harness h(w, "red", "blue");
    ASSERT_TRUE(h.create(1400, 700, 160, 120));
    ASSERT_TRUE(pumpUntil([&] { return h.frameCount() >= 2; }));
    w.getHWnd().move(1400, 700, 300, 220);
    // A frame that had begun before the move may still end with the old
    // size; the one after it starts after the move.
    const int at = h.frameCount();
    ASSERT_TRUE(pumpUntil([&] { return h.frameCount() >= at + 2; }));
    const Frame f = h.lastFrame();
    EXPECT_EQ(f.width, 300);
    EXPECT_EQ(f.height, 220);
    // This point lies outside the old 160x120 area, so red here shows that the root has grown with
    // the window.
    EXPECT_TRUE(near(f.at(290, 210), 0xC00000)) << std::hex << f.at(290, 210);
    closeAll();
}

TEST_F(AppWindows, CompileFlagOneWritesTheArchiveFromTheFolderAndZeroLeavesOneOnDisk)
{
    {
        Window w;
        // Set before create, because the worker deals with the archive as it starts.
        w.compile = 1;
        Harness h(w, "red", "blue");
        ASSERT_TRUE(h.create(1400, 40, 120, 100));
        // A finished frame means the worker is past its start, so the archive can be opened
        // without racing its writer.
        ASSERT_TRUE(pumpUntil([&] { return h.frameCount() >= 1; }));
        tbui::res::ResFile archive;
        ASSERT_TRUE(archive.OpenFromFile(dir / "res.tbc"));
        std::vector<uint8_t> source;
        // Entries are named relative to the resource folder, so there is no "resdata/" in front.
        ASSERT_GT(archive.ReadEntry(source, "res.tbr"), 0u);
        EXPECT_EQ(std::string(source.begin(), source.end()), kStyle);
        closeAll();
    }

    // An archive whose root style is blue: with flag 0 the folder's (red)
    // is drawn, and the archive stays as it was.
    {
        tbui::res::ResFile out;
        ASSERT_TRUE(out.BeginCreate(dir / "res.tbc"));
        // The archive gives the style "red" a blue fill, so the colour on the screen tells which
        // source was used: 0xC00000 for the folder, 0x0000FF for the archive.
        std::string blue = "red {\n  bkcolor: #0000ff\n}\n";
        std::vector<uint8_t> bytes(blue.begin(), blue.end());
        ASSERT_TRUE(out.Feed(bytes, "res.tbr"));
        ASSERT_TRUE(out.Finish());
    }
    const auto size = fs::file_size(dir / "res.tbc");
    Window w;
    Harness h(w, "red", "blue");
    ASSERT_TRUE(h.create(1400, 40, 120, 100));
    ASSERT_TRUE(pumpUntil([&] { return h.frameCount() >= 2; }));
    // (110, 90) is to the right of the box, which ends at x 79, so it shows the root's colour.
    EXPECT_TRUE(near(h.lastFrame().at(110, 90), 0xC00000)) << std::hex << h.lastFrame().at(110, 90);
    ASSERT_TRUE(fs::exists(dir / "res.tbc"));
    EXPECT_EQ(fs::file_size(dir / "res.tbc"), size);
    closeAll();
}

TEST_F(AppWindows, AWorkerStartedAgainHasOneWatcher)
{
    Window w;
    Harness h(w, "red", "blue");
    ASSERT_TRUE(h.create(1400, 300, 120, 100));
    constexpr int kFrames = 3;
    ASSERT_TRUE(pumpUntil([&] { return h.frameCount() >= kFrames; }));
    // The worker, and the instance's watcher under a name of its own (the
    // software renderer's threads take the worker's name, some only as it
    // draws: their number is the renderer's business).
    EXPECT_GE(threadsNamed(Window::kWorkerThreadName), 1);
    EXPECT_EQ(threadsNamed("res-watch"), 1);

    ASSERT_TRUE(w.Stop_GL());
    // Checked without pumping: the watcher has to be gone by the time Stop_GL returns, unlike the
    // renderer's threads below.
    EXPECT_EQ(threadsNamed("res-watch"), 0);
    // The renderer's threads end as its context goes, a moment after.
    EXPECT_TRUE(pumpUntil([] { return threadsNamed(Window::kWorkerThreadName) == 0; }))
        << "nothing of a stopped worker runs on";

    // The first root went with the old canvas, so the window needs a new one before the next
    // worker makes its canvas.
    h.newRoot();
    // The frame counter runs on across the restart, so the wait below has to count from here to
    // see frames of the new worker.
    const int before = h.frameCount();
    ASSERT_TRUE(w.Start_GL());
    EXPECT_FALSE(w.Start_GL()) << "a second start while the worker runs";
    ASSERT_TRUE(pumpUntil([&] { return h.frameCount() >= before + kFrames; }));
    EXPECT_GE(threadsNamed(Window::kWorkerThreadName), 1);
    EXPECT_EQ(threadsNamed("res-watch"), 1) << "one watcher, not one per start";
    EXPECT_TRUE(near(h.lastFrame().at(110, 90), 0xC00000));
    closeAll();
}

namespace {

struct RefusedPriority : Window {
    bool raisePriority() override { return false; }
};

struct QuickStop : Window {
    // Short enough that a worker held by the harness outlasts it, without a long wait in the test.
    QuickStop() { stopTimeoutMs = 200; }
};

} // namespace

TEST_F(AppWindows, AWorkerRefusedItsPriorityRunsAtNormalPriority)
{
    RefusedPriority w;
    Harness h(w, "red", "blue");
    ASSERT_TRUE(h.create(1400, 500, 120, 100));
    ASSERT_TRUE(pumpUntil([&] { return h.frameCount() >= 2; }));
    EXPECT_TRUE(near(h.lastFrame().at(110, 90), 0xC00000));
    closeAll();
}

TEST_F(AppWindows, AStopThatTimesOutHidesTheWindowAndDestroysItOnceTheWorkerEnds)
{
    QuickStop w;
    Harness h(w, "red", "blue");
    ASSERT_TRUE(h.create(1400, 600, 120, 100));
    ASSERT_TRUE(pumpUntil([&] { return h.frameCount() >= 1; }));
    {
        std::unique_lock lock(h.m);
        h.hold = true;
        // The close must not be sent before held is true; a worker still running could stop in
        // time and the timeout would not be reached.
        ASSERT_TRUE(h.changed.wait_for(lock, std::chrono::seconds(30), [&] { return h.held; }));
    }
    plat::postMessage(w.getHWnd(), plat::WM_CLOSE, 0, 0);
    // The worker cannot answer the stop while it is held, so after 200 ms the window is hidden but
    // still exists, and no quit has come.
    ASSERT_TRUE(pumpUntil([&] { return !w.getHWnd().visible(); }));
    EXPECT_TRUE(w.getHWnd().exists()) << "the worker still draws into it";
    EXPECT_FALSE(quit);
    {
        std::lock_guard lock(h.m);
        h.hold = false;
        h.changed.notify_all();
    }
    ASSERT_TRUE(pumpUntil([&] { return quit; }));
    EXPECT_FALSE(w.getHWnd().exists());
    EXPECT_EQ(h.read<std::vector<uint32_t>>([&] { return h.destroyedInState; }),
              std::vector<uint32_t>{Window::GL_FINISHED});
}

TEST_F(AppWindows, TheCurrentManagerListsWindowsAndDestroyStopsTheWorkerFirst)
{
    // The manager made last is the current one, so both windows register with it and the fixture's
    // wm stays empty.
    WindowManager second;
    EXPECT_EQ(WindowManager::getWndMan(), &second);
    Window w1, w2;
    Harness h1(w1, "red", "blue"), h2(w2, "green", "yellow");
    // Created directly, as Harness::create puts the style into the title and this test needs two
    // windows of the same name. The lookup below returns the one created first.
    ASSERT_TRUE(w1.Create(nullptr, "twin", 1400, 800, 80, 60, plat::WS_POPUP, 0, nullptr,
                          [&](const std::string& e) { h1.onUIEvent(e); }));
    ASSERT_TRUE(w2.Create(nullptr, "twin", 1500, 800, 80, 60, plat::WS_POPUP, 0, nullptr,
                          [&](const std::string& e) { h2.onUIEvent(e); }));
    EXPECT_EQ(second.getWndVector(), (std::vector<Window*>{&w1, &w2}));
    EXPECT_TRUE(wm->getWndVector().empty());
    EXPECT_EQ(second.getWndByName("twin"), &w1);
    EXPECT_EQ(second.getWndByName("none"), nullptr);
    // Waits for a drawn frame, so the Destroy below has a running worker to stop.
    ASSERT_TRUE(pumpUntil([&] { return h1.frameCount() >= 1; }));

    EXPECT_FALSE(second.Destroy(nullptr));
    EXPECT_TRUE(second.Destroy(&w1));
    EXPECT_EQ(w1.getGLState(), Window::GL_FINISHED);
    EXPECT_FALSE(w1.getHWnd().exists());
    EXPECT_EQ(second.getWndVector(), std::vector<Window*>{&w2});
    second.DestroyAll();
    EXPECT_FALSE(w2.getHWnd().exists());
    while (!second.iterate()) {
    }
}

TEST_F(AppWindows, AManagerThatGoesIsNoLongerCurrent)
{
    {
        WindowManager second;
        EXPECT_EQ(WindowManager::getWndMan(), &second);
    }
    // The fixture's older manager does not become current again, so a window made from here on
    // belongs to none.
    EXPECT_EQ(WindowManager::getWndMan(), nullptr);
    Window w;
    Harness h(w, "red", "blue");
    ASSERT_TRUE(h.create(1400, 800, 80, 60));
    EXPECT_EQ(w.getWindowManager(), nullptr);
    EXPECT_TRUE(wm->getWndVector().empty());
    // closeAll would not reach this window, as wm does not list it. The loop below still takes its
    // quit message through wm, on the same thread.
    w.Destroy();
    while (!wm->iterate()) {
    }
}

namespace {

// Answers the hit test in a 20-pixel title band, the size limits, and one
// message of its own.
struct Answering : tbui::app::AppDiv {
    std::vector<int> hitArgs;
    long long OnNCHitTest(int x, int y, int width, int height) override
    {
        hitArgs = {x, y, width, height};
        // For y = 10 the answer 2 becomes the message's result; for y = 50 the -2 leaves the
        // message to the default handling, which the test sees as 0.
        return y < 20 ? 2 : -2;
    }
    bool OnWndGetMinMaxInfo(MINMAXINFO* info) override
    {
        info->ptMinTrackSize.x = 321;
        return true;
    }
    bool OnWndMsg(tbui::app::e_wndmsg& m) override
    {
        if (m.msg != plat::WM_USER + 7)
            return false;
        m.result = 77;
        return true;
    }
};

} // namespace

TEST_F(AppWindows, TheRootAnswersHitTestsSizeLimitsAndItsOwnMessagesFirst)
{
    Window w;
    Answering root;
    w.root = &root;
    const int left = 1400, top = 900;
    ASSERT_TRUE(w.Create(nullptr, "answering", left, top, 120, 80, plat::WS_POPUP | plat::WS_VISIBLE, 0, nullptr,
                         nullptr));
    const uintptr_t id = w.getHWnd().id();
    MINMAXINFO info{};
    struct Case {
        uint32_t msg;
        int64_t lParam;
        intptr_t result;
    };
    // Hit-test points are given in screen coordinates: (1430, 910) reaches the root as (30, 10),
    // inside the title band, and (1430, 950) as (30, 50), below it.
    const Case cases[] = {
        {plat::WM_NCHITTEST, plat::makePointParam(left + 30, top + 10), 2},
        {plat::WM_NCHITTEST, plat::makePointParam(left + 30, top + 50), 0},  // left to the default
        {plat::WM_GETMINMAXINFO, static_cast<int64_t>(reinterpret_cast<intptr_t>(&info)), 1},
        {plat::WM_USER + 7, 0, 77},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::dispatchMessage({id, c.msg, 0, c.lParam}), c.result) << std::hex << c.msg;
    // hitArgs keeps only the latest call, so these are the numbers of the second hit test, y = 50.
    EXPECT_EQ(root.hitArgs, (std::vector<int>{30, 50, 120, 80})) << "window coordinates and size";
    EXPECT_EQ(info.ptMinTrackSize.x, 321);
    w.Destroy();
    while (!wm->iterate()) {
    }
}
