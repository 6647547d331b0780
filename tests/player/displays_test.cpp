// The real player on a stage machine's displays: a target whose display is
// not there, or whose rectangle no output can show, shows its cue nowhere
// and says why; a display target fills its display as it is when the screen
// changes size, and shows again by itself when its display comes back; a
// cue crossfading out shows nowhere once its display goes; the GL thread
// never asks the X server for the displays; a player whose X
// server goes away says so and ends; a player without a display leaves no
// watchdog behind.
#include "OwnXServer.h"
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>

namespace {

using namespace playertest;
using json = nlohmann::json;

constexpr const char* kDisplay1 = "$[kalx]/[display]/DISPLAY1";

class Displays : public PlayerProcess {
protected:
    Displays() : PlayerProcess({"convert", "ffmpeg"}) {}

    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        // The server's own monitors, not a list of the environment's.
        env.push_back(std::make_unique<plat_test::ScopedEnv>("ORX_DISPLAYS", nullptr));
    }

    // A player on a project of `cues`, playing none of them yet.
    plat::Pid startOn(const json& cues)
    {
        writeConfig();
        writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
        const plat::Pid pid = start({});
        EXPECT_TRUE(ready());
        return pid;
    }
    bool play(const std::string& uid) const
    {
        return post("playlist/1/cue", {{"cmd", "play"}, {"uid", uid}}).status == 200;
    }
    std::string sysMessage() const
    {
        return curl("GET", "playlist/1/info").value().value("sys_message", std::string());
    }
    std::string red() { return picture("red.png", {"-size", "160x120", "xc:red"}); }
    // Whether a line of the log holds `text`.
    bool logHas(const std::string& text) const
    {
        const std::vector<std::string> lines = log();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // An X server of the test's own (see OwnXServer) for the player started
    // next, and an observer of it; null when either is missing.
    const plat_test::X11Observer* useOwnServer(const std::string& screen = "1920x1080x24")
    {
        server.emplace(screen);
        if (!*server)
            return nullptr;
        env.push_back(std::make_unique<plat_test::ScopedEnv>("DISPLAY", server->name.c_str()));
        observer.emplace();
        return *observer ? &*observer : nullptr;
    }
    // xrandr's exit code for `args`, on the server DISPLAY names.
    static int xrandr(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"xrandr"};
        argv.insert(argv.end(), args.begin(), args.end());
        int code = -1;
        plat::spawn(argv, plat_test::spawnOptions({}, &code));
        return code;
    }
    // The player's first shown window on the server `screen` watches, or
    // the one after `skipped` others.
    static uintptr_t shownOn(const plat_test::X11Observer& screen, plat::Pid pid, int skipped = 0)
    {
        for (uintptr_t w : screen.topLevel()) {
            const std::vector<long> owner = screen.property(w, "_NET_WM_PID");
            if (!owner.empty() && owner[0] == pid && screen.mapped(w) && skipped-- == 0)
                return w;
        }
        return 0;
    }

