// Peers that connect and say nothing: they may fill the workers and the
// queue for a while, but never keep the server from answering or refusing.
#include "ServerFixture.h"

#include <gtest/gtest.h>

using orx::net::http::Conn;
using orx::net::http::Server;

namespace {

constexpr int kWorkers = 30;
constexpr int kArriving = 40;

} // namespace

// Silent connections wait beside the workers, not in them: far more of them
// than workers leave requests answered at once, and past the bound of
// arriving connections the oldest make room.
TEST(IdleConnections, NeitherHoldWorkersNorKeepOthersOut)
{
    nettest::TempFolder ui("idle");
    Server server;
    server.limits.request.headTimeoutMs = 30000;
    // Every connection here comes from one address.
    server.limits.connectionsPerPeer = 0;
    server.limits.connectionsArriving = kArriving;
    ASSERT_TRUE(server.set("Orvanta", nettest::slashed(ui), kWorkers, {}));
    server.route("GET", "ok", [](Conn& c) { return c.replyEmptyOK(); });
    const int port = nettest::listenOnFreePort(server);
    ASSERT_GT(port, 0);

    // One at a time, each taken up before the next: a burst beyond the
    // listen backlog would only be delayed by the system, not refused.
    std::vector<std::unique_ptr<nettest::Client>> idle;
    for (int i = 1; i <= 2 * kWorkers + 1; ++i) {
        idle.push_back(std::make_unique<nettest::Client>(port));
        const auto open = static_cast<size_t>(std::min(i, kArriving));
        ASSERT_TRUE(nettest::waitFor([&] { return nettest::activeCount(server) == open; })) << i;
    }
    // Held behind the silent ones, a request would wait for their 30 s head
    // time-out; five seconds leaves a sanitized build on a busy machine room.
    for (int i = 0; i < 3; ++i) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(nettest::statusOf(nettest::get(port, "ok")), 200);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    // The oldest gave way with a refusal; the newest still wait for their head.
    nettest::Client::End end;
    EXPECT_EQ(nettest::statusOf(idle.front()->readAll(2000, &end)), 503);
    EXPECT_NE(end, nettest::Client::End::TimedOut);
    idle.back()->readAll(300, &end);
    EXPECT_EQ(end, nettest::Client::End::TimedOut);
}
