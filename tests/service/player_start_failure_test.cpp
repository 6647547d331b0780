// A player the watchdog service starts that ends at once: the service says
// so in its log and in its reply, rather than report a start.
#include "ServiceProcess.h"

#include <nlohmann/json.hpp>

namespace servicetest {

namespace {

class PlayerStartFailure : public ServiceProcess {};

TEST_F(PlayerStartFailure, AStartWhosePlayerEndsAtOnceIsAnsweredWithItsExitCode)
{
    // The service itself runs without an X display; the player it starts
    // finds none.
    const plat_test::ScopedEnv noDisplay("DISPLAY", nullptr);
    writeServiceConfig();
    ASSERT_NE(startService(), 0);
    ASSERT_TRUE(waitFor([&] { return statusOf(serviceCurl("GET", "net/info")) == 200; }, 60));

    const std::string reply = serviceCurl("POST", "wdog", R"({"command":"orvanta:start"})");
    EXPECT_EQ(statusOf(reply), 500) << reply;
    const std::string told = "Orvanta ended at once (exit code 3: no X display)";
    EXPECT_EQ(nlohmann::json::parse(bodyOf(reply), nullptr, false), (nlohmann::json{{"response", "ERROR / " + told}}))
        << reply;
    // The log's writer thread writes the line a moment after the reply.
    EXPECT_TRUE(waitFor([&] {
        const std::vector<std::string> lines = serviceLog();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with("[ERROR] " + told + " (pid="); });
    }));
    EXPECT_EQ(playerPid(), 0);

    // A stop has nothing to tell of a start.
    EXPECT_EQ(statusOf(serviceCurl("POST", "wdog", R"({"command":"orvanta:stop"})")), 500);
}

} // namespace

} // namespace servicetest
