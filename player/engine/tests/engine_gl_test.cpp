// The engine with its GL thread running under the X server: frames, the
// stored project's load, the output windows' visibility and
// what an output window shows.
#include "EngineHarness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

namespace {

using enginetest::EngineHarness;
namespace fs = std::filesystem;

// Writes a project file with two procedural cues, the way another player
// would have saved it.
void writeProject(const fs::path& file, const fs::path& scratch)
{
    orx::Engine other;
    other.uidCounter().setFolder(scratch);
    fs::create_directories(scratch);
    orx::MediaFileInfo info;
    info.duration = 5;
    const orx::ShowLock lk(other.showState());
    orx::PlayList* list = lk.project().addPlayList("main");
    list->addProbedMedia(enginetest::kProc, info, -1);
    list->addProbedMedia(enginetest::kProc, info, -1);
    ASSERT_TRUE(lk.project().SaveToFile(file));
}

TEST_F(EngineHarness, TheStoredProjectIsReadBeforeTheGLThreadWhichOpensItsMediaOnce)
{
    fs::path stored;
    {
        const orx::ShowLock lk(engine.showState(), orx::ShowLock::kReadOnly);
        stored = lk.projectFilePath();
    }
    writeProject(stored, folder.path() / "other");
    ASSERT_TRUE(engine.loadStoredProject());
    {
        // In the project before anything could edit it.
        const orx::ShowLock lk(engine.showState());
        ASSERT_EQ(lk.project().playlists.size(), 1u);
        EXPECT_EQ(lk.project().playlists[0]->name, "main");
        EXPECT_EQ(lk.project().playlists[0]->items.size(), 2u);
    }
    EXPECT_EQ(engine.media().items().size(), 0u);

    ASSERT_TRUE(start());
    const std::string loadLine = "[BEGIN] Engine : msg_project_op::load(" + stored.string() + ")";
    ASSERT_TRUE(passesUntil([&] { return lines.has(loadLine) && engine.media().items().size() == 2; }));
    // The project's own saves are never taken for a project to load.
    ASSERT_TRUE(engine.saveProject());
    ASSERT_TRUE(moreFrames(20));
    EXPECT_EQ(lines.count(loadLine), 1u);
    EXPECT_FALSE(lines.has("[ERROR] Engine : Project already loaded"));
    EXPECT_EQ(engine.media().items().size(), 2u);

    engine.Stop();
    EXPECT_EQ(engine.frameLoop().glStage(), orx::FrameLoop::kGLFinished);
    // A show standing still runs a frame when woken, and measures no output
    // rate from such frames.
    EXPECT_GE(engine.frameLoop().framesRun(), 20u);
    EXPECT_TRUE(lines.has("[BEGIN] Engine : gl_OnDestroy()"));
}

TEST_F(EngineHarness, StartNeedsTheRootWindow)
{
    orx::Engine lonely;
    EXPECT_FALSE(lonely.Start());
    root.Destroy();
    windows.detach(&root);
    EXPECT_FALSE(engine.Start());
    EXPECT_EQ(engine.frameLoop().hasRootWindow(), false);
}

TEST_F(EngineHarness, OutputWindowsShowOnlyInShowModeAndTheRootIsLeftAlone)
{
    ASSERT_TRUE(start());
    const std::shared_ptr<orx::Window> out = addOutput("out0", 40, 30, 160, 120);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(windows.postRequest(orx::wnd_msg_create, "stray", 300, 30, 100, 100, 0, 0));
    std::shared_ptr<orx::Window> stray;
    ASSERT_TRUE(passesUntil([&] { return (stray = windows.find("stray")) != nullptr; }));

    struct Case {
        const char* name;
        bool showMode;
        bool rootMapped; // set by hand before the pass
        bool outVisible;
    };
    const Case cases[] = {
        {"show mode off", false, true, false},
        {"show mode on", true, false, true},
        {"show mode on, root mapped", true, true, true},
        {"show mode off again", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.showState().setShowMode(c.showMode);
        root.hwnd.show(c.rootMapped ? plat::SW_SHOW : plat::SW_HIDE);
        windows.pump();
        engine.setOutputVisibility();
        EXPECT_EQ(out->hwnd.visible(), c.outVisible);
        EXPECT_EQ(root.hwnd.visible(), c.rootMapped);
        EXPECT_FALSE(stray->hwnd.visible());
    }
}

// The colour of a pixel of three bytes, compared with a tolerance for the
// filtering of the scaled-down frame.
bool near(const uint8_t* px, int c0, int c1, int c2)
{
    return std::abs(px[0] - c0) <= 3 && std::abs(px[1] - c1) <= 3 && std::abs(px[2] - c2) <= 3;
}

TEST_F(EngineHarness, AnOutputShowsTheBackColourAndTheStatisticsBars)
{
    {
        const orx::ShowLock lk(engine.showState());
        lk.config().backColor = {32, 96, 160};
    }
    engine.setShowStats(true);
    engine.showState().setShowMode(true);
    ASSERT_TRUE(start());
    constexpr int kW = 320, kH = 240;
    const std::shared_ptr<orx::Window> out = addOutput("out0", 0, 0, kW, kH);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(passesUntil([&] { return out->hwnd.visible() && runningFrames(30); }));
    const uint64_t shown = engine.frameLoop().framesRun();
    ASSERT_TRUE(passesUntil([&] { return engine.frameLoop().framesRun() > shown + 10; }));
    const std::vector<uint8_t> bgr =
        enginetest::grabWindow(*out, kW, kH, "engine_output_back_colour_and_bars.png", [&] { return moreFramesUnpumped(3); });
    engine.Stop();
    ASSERT_FALSE(bgr.empty());

    size_t back = 0, red = 0, other = 0;
    for (size_t i = 0; i < bgr.size(); i += 3) {
        if (near(&bgr[i], 160, 96, 32))
            ++back;
        else if (near(&bgr[i], 0, 0, 255))
            ++red;
        else
            ++other;
    }
    const size_t total = static_cast<size_t>(kW) * kH;
    EXPECT_GT(back, total / 2) << "the back colour fills the frame";
    // A vertical bar 40/1280 of the width and a horizontal one 40/1280 of the
    // height: some 5% of the window, less where they cross.
    EXPECT_GT(red, total / 40) << "the bars are drawn";
    EXPECT_LT(other, total / 20) << "only their edges blend";
}

// A show standing still costs its frame loop nothing: it runs no frames
// until something it shows or reports may have changed, and each such
// change is served at once, not at the next look the loop takes by itself
// (seconds later).
TEST_F(EngineHarness, AStillShowSleepsUntilAPostAnEditOrAnExposureWakesIt)
{
    engine.showState().setShowMode(true);
    ASSERT_TRUE(start());
    const std::shared_ptr<orx::Window> out = addOutput("out0", 1500, 900, 64, 48);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(passesUntil([&] { return out->hwnd.visible(); }));
    const orx::EOut* output = engine.frameLoop().outputList().at(0);
    ASSERT_NE(output, nullptr);
    const orx::FrameLoop& loop = engine.frameLoop();
    // Half a second of main-loop passes with (nearly) no frame among them.
    const auto standsStill = [&] {
        const uint64_t from = loop.framesRun();
        passesUntil([] { return false; }, 0.5);
        return loop.framesRun() - from <= 2;
    };
    ASSERT_TRUE(passesUntil(standsStill)) << "a show with nothing to do stops running frames";

    struct Wake {
        const char* what;
        std::function<void()> give;
        std::function<bool()> served;
    };
    uint64_t drawn = 0;
    const std::vector<Wake> wakes = {
        {"a posted message",
         [&] { engine.postMsg(orx::LoadCal, "", "cal/second.cal", "", 0, 0); },
         [&] { return lines.has("Engine : LoadCal(cal/second.cal)"); }},
        {"an edit of the back colour",
         [&] {
             const orx::ShowLock lk(engine.showState());
             lk.config().backColor = {0, 200, 0};
         },
         [&] { return output->frames.drawn() > drawn; }},
        {"the moving bars for a few frames", [&] { engine.setShowStats(true); },
         [&] {
             const bool moved = output->frames.drawn() > drawn + 5;
             if (moved)
                 engine.setShowStats(false);
             return moved;
         }},
        {"an exposure of the output",
         [&] {
             out->hwnd.show(plat::SW_HIDE);
             out->hwnd.show(plat::SW_SHOW);
         },
         [&] { return output->frames.drawn() > drawn; }},
    };
    for (const Wake& w : wakes) {
        SCOPED_TRACE(w.what);
        drawn = output->frames.drawn();
        w.give();
        EXPECT_TRUE(passesUntil(w.served, 2.0)) << "served within two seconds";
        ASSERT_TRUE(passesUntil(standsStill)) << "and still again after it";
    }

    // A client that only looks (polling the status) runs no frames.
    const uint64_t from = loop.framesRun();
    passesUntil(
        [&] {
            engine.getStatusJson();
            engine.getCueStatusJson();
            return false;
        },
        0.5);
    EXPECT_LE(loop.framesRun() - from, 2u);
}

// A calibration whose frame step the test holds, as a driver call or a
// disk that hangs the GL thread does.
class HeldCal : public enginetest::NullCal {
public:
    bool step(double) override
    {
        gate.pass();
        return true;
    }
    enginetest::Gate gate;
};

class HeldCalHandler : public enginetest::NullCalHandler {
public:
    const char* getShortName() const override { return "held"; }
    bool OnGetFileInfo(const std::string& path, orx::CalFileInfo&) override { return path.rfind("held/", 0) == 0; }
    orx::ECal* OnLoadFile(const std::string& uid, const std::string& path) override
    {
        held = static_cast<HeldCal*>(openCal<HeldCal>(uid, path));
        return held;
    }
    HeldCal* held = nullptr;
};

TEST_F(EngineHarness, StopWaitsForAGLThreadLateToEndAndSaysItIsLate)
{
    HeldCalHandler* handler = engine.frameLoop().calHandlers().install<HeldCalHandler>();
    ASSERT_NE(handler, nullptr);
    ASSERT_TRUE(start());
    engine.postMsg(orx::LoadCal, "", "held/0.cal", "", 0, 0);
    ASSERT_TRUE(passesUntil([&] { return handler->held != nullptr; }));
    ASSERT_TRUE(handler->held->gate.waitEntered());

    auto stopped = std::async(std::launch::async, [this] { engine.Stop(); });
    ASSERT_TRUE(orx::test::waitUntil([&] { return lines.has("[ERROR] Engine : GL thread did not end in time"); },
                                     std::chrono::seconds(20)));
    // The parts that thread uses go with the engine: Stop may not leave it
    // running, however late it is.
    const bool returnedEarly = stopped.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    handler->held->gate.release();
    stopped.get();
    EXPECT_FALSE(returnedEarly) << "Stop left the GL thread running";
    EXPECT_EQ(engine.frameLoop().glStage(), orx::FrameLoop::kGLFinished);
    EXPECT_TRUE(lines.has("[BEGIN] Engine : gl_OnDestroy()"));
}

} // namespace
