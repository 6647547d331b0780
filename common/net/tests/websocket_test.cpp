// WebSocket sessions as their peers see them: the handshake, frames in
// every length form both ways, frames no client sends, and open sessions
// beside plain requests.
#include "ServerFixture.h"
#include "orx/net/http/WebSocket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using orx::net::http::Conn;
using orx::net::http::Server;
using orx::net::http::WsFrame;

namespace {

// The sample key of RFC 6455, 1.3, and its accept value.
const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// Compared with the whole response head, so the order and spelling of the headers count too. The
// accept value is fixed because upgrade() always sends kKey.
const std::string kSwitching = "HTTP/1.1 101 Switching Protocols\r\n"
                               "Upgrade: websocket\r\n"
                               "Connection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
// Serves both as the limit for "ticks" sessions and as the number the idle test opens, so that one
// more must be refused.
constexpr int kIdleSessions = 30;

std::string upgrade(const std::string& path)
{
    return "GET /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: " + kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Builds one complete text frame: 0x81 is the final-fragment bit with opcode 1. With `masked`
// false it makes the frame a server has to refuse, since clients must mask.
std::string clientFrame(const std::string& payload, bool masked)
{
    std::string f(1, static_cast<char>(0x81));
    const char maskBit = masked ? static_cast<char>(0x80) : 0;
    const size_t n = payload.size();
    if (n <= 125) {
        f += static_cast<char>(maskBit | static_cast<char>(n));
    } else if (n <= 65535) {
        // 126 announces a two-byte length, high byte first: 300 is 0x012C and goes out as 01 2C.
        f += static_cast<char>(maskBit | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
    } else {
        // 127 announces an eight-byte length, high byte first: 70000 is 0x11170 and ends in 01 11
        // 70 after five zero bytes.
        f += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += static_cast<char>(static_cast<uint64_t>(n) >> shift);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked)
        f.append(mask, 4);
    // Each byte is XORed with the mask byte at its index modulo 4; the receiver undoes it with the
    // same mask, sent in clear just before.
    for (size_t i = 0; i < n; ++i)
        f += masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
    return f;
}

// `head` keeps the raw header with its extended length, so its size of 2, 4 or 10 tells which
// length form the server chose.
struct ServerFrame {
    std::string head;
    std::string payload;
};

// Reads one unmasked frame. When the connection ends early the head stays shorter than 2 bytes, so
// callers check its size before they index it.
ServerFrame readServerFrame(nettest::Client& client)
{
    ServerFrame frame;
    frame.head = client.readExactly(2);
    if (frame.head.size() < 2)
        return frame;
    uint64_t length = static_cast<uint8_t>(frame.head[1]) & 0x7F;
    const size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extended) {
        const std::string ext = client.readExactly(extended);
        frame.head += ext;
        length = 0;
        // The cast keeps bytes from 0x80 up from being sign-extended into the length. 01 2C
        // becomes 1 << 8 | 0x2C = 300.
        for (char c : ext)
            length = length << 8 | static_cast<uint8_t>(c);
    }
    frame.payload = client.readExactly(length);
    return frame;
}

// Ends when receiving fails or a close frame (opcode 8) arrives. Whatever else is received goes
// back as text.
void echo(Conn& conn)
{
    WsFrame frame;
    while (orx::net::http::wsReceiveFrame(conn, frame) && frame.opcode != 8)
        if (!orx::net::http::wsSendText(conn, frame.payload.data(), frame.payload.size()))
            return;
}

// The shape of a status stream: ticks out, whatever comes in dropped.
void ticks(Conn& conn)
{
    // Input is read on a second thread so that frames from the peer are handled while this one
    // sends or sleeps.
    std::thread reader([&conn] {
        WsFrame frame;
        while (orx::net::http::wsSkipFrame(conn, frame)) {
        }
    });
    while (orx::net::http::wsSendText(conn, "tick", 4))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The reader may still be blocked waiting for a frame; closing the socket ends that wait.
    // Joining first could wait forever.
    conn.socket->close();
    reader.join();
}

// One server is shared by the tests of this suite, so sessions left over from one test can still
// be closing when the next starts.
class WebSocket : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ui = new nettest::TempFolder("ws");
        server = new Server();
        // Returning false leaves the request unhandled, and it ends as a 404. The session name
        // given to wsStartSession is the one setSessionLimit refers to.
        ASSERT_TRUE(server->set("Orvanta", nettest::slashed(*ui), 30, [](Conn& c) {
            if (c.path == "echo")
                return orx::net::http::wsStartSession(c, "echo", echo);
            if (c.path == "ticks")
                return orx::net::http::wsStartSession(c, "ticks", ticks);
            return false;
        }));
        server->setSessionLimit("ticks", kIdleSessions);
        // These sessions all come from one address.
        server->limits.sessionsPerPeer = 0;
        server->route("GET", "ok", [](Conn& c) { return c.replyEmptyOK(); });
        port = nettest::listenOnFreePort(*server);
        ASSERT_GT(port, 0);
    }