    // How often the player played `target` again for a change of the
    // displays.
    size_t replaysOf(const std::string& target) const
    {
        const std::string line = "Displays changed: playing " + target + " again";
        const std::vector<std::string> lines = log();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(line) != std::string::npos; });
    }

    // A monitor change under a red cue playing on `target`, on a server of
    // the test's own that `setUp` (xrandr arguments, each a call) made with
    // a screen of `screen`: after `remove` the cue shows nowhere and says
    // so, after `restore` it shows again at `where` without any request and
    // the message clears, and each change plays the target once however
    // many notices it came as.
    void monitorGoesAndComesBack(const std::string& screenSize, const std::vector<std::vector<std::string>>& setUp,
                                 const std::string& target, const plat::WindowRect& where,
                                 const std::vector<std::string>& remove, const std::vector<std::string>& restore)
    {
        const plat_test::X11Observer* screen = useOwnServer(screenSize);
        ASSERT_TRUE(screen);
        for (const std::vector<std::string>& args : setUp)
            ASSERT_EQ(xrandr(args), 0) << args.front();
        const plat::Pid pid = startOn(json::array({cueJson({"12", red(), "600", target})}));
        const auto showsRed = [&] {
            const uintptr_t out = shownOn(*screen, pid);
            return out && screen->geometry(out) == where &&
                   colourOf(screen->pixel(out, where.w / 2, where.h / 2)) == Colour::red;
        };
        ASSERT_TRUE(play("12"));
        ASSERT_TRUE(waitFor(showsRed));

        ASSERT_EQ(xrandr(remove), 0);
        const std::string display = target.substr(target.rfind('/') + 1);
        const std::string told = "Cannot play calibration (" + target + "): the display " + display + " is not there";
        EXPECT_TRUE(waitFor([&] { return sysMessage() == told; })) << sysMessage();
        EXPECT_TRUE(waitFor([&] { return shownOn(*screen, pid) == 0; })) << "the cue shows where its display was";

        ASSERT_EQ(xrandr(restore), 0);
        EXPECT_TRUE(waitFor(showsRed)) << "the cue does not show on its display again";
        EXPECT_TRUE(waitFor([&] { return sysMessage().empty(); })) << sysMessage();
        EXPECT_EQ(curl("GET", "playlist/1/info").value().value("status", ""), "play");
        // Whatever the changes asked of the GL thread is done by now.
        ASSERT_TRUE(ringPassed("12", "600"));
        EXPECT_EQ(replaysOf(target), 2u);
        ASSERT_TRUE(plat::terminate(pid));
        EXPECT_EQ(exitCode(pid), 0);
    }

    size_t tasksSaying(const std::string& text) const
    {
        const std::vector<std::string> all = tasks();
        return std::count(all.begin(), all.end(), text);
    }

    // The displays the player lists now, by name.
    std::map<std::string, plat::WindowRect> listedDisplays() const
    {
        std::map<std::string, plat::WindowRect> out;
        const json listing = curl("GET", "op/filesys?cmd=dirquery&type=files&path=%24%5Bkalx%5D").value();
        for (const json& d : listing.value("data", json::array())) {
            // "$[kalx]/[display]/DISPLAYn/x,y,w,h,"
            const std::string path = d.value("path", "");
            plat::WindowRect r;
            if (std::sscanf(path.c_str() + path.rfind('/') + 1, "%d,%d,%d,%d", &r.x, &r.y, &r.w, &r.h) == 4)
                out[d.value("name", "")] = r;
        }
        return out;
    }
    // The line the player logged for the place of `target` when it played
    // it again for the `n`th change of the displays (from 1); empty until
    // then.
    std::string placedAtReplay(const std::string& target, size_t n) const
    {
        const std::string replay = "Displays changed: playing " + target + " again";
        size_t seen = 0;
        for (const std::string& l : log()) {
            if (seen < n) {
                seen += l.find(replay) != std::string::npos;
            } else if (l.find("KALX_ECal : DISPLAY(") != std::string::npos ||
                       l.find("KALX_ECal : Output NOT PLACED") != std::string::npos ||
                       l.find("KALX_ECal : Output found") != std::string::npos) {
                return l;
            }
        }
        return {};
    }

    // Projectors of 1920x1080 set by hand side by side, p1 from the left,
    // over the screen's own monitor, which spans them all.
    static plat::WindowRect projector(int i) { return {1920 * i, 0, 1920, 1080}; }
    static std::vector<std::string> setProjector(int i)
    {
        return {"--setmonitor", "p" + std::to_string(i + 1), "1920/508x1080/286+" + std::to_string(1920 * i) + "+0",
                "none"};
    }
    static std::vector<std::string> deleteProjector(int i) { return {"--delmonitor", "p" + std::to_string(i + 1)}; }

    struct Step {
        std::vector<std::string> xrandr;
        int showsOn; // the projector the cue shows on after it; -1: none
    };
    struct Scenario {
        const char* what;
        int projectors;
        int cueOn; // the projector whose display the cue's target names
        std::vector<Step> steps;
    };
    // For each scenario, on a server of the test's own: a red cue on the
    // display of one projector, then each step's change of the monitors.
    // After each the cue shows on its own projector or nowhere with the
    // system message saying why, by itself, and every display listed keeps
    // the name it had at the start.
    void cueFollowsItsProjector(const Scenario& s)
    {
        SCOPED_TRACE(s.what);
        const plat_test::X11Observer* screen = useOwnServer(std::to_string(1920 * s.projectors) + "x1080x24");
        ASSERT_TRUE(screen);
        for (int i = 0; i < s.projectors; ++i)
            ASSERT_EQ(xrandr(setProjector(i)), 0);
        // A cue for each display the player may list (the screen's own
        // monitor as well): the one of the projector plays.
        const std::string image = red();
        json cues = json::array();
        for (int i = 1; i <= s.projectors + 1; ++i)
            cues.push_back(
                cueJson({std::to_string(10 + i), image, "600", "$[kalx]/[display]/DISPLAY" + std::to_string(i)}));
        const plat::Pid pid = startOn(cues);
        const std::map<std::string, plat::WindowRect> atStart = listedDisplays();
        ASSERT_EQ(atStart.size(), static_cast<size_t>(s.projectors + 1));
        const auto named = std::find_if(atStart.begin(), atStart.end(),
                                        [&](const auto& d) { return d.second == projector(s.cueOn); });
        ASSERT_NE(named, atStart.end());
        const std::string display = named->first;
        const std::string target = "$[kalx]/[display]/" + display;
        const std::string uid = std::to_string(10 + std::stoi(display.substr(7)));
        const auto showsOn = [&](int i) {
            const uintptr_t out = shownOn(*screen, pid);
            return out && screen->geometry(out) == projector(i) &&
                   colourOf(screen->pixel(out, 960, 540)) == Colour::red;
        };
        ASSERT_TRUE(play(uid));
        ASSERT_TRUE(waitFor([&] { return showsOn(s.cueOn); }));

        size_t replays = replaysOf(target);
        for (const Step& step : s.steps) {
            SCOPED_TRACE(step.xrandr.front() + " " + step.xrandr[1]);
            ASSERT_EQ(xrandr(step.xrandr), 0);
            // Once the player has placed the cue for the change, whatever
            // else it did meanwhile.
            std::string placed;
            ASSERT_TRUE(waitFor([&] {
                const size_t now = replaysOf(target);
                if (now <= replays || (placed = placedAtReplay(target, now)).empty())
                    return false;
                replays = now;
                return true;
            }));
            if (step.showsOn >= 0) {
                EXPECT_NE(placed.find("pos=" + std::to_string(1920 * step.showsOn) + ",0 size=1920x1080"),
                          std::string::npos)
                    << placed;
                EXPECT_TRUE(waitFor([&] { return showsOn(step.showsOn); })) << "not on its projector";
                EXPECT_TRUE(waitFor([&] { return sysMessage().find("(" + target + ")") == std::string::npos; }))
                    << sysMessage();
            } else {
                EXPECT_NE(placed.find("NOT FOUND"), std::string::npos) << placed;
                EXPECT_TRUE(waitFor([&] { return shownOn(*screen, pid) == 0; })) << "it shows on another projector";
                EXPECT_EQ(sysMessage(),
                          "Cannot play calibration (" + target + "): the display " + display + " is not there");
            }
            for (const auto& [name, rect] : listedDisplays()) {
                const auto was = std::find_if(atStart.begin(), atStart.end(),
                                              [&](const auto& d) { return d.second == rect; });
                EXPECT_TRUE(was != atStart.end() && was->first == name) << name << " lists another display";
            }
        }
        EXPECT_EQ(curl("GET", "playlist/1/info").value().value("status", ""), "play");
        ASSERT_TRUE(plat::terminate(pid));
        EXPECT_EQ(exitCode(pid), 0);
        // The player's watchdog ends with its server; the next player would
        // take it for one of its own. The next is ready when it writes its
        // url again.
        observer.reset();
        server.reset();
        env.pop_back(); // the server's DISPLAY
        EXPECT_TRUE(waitFor([] { return !plat::findProcess("Orvanta_Service"); }));
        fs::remove(data / "url");
    }

    std::optional<OwnXServer> server;
    std::optional<plat_test::X11Observer> observer; // goes before its server
};

