/*
 * Runs a helper program as a real child process to check starting, watching, ending and finding
 * processes. The helper's first argument picks its part: it reports what it was given, exits with
 * a code, sleeps, or searches for an image name. Results come back through exit codes and, for the
 * report, through a file in a temporary folder. Sleeping helpers are held by a guard whose
 * destructor ends them, so a failed assertion leaves none behind.
 */
#include "plat/process.h"
#include "plat/sync.h"
#include "test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

using plat_test::childProgram;
using plat_test::readReport;
using plat_test::Report;
using plat_test::runChild;
using plat_test::spawnOptions;
using plat_test::TempFolder;

namespace {

// Ends a helper that a test left running, whatever the test's outcome.
struct Reaper {
    plat::Pid pid = 0;
    ~Reaper()
    {
        // A pid of 0 means that the spawn failed or that the test has already dealt with the
        // child. The wait is bounded, so a stuck helper cannot hang the run.
        if (pid > 0 && plat::terminate(pid))
            plat::waitForExit(pid, 5000);
    }
};

} // namespace

TEST(Spawn, ChildGetsItsExactArgumentsFolderAndOnlyTheStandardStreams)
{
    TempFolder dir;
    // Inheritable on purpose: the child must not see it all the same.
    int stray = open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are the standard streams; a stray numbered among them would slip past the
    // check below that every descriptor is under 3.
    ASSERT_GE(stray, 3);
    const std::vector<std::string> argv{childProgram(), "report", dir / "report", "two words", "",
                                        "quote\"d", "back\\slash", "tab\there", "*", "$HOME"};
    int code = -1;
    // The exit code and the report are read straight after this call, so with a place for the code
    // given, spawn has to return after the child's end.
    EXPECT_NE(plat::spawn(argv, spawnOptions(dir.str(), &code)), 0);
    close(stray);
    EXPECT_EQ(code, 0);

    Report r = readReport(dir / "report");
    EXPECT_EQ(r.argv, argv);
    EXPECT_EQ(r.cwd, dir.str());
    ASSERT_FALSE(r.fds.empty());
    for (int fd : r.fds)
        EXPECT_LT(fd, 3) << "descriptor " << fd << " leaked into the child";
}

TEST(Spawn, ReportsExitStatusAndFailsWithoutProgramOrFolder)
{
    EXPECT_EQ(runChild({"exit", "7"}), 7);
    EXPECT_EQ(plat::spawn({"/nonexistent/orx-program"}), 0);
    EXPECT_EQ(plat::spawn({"orx-no-such-program-anywhere"}), 0);
    EXPECT_EQ(plat::spawn({childProgram(), "exit", "0"}, spawnOptions("/nonexistent/folder")), 0);
    EXPECT_EQ(plat::spawn({}), 0);

    // A bare name is looked up along PATH.
    int code = -1;
    EXPECT_NE(plat::spawn({"true"}, spawnOptions({}, &code)), 0);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(plat::searchPath("true").empty());
    EXPECT_TRUE(plat::searchPath("orx-no-such-program-anywhere").empty());
}

TEST(Spawn, TerminatedChildIsSeenEndedWithItsSignal)
{
    Reaper child{plat::spawn({childProgram(), "sleep"})};
    ASSERT_NE(child.pid, 0);
    EXPECT_TRUE(plat::isAlive(child.pid));
    EXPECT_FALSE(plat::waitForExit(child.pid, 50));
    EXPECT_TRUE(plat::terminate(child.pid));
    int code = -1;
    EXPECT_TRUE(plat::waitForExit(child.pid, plat::kInfinite, &code));
    // Death by a signal is reported as 128 plus its number: SIGTERM is 15, so 143.
    EXPECT_EQ(code, 128 + 15);
    EXPECT_FALSE(plat::isAlive(child.pid));
    EXPECT_FALSE(plat::terminate(0)) << "pid 0 would signal the whole process group";
    // The child has been waited for and its pid may be reused, so the guard must not signal it.
    child.pid = 0;
}

TEST(Spawn, AnEndedChildSeenByALookKeepsItsExitCodeForTheWaiter)
{
    const plat::Pid pid = plat::spawn({childProgram(), "exit", "7"});
    ASSERT_NE(pid, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (plat::isRunning(pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // This look may be the one that notices the end, yet the wait below must still get the 7.
    EXPECT_FALSE(plat::isRunning(pid));
    int code = -1;
    EXPECT_TRUE(plat::waitForExit(pid, 5000, &code));
    EXPECT_EQ(code, 7);
}

TEST(FindProcess, FindsACopyByImageNameWithoutCaseOrExeButNeverItself)
{
    TempFolder dir;
    const std::string copy = dir / "Orvanta_Service";
    std::filesystem::copy_file(childProgram(), copy);

    // Alone, the copy does not find itself.
    EXPECT_EQ(runChild({"find", "orvanta_service.exe"}, copy), 1);
    EXPECT_FALSE(plat::findProcess("orvanta_service.exe"));

    // Declared after the folder, so it is destroyed first: the sleeper ends before the folder
    // holding its program goes.
    Reaper sleeper{plat::spawn({copy, "sleep"})};
    ASSERT_NE(sleeper.pid, 0);
    plat::Pid pid = 0;
    std::string image;
    EXPECT_TRUE(plat::findProcess("ORVANTA_SERVICE.EXE", &pid, &image));
    EXPECT_EQ(pid, sleeper.pid);
    EXPECT_EQ(image, "Orvanta_Service");
    EXPECT_TRUE(plat::findProcess("orvanta_service"));
    // A name one letter short must not match as a prefix, nor may a partial ".ex" be dropped like
    // the full suffix.
    EXPECT_FALSE(plat::findProcess("orvanta_servic"));
    EXPECT_FALSE(plat::findProcess("orvanta_service.ex"));
    // Another copy of the same image finds the sleeper.
    EXPECT_EQ(runChild({"find", "Orvanta_Service.exe"}, copy), 0);

    // The calling process is never its own match.
    const std::string self = plat::programPath().substr(plat::programFolder().size() + 1);
    EXPECT_FALSE(plat::findProcess(self));
    EXPECT_EQ(plat::ownPid(), getpid());
}
