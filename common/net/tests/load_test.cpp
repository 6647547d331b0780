// Peers that connect and say nothing: they may fill the workers and the
// queue for a while, but never keep the server from answering or refusing.
#include "ServerFixture.h"

#include <gtest/gtest.h>

using orx::net::http::Conn;
using orx::net::http::Server;

namespace {

constexpr int kWorkers = 30;

size_t waiting(Server& server)
{
    std::lock_guard lk(server.pool.queueMutex);
    return server.pool.queue.size();
}

} // namespace

TEST(IdleConnections, FillTheServerOnlyUntilTheirHeadTimesOut)
{
    nettest::TempFolder ui("idle");
    Server server;
    server.limits.request.headTimeoutMs = 5000;
    // Every connection here comes from one address.
    server.limits.connectionsPerPeer = 0;
    ASSERT_TRUE(server.set("Orvanta", nettest::slashed(ui), kWorkers, {}));
    server.route("GET", "ok", [](Conn& c) { return c.replyEmptyOK(); });
    const int port = nettest::listenOnFreePort(server);
    ASSERT_GT(port, 0);

    // One at a time, each taken up before the next: a burst beyond the
    // listen backlog would only be delayed by the system, not refused.
    std::vector<std::unique_ptr<nettest::Client>> idle;
    for (int i = 1; i <= kWorkers; ++i) {
        idle.push_back(std::make_unique<nettest::Client>(port));
        ASSERT_TRUE(nettest::waitFor([&] { return nettest::activeCount(server) == static_cast<size_t>(i); }));
    }
    for (int i = 1; i <= kWorkers; ++i) {
        idle.push_back(std::make_unique<nettest::Client>(port));
        ASSERT_TRUE(nettest::waitFor([&] { return waiting(server) == static_cast<size_t>(i); }));
    }
    idle.push_back(std::make_unique<nettest::Client>(port));

    // The 61st found the queue full and was closed at once.
    nettest::Client::End end;
    EXPECT_EQ(idle.back()->readAll(5000, &end), "");
    EXPECT_NE(end, nettest::Client::End::TimedOut);

    // The 62nd is refused the same way, or answered if a place came free.
    nettest::Client next(port);
    ASSERT_TRUE(next.connected());
    next.send("GET /ok HTTP/1.1\r\n\r\n");
    const std::string reply = next.readAll(5000, &end);
    EXPECT_NE(end, nettest::Client::End::TimedOut);
    EXPECT_TRUE(reply.empty() || nettest::statusOf(reply) == 200) << reply;

    // Once the silent heads have timed out, requests are answered again.
    EXPECT_TRUE(nettest::waitFor([&] { return nettest::statusOf(nettest::get(port, "ok")) == 200; }, 20000));
}
