// The player's start-up, single instance, and the ways it ends: SIGTERM,
// a window's close, the quick-exit key and the tray's Restart.
#include "PlayerProcess.h"

#include "orx/Config.h"

#include <fnmatch.h>

namespace {

using namespace playertest;

const std::string kRule(71, '-');
const std::string kEnd = "------------------------------- [ END ] -------------------------------";

// The lines of the end banner, and whether a restart was pending.
void expectEndBanner(const std::vector<std::string>& lines, bool restart)
{
    const size_t end = indexOf(lines, kEnd);
    ASSERT_LT(end + 2, lines.size());
    EXPECT_TRUE(lines[end + 1].starts_with("Finish        : ")) << lines[end + 1];
    EXPECT_EQ(lines[end + 2], kRule);
    EXPECT_EQ(indexOf(lines, "--------- PENDING RESTART ------------") < lines.size(), restart);
}

TEST_F(PlayerProcess, AFreshDataFolderIsFilledAndSigtermEndsThePlayer)
{
    const plat::Pid pid = start({"-w", "0"});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(ready());

    const std::vector<std::string> lines = log();
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], kRule);
    EXPECT_EQ(lines[1], "Orvanta");
    EXPECT_TRUE(fnmatch("Start         : [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9][+-][0-9][0-9][0-9][0-9]", lines[2].c_str(), 0) == 0)
        << lines[2];
    EXPECT_EQ(lines[3], "Current Path  : " + plat::programFolder());
    EXPECT_EQ(lines[4], "Data Path     : " + data.string());
    EXPECT_EQ(lines[5], std::string("Version       : ") + ORX_PRODUCT_VERSION);
    EXPECT_TRUE(lines[6].starts_with("Descriptors   : ")) << lines[6];
    EXPECT_EQ(lines[7], kRule);
    EXPECT_EQ(lines[8], "Work folder update...");
    // The first run's filling is done by the player, or by the watchdog
    // service it started a second before, which prepares the same folder.
    const std::vector<std::string> serviceLines = logLines(readFile(data / "orvanta_service.log"));
    const std::vector<std::string>& firstRun = lines[9] == "Config not found" ? lines : serviceLines;
    const size_t notFound = indexOf(firstRun, "Config not found");
    ASSERT_LT(notFound + 1, firstRun.size());
    EXPECT_EQ(firstRun[notFound - 1], "Work folder update...");
    EXPECT_EQ(firstRun[notFound + 1], "Filling default folders in config.xml...");

    // The handlers in their order.
    const std::vector<std::string> handlers = {
        "[OK] Procedural installed", "[OK] Stills installed",  "[OK] HAP installed",
        "[OK] NotchLC installed", "[OK] Medialooks installed", "[OK] KALX installed",
        "[OK] HZX installed"};
    const size_t first = indexOf(lines, handlers[0]);
    ASSERT_LT(first + handlers.size(), lines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(first),
                                       lines.begin() + static_cast<long>(first + handlers.size())),
              handlers);

    // The deploy folder's files, and the five default folders.
    EXPECT_EQ(readFile(data / "default_thumbnail.jpg"), readFile(plat::programFolder() + "/deploy/default_thumbnail.jpg"));
    orx::Config config;
    ASSERT_TRUE(config.LoadFromFile(data / "config.xml"));
    EXPECT_EQ(config.mediaFolders, (std::vector<fs::path>{data / "video", data / "image", data / "audio"}));
    EXPECT_EQ(config.targetFolders, std::vector<fs::path>{data / "target"});
    EXPECT_EQ(config.projectFolders, std::vector<fs::path>{data / "project"});

    // The address it serves on, when the deploy's port was free.
    const std::string url = readFile(data / "url");
    if (served()) {
        EXPECT_TRUE(fnmatch("http://[0-9]*.*[0-9]:[0-9]*", url.c_str(), 0) == 0) << url;
        EXPECT_TRUE(loggedSoon("orvanta_browser_url=[" + url + "]"));
    } else {
        EXPECT_EQ(url, "");
    }

    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
    expectEndBanner(log(), false);

    // The next start finds its config and keeps what the user changed.
    writeFile(data / "default_thumbnail.jpg", "mine");
    fs::remove(data / "url");
    const plat::Pid again = start({});
    ASSERT_TRUE(ready());
    EXPECT_FALSE(logged("Config not found"));
    EXPECT_EQ(readFile(data / "default_thumbnail.jpg"), "mine");
    ASSERT_TRUE(plat::terminate(again));
    EXPECT_EQ(exitCode(again), 0);
}

