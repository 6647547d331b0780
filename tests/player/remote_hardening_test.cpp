// The real player's remote control under a hostile peer on the same
// network: bodies announced and never sent, heads and bodies trickled from
// one address, requests another web site makes a browser send, and status
// streams that never read.
#include "LoopbackClient.h"
#include "PlayerProcess.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace playertest;
using Clock = std::chrono::steady_clock;

std::string upgrade()
{
    return "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

class RemoteHardening : public ServingPlayer {
protected:
    // A plain request from `source`: its status, or 0 when no answer came
    // within `ms`.
    int request(const std::string& text, const std::string& source = "127.0.0.2", int ms = 1000) const
    {
        nettest::Client client(port, source);
        if (!client.connected() || !client.send(text))
            return 0;
        return statusOf(client.readAll(ms));
    }

};

} // namespace

TEST_F(RemoteHardening, AnnouncedBodiesThatNeverComeCostNoMemory)
{
    // Idle: once start-up is over and the frame loop asleep.
    ASSERT_EQ(request("GET /op HTTP/1.1\r\n\r\n", "127.0.0.1", 5000), 404);
    ASSERT_TRUE(waitFor([&] { return frameLoopAsleep(pid); }, 60));
    const size_t idle = residentBytes(pid);
    ASSERT_GT(idle, 0u);
    std::vector<std::unique_ptr<nettest::Client>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<nettest::Client>(port));
        ASSERT_TRUE(clients.back()->send("POST /playlist/add HTTP/1.1\r\nContent-Length: 268435456\r\n\r\nx"));
    }
    // Buffers of the announced size would show within this time.
    EXPECT_FALSE(waitFor([&] { return residentBytes(pid) > idle + (size_t{64} << 20); }, 2.0))
        << (residentBytes(pid) - idle) / 1024 / 1024 << " MiB more";
    EXPECT_EQ(request("GET /op HTTP/1.1\r\n\r\n"), 404);
}

TEST_F(RemoteHardening, SlowPeersLeaveTheInterfaceToOthers)
{
    std::vector<std::unique_ptr<nettest::Client>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<nettest::Client>(port, "127.0.0.1"));
        slow.back()->send("GET /op HTTP/1.1\r\nX-Slow: ");
    }
    for (int i = 0; i < 60; ++i) {
        slow.push_back(std::make_unique<nettest::Client>(port, "127.0.0.1"));
        slow.back()->send("POST /playlist/add HTTP/1.1\r\nContent-Length: 1000\r\n\r\n{");
    }
    // While they trickle on, another peer is answered within seconds (a
    // worker held by them would keep it waiting for their half-minute
    // deadline; five seconds leave room for a sanitized build on a busy
    // machine).
    for (int round = 0; round < 3; ++round) {
        for (auto& c : slow)
            c->send("x");
        const auto started = Clock::now();
        EXPECT_EQ(request("GET /op HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 404) << "round " << round;
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    }
}

TEST_F(RemoteHardening, OnlyThePlayersOwnPagesMayChangeIt)
{
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string add = "POST /playlist/add HTTP/1.1\r\nHost: " + host +
                            "\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n";
    EXPECT_EQ(request(add + "Origin: http://evil.example\r\n\r\n", "127.0.0.1", 5000), 403);
    EXPECT_EQ(request(add + "Origin: http://" + host + "\r\n\r\n", "127.0.0.1", 5000), 200);
    EXPECT_EQ(request("GET /op HTTP/1.1\r\nHost: rebound.example:" + std::to_string(port) + "\r\n\r\n", "127.0.0.1",
                      5000),
              403);
}

TEST_F(RemoteHardening, StatusStreamsThatNeverReadGiveWayToOthers)
{
    std::vector<std::unique_ptr<nettest::Client>> idle;
    int opened = 0;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<nettest::Client>(port, "127.0.0.1"));
        idle.back()->send(upgrade());
        opened += statusOf(idle.back()->readHead(5000)) == 101;
    }
    EXPECT_LT(opened, 64);
    nettest::Client other(port, "127.0.0.2");
    ASSERT_TRUE(other.send(upgrade()));
    EXPECT_EQ(statusOf(other.readHead(5000)), 101) << "the 65th client, from another address";

    // None of the first reads or answers a ping: each is closed within the
    // bound, with the time its send buffer takes to fill to spare.
    const auto started = Clock::now();
    nettest::Client::End end = nettest::Client::End::TimedOut;
    idle.front()->readAll(45000, &end);
    EXPECT_NE(end, nettest::Client::End::TimedOut);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(45));
}

TEST_F(RemoteHardening, AHugeNameIsRefused)
{
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    ASSERT_EQ(request("POST /playlist/add HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", "127.0.0.1", 5000), 200);
    const std::string body = R"({"cmd":"update","name":")" + std::string(size_t{32} << 20, 'n') + R"("})";
    // Refused from its length, so the player may close before all of it
    // is sent: the reply is read whether the send went through or not.
    nettest::Client client(port, "127.0.0.1");
    client.send("POST /playlist/1 HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(statusOf(client.readAll(30000)), 413);
    EXPECT_EQ(request("GET /op HTTP/1.1\r\n\r\n"), 404);
}