// The screen's own monitor made the primary one.
const std::vector<std::string> kPrimary{"--output", "screen", "--primary"};
// A mode of half the wide test screen's width.
const std::vector<std::string> kHalfMode{"--newmode", "1920x1080_test", "148.5", "1920", "2008", "2052", "2200",
                                         "1080", "1084", "1089", "1125", "+hsync", "+vsync"};

TEST_F(Displays, ACueForADisplayThatIsNotThereShowsNowhereAndSaysSo)
{
    const std::string image = red();
    const plat::Pid pid = startOn(json::array({cueJson({"11", image, "600", kDisplay1}),
                                               cueJson({"12", image, "600", "$[kalx]/[display]/DISPLAY2"})}));
    ASSERT_TRUE(play("11"));
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    EXPECT_EQ(x11.geometry(out), (plat::WindowRect{0, 0, 1920, 1080}));
    ASSERT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 960, 540)) == Colour::red; }));

    ASSERT_TRUE(play("12"));
    const std::string told = "Cannot open calibration ($[kalx]/[display]/DISPLAY2): the display DISPLAY2 is not there";
    EXPECT_TRUE(waitFor([&] { return sysMessage() == told; })) << sysMessage();
    EXPECT_TRUE(waitFor([&] { return shownWindows(pid).empty(); })) << "the cue shows on display 1";
    EXPECT_EQ(curl("GET", "playlist/1/info").value().value("status", ""), "play");
}

// Each rectangle after a cue that showed: its cue shows nowhere, the system
// message says why, and no window is made for it.
TEST_F(Displays, ARectangleNoOutputCanShowIsToldAndOpensNoWindow)
{
    const struct {
        std::string numbers;
        std::string why;
    } cases[] = {
        {"0,0,100000,100000", "Cannot play calibration ($[kalx]/[custom]/0,0,100000,100000): the rectangle (0,0) "
                              "100000x100000 is larger than an output may be"},
        {"2147483647,0,2147483647,2147483647",
         "the rectangle (2147483647,0) 2147483647x2147483647 lies where no output may be"},
        {"0,0,0,0", "Cannot play calibration ($[kalx]/[custom]/0,0,0,0): the rectangle (0,0) 0x0 has no area"},
        {"100,100,0,360", "the rectangle (100,100) 0x360 has no area"},
        {"200,200,-640,360", "the rectangle (200,200) -640x360 has no area"},
        {"a,b,c,d", "Cannot open calibration ($[kalx]/[custom]/a,b,c,d): the rectangle \"a,b,c,d\" is not four "
                    "numbers x,y,w,h"},
        {"1,2", "the rectangle \"1,2\" is not four numbers x,y,w,h"},
        {"", "the rectangle \"\" is not four numbers x,y,w,h"},
        {"12abc,34xyz,200,150", "Cannot open calibration ($[kalx]/[custom]/12abc,34xyz,200,150): the rectangle "
                                "\"12abc,34xyz,200,150\" is not four numbers x,y,w,h"},
        {"1,2,3,4,5", "the rectangle \"1,2,3,4,5\" is not four numbers x,y,w,h"},
        {"1e9,0,100,100", "the rectangle \"1e9,0,100,100\" is not four numbers x,y,w,h"},
        {"0x10,0,100,100", "the rectangle \"0x10,0,100,100\" is not four numbers x,y,w,h"},
        {"2147483648,0,100,100", "the rectangle \"2147483648,0,100,100\" is not four numbers x,y,w,h"},
        {"40000,0,100,100", "Cannot play calibration ($[kalx]/[custom]/40000,0,100,100): the rectangle (40000,0) "
                            "100x100 lies where no output may be"},
    };
    const std::string image = red();
    json cues = json::array({cueJson({"11", image, "600", "$[kalx]/[custom]/100,100,320,240"})});
    for (size_t i = 0; i < std::size(cases); ++i)
        cues.push_back(cueJson({std::to_string(20 + i), image, "600", "$[kalx]/[custom]/" + cases[i].numbers}));
    const plat::Pid pid = startOn(cues);
    // The player's own windows (its root, never shown): no output's.
    const std::vector<uintptr_t> windowsBefore = allWindows(pid);

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].numbers);
        ASSERT_TRUE(play("11"));
        ASSERT_TRUE(waitFor([&] { return shownWindows(pid).size() == 1; }));
        ASSERT_TRUE(play(std::to_string(20 + i)));
        EXPECT_TRUE(waitFor([&] { return sysMessage().find(cases[i].why) != std::string::npos; })) << sysMessage();
        EXPECT_TRUE(waitFor([&] {
            const std::vector<uintptr_t> now = allWindows(pid);
            return std::all_of(now.begin(), now.end(), [&](uintptr_t w) {
                return std::find(windowsBefore.begin(), windowsBefore.end(), w) != windowsBefore.end();
            });
        })) << "a window is left or made for it";
        EXPECT_TRUE(shownWindows(pid).empty());
    }
}

