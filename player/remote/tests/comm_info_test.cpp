// The info stream: status frames every period with the system messages
// batched into them, for every client once; sessions that never hold a
// request worker, and a cap on how many run.
#include "RemoteFixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

namespace remotetest {
namespace {

using orx::CommClientInfoHandler;
using orx::CommClientInfoHandlerList;

TEST(InfoClientQueue, AClientThatStopsReadingKeepsOnlyTheNewestMessages)
{
    CommClientInfoHandler client;
    for (int i = 0; i < 300; ++i)
        client.post("m" + std::to_string(i));
    const std::vector<std::string> kept = client.take();
    ASSERT_EQ(kept.size(), CommClientInfoHandler::kMaxPending);
    EXPECT_EQ(kept.front(), "m" + std::to_string(300 - CommClientInfoHandler::kMaxPending));
    EXPECT_EQ(kept.back(), "m299");
    EXPECT_TRUE(client.take().empty());
}

TEST_F(RemoteTest, ALongMessageIsCutBetweenCharacters)
{
    auto client = std::make_shared<CommClientInfoHandler>();
    remote.infoClients.add(client);
    struct Case {
        std::string piece;
        size_t kept;
    };
    // 2047 bytes fit; a character the cut would split goes whole.
    for (const Case& c : {Case{"a", 2047}, Case{"\xC3\xA9", 2046}, Case{"\xE2\x82\xAC", 2046},
                          Case{"\xF0\x9F\x8E\xAC", 2044}, Case{"a\xE2\x82\xAC", 2045}}) {
        std::string text;
        while (text.size() < 3000)
            text += c.piece;
        engine.postSysMessage("%s", text.c_str());
        const std::vector<std::string> got = remote.infoClients.take(*client);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), c.kept) << c.piece;
        EXPECT_TRUE(got[0] == text.substr(0, c.kept)) << c.piece;
    }
    engine.postSysMessage("short %d", 7);
    EXPECT_EQ(remote.infoClients.take(*client), (std::vector<std::string>{"short 7"}));
}

// Two python clients follow the stream while the test posts messages.
TEST_F(RemoteTest, TwoClientsGetTheStatusEveryPeriodWithTheMessagesBatched)
{
    const std::string python = nettest::pythonWith("websockets");
    ASSERT_FALSE(python.empty()) << "python3-websockets is needed";
    ASSERT_GT(startOnFreePort(), 0);

    engine.postSysMessage("lost");
    const std::filesystem::path batchFollowed = folder.path() / "batch-followed";
    nettest::RunResult result;
    std::thread clients([&] {
        result = nettest::run({python, std::string(ORX_REMOTE_TEST_DIR) + "/info_stream_check.py",
                               std::to_string(port), "2", batchFollowed.string()});
    });
    const bool connected = nettest::waitFor([&] { return remote.infoClients.size() == 2; }, 15000);
    bool followed = false;
    if (connected) {
        // Queued as one, so that no frame can fall between the two.
        {
            std::lock_guard lk(remote.infoClients.mutex);
            for (const auto& client : remote.infoClients.clients) {
                client->post("first");
                client->post("second");
            }
        }
        // "third" waits until both clients had a frame after the batch: that
        // frame shows the batch is not sent again only when nothing new
        // came meanwhile, however late a loaded machine sends it.
        followed = nettest::waitFor([&] { return std::filesystem::exists(batchFollowed); }, 15000);
        engine.postSysMessage("third");
    }
    clients.join();
    EXPECT_TRUE(connected);
    EXPECT_TRUE(followed);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::cout << result.output;
    // The sessions end with their clients.
    EXPECT_TRUE(nettest::waitFor([&] { return remote.infoClients.size() == 0; }, 5000));
}

class RawInfoClient {
public:
    explicit RawInfoClient(int port, const std::string& source = {}) : client(port, source) {}
    // True when the upgrade was answered 101.
    bool open()
    {
        return client.send(upgradeRequest("info")) && nettest::statusOf(client.readHead()) == 101;
    }
    // The next status frame; the empty pong to a ping sent is passed over.
    nlohmann::json frame()
    {
        std::string payload;
        for (int i = 0; i < 3 && payload.empty(); ++i)
            payload = readServerFrame(client);
        return nlohmann::json::parse(payload, nullptr, false);
    }
    // Reads frames for `ms` milliseconds, answering each ping as a browser
    // does; how many pings came.
    int answerPingsFor(int ms)
    {
        int pings = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const std::string head = client.readExactly(2, 1000);
            if (head.size() != 2)
                break;
            const size_t length = static_cast<uint8_t>(head[1]) == 126 ? 0 : static_cast<uint8_t>(head[1]);
            if (static_cast<uint8_t>(head[1]) == 126) {
                const std::string ext = client.readExactly(2, 1000);
                client.readExactly((static_cast<uint8_t>(ext[0]) << 8 | static_cast<uint8_t>(ext[1])), 1000);
            } else {
                client.readExactly(length, 1000);
            }
            if (static_cast<uint8_t>(head[0]) == 0x89) {
                ++pings;
                client.send(std::string("\x8A\x80\x00\x00\x00\x00", 6));
            }
        }
        return pings;
    }
    nettest::Client client;
};