    static void TearDownTestSuite()
    {
        // The server goes before the folder it was given. Both pointers start as null, so a setup
        // that failed early is cleaned up as well.
        delete server;
        delete ui;
    }

    static nettest::TempFolder* ui;
    static Server* server;
    static int port;
};

nettest::TempFolder* WebSocket::ui = nullptr;
Server* WebSocket::server = nullptr;
int WebSocket::port = 0;

} // namespace

TEST_F(WebSocket, PythonClientsCompleteTheHandshakeAndExchangeFrames)
{
    const std::string python = nettest::pythonWith("websockets");
    ASSERT_FALSE(python.empty()) << "python3-websockets is needed";
    const auto r = nettest::run({python, std::string(ORX_NET_TEST_DIR) + "/ws_echo_check.py", std::to_string(port)});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("echo 70000"), std::string::npos) << r.output;
}

TEST_F(WebSocket, FramesOfEveryLengthFormGoBothWays)
{
    nettest::Client client(port);
    ASSERT_TRUE(client.send(upgrade("echo")));
    ASSERT_EQ(client.readHead(), kSwitching);
    struct Case {
        size_t length;
        size_t serverHead;
    };
    // The lengths lie on both sides of each change of form: 125/126 and 65535/65536. The header is
    // 2 bytes plus an extended length of 0, 2 or 8.
    const Case cases[] = {
        {5, 2}, {125, 2}, {126, 4}, {300, 4}, {65535, 4}, {65536, 10}, {70000, 10}, {3u << 20, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length));
        std::string payload(c.length, ' ');
        // Neighbouring letters differ by 5 places (31 modulo 26), so a lost or shifted byte shows
        // in the comparison.
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>('A' + (i * 31) % 26);
        ASSERT_TRUE(client.send(clientFrame(payload, true)));
        const ServerFrame back = readServerFrame(client);
        ASSERT_EQ(back.head.size(), c.serverHead);
        EXPECT_EQ(static_cast<uint8_t>(back.head[0]), 0x81);
        EXPECT_EQ(static_cast<uint8_t>(back.head[1]) & 0x80, 0) << "server frames are never masked";
        // Compared inside EXPECT_TRUE so that a failure does not print payloads of up to 3 MiB.
        EXPECT_TRUE(back.payload == payload);
    }
}

TEST_F(WebSocket, TextThatIsNotUtf8ClosesWith1007)
{
    nettest::Client client(port);
    ASSERT_TRUE(client.send(upgrade("echo")));
    ASSERT_EQ(client.readHead(), kSwitching);
    // The two-byte character comes back unchanged, which shows that the refusal below is about
    // ill-formed bytes and not about non-ASCII text.
    ASSERT_TRUE(client.send(clientFrame("caf\xC3\xA9", true)));
    EXPECT_EQ(readServerFrame(client).payload, "caf\xC3\xA9");
    ASSERT_TRUE(client.send(clientFrame("\xFF\xFE", true)));
    const ServerFrame close = readServerFrame(client);
    ASSERT_EQ(close.head.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(close.head[0]), 0x88);
    // A close payload starts with its status, high byte first: 0x03EF is 1007.
    EXPECT_EQ(close.payload, std::string("\x03\xEF", 2)) << "status 1007, invalid frame payload data";
    nettest::Client::End end;
    EXPECT_EQ(client.readAll(10000, &end), "");
    EXPECT_EQ(end, nettest::Client::End::Closed);
}