// The screen set to another size under the player: the playing display cue
// follows it, and one played after it fills the display as it is.
TEST_F(Displays, ADisplayTargetFillsTheDisplayAsItIsNow)
{
    if (plat::searchPath("xrandr").empty() || plat::searchPath("Xvfb").empty())
        GTEST_SKIP() << "no xrandr or Xvfb";
    const plat_test::X11Observer* screen = useOwnServer();
    ASSERT_TRUE(screen);
    ASSERT_EQ(xrandr({"--newmode", "1280x720_test", "74.25", "1280", "1390", "1430", "1650", "720", "725", "730",
                      "750", "+hsync", "+vsync"}),
              0);
    ASSERT_EQ(xrandr({"--addmode", "screen", "1280x720_test"}), 0);

    const std::string image = red();
    const plat::Pid pid = startOn(json::array({cueJson({"11", image, "600", kDisplay1}),
                                               cueJson({"12", image, "600", kDisplay1})}));
    ASSERT_TRUE(play("11"));
    uintptr_t out = 0;
    ASSERT_TRUE(waitFor([&] { return (out = shownOn(*screen, pid)) != 0; }));
    EXPECT_EQ(screen->geometry(out), (plat::WindowRect{0, 0, 1920, 1080}));

    ASSERT_EQ(xrandr({"--output", "screen", "--mode", "1280x720_test"}), 0);
    EXPECT_TRUE(waitFor([&] { return screen->geometry(out) == plat::WindowRect{0, 0, 1280, 720}; }))
        << "the playing cue's window stays " << screen->geometry(out).w << "x" << screen->geometry(out).h;

    ASSERT_TRUE(play("12"));
    EXPECT_TRUE(waitFor([&] { return logHas("KALX_ECal : Output found / index=0 / (0,0) 1280x720"); }));
    EXPECT_EQ(screen->geometry(out), (plat::WindowRect{0, 0, 1280, 720}));
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// A display missing when its cue first plays, there by the next play: the
// cue shows on it then, without the show loaded again.
TEST_F(Displays, ADisplayThatComesLaterShowsItsCueAtTheNextPlay)
{
    if (plat::searchPath("xrandr").empty() || plat::searchPath("Xvfb").empty())
        GTEST_SKIP() << "no xrandr or Xvfb";
    const plat_test::X11Observer* screen = useOwnServer();
    ASSERT_TRUE(screen);

    const plat::Pid pid = startOn(json::array({cueJson({"12", red(), "600", "$[kalx]/[display]/DISPLAY2"})}));
    ASSERT_TRUE(play("12"));
    const std::string told = "Cannot open calibration ($[kalx]/[display]/DISPLAY2): the display DISPLAY2 is not there";
    ASSERT_TRUE(waitFor([&] { return sysMessage() == told; })) << sysMessage();

    // A second display (the screen's right half). The server lists it
    // before the screen's own, which keeps its name: the new one takes the
    // next, DISPLAY2.
    ASSERT_EQ(xrandr({"--setmonitor", "second", "960/254x1080/286+960+0", "none"}), 0);
    ASSERT_TRUE(play("12"));
    uintptr_t out = 0;
    ASSERT_TRUE(waitFor([&] { return (out = shownOn(*screen, pid)) != 0; })) << sysMessage();
    EXPECT_TRUE(waitFor([&] { return screen->geometry(out) == plat::WindowRect{960, 0, 960, 1080}; }))
        << screen->geometry(out).x << "," << screen->geometry(out).y << " " << screen->geometry(out).w << "x"
        << screen->geometry(out).h;
    EXPECT_TRUE(logHas("[OK] Engine : Calibration opened ($[kalx]/[display]/DISPLAY2)"));
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// Two monitors side by side: the output's own on the left (the server lists
// it after the one set by hand, so it is DISPLAY2) and one set by hand on the
// right. The output switched off and on again (a projector in standby, a
// cable pulled and put back) comes as several RandR notices each time.
TEST_F(Displays, AMonitorThatGoesAndComesBackShowsItsCueAgainByItself)
{
    if (plat::searchPath("xrandr").empty() || plat::searchPath("Xvfb").empty())
        GTEST_SKIP() << "no xrandr or Xvfb";
    monitorGoesAndComesBack("3840x1080x24",
                            {kHalfMode,
                             {"--addmode", "screen", "1920x1080_test"},
                             {"--fb", "3840x1080", "--output", "screen", "--mode", "1920x1080_test"},
                             {"--setmonitor", "right", "1920/508x1080/286+1920+0", "none"}},
                            "$[kalx]/[display]/DISPLAY2", {0, 0, 1920, 1080},
                            {"--fb", "3840x1080", "--output", "screen", "--off"},
                            {"--fb", "3840x1080", "--output", "screen", "--mode", "1920x1080_test"});
}

// A wide output split into two monitors by hand, as for a wall: the server
// tells of a monitor deleted or set again only by the root window's
// ConfigureNotify.
TEST_F(Displays, AMonitorSetByHandFollowsItsDeletionAndReturn)
{
    if (plat::searchPath("xrandr").empty() || plat::searchPath("Xvfb").empty())
        GTEST_SKIP() << "no xrandr or Xvfb";
    monitorGoesAndComesBack("3840x1080x24",
                            {{"--setmonitor", "left", "1920/508x1080/286+0+0", "screen"},
                             {"--setmonitor", "right", "1920/508x1080/286+1920+0", "none"}},
                            "$[kalx]/[display]/DISPLAY2", {1920, 0, 1920, 1080}, {"--delmonitor", "right"},
                            {"--setmonitor", "right", "1920/508x1080/286+1920+0", "none"});
}

// Projectors that go and come back in any order, and a primary that
// changes, move no cue to another projector.
TEST_F(Displays, ACueStaysOnItsOwnProjectorAmongTwo)
{
    if (plat::searchPath("xrandr").empty() || plat::searchPath("Xvfb").empty())
        GTEST_SKIP() << "no xrandr or Xvfb";
    const Scenario scenarios[] = {
        {"the first goes and comes back listed last",
         2,
         0,
         {{deleteProjector(0), -1}, {setProjector(0), 0}, {kPrimary, 0}, {deleteProjector(1), 0}}},
        {"the last goes and comes back",
         2,
         1,
         {{deleteProjector(1), -1}, {deleteProjector(0), -1}, {setProjector(1), 1}, {setProjector(0), 1}}},
    };
    for (const Scenario& s : scenarios)
        cueFollowsItsProjector(s);
}

TEST_F(Displays, ACueStaysOnItsOwnProjectorAmongThree)
{
    if (plat::searchPath("xrandr").empty() || plat::searchPath("Xvfb").empty())
        GTEST_SKIP() << "no xrandr or Xvfb";
    const Scenario scenarios[] = {
        {"the middle: the others go and come back around it",
         3,
         1,
         {{deleteProjector(0), 1},
          {deleteProjector(1), -1},
          {deleteProjector(2), -1},
          {setProjector(2), -1},
          {setProjector(1), 1},
          {setProjector(0), 1},
          {kPrimary, 1}}},
        {"the last: the primary changes, it goes, comes back before the first",
         3,
         2,
         {{kPrimary, 2},
          {deleteProjector(2), -1},
          {deleteProjector(0), -1},
          {setProjector(2), 2},
          {setProjector(0), 2}}},
    };
    for (const Scenario& s : scenarios)
        cueFollowsItsProjector(s);
}

// A rectangle on no display, on a cue and on its playlist, and what the
// screen shrinking from under a monitor set by hand leaves on no display:
// each shows nowhere and says so, and shows again by itself when the screen
// grows back. A cue stopped while away does not show again, and nothing
// says it does.
TEST_F(Displays, WhatLiesOnNoDisplayShowsNowhereAndSaysSo)
{
    if (plat::searchPath("xrandr").empty() || plat::searchPath("Xvfb").empty())
        GTEST_SKIP() << "no xrandr or Xvfb";
    const plat_test::X11Observer* screen = useOwnServer("3840x1080x24");
    ASSERT_TRUE(screen);
    ASSERT_EQ(xrandr(kHalfMode), 0);
    ASSERT_EQ(xrandr({"--addmode", "screen", "1920x1080_test"}), 0);
    ASSERT_EQ(xrandr({"--fb", "3840x1080", "--output", "screen", "--mode", "1920x1080_test"}), 0);
    ASSERT_EQ(xrandr({"--setmonitor", "right", "1920/508x1080/286+1920+0", "none"}), 0);
    const std::string onRight = "$[kalx]/[custom]/2000,100,640,360";
    const std::string image = red();
    const plat::Pid pid = startOn(json::array({cueJson({"11", image, "600", "$[kalx]/[display]/DISPLAY1"}),
                                               cueJson({"12", image, "600", "$[kalx]/[display]/DISPLAY2"}),
                                               cueJson({"13", image, "600", onRight}),
                                               cueJson({"14", image, "600", "$[kalx]/[custom]/-5000,-5000,640,360"}),
                                               cueJson({"15", image, "600", ""})}));
    if (!followInfo())
        GTEST_SKIP() << "no python3-websockets";
    const std::map<std::string, plat::WindowRect> displays = listedDisplays();
    const auto right = std::find_if(displays.begin(), displays.end(), [](const auto& d) {
        return d.second == plat::WindowRect{1920, 0, 1920, 1080};
    });
    ASSERT_NE(right, displays.end());
    const std::string rightUid = right->first == "DISPLAY1" ? "11" : "12";
    const std::string rightTarget = "$[kalx]/[display]/" + right->first;
    const auto showsAt = [&](const plat::WindowRect& where) {
        return waitFor([&] {
            const uintptr_t out = shownOn(*screen, pid);
            return out && screen->geometry(out) == where &&
                   colourOf(screen->pixel(out, where.w / 2, where.h / 2)) == Colour::red;
        });
    };
    const auto showsNowhereSaying = [&](const std::string& told) {
        EXPECT_TRUE(waitFor([&] { return sysMessage() == told; })) << sysMessage();
        EXPECT_TRUE(waitFor([&] { return shownOn(*screen, pid) == 0; })) << "it shows";
    };

    ASSERT_TRUE(play("14"));
    showsNowhereSaying("Cannot play calibration ($[kalx]/[custom]/-5000,-5000,640,360): the rectangle (-5000,-5000) "
                       "640x360 lies on no display");
    ASSERT_EQ(post("playlist/1/update", {{"action", "target"},
                                         {"target_name", "far"},
                                         {"target_path", "$[kalx]/[custom]/30000,0,640,360"}})
                  .status,
              200);
    ASSERT_TRUE(play("15"));
    showsNowhereSaying("Cannot play calibration ($[kalx]/[custom]/30000,0,640,360): the rectangle (30000,0) 640x360 "
                       "lies on no display");

    const plat::WindowRect rect{2000, 100, 640, 360};
    ASSERT_TRUE(play("13"));
    ASSERT_TRUE(showsAt(rect));
    ASSERT_EQ(xrandr({"--fb", "1920x1080"}), 0);
    showsNowhereSaying("Cannot play calibration (" + onRight +
                       "): the rectangle (2000,100) 640x360 lies on no display");
    ASSERT_EQ(xrandr({"--fb", "3840x1080"}), 0);
    EXPECT_TRUE(showsAt(rect)) << "it does not show again";
    const std::string shows = "The display of " + onRight + " is back: its cue shows again";
    EXPECT_TRUE(waitFor([&] { return tasksSaying(shows) == 1; }));
    EXPECT_EQ(sysMessage(), "");

    ASSERT_TRUE(play(rightUid));
    ASSERT_TRUE(showsAt({1920, 0, 1920, 1080}));
    ASSERT_EQ(xrandr({"--fb", "1920x1080"}), 0);
    showsNowhereSaying("Cannot play calibration (" + rightTarget + "): the display " + right->first + " is not there");
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "stop"}}).status, 200);
    const size_t replays = replaysOf(rightTarget);
    ASSERT_EQ(xrandr({"--fb", "3840x1080"}), 0);
    ASSERT_TRUE(waitFor([&] { return replaysOf(rightTarget) > replays; }));
    // Whatever the change asked of the GL thread, and said, is done by now,
    // and told before what a play says after it.
    ASSERT_TRUE(ringPassed("13", "600"));
    EXPECT_EQ(sysMessage(), "");
    EXPECT_EQ(curl("GET", "playlist/1/info").value().value("status", ""), "stop");
    // Its display going again while nothing plays keeps nothing from
    // showing: nothing is said.
    const std::string stoppedAway =
        "Cannot play calibration (" + rightTarget + "): the display " + right->first + " is not there";
    const size_t awaySaid = tasksSaying(stoppedAway);
    ASSERT_EQ(xrandr({"--fb", "1920x1080"}), 0);
    ASSERT_TRUE(waitFor([&] { return replaysOf(rightTarget) > replays + 1; }));
    ASSERT_TRUE(ringPassed("13", "600"));
    EXPECT_EQ(sysMessage(), "");
    EXPECT_EQ(tasksSaying(stoppedAway), awaySaid);
    ASSERT_EQ(xrandr({"--fb", "3840x1080"}), 0);
    const std::string offAgain = "Cannot play calibration ($[kalx]/[custom]/-5000,-5000,640,360): the rectangle "
                                 "(-5000,-5000) 640x360 lies on no display";
    const size_t saidBefore = tasksSaying(offAgain);
    ASSERT_TRUE(play("14"));
    ASSERT_TRUE(waitFor([&] { return tasksSaying(offAgain) > saidBefore; }));
    EXPECT_EQ(tasksSaying("The display of " + rightTarget + " is back: its cue shows again"), 0u);
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// A playing cue's custom target edited to places where it cannot show:
// each says why in the system message, which stays while the cue plays
// there (whatever the GL thread does meanwhile) and goes when an edit
// brings it where it shows again, or another cue plays. An edit takes back
// nothing said of anything else.
TEST_F(Displays, ACustomTargetEditedToWhereItCannotShowSaysSoWhileItLasts)
{
    if (plat::searchPath("xrandr").empty() || plat::searchPath("Xvfb").empty())
        GTEST_SKIP() << "no xrandr or Xvfb";
    const plat_test::X11Observer* screen = useOwnServer("1920x1080x24");
    ASSERT_TRUE(screen);
    writeFile(data / "target" / "stage.ect",
              "<ctarget_set>\n    <ctarget name=\"wall\" x=\"100\" y=\"100\" w=\"320\" h=\"240\"/>\n</ctarget_set>\n");
    const std::string wall = "$[custom_target]/stage.ect/wall";
    // A red clip that loops, and a still.
    const std::string clip = encoded("red.mp4", {"-f", "lavfi", "-i", "color=c=red:s=320x240:r=25:d=2", "-c:v",
                                                 "libx264", "-pix_fmt", "yuv420p"});
    const std::string gone = (data / "image" / "gone.png").string();
    const plat::Pid pid = startOn(json::array({cueJson({"11", clip, "", wall, "media", 25.0, true}),
                                               cueJson({"12", red(), "600", "$[kalx]/[custom]/500,500,320,240"}),
                                               cueJson({"13", gone, "600", wall})}));
    const auto edit = [&](int x, int y, int w, int h) {
        return post("project/custom_target/update", {{"path", wall}, {"name", "wall"}, {"x", x}, {"y", y}, {"w", w},
                                                     {"h", h}})
            .status;
    };
    const auto showsAt = [&](const plat::WindowRect& where) {
        return waitFor([&] {
            const uintptr_t out = shownOn(*screen, pid);
            return out && screen->geometry(out) == where &&
                   colourOf(screen->pixel(out, where.w / 2, where.h / 2)) == Colour::red;
        });
    };
    ASSERT_TRUE(play("11"));
    ASSERT_TRUE(showsAt({100, 100, 320, 240}));
    const std::string cannot = "Cannot play calibration (" + wall + "): ";
    const plat::WindowRect nowhere[] = {{30000, 0, 640, 360}, {-5000, -5000, 640, 360}, {100, 100, 0, 360},
                                        {0, 0, 100000, 100000}};
    for (const plat::WindowRect& r : nowhere) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
                     std::to_string(r.h));
        ASSERT_EQ(edit(r.x, r.y, r.w, r.h), 200);
        EXPECT_TRUE(waitFor([&] { return sysMessage().starts_with(cannot); })) << sysMessage();
        EXPECT_TRUE(waitFor([&] { return shownOn(*screen, pid) == 0; })) << "it shows";
        // Whatever the edit asked of the GL thread is done by now, and
        // a status read a while later still says it.
        ASSERT_TRUE(ringPassed("12", "600"));
        EXPECT_FALSE(waitFor([&] { return !sysMessage().starts_with(cannot); }, 3)) << sysMessage();
        EXPECT_EQ(curl("GET", "playlist/1/info").value().value("status", ""), "play");
        ASSERT_EQ(edit(100, 100, 320, 240), 200);
        EXPECT_TRUE(showsAt({100, 100, 320, 240})) << "it does not show again";
        EXPECT_TRUE(waitFor([&] { return sysMessage().empty(); })) << sysMessage();
    }
    // What is said of another cue stays through an edit of the target.
    ASSERT_TRUE(play("13"));
    const std::string unloaded = "Cannot play cue 3 of playlist 1: the media file " + gone + " could not be loaded";
    ASSERT_TRUE(waitFor([&] { return sysMessage() == unloaded; })) << sysMessage();
    ASSERT_EQ(edit(120, 100, 320, 240), 200);
    EXPECT_TRUE(showsAt({120, 100, 320, 240}));
    ASSERT_TRUE(ringPassed("12", "600"));
    EXPECT_EQ(sysMessage(), unloaded);

    ASSERT_EQ(edit(30000, 0, 640, 360), 200);
    EXPECT_TRUE(waitFor([&] { return sysMessage().starts_with(cannot); })) << sysMessage();
    ASSERT_TRUE(play("12"));
    EXPECT_TRUE(showsAt({500, 500, 320, 240}));
    EXPECT_TRUE(waitFor([&] { return sysMessage().empty(); })) << sysMessage();

    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// A red cue on the right monitor, by its display and by a rectangle on it,
