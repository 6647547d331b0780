// The performance graphs session on a fake show host: the message each
// tick makes of the host's figures, and two browsers served at once, each
// at the session's rate.
#include "FakeShowHost.h"
#include "LoopbackClient.h"
#include "ServerFixture.h"

#include "orx/net/http/Server.h"
#include "orx/test/LogLines.h"
#include "remote/SystemRoutes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

TEST(PerformanceMessage, CarriesOneGraphPerFigure)
{
    orx::PerfSample none;
    // Without a frame period and without media there is no "graphs" key at all, rather than an
    // empty array.
    EXPECT_EQ(orx::route::performanceMessage(none), R"({"time":0.0})");

    orx::PerfSample still;
    still.framePeriod = 0.0;
    still.media.push_back({"still", 0, 0, 0, 0});
    const json s = json::parse(orx::route::performanceMessage(still));
    // One graph for the output frequency and four for the single medium.
    ASSERT_EQ(s["graphs"].size(), 5u);
    // The frequency is the inverse of the period. A period of 0 has none and is shown as 1.0.
    EXPECT_EQ(s["graphs"][0]["data"], json::array({1.0}));
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(s["graphs"][i]["data"], json::array({0.0})) << i;

    orx::PerfSample playing;
    playing.framePeriod = 0.02;
    playing.media.push_back({"clip", 0.004, 3145728, 0.002, 0.001});
    // Compared as text, so the order of the keys and the form of the numbers (65 but 120.0) are
    // fixed as well. The values are converted: 1 / 0.02 s gives 50 Hz, 0.004 s gives 4 ms, and
    // 3145728 / 1048576 bytes gives 3 MB.
    EXPECT_EQ(orx::route::performanceMessage(playing),
              R"({"graphs":[)"
              R"({"data":[50.0],"longname":"Output Frequency [Hz]","name":"mainGLperiod",)"
              R"("range":{"max":120.0,"mid_hi":65,"mid_lo":55,"min":0.0},"type":"m4","units":"Hz"},)"
              R"({"data":[4.0],"longname":"Read Time - clip [ms]","name":"readtime",)"
              R"("range":{"max":33.0,"mid_hi":12,"mid_lo":8,"min":0.0},"type":"m4","units":"ms"},)"
              R"({"data":[3.0],"longname":"Payload - clip [MB]","name":"payload",)"
              R"("range":{"max":30.0,"mid_hi":24,"mid_lo":12,"min":0.0},"type":"m4","units":"MB"},)"
              R"({"data":[2.0],"longname":"Process - clip [ms]","name":"processtime",)"
              R"("range":{"max":16.0,"mid_hi":8.0,"mid_lo":4.0,"min":0.0},"type":"m4","units":"ms"},)"
              R"({"data":[1.0],"longname":"Upload - clip [ms]","name":"uploadtime",)"
              R"("range":{"max":16.0,"mid_hi":8.0,"mid_lo":4.0,"min":0.0},"type":"m4","units":"ms"}],)"
              R"("time":0.0})");
}

// The payload of the next frame the server sends, skipping pings; empty
// when none came whole.
std::string nextText(nettest::Client& client)
{
    for (;;) {
        const std::string head = client.readExactly(2);
        if (head.size() != 2)
            return {};
        // The low seven bits are the length itself up to 125. The value 126 says that the length
        // follows in two bytes, 127 in eight. Frames from a server are not masked, so no masking
        // key is read.
        uint64_t length = static_cast<uint8_t>(head[1]) & 0x7F;
        const size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (extended) {
            const std::string bytes = client.readExactly(extended);
            length = 0;
            // High byte first: 0x02 0x58 gives 2 * 256 + 88 = 600. The cast keeps a byte of 0x80
            // or more from being extended as a negative char.
            for (char b : bytes)
                length = length << 8 | static_cast<uint8_t>(b);
        }
        // Read for skipped frames too, as the next round must start exactly on a frame head.
        const std::string payload = client.readExactly(static_cast<size_t>(length));
        // Opcode 1 is a text frame.
        if ((static_cast<uint8_t>(head[0]) & 0x0F) == 0x1)
            return payload;
    }
}

// Takes the path without its leading slash. The key can be the same for each client because the
// tests check the status 101 and not the accept key computed from it.
std::string upgrade(const std::string& path)
{
    return "GET /" + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

class PerfSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path arrives without its leading slash. Other paths stop at the comparison and start
        // no session.
        server.set("orvanta", "./", 4, [this](orx::net::http::Conn& c) {
            return c.path == "performance-graphs" && orx::route::startPerformanceGraphs(host, c);
        });
        // The limit counts sessions of this kind and has to allow at least two, or the second
        // browser below would be refused.
        server.setSessionLimit(orx::route::kPerfSessionKind, orx::route::kMaxPerfSessions);
        port = nettest::listenOnFreePort(server);
        ASSERT_GT(port, 0);
    }
    // Stops the server while the host that its handler refers to still exists.
    void TearDown() override { server.stop(); }

    // Members are destroyed in reverse order, so the server goes before the host and the log
    // lines.
    orx::test::LogLines lines;
    remotetest::FakeShowHost host;
    orx::net::http::Server server;
    int port = 0;
};