TEST_F(RemoteTest, AClientThatAnswersNoPingIsDroppedAndOneThatDoesStays)
{
    remote.infoClients.pongTimeout = std::chrono::milliseconds(600);
    ASSERT_GT(startOnFreePort(), 0);
    RawInfoClient silent(port);
    RawInfoClient reading(port);
    ASSERT_TRUE(silent.open());
    ASSERT_TRUE(reading.open());
    ASSERT_TRUE(nettest::waitFor([&] { return remote.infoClients.size() == 2; }));
    EXPECT_GE(reading.answerPingsFor(2500), 3);
    EXPECT_EQ(remote.infoClients.size(), 1u);
    // The dropped client's connection is closed, not left hanging.
    nettest::Client::End end;
    silent.client.readAll(5000, &end);
    EXPECT_NE(end, nettest::Client::End::TimedOut);
}

TEST_F(RemoteTest, WhatAClientSendsHasNoEffectAndABadMessageDoesNotEndTheStream)
{
    ASSERT_GT(startOnFreePort(), 0);
    RawInfoClient info(port);
    ASSERT_TRUE(info.open());
    ASSERT_TRUE(info.frame().is_object());

    // A masked text frame, a ping, and a frame announcing 1 GiB that never comes.
    const std::string masked = std::string("\x81\x85\x01\x02\x03\x04", 6) + "ig`hn";
    const std::string ping("\x89\x80\x00\x00\x00\x00", 6);
    const std::string huge("\x82\xFF\x00\x00\x00\x00\x40\x00\x00\x00", 10);
    ASSERT_TRUE(info.client.send(masked + ping + huge));
    engine.postSysMessage("bad \xFF byte");
    bool delivered = false;
    for (int i = 0; i < 20 && !delivered; ++i) {
        const nlohmann::json f = info.frame();
        ASSERT_TRUE(f.is_object()) << "frame " << i;
        delivered = f.contains("task") && f["task"][0]["task"] == "bad \xEF\xBF\xBD byte";
    }
    EXPECT_TRUE(delivered);
    EXPECT_EQ(remote.infoClients.size(), 1u);
}

TEST_F(RemoteTest, IdleSessionsOfOnePeerLeaveTheWorkersAndTheStreamToOthers)
{
    ASSERT_GT(startOnFreePort(), 0);
    const int perPeer =
        std::min(remote.httpServer.limits.sessionsPerPeer, CommClientInfoHandlerList::kMaxSessionsPerPeer);
    ASSERT_LT(perPeer, CommClientInfoHandlerList::kMaxSessions);
    std::vector<std::unique_ptr<RawInfoClient>> open;
    int opened = 0;
    for (int i = 0; i < CommClientInfoHandlerList::kMaxSessions; ++i) {
        open.push_back(std::make_unique<RawInfoClient>(port, "127.0.0.1"));
        opened += open.back()->open();
    }
    EXPECT_EQ(opened, perPeer);
    ASSERT_TRUE(nettest::waitFor([&] { return remote.infoClients.size() == static_cast<size_t>(perPeer); }));

    // None of them reads, and plain requests are still served without
    // waiting on them (a held worker would wait out their half-minute
    // deadline; five seconds leave room for a busy machine).
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(nettest::statusOf(nettest::get(port, "op")), 404);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));

    // The 65th client, from another address, gets the stream.
    RawInfoClient other(port, "127.0.0.2");
    EXPECT_TRUE(other.open());
    EXPECT_TRUE(other.frame().is_object());

    open.clear();
    EXPECT_TRUE(nettest::waitFor([&] { return remote.infoClients.size() == 1; }, 5000));
    RawInfoClient again(port, "127.0.0.1");
    EXPECT_TRUE(again.open());

    // A stop ends every session at once, also those whose peer reads
    // nothing, rather than after their time-out (30 s).
    std::vector<std::unique_ptr<RawInfoClient>> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(std::make_unique<RawInfoClient>(port, "127.0.0.3"));
        ASSERT_TRUE(silent.back()->open());
    }
    const auto stopping = std::chrono::steady_clock::now();
    remote.httpServer.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
    EXPECT_EQ(remote.infoClients.size(), 0u);
}

} // namespace
} // namespace remotetest
