// The command route: replies, flags and window requests, and what a
// malformed body gets.
#include "RemoteFixture.h"

#include <nlohmann/json.hpp>

namespace remotetest {
namespace {

// Drives the "op" route of a started remote control with one POST per command, then judges the
// outcome by the reply, the engine's state and the log lines. SetUp opens the port and command()
// sends a body and hands back the reply's body. What the route leaves to the main thread runs only
// when a test calls windows.pump(), so a test on window requests has to pump before it looks at
// the log.
class CommandRoute : public RemoteTest {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps gtest from running the test body, so no test posts to
        // port 0.
        ASSERT_GT(startOnFreePort(), 0);
        engine.frameLoop().markRunning(false);
    }
    // The reply's body; fails the test when it is no 200 JSON reply.
    std::string command(const std::string& body)
    {
        const std::string reply = post("op", body);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which gtest allows
        // only in functions returning void.
        EXPECT_EQ(nettest::statusOf(reply), 200) << body;
        EXPECT_EQ(nettest::headerOf(reply, "Content-Type"), "application/json") << body;
        return nettest::bodyOf(reply);
    }
};

TEST_F(CommandRoute, InfoReportsTheClockAndNothingPlaying)
{
    // Missing parameters, a number and a string in their place all have to give the same reply.
    for (const std::string body :
         {R"({"command":"info"})", R"({"command":"info","parameters":5})", R"({"command":"info","parameters":"x"})"}) {
        // The clock is read on both sides of the request, so the reported systime must lie between
        // the two readings. That needs no tolerance, because the JSON library writes a double so
        // that it reads back unchanged.
        const double before = tb::syo::clockSeconds();
        const std::string text = command(body);
        const double after = tb::syo::clockSeconds();
        const auto j = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(j.is_object()) << body << " -> " << text;
        // Keys in byte order, no blanks.
        EXPECT_EQ(text.rfind(R"({"name":"info","playing":false,"status":"OK","systime":)", 0), 0u) << text;
        // A time written without a fraction or exponent would parse as an integer, and clients
        // would see the type change.
        ASSERT_TRUE(j["systime"].is_number_float()) << text;
        EXPECT_GE(j["systime"].get<double>(), before);
        EXPECT_LE(j["systime"].get<double>(), after);
    }
    EXPECT_TRUE(engine.isRunning());
}

TEST_F(CommandRoute, UnknownCommandsAnswerOKAndChangeNothing)
{
    // All of these are valid JSON, so none may take the parse error path: a name in the wrong
    // case, no command at all, a command of another type, and a document that is no object.
    for (const std::string body : {R"({"command":"SYS:RESTART"})", R"({})", R"({"command":7})",
                                   R"({"command":"no-such-command"})", R"({"command":null})", R"([1,2])",
                                   R"("sys:terminate")", R"({"command":""})"}) {
        EXPECT_EQ(command(body), R"({"response":"OK"})") << body;
    }
    EXPECT_TRUE(engine.isRunning());
    EXPECT_FALSE(engine.restartAsked());
    // A hide request is carried out in pump(); without this call the missing log line would prove
    // nothing.
    windows.pump();
    EXPECT_FALSE(lines.has("[BEGIN] WindowManager : wnd_msg_hide_all"));
}

TEST_F(CommandRoute, ABodyThatIsNotJsonIsAnError)
{
    struct Case {
        std::string body;
        std::string logged;
    };
    // The log folds a line equal to the one before it into a count, so
    // cases with the same line are kept apart.
    for (const Case& c : {Case{"closeallwindows", "[ERROR] Engine : parse at byte 1"},
                          Case{R"({"command":"info")", "[ERROR] Engine : parse at byte 18"},
                          Case{"", "[ERROR] Engine : parse at byte 1"}}) {
        // Two cases log the same text, so the lines of the case before must be gone or they would
        // satisfy this check.
        lines.clear();
        // The error still travels as a 200 reply, which command() checks. The name after
        // "command=" is empty because no command could be read.
        EXPECT_EQ(command(c.body), R"({"response":"ERROR / command="})") << c.body;
        // Byte positions count from 1. The second body is 17 bytes long and lacks its closing
        // brace, so the parser fails at byte 18, one past the end; the empty body fails at byte 1
        // likewise.
        EXPECT_TRUE(lines.has(c.logged)) << c.body;
    }
    windows.pump();
    EXPECT_FALSE(lines.has("[BEGIN] WindowManager : wnd_msg_hide_all"));
}

TEST_F(CommandRoute, CloseAllWindowsAsksTheMainThreadToHideThem)
{
    EXPECT_EQ(command(R"({"command":"closeallwindows"})"), R"({"response":"OK"})");
    EXPECT_TRUE(lines.has("Engine : Close all Windows"));
    // The reply is already here before this thread pumps, so the route does not wait for the
    // windows to be hidden.
    windows.pump();
    EXPECT_TRUE(lines.has("[BEGIN] WindowManager : wnd_msg_hide_all"));
    EXPECT_TRUE(engine.isRunning());
}

TEST_F(CommandRoute, CloseAllWindowsWithoutAWindowManagerStillAnswers)
{
    engine.frameLoop().useWindowManager(nullptr);
    EXPECT_EQ(command(R"({"command":"closeallwindows"})"), R"({"response":"OK"})");
}

TEST_F(CommandRoute, TerminateAndRestartAnswerThenEndTheMainLoop)
{
    struct Case {
        std::string command;
        std::string first, last;
        uint8_t restart;
    };
    for (const Case& c :
         {Case{"sys:terminate", "------ CLOSE APP ------ (REMOTE)",
               "Engine : ------------------------[ STOP EXECUTION ]------------------------", 0},
          Case{"sys:restart", "------ RESTART APP ------ (REMOTE)",
               "Engine : ------------------------[ RESTART PROGRAM ]------------------------", 1}}) {
        engine.frameLoop().markRunning(c.restart == 0);
        lines.clear();
        // These two commands answer with a bare JSON null, not with the {"response":"OK"} of the
        // others.
        EXPECT_EQ(command(R"({"command":")" + c.command + R"("})"), "null") << c.command;
        EXPECT_FALSE(engine.isRunning()) << c.command;
        EXPECT_EQ(engine.restartAsked(), c.restart != 0) << c.command;
        // Fatal, so that the stamps below are compared only when both lines were logged.
        ASSERT_TRUE(lines.has(c.first) && lines.has(c.last)) << c.command;
        EXPECT_LE(lines.stampOf(c.first), lines.stampOf(c.last));
    }
}

TEST_F(CommandRoute, MalformedBodiesLeaveTheServerServing)
{
    // In turn: a number too large for a double, a broken UTF-8 sequence, raw bytes with a leading
    // NUL (the explicit length 4 keeps it in the string), and an object where the name should be.
    const std::string bodies[] = {R"({"command":1e999})", std::string("{\"command\":\"\xC3\x28\"}"),
                                  std::string("\0\xFF\xFE{", 4), R"({"command":{"command":"info"}})"};
    for (const std::string& body : bodies) {
        const std::string reply = post("op", body);
        EXPECT_EQ(nettest::statusOf(reply), 200) << body.substr(0, 40);
        EXPECT_EQ(nettest::bodyOf(reply).rfind(R"({"response":)", 0), 0u) << body.substr(0, 40);
    }
    // Nesting this deep is refused before the route sees it.
    EXPECT_EQ(nettest::statusOf(post("op", std::string(200000, '['))), 400);
    // A head that says more than comes, and one that says nothing.
    nettest::roundTrip(port, "POST /op HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 2000);
    nettest::roundTrip(port, "\r\n\r\n", 2000);
    // The replies to the two broken heads are ignored; what counts is that an ordinary command
    // still gets its full answer afterwards.
    EXPECT_EQ(command(R"({"command":"info"})").rfind(R"({"name":"info")", 0), 0u);
}

} // namespace
} // namespace remotetest