TEST_F(WebSocket, FramesNoClientSendsAreClosedWithTheirCode)
{
    struct Case {
        const char* name;
        const char* path;
        std::string frame;
        std::string code;
    };
    const std::string mask = "\x01\x02\x03\x04";
    // 0x03EA is 1002, protocol error, and 0x03F1 is 1009, message too big.
    const std::string protocolError("\x03\xEA", 2), tooBig("\x03\xF1", 2);
    // The hand-built frames are a header and a mask without payload, so the server has to refuse
    // them by the announced length alone. The explicit size 10 keeps their zero bytes. A length
    // with its top bit set is illegal (1002). 2^32 would become 0 if cut to 32 bits, and
    // 0x01000001 is one byte more than 16 MiB (both 1009).
    const Case cases[] = {
        {"not masked", "echo", clientFrame("hello", false), protocolError},
        {"not masked, to a session that drops what comes", "ticks", clientFrame("hello", false), protocolError},
        {"2^63 bytes", "echo", std::string("\x82\xFF\x80\x00\x00\x00\x00\x00\x00\x00", 10) + mask, protocolError},
        {"2^63 bytes, dropped", "ticks", std::string("\x82\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10) + mask,
         protocolError},
        {"2^32 bytes", "ticks", std::string("\x82\xFF\x00\x00\x00\x01\x00\x00\x00\x00", 10) + mask, tooBig},
        {"above the cap", "echo", std::string("\x82\xFF\x00\x00\x00\x00\x01\x00\x00\x01", 10) + mask, tooBig},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nettest::Client client(port);
        ASSERT_TRUE(client.send(upgrade(c.path)));
        ASSERT_EQ(client.readHead(), kSwitching);
        ASSERT_TRUE(client.send(c.frame));
        // A stream may send a tick or two before it reads the frame.
        ServerFrame close = readServerFrame(client);
        // A tick has a 2-byte head starting with 0x81. A connection that ends gives a shorter
        // head, so the loop stops there too.
        while (close.head.size() == 2 && static_cast<uint8_t>(close.head[0]) == 0x81)
            close = readServerFrame(client);
        ASSERT_EQ(close.head.size(), 2u);
        EXPECT_EQ(static_cast<uint8_t>(close.head[0]), 0x88);
        EXPECT_EQ(close.payload, c.code);
        nettest::Client::End end;
        client.readAll(10000, &end);
        EXPECT_EQ(end, nettest::Client::End::Closed);
    }
}

TEST_F(WebSocket, OpenSessionsLeaveTheWorkersToPlainRequests)
{
    std::vector<std::unique_ptr<nettest::Client>> idle;
    // Waiting for each handshake makes sure the session has started before the next one is asked
    // for.
    for (int i = 0; i < kIdleSessions; ++i) {
        idle.push_back(std::make_unique<nettest::Client>(port));
        ASSERT_TRUE(idle.back()->send(upgrade("ticks")));
        ASSERT_EQ(idle.back()->readHead(), kSwitching) << "session " << i;
    }
    // All the idle sessions stay open meanwhile; if each held a worker, these requests could go
    // unanswered.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(nettest::statusOf(nettest::get(port, "ok")), 200) << "request " << i;

    // One more of the kind is refused; without the upgrade key the path is
    // an ordinary (unknown) request.
    EXPECT_EQ(nettest::statusOf(nettest::roundTrip(port, upgrade("ticks"))), 503);
    EXPECT_EQ(nettest::statusOf(nettest::get(port, "ticks")), 404);

    // A session whose peer has gone frees its place.
    idle.front()->close();
    // The server notices the lost peer only some time later, so the upgrade is tried repeatedly.
    // Each refused try closes its own connection on leaving the lambda.
    EXPECT_TRUE(nettest::waitFor([&] {
        nettest::Client again(port);
        again.send(upgrade("ticks"));
        return again.readHead(2000) == kSwitching;
    }));
}

TEST_F(WebSocket, ACloseIsAnsweredWithACloseAndAPingWithAPong)
{
    nettest::Client client(port);
    ASSERT_TRUE(client.send(upgrade("echo")));
    ASSERT_EQ(client.readHead(), kSwitching);
    // Masked, as a browser sends them: a ping "hi", then a close with 1000.
    const std::string ping = std::string("\x89\x82\x01\x02\x03\x04", 6) + "\x69\x6B";
    // Unmasked, 02 EA gives 03 E8, which is 1000; the other two bytes are a reason text. The
    // answer is expected to carry the status alone.
    const std::string close = std::string("\x88\x84\x01\x02\x03\x04", 6) + std::string("\x02\xEA\x61\x6F", 4);
    ASSERT_TRUE(client.send(ping));
    const ServerFrame pong = readServerFrame(client);
    EXPECT_EQ(static_cast<uint8_t>(pong.head[0]), 0x8A);
    EXPECT_EQ(pong.payload, "hi");
    ASSERT_TRUE(client.send(close));
    const ServerFrame answer = readServerFrame(client);
    EXPECT_EQ(static_cast<uint8_t>(answer.head[0]), 0x88);
    EXPECT_EQ(answer.payload, std::string("\x03\xE8", 2));
    nettest::Client::End end;
    EXPECT_EQ(client.readAll(5000, &end), "");
    EXPECT_EQ(end, nettest::Client::End::Closed);
}

namespace {

// The iteration has a descriptor of its own open and counts it, equally in each call, so
// differences between two counts hold.
size_t openDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace

TEST(WebSocketPeers, OnePeerHoldsOnlyItsShareAndFinishedSessionsFreeTheirSockets)
{
    nettest::TempFolder ui("ws_peers");
    Server server;
    server.limits.sessionsPerPeer = 3;
    ASSERT_TRUE(server.set("Orvanta", nettest::slashed(ui), 4, [](Conn& c) {
        return orx::net::http::wsStartSession(c, "echo", echo);
    }));
    const int port = nettest::listenOnFreePort(server);
    ASSERT_GT(port, 0);
    // Taken after listening has begun, so the server's own descriptors are part of the baseline.
    // Clients and server share this process, so an open session adds a descriptor at both ends.
    const size_t idle = openDescriptors();

    // The second argument is the address the client connects from; it is what makes these three
    // one peer and `other` a different one.
    std::vector<std::unique_ptr<nettest::Client>> mine;
    for (int i = 0; i < 3; ++i) {
        mine.push_back(std::make_unique<nettest::Client>(port, "127.0.0.1"));
        ASSERT_TRUE(mine.back()->send(upgrade("any")));
        ASSERT_EQ(mine.back()->readHead(), kSwitching) << "session " << i;
    }
    EXPECT_EQ(nettest::statusOf(nettest::roundTrip(port, upgrade("any"))), 503);
    nettest::Client other(port, "127.0.0.2");
    ASSERT_TRUE(other.send(upgrade("any")));
    EXPECT_EQ(other.readHead(), kSwitching);

    // Every session ends with its peer, and its descriptor goes with it.
    mine.clear();
    other.close();
    // Sessions end on the server's threads after the clients have gone, so the count is polled
    // until it is back at the baseline.
    EXPECT_TRUE(nettest::waitFor([&] { return openDescriptors() <= idle; }, 5000))
        << openDescriptors() - idle << " descriptors still open";
}

TEST(WebSocketStop, StopEndsRunningSessions)
{
    nettest::TempFolder ui("ws_stop");
    Server server;
    ASSERT_TRUE(server.set("Orvanta", nettest::slashed(ui), 4, [](Conn& c) {
        return orx::net::http::wsStartSession(c, "ticks", ticks);
    }));
    const int port = nettest::listenOnFreePort(server);
    ASSERT_GT(port, 0);
    nettest::Client client(port);
    ASSERT_TRUE(client.send(upgrade("any")));
    ASSERT_EQ(client.readHead(), kSwitching);
    // A received tick proves the session is running before stop() is called; the handshake alone
    // would not.
    ASSERT_EQ(readServerFrame(client).payload, "tick");
    server.stop();
    nettest::Client::End end;
    // Ticks sent before the stop may still be waiting and are dropped; only the way the connection
    // ended is checked.
    client.readAll(10000, &end);
    EXPECT_EQ(end, nettest::Client::End::Closed);
}
