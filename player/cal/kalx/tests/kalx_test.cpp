// The KALX calibration without a display: target paths resolved to desktop
// rectangles (two displays come from the display override), out0 placed
// and the outputs of a larger calibration closed through the window
// manager's request queue, and the stop handshake.
#include "../../tests/TestCal.h"

#include "cal/kalx/KALX_ECal.h"
#include "cal/tests/CalTestHost.h"
#include "output/EOut.h"
#include "plat/process.h"
#include "window/Window.h"
#include "window/WindowManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The manager keeps its request queue to itself and carries it out only on
// an X server. An explicit instantiation may name a private member (access
// is not checked there), which lets these tests read what was posted.
namespace {
std::deque<orx::WindowRequest>& queueOf(orx::WindowManager& manager);
template <std::deque<orx::WindowRequest> orx::WindowManager::*Member>
struct RequestQueue {
    friend std::deque<orx::WindowRequest>& queueOf(orx::WindowManager& manager) { return manager.*Member; }
};
template struct RequestQueue<&orx::WindowManager::requests>;
} // namespace

namespace {

namespace fs = std::filesystem;

struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << r.x << "," << r.y << " " << r.w << "x" << r.h;
}

Rect rectOf(const ch::KALX_ECal& cal)
{
    return {cal.x, cal.y, cal.w, cal.h};
}

class Kalx : public ::testing::Test {
protected:
    Kalx()
    {
        handler = engine.calManager.install<ch::KALX_ECalHandler>();
    }
    ~Kalx() override
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // A target set in the test's own folder, loaded as the engine's.
    void loadTargets()
    {
        fs::create_directories(folder);
        std::ofstream(folder / "wall.ect") << "<ctarget_set>"
                                              "<ctarget name=\"left\" x=\"-1280\" y=\"0\" w=\"1280\" h=\"1024\"/>"
                                              "<ctarget name=\"top/right\" x=\"2560\" y=\"0\" w=\"640\" h=\"512\"/>"
                                              "<ctarget name=\"zero\" x=\"0\" y=\"0\" w=\"0\" h=\"0\"/>"
                                              "<ctarget name=\"\" x=\"0\" y=\"0\" w=\"0\" h=\"0\"/>"
                                              "</ctarget_set>";
        ASSERT_TRUE(engine.customTargets.Load(folder));
    }

    ch::KALX_ECal* open(const std::string& path)
    {
        return static_cast<ch::KALX_ECal*>(engine.calManager.LoadFile(path));
    }

    caltest::LogLines logLines;
    fs::path folder = fs::temp_directory_path() / ("orx_kalx_" + std::to_string(plat::ownPid()));
    caltest::CalTestHost engine;
    ch::KALX_ECalHandler* handler = nullptr;
};

