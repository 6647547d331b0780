// The real player's remote control under a hostile peer on the same
// network: bodies announced and never sent, heads and bodies trickled from
// one address, requests another web site makes a browser send, status
// streams that never read, values and project files nested far past any
// show's, and frames no client sends.
#include "BadFrames.h"
#include "LoopbackClient.h"
#include "PlayerProcess.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

namespace {

using namespace playertest;
using Clock = std::chrono::steady_clock;

std::string upgrade()
{
    return "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// `levels` objects (or lists), one in the other, around a number: five
// (or two) bytes a level.
std::string nested(size_t levels, bool objects)
{
    std::string text;
    text.reserve(levels * 6 + 1);
    for (size_t i = 0; i < levels; ++i)
        text += objects ? "{\"a\":" : "[";
    return text + "1" + std::string(levels, objects ? '}' : ']');
}

// One frame as a client sends it, masked unless told otherwise.
std::string clientFrame(uint8_t opcode, const std::string& payload, bool masked = true)
{
    std::string frame(1, static_cast<char>(0x80 | opcode));
    const char bit = masked ? static_cast<char>(0x80) : 0;
    const uint64_t n = payload.size();
    if (n < 126) {
        frame += static_cast<char>(bit | static_cast<char>(n));
    } else {
        frame += static_cast<char>(bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>(n >> shift);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    if (masked)
        frame.append(mask, 4);
    for (size_t i = 0; i < n; ++i)
        frame += masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
    return frame;
}

// The opcode and payload of the next frame the player sends (opcode 0
// when the connection ended first).
std::pair<int, std::string> serverFrame(nettest::Client& client)
{
    const std::string head = client.readExactly(2, 10000);
    if (head.size() != 2)
        return {0, {}};
    uint64_t length = static_cast<uint8_t>(head[1]) & 0x7F;
    if (length >= 126) {
        length = 0;
        for (char c : client.readExactly(static_cast<uint8_t>(head[1]) == 126 ? 2 : 8, 10000))
            length = length << 8 | static_cast<uint8_t>(c);
    }
    return {static_cast<uint8_t>(head[0]) & 0x0F, client.readExactly(length, 10000)};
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
    // The whole reply to a POST of `body` (as JSON) to `path`.
    std::string post(const std::string& path, const std::string& body) const
    {
        nettest::Client client(port, "127.0.0.1");
        if (!client.send("POST /" + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body))
            return {};
        return client.readAll(10000);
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

TEST_F(RemoteHardening, ValuesNestedPastTheLimitAreRefusedAndThePlayerLivesOn)
{
    ASSERT_EQ(statusOf(post("playlist/add", "")), 200);
    const std::string added = post("playlist/1", R"({"cmd":"add/pause","ipos":""})");
    ASSERT_EQ(statusOf(added), 200) << added;
    const std::string uid = nlohmann::json::parse(bodyOf(added), nullptr, false).value("uid", "");
    ASSERT_FALSE(uid.empty()) << added;
    ASSERT_EQ(statusOf(post("playlist/1", R"({"cmd":"update","uid":")" + uid +
                                              R"(","action":"label","item":{"label":"Act I"}})")),
              200);

    // Each route with a value 100,000 levels deep where it reads one.
    struct Case {
        const char* route;
        std::string before, after;
    };
    const Case cases[] = {
        {"playlist/1", R"({"cmd":"update","uid":")" + uid + R"(","action":"label","item":{"z":)", "}}"},
        {"playlist/1", R"({"cmd":"add/media","ipos":"","filepath":)", "}"},
        {"playlist/1/update", R"({"action":"name","name":)", "}"},
        {"playlist/1/cue", R"({"cmd":"play","uid":)", "}"},
        {"project/save", R"({"path":)", "}"},
        {"project/update", R"({"action":"target","target_name":"t","target_path":)", "}"},
        {"sys/config/startup", R"({"launch_ui":)", "}"},
        {"sys/options", R"({"x":)", "}"},
        {"op", "", ""},
    };
    for (const bool objects : {true, false}) {
        const std::string deep = nested(100000, objects);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.route) + (objects ? ", objects" : ", lists"));
            EXPECT_EQ(statusOf(post(c.route, c.before + deep + c.after)), 400);
        }
    }
    // As a message of a status stream, which reads none: the stream goes on.
    nettest::Client stream(port, "127.0.0.1");
    ASSERT_TRUE(stream.send(upgrade()));
    ASSERT_EQ(statusOf(stream.readHead(5000)), 101);
    ASSERT_TRUE(stream.send(clientFrame(0x1, nested(100000, true))));
    ASSERT_TRUE(stream.send(clientFrame(0x1, nested(100000, false))));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(serverFrame(stream).first, 0x1) << "status frame " << i;

    EXPECT_TRUE(plat::isAlive(pid));
    nettest::Client reader(port, "127.0.0.1");
    ASSERT_TRUE(reader.send("GET /playlist/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto shown = nlohmann::json::parse(bodyOf(reader.readAll(10000)), nullptr, false);
    ASSERT_TRUE(shown.is_object()) << "the player answers";
    ASSERT_EQ(shown["items"].size(), 1u) << "no cue was added";
    EXPECT_EQ(shown["items"][0].value("label", ""), "Act I");
}

TEST_F(RemoteHardening, AProjectFileNestedPastTheLimitIsRefusedAsDamaged)
{
    ASSERT_EQ(statusOf(post("playlist/add", "")), 200);
    for (const bool objects : {true, false}) {
        SCOPED_TRACE(objects ? "objects" : "lists");
        const fs::path file = data / "project" / "deep.kdn";
        writeFile(file, R"({"playlist":[{"uid":"p1","items":[{"uid":"c1","type":"pause","dict":)" +
                            nested(100000, objects) + "}]}]}");
        EXPECT_EQ(statusOf(post("project/load", nlohmann::json{{"path", file.string()}}.dump())), 400);
        EXPECT_TRUE(plat::isAlive(pid));
        nettest::Client reader(port, "127.0.0.1");
        ASSERT_TRUE(reader.send("GET /playlist/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_EQ(statusOf(reader.readAll(10000)), 200) << "the show plays on";
    }
}

TEST_F(RemoteHardening, StatusStreamsCloseFramesNoClientSendsWith1002)
{
    const auto cases = wstest::framesNoClientSends();
    // A transfer that waits for its bytes streams "Check" meanwhile.
    const std::string transfer = "filetransfer?destfilepath=" + (data / "video" / "breach.bin").string() + "&filesize=64";
    fs::create_directories(data / "video");
    // A client that keeps to the protocol streams on beside the others.
    nettest::Client bystander(port, "127.0.0.1");
    ASSERT_TRUE(bystander.send(upgrade()));
    ASSERT_EQ(statusOf(bystander.readHead(5000)), 101);
    std::atomic<int> statusFrames{0};
    std::atomic<bool> enough{false};
    std::thread reader([&] {
        while (!enough.load() && serverFrame(bystander).first == 0x1)
            ++statusFrames;
    });
    struct Joined {
        std::atomic<bool>& enough;
        std::thread& reader;
        ~Joined()
        {
            enough = true;
            reader.join();
        }
    } joined{enough, reader};
    for (const std::string& path : {std::string("info"), std::string("performance-graphs"), transfer}) {
        for (const auto& [name, frame] : cases) {
            SCOPED_TRACE(path + ", " + name);
            std::string head = upgrade();
            head.replace(head.find("/info"), 5, "/" + path);
            // The session the case before ended gives its place up at its
            // next tick: until then a route at its cap answers 503.
            std::unique_ptr<nettest::Client> stream;
            ASSERT_TRUE(waitFor([&] {
                stream = std::make_unique<nettest::Client>(port, "127.0.0.1");
                return stream->send(head) && statusOf(stream->readHead(5000)) == 101;
            }, 20));
            ASSERT_TRUE(stream->send(frame));
            // The stream's own frames may come first; not for long.
            const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
            std::pair<int, std::string> got = serverFrame(*stream);
            while ((got.first == 0x1 || got.first == 0x9) && Clock::now() < end)
                got = serverFrame(*stream);
            EXPECT_EQ(got.first, 0x8);
            EXPECT_EQ(got.second, std::string("\x03\xEA", 2));
        }
    }
    EXPECT_TRUE(plat::isAlive(pid));
    const int before = statusFrames.load();
    EXPECT_TRUE(waitFor([&] { return statusFrames.load() >= before + 3; }, 10)) << "the bystander streams on";
    EXPECT_FALSE(fs::exists(data / "video" / "breach.bin"));
}
