// Player control against a stand-in player program named like the player,
// in a folder of its own. The stand-in has no windows, so it is asked to
// end by SIGTERM.
#include "PlayerControl.h"

#include "orx/test/LogLines.h"
#include "orx/test/WaitUntil.h"
#include "plat/process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

class ServiceControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (plat::findProcess("Orvanta"))
            GTEST_SKIP() << "a player already runs on this machine";
        fs::copy_file(plat::programFolder() + "/service_fake_player", folder / "Orvanta");
    }
    void TearDown() override
    {
        plat::Pid pid = 0;
        while (plat::findProcess("Orvanta", &pid)) {
            plat::forceEnd(pid);
            plat::waitForExit(pid, 5000);
        }
    }

    // Zero means that no player runs, which is why the tests rule out 0 before they use the pid.
    static plat::Pid player()
    {
        plat::Pid pid = 0;
        return plat::findProcess("Orvanta", &pid) ? pid : 0;
    }
    // A missing file gives an empty string, so this can be polled before a player has written
    // anything.
    std::string args() const
    {
        std::ifstream in(folder / "args");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Waits until `n` players have said they run.
    bool started(size_t n) const
    {
        return orx::test::waitUntil(
            [&] {
                const std::string said = args();
                return static_cast<size_t>(std::count(said.begin(), said.end(), '\n')) >= n;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(10));
    }

    orx::test::LogLines log;
    plat_test::TempFolder folder;
    // Declared after `folder`, whose path it is built with. The 500 is the bound in milliseconds
    // that the kill message names.
    orx::svc::PlayerControl control{folder.path(), {500, 5000}};
};

} // namespace

TEST_F(ServiceControl, StartStopAndRestartActOnlyInTheRightState)
{
    EXPECT_FALSE(control.running());
    EXPECT_FALSE(control.stop());
    EXPECT_FALSE(control.restart());
    EXPECT_TRUE(log.has("[ERROR] orvanta_stop()> Orvanta not running"));
    EXPECT_TRUE(log.has("[ERROR] orvanta_restart()> Orvanta not running"));
    EXPECT_EQ(player(), 0) << "a restart without a player starts none";

    ASSERT_TRUE(control.start());
    ASSERT_TRUE(started(1));
    const plat::Pid first = player();
    ASSERT_NE(first, 0);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first) + "/exe"), folder.path() / "Orvanta");
    EXPECT_TRUE(control.running());
    EXPECT_FALSE(control.start());
    EXPECT_TRUE(log.has("[ERROR] orvanta_start()> Orvanta already running"));

    // A restart must end the first player and start another, so the pid has to change and the old
    // process has to be gone when the call returns.
    ASSERT_TRUE(control.restart());
    ASSERT_TRUE(started(2));
    const plat::Pid second = player();
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_FALSE(plat::isAlive(first));
    EXPECT_TRUE(log.has(fmt::format("orvanta pid={:x}", first)));

    ASSERT_TRUE(control.stop());
    EXPECT_FALSE(plat::isAlive(second));
    EXPECT_FALSE(control.running());
    EXPECT_EQ(args(), "-w 500 \n-w 1000 \n");
    EXPECT_TRUE(log.startingWith("[ERROR] Orvanta (pid=").empty()) << "nothing was killed";
}

TEST_F(ServiceControl, APlayerThatIgnoresTheRequestIsKilledPastTheBound)
{
    std::ofstream(folder / "stubborn") << "";
    ASSERT_TRUE(control.start());
    ASSERT_TRUE(started(1));
    const plat::Pid first = player();
    ASSERT_NE(first, 0);
    // A restart ends it the hard way and starts a fresh one.
    ASSERT_TRUE(control.restart());
    EXPECT_FALSE(plat::isAlive(first));
    EXPECT_TRUE(log.has(fmt::format("[ERROR] Orvanta (pid={:x}) did not end within 500 ms: killing it", first)));
    ASSERT_TRUE(started(2));
    const plat::Pid second = player();
    ASSERT_NE(second, 0);
    EXPECT_NE(second, first);

    ASSERT_TRUE(control.stop());
    EXPECT_FALSE(plat::isAlive(second));
    EXPECT_TRUE(log.has(fmt::format("[ERROR] Orvanta (pid={:x}) did not end within 500 ms: killing it", second)));
}

TEST_F(ServiceControl, AStartWhosePlayerEndsAtOnceFailsAndSaysWhy)
{
    std::ofstream(folder / "no-display") << "";
    EXPECT_FALSE(control.start());
    const std::string told = "Orvanta ended at once (exit code 3: no X display)";
    EXPECT_EQ(control.startFailure(), told);
    EXPECT_EQ(log.startingWith("[ERROR] " + told + " (pid=").size(), 1u);
    EXPECT_FALSE(control.running());

    // The next start that goes well clears it.
    fs::remove(folder / "no-display");
    ASSERT_TRUE(control.start());
    EXPECT_EQ(control.startFailure(), "");
    ASSERT_TRUE(started(1));
}

// The start watch and the status streams both look at the player's serving
// lock for a moment from this process: neither may take the other's moment
// for the player's hold.
TEST_F(ServiceControl, TheStartWatchAndStatusLooksDoNotFoolEachOther)
{
    // This player lives for 1.5 seconds and never serves, which gives the other thread time to
    // look while start() is still watching.
    std::ofstream(folder / "ends-later") << "";
    std::atomic<bool> startDone{false};
    std::atomic<int> looks{0};
    std::atomic<int> sawServing{0};
    std::thread streams([&] {
        while (!startDone.load()) {
            ++looks;
            if (control.serving())
                ++sawServing;
        }
    });
    const bool started = control.start();
    // The flag ends the thread's loop, so it must be set before the join. The checks come after
    // the join because an early return would destroy a thread that is still joinable and end the
    // whole program.
    startDone = true;
    streams.join();
    EXPECT_FALSE(started) << "the player ended without ever serving";
    EXPECT_EQ(control.startFailure(), "Orvanta ended at once (exit code 3: no X display)");
    EXPECT_EQ(sawServing.load(), 0) << "of " << looks.load() << " looks";
}