// crossfading (12 s) into a green one on the left monitor; a second in,
// the right monitor goes. The red cue shows there no more from then on,
// not even on a monitor put back in its place while it still fades, and
// the system message says why until its crossfade is over; the green cue
// comes in on the left all along. When the left monitor goes instead, the
// green cue shows nowhere until it comes back, and the red one fades out on
// the right all the same.
TEST_F(Displays, ACueCrossfadingOutShowsNowhereOnceItsDisplayGoes)
{
    if (plat::searchPath("xrandr").empty() || plat::searchPath("Xvfb").empty())
        GTEST_SKIP() << "no xrandr or Xvfb";
    const plat_test::X11Observer* screen = useOwnServer("3840x1080x24");
    ASSERT_TRUE(screen);
    const std::vector<std::string> setRight{"--setmonitor", "right", "1920/508x1080/286+1920+0", "none"};
    const std::vector<std::string> setLeft{"--setmonitor", "left", "1920/508x1080/286+0+0", "screen"};
    ASSERT_EQ(xrandr(setLeft), 0);
    ASSERT_EQ(xrandr(setRight), 0);
    const std::string red = this->red();
    const std::string green = picture("green.png", {"-size", "160x120", "xc:lime"});
    const auto crossfading = [](json cue) {
        cue["opt"] = {{"buffer_size", ""}, {"fade_type", "crossfade"}, {"fade_in", "0"}, {"fade_out", "12"}};
        return cue;
    };
    // As the server lists them: the left one first.
    const std::string leftName = "DISPLAY1", rightName = "DISPLAY2";
    const std::string onLeft = "$[kalx]/[display]/" + leftName;
    const std::string rightGone = "Cannot play calibration ($[kalx]/[display]/" + rightName + "): the display " +
                                  rightName + " is not there";
    const struct {
        std::string target;
        plat::WindowRect where;
        bool leftGoes; // the green cue's monitor goes, not the red one's
        std::string told;
    } cases[] = {
        {"$[kalx]/[display]/" + rightName, {1920, 0, 1920, 1080}, false, rightGone},
        {"$[kalx]/[custom]/2000,100,640,360", {2000, 100, 640, 360}, false,
         "Cannot play calibration ($[kalx]/[custom]/2000,100,640,360): the rectangle (2000,100) 640x360 lies on no "
         "display"},
        {"$[kalx]/[display]/" + rightName, {1920, 0, 1920, 1080}, true,
         "Cannot play calibration (" + onLeft + "): the display " + leftName + " is not there"},
    };
    json cues = json::array();
    for (size_t i = 0; i < std::size(cases); ++i) {
        cues.push_back(crossfading(cueJson({std::to_string(11 + 2 * i), red, "600", cases[i].target})));
        cues.push_back(cueJson({std::to_string(12 + 2 * i), green, "600", onLeft}));
    }
    const plat::Pid pid = startOn(cues);
    const std::map<std::string, plat::WindowRect> displays = listedDisplays();
    ASSERT_EQ(displays.count(leftName), 1u);
    ASSERT_EQ(displays.at(leftName), (plat::WindowRect{0, 0, 1920, 1080}));
    // Whether a window of the player at `where` shows some of `colour` in
    // its middle (a cue fading shows less of it) and nothing else.
    const auto showing = [&](const plat::WindowRect& where, Colour colour) {
        for (uintptr_t w : screen->topLevel()) {
            const std::vector<long> owner = screen->property(w, "_NET_WM_PID");
            if (owner.empty() || owner[0] != pid || !screen->mapped(w) || screen->geometry(w) != where)
                continue;
            const unsigned long px = screen->pixel(w, where.w / 2, where.h / 2);
            const int part[3] = {int((px >> 16) & 0xFF), int((px >> 8) & 0xFF), int(px & 0xFF)};
            const int of = colour == Colour::red ? 0 : 1;
            if (part[of] > 30 && part[1 - of] < 20 && part[2] < 20)
                return true;
        }
        return false;
    };
    const plat::WindowRect left{0, 0, 1920, 1080};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].target + (cases[i].leftGoes ? ", the left monitor goes" : ""));
        ASSERT_TRUE(play(std::to_string(11 + 2 * i)));
        ASSERT_TRUE(waitFor([&] {
            const uintptr_t out = shownOn(*screen, pid);
            return out && !shownOn(*screen, pid, 1) && screen->geometry(out) == cases[i].where &&
                   colourOf(screen->pixel(out, cases[i].where.w / 2, cases[i].where.h / 2)) == Colour::red;
        }));
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "next"}}).status, 200);
        ASSERT_TRUE(waitFor([&] { return status().value("cue_uid", "") == std::to_string(12 + 2 * i); }));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_EQ(xrandr({"--delmonitor", cases[i].leftGoes ? "left" : "right"}), 0);
        // Samples over two seconds from half a second after the player said
        // so, and after the monitor is put back in its place: while the red
        // cue fades (12 s) it would show there.
        const auto redSamples = [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            int shown = 0;
            for (int k = 0; k < 20; ++k) {
                shown += showing(cases[i].where, Colour::red);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return shown;
        };
        EXPECT_TRUE(waitFor([&] { return sysMessage() == cases[i].told; }, 4)) << sysMessage();
        if (cases[i].leftGoes) {
            EXPECT_EQ(redSamples(), 20) << "of 20 samples, the red cue fading out on the right";
            EXPECT_FALSE(showing(left, Colour::green)) << "the green cue shows where its display was";
            ASSERT_EQ(xrandr(setLeft), 0);
            EXPECT_TRUE(waitFor([&] { return showing(left, Colour::green); }, 10)) << "the green cue is not back";
            EXPECT_TRUE(waitFor([&] { return sysMessage().empty(); }, 4)) << sysMessage();
        } else {
            EXPECT_EQ(redSamples(), 0) << "of 20 samples, the red cue shows where its display was";
            ASSERT_EQ(xrandr(setRight), 0);
            EXPECT_EQ(redSamples(), 0) << "of 20 samples, the red cue shows on the monitor put back";
            EXPECT_EQ(sysMessage(), cases[i].told) << "while the red cue still fades";
        }
        EXPECT_EQ(status().value("status", ""), "play");
        // Its crossfade over, nothing is said of it any more, and the green
        // cue shows alone.
        EXPECT_TRUE(waitFor([&] { return sysMessage().empty(); }, 30)) << sysMessage();
        EXPECT_TRUE(waitFor([&] { return shownOn(*screen, pid) && !shownOn(*screen, pid, 1); }, 30));
        EXPECT_TRUE(showing(left, Colour::green)) << "the green cue does not show on the left";
    }
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// Display cues played one after the other and a monitor deleted and set
// again under one: the GL thread opens no connection to the X server (each
// would read the X authority file and connect to the server's socket).
TEST_F(Displays, TheGLThreadOpensNoXConnectionWhileDisplayCuesPlayAndDisplaysChange)
{
    if (plat::searchPath("xrandr").empty() || plat::searchPath("Xvfb").empty() || plat::searchPath("strace").empty())
        GTEST_SKIP() << "no xrandr, Xvfb or strace";
    const plat_test::X11Observer* screen = useOwnServer("3840x1080x24");
    ASSERT_TRUE(screen);
    const std::vector<std::string> right{"--setmonitor", "right", "1920/508x1080/286+1920+0", "none"};
    ASSERT_EQ(xrandr({"--setmonitor", "left", "1920/508x1080/286+0+0", "screen"}), 0);
    ASSERT_EQ(xrandr(right), 0);
    const std::string image = red();
    const plat::Pid pid = startOn(json::array({cueJson({"11", image, "600", kDisplay1}),
                                               cueJson({"12", image, "600", "$[kalx]/[display]/DISPLAY2"})}));
    const auto showsAt = [&](const plat::WindowRect& where) {
        return waitFor([&] {
            const uintptr_t out = shownOn(*screen, pid);
            return out && screen->geometry(out) == where;
        });
    };
    ASSERT_TRUE(play("11"));
    ASSERT_TRUE(showsAt({0, 0, 1920, 1080}));
    long gl = 0;
    ASSERT_TRUE(waitFor([&] { return (gl = threadNamed(pid, "orx-gl")) != 0; }));

    const fs::path traces = fs::path(home.str()) / "traces";
    fs::create_directories(traces);
    // Its waits for work as well, so that the GL thread's trace is there.
    const plat::Pid tracer = plat::spawn({"strace", "-q", "-ff", "-s", "128", "-e",
                                          "trace=socket,connect,open,openat,poll,ppoll", "-o",
                                          (traces / "call").string(), "-p", std::to_string(pid)});
    ASSERT_TRUE(tracer);
    started.push_back(tracer);
    ASSERT_TRUE(waitFor([&] { return tracedThreads(pid); }));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(play("12"));
        ASSERT_TRUE(showsAt({1920, 0, 1920, 1080}));
        ASSERT_TRUE(play("11"));
        ASSERT_TRUE(showsAt({0, 0, 1920, 1080}));
    }
    ASSERT_TRUE(play("12"));
    ASSERT_TRUE(showsAt({1920, 0, 1920, 1080}));
    ASSERT_EQ(xrandr({"--delmonitor", "right"}), 0);
    EXPECT_TRUE(waitFor([&] { return sysMessage().find("the display DISPLAY2 is not there") != std::string::npos; }))
        << sysMessage();
    ASSERT_EQ(xrandr(right), 0);
    EXPECT_TRUE(showsAt({1920, 0, 1920, 1080}));
    ASSERT_TRUE(plat::terminate(tracer));
    EXPECT_GE(exitCode(tracer), 0);

    const std::string glCalls = readFile(traces / ("call." + std::to_string(gl)));
    ASSERT_FALSE(glCalls.empty()) << "no trace of the GL thread " << gl;
    std::string toTheServer;
    for (const std::string& call : splitLines(glCalls)) {
        if (call.find("X11-unix") != std::string::npos || call.find("Xauthority") != std::string::npos)
            toTheServer += call + "\n";
    }
    EXPECT_EQ(toTheServer, "");
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

