// Starting and finding programs the way the player and the service do.
#include "orx/util.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

using plat_test::childProgram;
using plat_test::readReport;
using plat_test::Report;
using plat_test::TempFolder;

// Runs copies and helpers as real child processes and checks what the process lookup and the
// program launcher make of them. The lookup test follows one child from before its spawn to after
// its exit. The launcher tests read back a report the child writes about its own arguments, folder
// and descriptors, or poll for that file when the launch doesn't wait.
TEST(IsProcessRunning, FindsTheServiceByImageNameWithItsPidButNeverTheCaller)
{
    TempFolder dir;
    const std::string service = dir / "Orvanta_Service";
    std::filesystem::copy_file(childProgram(), service);
    // Must hold before the spawn, so that the later match can only come from this child.
    EXPECT_FALSE(util_IsProcessRunning("orvanta_service.exe"));

    const plat::Pid pid = plat::spawn({service, "sleep"});
    ASSERT_NE(pid, 0);
    PROCESSENTRY32 entry{};
    EXPECT_TRUE(util_IsProcessRunning("orvanta_service.exe", &entry));
    EXPECT_EQ(entry.th32ProcessID, static_cast<DWORD>(pid));
    EXPECT_STREQ(entry.szExeFile, "Orvanta_Service");
    EXPECT_EQ(entry.dwSize, sizeof(PROCESSENTRY32));
    EXPECT_TRUE(util_IsProcessRunning("ORVANTA_SERVICE"));

    // The extra 1 drops the slash between folder and name.
    const std::string self = plat::programPath().substr(plat::programFolder().size() + 1);
    EXPECT_FALSE(util_IsProcessRunning(self));
    EXPECT_FALSE(util_IsProcessRunning(util_ToLower(self) + ".EXE"));

    plat::terminate(pid);
    // The exit is awaited before the last lookup, which could otherwise still find the ending
    // child.
    EXPECT_TRUE(plat::waitForExit(pid, plat::kInfinite));
    EXPECT_FALSE(util_IsProcessRunning("orvanta_service.exe"));
}

TEST(RunProgram, DeliversTheExactArgumentsFromTheProgramFolderAndNoDescriptors)
{
    TempFolder dir;
    // Opened without close-on-exec, as a library might.
    std::FILE* stray = std::fopen(plat::programPath().c_str(), "r");
    ASSERT_NE(stray, nullptr);

    const std::string command = "plat_test_child.exe report \"" + (dir / "report") +
        "\" \"two words\" \"\" say\\\"hi\\\" tail\\\\ \"back\\\\\" a\"b c\"d";
    EXPECT_TRUE(util_RunProgram(command, dir.str(), true, 0x08000000));
    std::fclose(stray);

    Report r = readReport(dir / "report");
    const std::vector<std::string> expected{
        plat::programFolder() + "/plat_test_child", "report", dir / "report", "two words", "",
        "say\"hi\"", "tail\\\\", "back\\", "ab cd"};
    EXPECT_EQ(r.argv, expected);
    EXPECT_EQ(r.cwd, dir.str());
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(r.fds.empty());
    for (int fd : r.fds)
        EXPECT_LT(fd, 3) << "descriptor " << fd << " leaked into the child";
}

TEST(RunProgram, FindsProgramsAlongPathAndFailsWhenItCannotStart)
{
    EXPECT_TRUE(util_RunProgram("true", "", true, 0));
    EXPECT_FALSE(util_RunProgram("orx-no-such-program.exe -x", "", true, 0));
    EXPECT_FALSE(util_RunProgram("", "", true, 0));
    // The program itself exists, so the failure comes from the folder.
    EXPECT_FALSE(util_RunProgram("plat_test_child exit 0", "/nonexistent/folder", true, 0));

    // Without waiting the call returns while the program still runs.
    TempFolder dir;
    // The relative name done lands in dir, the child's working folder.
    ASSERT_TRUE(util_RunProgram("plat_test_child report done", dir.str(), false, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(dir / "done") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(dir / "done"));
}
