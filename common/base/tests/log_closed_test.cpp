/*
 * Logs through each entry point before the log is opened, then opens it and checks that only later
 * text arrives.
 */
#include "LogCapture.h"

#include "tb/log.h"

#include <gtest/gtest.h>

namespace {

struct Engine : tb::log::Obj {
    const char* logObjName() const override { return "Engine"; }
};

} // namespace

TEST(ModuleLog, NothingIsWrittenBeforeOpen)
{
    int calls = 0;
    log_SetCallback([&](const char*) { ++calls; });
    const Engine e;
    log_Write("early");
    log_Print("early %d", 1);
    log_PrintError("early");
    e.log("early");
    EXPECT_FALSE(e.error("early"));
    EXPECT_TRUE(e.ok("early"));
    { tb::log::Obj::ScopeLog sl(&e, "early"); }
    EXPECT_EQ(calls, 0);

    LogCapture cap("closed");
    e.log("after");
    std::vector<std::string> fileLines;
    ASSERT_TRUE(cap.fileLines(fileLines));
    // A count of one shows the early lines were dropped, not queued until the open.
    ASSERT_EQ(fileLines.size(), 1u);
    EXPECT_EQ(unstamped(fileLines[0]), "Engine : after");
    // Opening with cap's own callback displaced the counting one, so "after" leaves it at zero.
    EXPECT_EQ(calls, 0);
}
