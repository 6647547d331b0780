// Remote control's start: listeners per configured address, the route
// table, and what the WebSocket dispatch leaves to the routes.
#include "RemoteFixture.h"

namespace remotetest {
namespace {

using Listeners = std::vector<std::pair<std::string, int>>;

TEST_F(RemoteTest, ServesOnTheConfiguredAddressAndLogsIt)
{
    // Calls comm_Start directly, because startOnFreePort falls back to another port and would hide
    // a configured address that was not served.
    const int wanted = nettest::freePort();
    ASSERT_GT(wanted, 0);
    setHttpEntries({{"127.0.0.1", wanted, wanted + 1}});
    ASSERT_TRUE(remote.comm_Start("./orvanta-ui/"));
    port = wanted;

    EXPECT_TRUE(lines.has("[BEGIN] Engine : comm_Start(./orvanta-ui/)"));
    EXPECT_TRUE(lines.has("[OK] Serving on (127.0.0.1:" + std::to_string(wanted) + ")"));
    // One listener only: the entry's third value, wanted + 1, opens none on the HTTP server.
    EXPECT_EQ(remote.httpServer.listenerAddresses(), (Listeners{{"127.0.0.1", wanted}}));
    EXPECT_EQ(remote.httpServer.prefix, "Orvanta");
    EXPECT_EQ(remote.httpServer.uiFolder, "./orvanta-ui/");

    // The route answers POST, so a GET of it is a 404, which is enough to show that this server is
    // the one replying.
    const std::string reply = nettest::get(port, "op");
    EXPECT_EQ(nettest::statusOf(reply), 404);
    EXPECT_NE(reply.find("Orvanta/0.1\r\n"), std::string::npos) << reply;
    // Exact, not a prefix: anything below "op" is unknown.
    EXPECT_EQ(nettest::statusOf(nettest::get(port, "op/anything")), 404);
    EXPECT_EQ(nettest::statusOf(post("nothing-here", "{}")), 404);
}

TEST_F(RemoteTest, ASecondListenerOnTheSameAddressIsLoggedAndSkipped)
{
    const int wanted = nettest::freePort();
    ASSERT_GT(wanted, 0);
    // The same address twice: the first entry takes the port, the second fails to bind, and
    // comm_Start still reports success because one listener is up.
    setHttpEntries({{"127.0.0.1", wanted, 0}, {"127.0.0.1", wanted, 0}});
    EXPECT_TRUE(remote.comm_Start("./orvanta-ui/"));

    const std::string at = "127.0.0.1:" + std::to_string(wanted);
    EXPECT_EQ(lines.count("[OK] Serving on (" + at + ")"), 1u);
    EXPECT_TRUE(lines.has("[ERROR] orx::net::http::Server : Cannot listen " + at));
    EXPECT_TRUE(lines.has("[ERROR] Engine : Cannot serve on (" + at + ")"));
    EXPECT_EQ(remote.httpServer.listenerAddresses(), (Listeners{{"127.0.0.1", wanted}}));
    port = wanted;
    // The failed second bind must not have disturbed the first listener.
    EXPECT_EQ(nettest::statusOf(nettest::get(port, "op")), 404);
}

TEST_F(RemoteTest, AStarServesOnEveryAddressOfTheHost)
{
    const int wanted = nettest::freePort();
    ASSERT_GT(wanted, 0);
    setHttpEntries({{"*", wanted, 0}});
    ASSERT_TRUE(remote.comm_Start("./orvanta-ui/"));

    // Built from the addresses the net instance found, in its order, since the comparison of the
    // two vectors below is sensitive to order.
    Listeners expected;
    for (const orx::net::Instance::Address& a : remote.netInstance.addresses) {
        expected.emplace_back(a.ip, wanted);
        EXPECT_TRUE(lines.has("[OK] Serving on (" + a.ip + ":" + std::to_string(wanted) + ")")) << a.ip;
    }
    // With no address found, both lists would be empty and the comparison would pass with nothing
    // served.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(remote.httpServer.listenerAddresses(), expected);
}

TEST_F(RemoteTest, APlainRequestForAStreamIsNotASession)
{
    ASSERT_GT(startOnFreePort(), 0);
    // No upgrade: the connection is closed without a reply, no client is made.
    for (const std::string path : {"info", "info?x=1", "filetransfer"}) {
        const std::string reply = nettest::get(port, path);
        EXPECT_TRUE(reply.empty() || nettest::statusOf(reply) == 404) << path << ": " << reply;
    }
    // Checked after all the requests, so a session made by any of them would still be counted
    // unless it had already ended.
    EXPECT_EQ(remote.infoClients.size(), 0u);
}

} // namespace
} // namespace remotetest