TEST_F(PlayerProcess, ASecondPlayerEndsAtOnceAndOnlyHandsOnAWebAddress)
{
    writeConfig();
    const plat::Pid first = start({"-ui"});
    ASSERT_TRUE(ready());
    if (served()) {
        // "-ui" opens the new interface address a second after start-up.
        EXPECT_TRUE(waitFor([this] { return !opened().empty() && !opened()[0].empty(); }, 10));
        EXPECT_EQ(readFile(home / "opened"), "http://127.0.0.1:" + std::to_string(port) + "\n");
        fs::remove(home / "opened");
    }
    const std::string firstLog = readFile(data / "orvanta.log");

    // "-w 500" waits before the instance check; the first player's log is
    // left alone.
    const auto before = std::chrono::steady_clock::now();
    const plat::Pid second = start({"-w", "500"});
    EXPECT_EQ(exitCode(second), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));

    // An address refused opens nothing; the opener is started without
    // waiting for it, so a refusal is judged once the next address, which
    // opens, has been opened: what is opened then is that address alone.
    struct Case {
        std::string url;
        bool opens;
    };
    const Case cases[] = {
        {"file:///etc/passwd", false},
        {"http://127.0.0.1:9/from-url-file", true},
        {"", false},
        {"https://example.invalid/x\nsecond line", true},
    };
    for (const Case& c : cases) {
        writeFile(data / "url", c.url);
        const plat::Pid other = start({"-UI", "-w", "-1"});
        EXPECT_EQ(exitCode(other), 0) << c.url;
        if (!c.opens)
            continue;
        const std::string want = c.url.substr(0, c.url.find('\n'));
        EXPECT_TRUE(waitFor([&] { return !opened().empty(); }, 10)) << c.url;
        EXPECT_EQ(opened(), std::vector<std::string>{want}) << c.url;
        fs::remove(home / "opened");
    }
    EXPECT_TRUE(plat::isAlive(first));
    EXPECT_EQ(readFile(data / "orvanta.log").substr(0, firstLog.size()), firstLog);
}

TEST_F(PlayerProcess, ClosingAWindowEndsThePlayerWithoutRestart)
{
    writeConfig();
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    const std::vector<uintptr_t> windows = allWindows(pid);
    ASSERT_FALSE(windows.empty());
    x11.sendClose(windows.front());
    EXPECT_EQ(exitCode(pid), 0);
    const std::vector<std::string> lines = log();
    EXPECT_LT(indexOf(lines, "WindowManager : - QUIT ---------------------------------------------------------------------------------------------"),
              lines.size());
    expectEndBanner(lines, false);
}

TEST_F(PlayerProcess, ThePauseKeyEndsAQuickExitPlayer)
{
    if (plat::searchPath("xdotool").empty())
        GTEST_SKIP() << "no xdotool";
    writeConfig();
    const plat::Pid pid = start({"-quickexit"});
    ASSERT_TRUE(ready());
    int code = -1;
    ASSERT_NE(plat::spawn({"/bin/sh", "-c", "xdotool keydown Pause; sleep 0.3; xdotool keyup Pause"},
                          plat_test::spawnOptions({}, &code)),
              0);
    EXPECT_EQ(exitCode(pid), 0);
    const std::vector<std::string> lines = log();
    EXPECT_LT(indexOf(lines, "Engine : ------------------------[ STOP EXECUTION ]------------------------"),
              lines.size());
    expectEndBanner(lines, false);
}

TEST_F(PlayerProcess, TrayRestartStartsAFreshPlayerThatWaitsAndTrayCloseDoesNot)
{
    writeConfig();
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    const std::string click = plat::programFolder() + "/orx_tray_click";
    int code = -1;
    ASSERT_NE(plat::spawn({click, "--pid", std::to_string(pid), "right", "3800"}, plat_test::spawnOptions({}, &code)), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(exitCode(pid), 0);
    const std::vector<std::string> lines = log();
    EXPECT_LT(indexOf(lines, "Engine : ------------------------[ RESTART PROGRAM ]------------------------"),
              lines.size());
    expectEndBanner(lines, true);

    // The new player is started by its full path with "-w 2000".
    plat::Pid next = 0;
    std::string image;
    ASSERT_TRUE(waitFor([&] { return plat::findProcess("Orvanta", &next, &image); }, 5));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(next) + "/exe"), program());
    const std::string cmdline = readFile("/proc/" + std::to_string(next) + "/cmdline");
    EXPECT_EQ(cmdline, program() + '\0' + "-w" + '\0' + "2000" + '\0');
    fs::remove(data / "url");
    ASSERT_TRUE(ready());
    EXPECT_FALSE(logged("Config not found"));

    ASSERT_NE(plat::spawn({click, "--pid", std::to_string(next), "right", "4000"}, plat_test::spawnOptions({}, &code)), 0);
    EXPECT_TRUE(plat::waitForExit(next, 20000));
    expectEndBanner(log(), false);
    EXPECT_FALSE(plat::findProcess("Orvanta"));
}

} // namespace