TEST_F(PerfSession, TwoBrowsersEachGetAMessageEveryQuarterSecond)
{
    {
        // The figures are in place before a client connects, so the first message already carries
        // them.
        std::lock_guard lk(host.mutex);
        host.perf.framePeriod = 1.0 / 60;
        host.perf.media.push_back({"clip", 0.004, 3145728, 0.002, 0.001});
    }
    nettest::Client a(port), b(port);
    ASSERT_TRUE(a.send(upgrade("performance-graphs")));
    ASSERT_TRUE(b.send(upgrade("performance-graphs")));
    EXPECT_EQ(nettest::statusOf(a.readHead()), 101);
    EXPECT_EQ(nettest::statusOf(b.readHead()), 101);

    constexpr int kMessages = 9;
    std::vector<Clock::time_point> at[2];
    // The clients are read in turn, one message each per round, so both sessions must keep sending
    // for the loop to get on.
    for (int i = 0; i < kMessages; ++i) {
        for (int c = 0; c < 2; ++c) {
            // With exceptions turned off, a closed connection, which gives an empty text, becomes
            // a value that is no object and fails the next line with the client's number.
            const json m = json::parse(nextText(c == 0 ? a : b), nullptr, false);
            ASSERT_TRUE(m.is_object()) << "client " << c << " message " << i;
            ASSERT_EQ(m["graphs"].size(), 5u);
            // Inverting 1.0 / 60 may be off by a rounding error, hence the tolerance.
            EXPECT_NEAR(m["graphs"][0]["data"][0].get<double>(), 60.0, 1e-9);
            EXPECT_EQ(m["graphs"][2]["data"], json::array({3.0}));
            at[c].push_back(Clock::now());
        }
    }
    // Eight intervals of 250 ms: not a burst, and not held back.
    for (int c = 0; c < 2; ++c) {
        // Nine messages span eight intervals, 2000 ms. From 1850 ms is accepted, since the first
        // message may be read late, and up to 3500 ms for a busy machine.
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(at[c].back() - at[c].front());
        EXPECT_GE(span.count(), 8 * 250 - 150) << "client " << c;
        EXPECT_LE(span.count(), 8 * 250 + 1500) << "client " << c;
    }
    // Each session reads through a cursor of its own.
    std::lock_guard lk(host.mutex);
    // Two sessions sending nine messages each need 18 takes; one take shared by both would give
    // about half. There may be more, as the sessions are still running.
    EXPECT_GE(host.perfTakes, 2 * kMessages);
}

TEST_F(PerfSession, ABrowserThatLeavesEndsItsSession)
{
    {
        // The client lives only in this scope, and its end is what makes the browser leave.
        nettest::Client a(port);
        ASSERT_TRUE(a.send(upgrade("performance-graphs")));
        ASSERT_EQ(nettest::statusOf(a.readHead()), 101);
        // The host has no figures here, so the message holds the time alone.
        EXPECT_EQ(nextText(a), R"({"time":0.0})");
    }
    // The next send fails or the receive ends; either way the session ends.
    const auto until = Clock::now() + std::chrono::seconds(10);
    // The session ends on the server's side some time after the client has gone, so the log is
    // polled, for ten seconds at most.
    while (!lines.has("Engine : PERFORMANCE_GRAPHS> DONE! ------------------------------------------------------------ [END] ----") &&
           Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(lines.has("Engine : PERFORMANCE_GRAPHS> DONE! ------------------------------------------------------------ [END] ----"));
    EXPECT_TRUE(lines.has("PERFORMANCE_GRAPHS> FINISH"));
    EXPECT_EQ(lines.startingWith("Engine : ^:Y PERFORMANCE_GRAPHS > Connection from 127.0.0.1 ---[performance-graphs]").size(), 1u);
}

TEST_F(PerfSession, APlainRequestIsNoSession)
{
    // The same path without the upgrade headers must be answered as an ordinary request, and the
    // tick loop must not have started.
    EXPECT_EQ(nettest::statusOf(nettest::get(port, "performance-graphs")), 404);
    EXPECT_FALSE(lines.has("Engine : ^:GPERFORMANCE_GRAPHS> ---- START TICK ----"));
}

} // namespace