TEST_F(Displays, LosingTheXServerIsLoggedAndEndsThePlayerWithoutACrash)
{
    if (plat::searchPath("Xvfb").empty())
        GTEST_SKIP() << "no Xvfb";
    OwnXServer server;
    ASSERT_TRUE(server);
    env.push_back(std::make_unique<plat_test::ScopedEnv>("DISPLAY", server.name.c_str()));
    const plat::Pid pid = startOn(json::array({cueJson({"11", red(), "600", kDisplay1})}));
    ASSERT_TRUE(play("11"));
    {
        // Gone before the server: a connection to it would end this test
        // with it.
        const plat_test::X11Observer screen;
        ASSERT_TRUE(screen);
        ASSERT_TRUE(waitFor([&] { return shownOn(screen, pid) != 0; }));
    }
    // The watchdog the player started runs on the same server.
    plat::Pid service = 0;
    ASSERT_TRUE(waitFor([&] { return plat::findProcess("Orvanta_Service", &service); }));

    kill(server.pid, SIGKILL);
    plat::waitForExit(server.pid, 5000);
    // A crash signal would read as 128 and its number.
    EXPECT_EQ(exitCode(pid), 5);
    const std::string lost = "[ERROR] Lost the connection to the X display " + server.name;
    const auto saysLost = [&](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(lost); });
    };
    EXPECT_TRUE(saysLost(log()));
    EXPECT_TRUE(waitFor([&] { return !plat::isAlive(service); }, 20)) << "the watchdog stays";
    EXPECT_TRUE(saysLost(logLines(readFile(data / "orvanta_service.log"))));
}

TEST_F(Displays, APlayerWithoutADisplayLeavesNoWatchdogBehind)
{
    writeConfig();
    for (const char* display : {static_cast<const char*>(nullptr), ":59999"}) {
        SCOPED_TRACE(display ? display : "DISPLAY unset");
        const plat_test::ScopedEnv none("DISPLAY", display);
        const plat::Pid pid = start({});
        EXPECT_EQ(exitCode(pid), 3);
        EXPECT_FALSE(plat::findProcess("Orvanta_Service")) << "a watchdog was started";
    }
}

} // namespace