TEST_F(Kalx, TargetPathsResolveToDesktopRectangles)
{
    ASSERT_NE(handler, nullptr);
    loadTargets();
    enum Outcome { Opens, Fails, Refused };
    struct Case {
        std::string path;
        Outcome outcome;
        Rect rect;
        std::string line; // a log line the case must write; empty: none checked
        std::string why = {}; // what a failed open tells the operator
    };
    const std::vector<Case> cases = {
        // Displays come from the override list of the test's environment.
        {"$[kalx]/[display]/DISPLAY1", Opens, {0, 0, 1920, 1080},
         "[OK] KALX_ECal : DISPLAY(DISPLAY1) pos=0,0 size=1920x1080"},
        {"$[kalx]/[display]/DISPLAY2", Opens, {1920, 0, 1280, 1024},
         "[OK] KALX_ECalHandler : ---> GOT A DISPLAY (DISPLAY2)"},
        {"$[kalx]/[display]/DISPLAY2/1920,0,1280,1024,", Opens, {1920, 0, 1280, 1024}, ""},
        {"\"$[kalx]\"/\"[display]\"/\"DISPLAY2\"", Opens, {1920, 0, 1280, 1024}, ""},
        {"$[kalx]/[display]/display2", Fails, {}, "[ERROR] KALX_ECal : DISPLAY(display2) NOT FOUND",
         "the display display2 is not there"},
        {"$[kalx]/[display]/DISPLAY3", Fails, {}, "[ERROR] KALX_ECal : DISPLAY(DISPLAY3) NOT FOUND",
         "the display DISPLAY3 is not there"},
        {"$[kalx]/[display]", Fails, {}, "[ERROR] KALX_ECal : DISPLAY() NOT FOUND", "the display  is not there"},
        // A rectangle is four numbers, each the whole of its part: anything
        // else is no rectangle.
        {"$[kalx]/[custom]/10,20,640,480", Opens, {10, 20, 640, 480},
         "[OK] KALX_ECalHandler : ---> GOT A CUSTOM (10,20,640,480)"},
        {"$[kalx]/[custom]/-1280,-56,1280,1024,", Opens, {-1280, -56, 1280, 1024}, ""},
        {"$[kalx]/[custom]/\"1,2,3,4\"", Opens, {1, 2, 3, 4}, ""},
        {"$[kalx]/[custom]/10,20", Fails, {}, "[ERROR] KALX_ECal : CUSTOM(10,20) is not four numbers x,y,w,h",
         "the rectangle \"10,20\" is not four numbers x,y,w,h"},
        {"$[kalx]/[custom]/a,b,c,d", Fails, {}, "", "the rectangle \"a,b,c,d\" is not four numbers x,y,w,h"},
        {"$[kalx]/[custom]/1,2,,4", Fails, {}, "", "the rectangle \"1,2,,4\" is not four numbers x,y,w,h"},
        {"$[kalx]/[custom]", Fails, {}, "", "the rectangle \"\" is not four numbers x,y,w,h"},
        {"$[kalx]/[custom]/12abc,34xyz,200,150", Fails, {}, "",
         "the rectangle \"12abc,34xyz,200,150\" is not four numbers x,y,w,h"},
        {"$[kalx]/[custom]/1,2,3,4,5", Fails, {}, "", "the rectangle \"1,2,3,4,5\" is not four numbers x,y,w,h"},
        {"$[kalx]/[custom]/1e9,0,100,100", Fails, {}, "", "the rectangle \"1e9,0,100,100\" is not four numbers x,y,w,h"},
        {"$[kalx]/[custom]/0x10,0,100,100", Fails, {}, "",
         "the rectangle \"0x10,0,100,100\" is not four numbers x,y,w,h"},
        {"$[kalx]/[custom]/2147483648,0,100,100", Fails, {}, "",
         "the rectangle \"2147483648,0,100,100\" is not four numbers x,y,w,h"},
        // Blanks around a number and a plus sign, as shows have stored them.
        {"$[kalx]/[custom]/ -5,7,+3,0", Opens, {-5, 7, 3, 0}, ""},
        {"$[kalx]/[custom]/0, 0, 1920, 1080", Opens, {0, 0, 1920, 1080}, ""},
        {"$[kalx]/[custom]/\t10 ,20\t, 30,40 ,", Opens, {10, 20, 30, 40}, ""},
        {"$[kalx]/[custom]/1 0,20,30,40", Fails, {}, "", "the rectangle \"1 0,20,30,40\" is not four numbers x,y,w,h"},
        {"$[kalx]/[custom]/+-1,20,30,40", Fails, {}, "", "the rectangle \"+-1,20,30,40\" is not four numbers x,y,w,h"},
        {"$[kalx]/[custom]/ ,20,30,40", Fails, {}, "", "the rectangle \" ,20,30,40\" is not four numbers x,y,w,h"},
        {"$[kalx]/[custom]/10.9,20,640,480", Fails, {}, "",
         "the rectangle \"10.9,20,640,480\" is not four numbers x,y,w,h"},
        // Custom targets by set file name and target name, exactly.
        {"$[custom_target]/wall.ect/left", Opens, {-1280, 0, 1280, 1024}, ""},
        {"$[custom_target]/wall.ect/\"top/right\"", Opens, {2560, 0, 640, 512}, ""},
        {"$[custom_target]/wall.ect/zero", Opens, {}, ""},
        {"$[custom_target]/wall.ect/", Fails, {}, ""},
        {"$[custom_target]/wall.ect/missing", Fails, {}, ""},
        {"$[custom_target]/WALL.ect/left", Fails, {}, ""},
        // Everything else is another kind's calibration file.
        {"$[kalx]/other", Refused, {}, ""},
        {"$[kalx]/[Display]/DISPLAY1", Refused, {}, ""},
        {"$[KALX]/[display]/DISPLAY1", Refused, {}, ""},
        {"/shows/dome.hzx", Refused, {}, ""},
        {"", Refused, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        logLines.clear();
        ch::KALX_ECal* cal = open(c.path);
        EXPECT_EQ(cal != nullptr, c.outcome == Opens);
        EXPECT_EQ(logLines.count("[ERROR] KALX_ECalHandler : Cal not created"), c.outcome == Fails ? 1u : 0u);
        if (cal) {
            EXPECT_EQ(rectOf(*cal), c.rect);
            EXPECT_EQ(cal->outputCount, 0);
            EXPECT_EQ(cal->path, c.path);
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(logLines.has(c.line));
        }
        if (c.outcome == Fails) {
            EXPECT_EQ(engine.calManager.refusalOf(c.path).value_or("(opened)"), c.why);
        }
    }
}

class KalxPlay : public Kalx {
protected:
    KalxPlay() { engine.windowManager = &windows; }
    ~KalxPlay() override { engine.windowManager = nullptr; }

    // A record the manager finds by name, standing in for a real window.
    void addWindow(const std::string& name)
    {
        records.push_back(std::make_unique<orx::Window>());
        records.back()->name = name;
        windows.attach(records.back().get());
    }
    std::vector<orx::WindowRequest> takeRequests()
    {
        std::deque<orx::WindowRequest>& queue = queueOf(windows);
        std::vector<orx::WindowRequest> taken(queue.begin(), queue.end());
        queue.clear();
        return taken;
    }
    std::vector<std::vector<int32_t>> requestsAsNumbers()
    {
        std::vector<std::vector<int32_t>> out;
        for (const orx::WindowRequest& r : takeRequests()) {
            out.push_back({r.code, std::stoi(r.name.substr(3)), r.x, r.y, r.w, r.h, static_cast<int32_t>(r.style),
                           static_cast<int32_t>(r.exstyle)});
        }
        return out;
    }

    std::vector<std::unique_ptr<orx::Window>> records;
    orx::WindowManager windows;
};

TEST_F(KalxPlay, PlayingMovesOut0AndClosesTheOutputsOfALargerCalibration)
{
    // What a three-output calibration left: out0..out2, with windows for
    // out0 and out1 only, and an out4 beyond the first gap.
    for (const char* name : {"out0", "out1", "out2", "out4"})
        engine.outputs.Add(name, 5, 5, 100, 100, 7);
    addWindow("out0");
    addWindow("out1");

    ch::KALX_ECal* cal = open("$[kalx]/[custom]/100,50,640,480");
    ASSERT_NE(cal, nullptr);
    ASSERT_TRUE(cal->play());
    EXPECT_EQ(cal->playState.load(), orx::ECal::kPlaying);

    EXPECT_EQ(engine.outputs.names(), (std::vector<std::string>{"out0", "out4"}));
    const orx::EOut* out0 = engine.outputs.find("out0");
    EXPECT_EQ((std::vector<int32_t>{out0->x, out0->y, out0->w, out0->h, out0->index}),
              (std::vector<int32_t>{100, 50, 640, 480, 0}));
    EXPECT_EQ(requestsAsNumbers(), (std::vector<std::vector<int32_t>>{
                                       {orx::wnd_msg_create, 0, 100, 50, 640, 480, 0, 0},
                                       {orx::wnd_msg_destroy, 1, 0, 0, 0, 0, 0, 0},
                                   }));
    EXPECT_TRUE(logLines.has("KALX_ECal : Output found / index=0 / (100,50) 640x480"));
    EXPECT_TRUE(logLines.has("KALX_ECal : Window found (100,50) 640x480"));

    // Playing again after remote control moved the rectangle re-places out0.
    cal->x = 200;
    ASSERT_TRUE(cal->play());
    EXPECT_EQ(requestsAsNumbers(), (std::vector<std::vector<int32_t>>{
                                       {orx::wnd_msg_create, 0, 200, 50, 640, 480, 0, 0},
                                   }));
}

TEST_F(KalxPlay, WithoutAWindowOut0IsOnlyAddedForTheEngineToCreate)
{
    ch::KALX_ECal* cal = open("$[kalx]/[custom]/10,20,30,40");
    ASSERT_NE(cal, nullptr);
    ASSERT_TRUE(cal->play());
    EXPECT_EQ(engine.outputs.names(), std::vector<std::string>{"out0"});
    EXPECT_TRUE(takeRequests().empty());
    EXPECT_TRUE(logLines.has("KALX_ECal : Window NOT FOUND"));
}

// A rectangle an output cannot show places nothing and says why; the
// engine then closes what played before (see the calibration messages).
TEST_F(KalxPlay, ARectangleWithoutAreaOnNoDisplayTooLargeOrOffXsPositionsDoesNotPlay)
{
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {"$[kalx]/[custom]/0,0,0,0", "the rectangle (0,0) 0x0 has no area"},
        {"$[kalx]/[custom]/100,100,0,360", "the rectangle (100,100) 0x360 has no area"},
        {"$[kalx]/[custom]/200,200,-640,360", "the rectangle (200,200) -640x360 has no area"},
        {"$[kalx]/[custom]/0,0,100000,100000", "the rectangle (0,0) 100000x100000 is larger than an output may be"},
        {"$[kalx]/[custom]/0,0,2147483647,2147483647",
         "the rectangle (0,0) 2147483647x2147483647 is larger than an output may be"},
        {"$[kalx]/[custom]/32768,0,100,100", "the rectangle (32768,0) 100x100 lies where no output may be"},
        // Displays come from the override list of the test's environment.
        {"$[kalx]/[custom]/-5000,-5000,640,360", "the rectangle (-5000,-5000) 640x360 lies on no display"},
        {"$[kalx]/[custom]/30000,0,640,360", "the rectangle (30000,0) 640x360 lies on no display"},
        {"$[kalx]/[custom]/3200,0,640,360", "the rectangle (3200,0) 640x360 lies on no display"},
        {"$[kalx]/[custom]/-640,-360,640,360", "the rectangle (-640,-360) 640x360 lies on no display"},
        {"$[kalx]/[custom]/0,-2147483648,100,100",
         "the rectangle (0,-2147483648) 100x100 lies where no output may be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ch::KALX_ECal* cal = open(c.path);
        ASSERT_NE(cal, nullptr);
        EXPECT_FALSE(cal->play());
        EXPECT_EQ(cal->problem, c.why);
        EXPECT_EQ(cal->playState.load(), orx::ECal::kStopped);
        EXPECT_TRUE(engine.outputs.empty());
        EXPECT_TRUE(takeRequests().empty());
    }
    // Some of it on a display is enough.
    ch::KALX_ECal* partly = open("$[kalx]/[custom]/-320,-180,640,360");
    ASSERT_NE(partly, nullptr);
    EXPECT_TRUE(partly->play()) << partly->problem;
}

// Displays are read again at each play: a display that changed size is
// filled as it is now, one that went away plays nothing.
TEST_F(KalxPlay, ADisplayTargetTakesTheDisplayAsItIsWhenItPlays)
{
    struct DisplaysAre {
        std::string before = std::getenv("ORX_DISPLAYS") ? std::getenv("ORX_DISPLAYS") : "";
        explicit DisplaysAre(const char* list) { setenv("ORX_DISPLAYS", list, 1); }
        ~DisplaysAre() { setenv("ORX_DISPLAYS", before.c_str(), 1); }
    };
    ch::KALX_ECal* cal = open("$[kalx]/[display]/DISPLAY2");
    ASSERT_NE(cal, nullptr);
    EXPECT_TRUE(cal->followsDisplays());
    {
        const DisplaysAre smaller("1280x720+0+0,800x600+1280+0");
        ASSERT_TRUE(cal->play());
        EXPECT_EQ(rectOf(*cal), (Rect{1280, 0, 800, 600}));
        const orx::EOut* out0 = engine.outputs.find("out0");
        ASSERT_NE(out0, nullptr);
        EXPECT_EQ((Rect{out0->x, out0->y, out0->w, out0->h}), (Rect{1280, 0, 800, 600}));
    }
    {
        const DisplaysAre one("1920x1080+0+0");
        EXPECT_FALSE(cal->play());
        EXPECT_EQ(cal->problem, "the display DISPLAY2 is not there");
    }
    // A rectangle may come to lie on no display, or on one again.
    EXPECT_TRUE(open("$[kalx]/[custom]/0,0,10,10")->followsDisplays());
}

TEST_F(Kalx, StopWaitsForAPlayUnderWayToNoticeIt)
{
    ch::KALX_ECal* cal = open("$[kalx]/[custom]/0,0,10,10");
    ASSERT_NE(cal, nullptr);
    EXPECT_TRUE(cal->OnStop()); // not playing: nothing to wait for

    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "never answered");
        cal->playState.exchange(orx::ECal::kPlaying);
        std::thread player([&] {
            while (cal->playState.load() != orx::ECal::kStopAsked)
                std::this_thread::yield();
            if (answered)
                cal->playState.exchange(orx::ECal::kStopped);
        });
        EXPECT_EQ(cal->OnStop(), answered);
        player.join();
    }
}

} // namespace
