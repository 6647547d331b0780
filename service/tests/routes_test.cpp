// The service's routes on a loopback server, with a stand-in for the
// player: replies byte for byte, and the status stream's frames.
#include "Routes.h"

#include "ServerFixture.h"
#include "orx/net/http/Server.h"
#include "orx/test/LogLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using nettest::roundTrip;

// `target` comes without its leading slash. The length is counted from the body, so an empty body
// is sent with Content-Length 0.
std::string post(int port, const std::string& target, const std::string& body)
{
    return roundTrip(port, "POST /" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Builds the exact bytes expected. The status line ends in a space with no reason phrase, and
// Content-Length stands before Content-Type here but after it in status(). The tests compare whole
// strings, so this order matters.
std::string reply(int status, const std::string& type, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(status) + " \r\nServer: Orvanta_Service/0.1\r\n"
           "Cache-Control: no-cache\r\nPragma: no-cache\r\nConnection: close\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

std::string json(const std::string& body)
{
    return reply(200, "application/json", body);
}

std::string status(int code)
{
    return "HTTP/1.1 " + std::to_string(code) + " \r\nServer: Orvanta_Service/0.1\r\n"
           "Cache-Control: no-cache\r\nPragma: no-cache\r\nConnection: close\r\n"
           "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
}

// A player that is there or not, and what was asked of it.
struct FakePlayer {
    // Atomic because the test flips it while the server's status stream may be reading it.
    std::atomic<bool> up{false};
    std::mutex mutex;
    std::vector<std::string> asked; // guarded by mutex
    orx::svc::PlayerActions actions()
    {
        // Makes one action from the state it needs and the state it leaves: "start" needs the
        // player down and leaves it up, "restart" needs it up and keeps it up. The returned
        // functions hold a pointer to this object, so it must outlive them.
        const auto act = [this](const char* what, bool needsUp, bool after) {
            return [this, what, needsUp, after] {
                std::lock_guard lock(mutex);
                // Noted before the state is checked, so a refused command shows in `asked` as
                // well.
                asked.push_back(what);
                if (up.load() != needsUp)
                    return false;
                up = after;
                return true;
            };
        };
        return {[this] { return up.load(); }, act("start", false, true), act("stop", true, false),
                act("restart", true, true), {}, {}};
    }
};

class ServiceRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The functions point into `player`. `server` is declared after both, so it is destroyed
        // before them.
        actions = player.actions();
        ASSERT_TRUE(orx::svc::setUpServer(server, actions, nettest::slashed(ui), servers, hosts, settings));
        port = nettest::listenOnFreePort(server);
        ASSERT_NE(port, 0);
    }
    // Stopped here while all members still exist, since requests in progress use the player and
    // its mutex.
    void TearDown() override { server.stop(); }

    orx::svc::StreamSettings settings{std::chrono::milliseconds(20), std::chrono::milliseconds(2000)};
    orx::test::LogLines log;
    nettest::TempFolder ui;
    FakePlayer player;
    orx::svc::PlayerActions actions;
    // One wildcard entry and one fixed address, so that both ways of listing an entry are covered.
    // The numbers are the player's port, then the service's.
    std::vector<orx::Config::HttpServerAddr> servers{{"*", 8080, 8081}, {"10.0.0.7", 90, 91}};
    std::vector<std::string> hosts{"192.168.1.5", "10.1.1.1"};
    orx::net::http::Server server;
    int port = 0;
};

} // namespace

TEST_F(ServiceRoutes, WatchdogCommandsAnswerByteForByte)
{
    struct Case {
        std::string body;
        std::string expected;
        std::vector<std::string> asked;
    };
    const std::string ok = json(R"({"response":"OK"})");
    const std::string malformed = json(R"({"response":"ERROR / command="})");
    // The order of the cases matters, because the player's state carries over from one to the
    // next. It begins down, so stop and restart fail with 500. The start with odd parameters
    // brings it up, a second start then fails, and restart and stop succeed. A body that is JSON
    // but names no known command, such as "Orvanta:start" with a capital, answers OK and asks
    // nothing. Only a body that cannot be parsed gets the error text, still with status 200.
    const Case cases[] = {
        {"not json", malformed, {}},
        {"", malformed, {}},
        {"{}", ok, {}},
        {R"({"command":5})", ok, {}},
        {R"({"command":"Orvanta:start"})", ok, {}},
        {R"({"command":"orvanta:stop"})", status(500), {"stop"}},
        {R"({"command":"orvanta:restart"})", status(500), {"restart"}},
        {R"({"command":"orvanta:start","parameters":5})", ok, {"start"}},
        {R"({"command":"orvanta:start"})", status(500), {"start"}},
        {R"({"command":"orvanta:restart"})", ok, {"restart"}},
        {R"({"command":"orvanta:stop"})", ok, {"stop"}},
        {R"(["orvanta:start"])", ok, {}},
    };
    for (const Case& c : cases) {
        {
            // The block releases the lock before the request goes out. The action takes the same
            // mutex on the server's side, so holding it across post() would block the reply.
            std::lock_guard lock(player.mutex);
            player.asked.clear();
        }
        EXPECT_EQ(post(port, "wdog", c.body), c.expected) << c.body;
        std::lock_guard lock(player.mutex);
        EXPECT_EQ(player.asked, c.asked) << c.body;
    }
    // "not json" starts like `null` and breaks at its second byte, counted from one.
    EXPECT_TRUE(log.has("[ERROR] parse at byte 2"));
    EXPECT_TRUE(log.has("wdog> cmd=[orvanta:stop]"));
    EXPECT_TRUE(log.has("wdog> Restart orvanta..."));
    // The same path asked with GET is not found, so a command can't be given that way.
    EXPECT_EQ(nettest::statusOf(nettest::get(port, "wdog")), 404);
}

TEST_F(ServiceRoutes, NetworkInformationListsBothProgramsAddresses)
{
    EXPECT_EQ(nettest::get(port, "net/info"),
              json(R"({"config":[{"addr":"*","orvanta_port":8080,"service_port":8081},)"
                   R"({"addr":"10.0.0.7","orvanta_port":90,"service_port":91}],)"
                   R"("orvanta":["192.168.1.5:8080","10.1.1.1:8080","10.0.0.7:90"],)"
                   R"("service":["192.168.1.5:8081","10.1.1.1:8081","10.0.0.7:91"]})"));
    // The path must match exactly: a shorter one, a longer one and one with a slash at its end are
    // all unknown.
    for (const char* target : {"net/", "net/infox", "net/info/"})
        EXPECT_EQ(nettest::get(port, target), status(404)) << target;

    // Without entries all three values are null, not empty arrays.
    EXPECT_EQ(orx::svc::netInfo({}, hosts).dump(), R"({"config":null,"orvanta":null,"service":null})");
    // A wildcard with no hosts to stand for yields no address, so both lists are null although the
    // entry itself is still shown.
    EXPECT_EQ(orx::svc::netInfo({{"*", 80, 81}}, {}).dump(),
              R"({"config":[{"addr":"*","orvanta_port":80,"service_port":81}],"orvanta":null,"service":null})");
}

TEST_F(ServiceRoutes, InfoWithoutAnUpgradeIsClosedUnanswered)
{
    nettest::Client::End end{};
    nettest::Client client(port);
    ASSERT_TRUE(client.send("GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // An empty read alone could also mean that the server kept the connection open and silent. The
    // end reason tells the two apart.
    EXPECT_EQ(client.readAll(10000, &end), "");
    EXPECT_NE(end, nettest::Client::End::TimedOut);
}

namespace {

// Reads one unmasked server frame: its opcode and payload.
bool readFrame(nettest::Client& client, uint8_t* opcode, std::string* payload)
{
    // The first byte holds the final-frame flag and the opcode, the second the mask flag and a
    // seven-bit length. Both flags are dropped here, and no masking key is read.
    const std::string head = client.readExactly(2);
    if (head.size() != 2)
        return false;
    *opcode = static_cast<uint8_t>(head[0]) & 0x0F;
    uint64_t length = static_cast<uint8_t>(head[1]) & 0x7F;
    // A length of 126 means that the real one follows in two bytes, and 127 that it follows in
    // eight, high byte first. The bytes 0x01 0x00 after a 126 thus give 256.
    if (length >= 126) {
        const std::string ext = client.readExactly(length == 126 ? 2 : 8);
        length = 0;
        for (char c : ext)
            length = (length << 8) | static_cast<uint8_t>(c);
    }
    *payload = client.readExactly(length);
    // A stream that ends inside the payload leaves it short, which counts as no frame.
    return payload->size() == length;
}

// Reads text frames until one says `wanted`; false when the stream ends or
// ten seconds pass first.
bool readUntil(nettest::Client& client, const std::string& wanted)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint8_t opcode = 0;
    std::string payload;
    // The clock is looked at between frames, not during a read.
    while (std::chrono::steady_clock::now() < until) {
        if (!readFrame(client, &opcode, &payload))
            return false;
        // Opcode 1 is text. Other frames and texts are passed over, so repeated or older states do
        // no harm.
        if (opcode == 1 && payload == wanted)
            return true;
    }
    return false;
}

} // namespace

TEST_F(ServiceRoutes, TheStatusStreamFollowsThePlayerAndIgnoresTheClient)
{
    nettest::Client client(port);
    ASSERT_TRUE(client.send("GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    const std::string head = client.readHead();
    ASSERT_EQ(nettest::statusOf(head), 101) << head;
    // The accept value is derived from the client's key by the rule in RFC 6455, so this key has
    // exactly one right answer.
    EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);

    const std::string offline = R"({"status_orvanta":"offline","status_service":"online"})";
    const std::string online = R"({"status_orvanta":"online","status_service":"online"})";
    uint8_t opcode = 0;
    std::string payload;
    // The first state arrives without the client sending anything, and a new FakePlayer is down.
    ASSERT_TRUE(readFrame(client, &opcode, &payload));
    EXPECT_EQ(opcode, 1);
    EXPECT_EQ(payload, offline);

    // A masked text frame from the client changes nothing.
    const std::string text = "hello";
    // 0x81 is the final-frame flag with opcode 1. The explicit length picks the constructor that
    // takes a count of bytes.
    std::string frame{"\x81", 1};
    // The high bit says that the frame is masked, and the low seven bits hold the length: 0x80 | 5
    // is 0x85 for "hello".
    frame += static_cast<char>(0x80 | text.size());
    frame += std::string(4, '\0') + text;
    ASSERT_TRUE(client.send(frame));

    // Frames already on their way still say what was; the change follows.
    player.up = true;
    EXPECT_TRUE(readUntil(client, online));
    player.up = false;
    EXPECT_TRUE(readUntil(client, offline));
}

namespace {

// A client's frame: masked with a zero key, payloads under 126 bytes.
std::string maskedFrame(uint8_t first, const std::string& payload)
{
    // `first` carries the final-frame flag and the opcode, as in 0x88 for a close. A two-byte
    // payload gives a second byte of 0x82. From 126 on, the length would be read as the mark of a
    // longer length field.
    return std::string{static_cast<char>(first), static_cast<char>(0x80 | payload.size())} + std::string(4, '\0') +
           payload;
}

// Reads frames until the server's close; false when the stream ends
// without one.
bool readClose(nettest::Client& client, std::string* payload)
{
    // Status frames that were sent before the close are skipped. Each read overwrites `payload`,
    // so on success it holds the close frame's own content.
    uint8_t opcode = 0;
    while (readFrame(client, &opcode, payload))
        if (opcode == 8)
            return true;
    return false;
}

// Streams a client that reads slowly keeps for long, so that a place kept
// past the end of its connection shows.
class ServiceStreamPlaces : public ServiceRoutes {
protected:
    // Set in the constructor because SetUp hands the settings to the server, and GoogleTest calls
    // SetUp only once the whole object is built.
    ServiceStreamPlaces() { settings.stallLimit = std::chrono::minutes(10); }
};

} // namespace

// An address has few places (a desk's page that reloads opens a stream
// each time): however a stream's connection ends, its place is free again
// as it ends, and the address's next client after all of them is taken.
TEST_F(ServiceStreamPlaces, AStreamGivesItsPlaceBackAsItsConnectionEnds)
{
    struct Leaving {
        const char* name;
        std::string sent; // empty: the client closes its socket
        std::string closing;
    };
    // A close payload starts with its code, high byte first: 0x03E8 is 1000, a normal end, 0x03EA
    // is 1002, a protocol error, and 0x03EF is 1007, data that does not fit its type. The server
    // returns the client's own code or its empty close. Frames from a client must be masked, hence
    // the 1002. In the text case 0xC3 opens a two-byte character that 0x28 cannot continue.
    const Leaving cases[] = {
        {"a close with 1000", maskedFrame(0x88, "\x03\xE8"), "\x03\xE8"},
        {"an empty close", maskedFrame(0x88, ""), ""},
        {"an unmasked frame", std::string("\x81\x02{}", 4), "\x03\xEA"},
        {"text that is not UTF-8", maskedFrame(0x81, "\xC3\x28"), "\x03\xEF"},
        {"its socket closed", "", ""},
    };
    // Taken from the server, so the test follows a changed limit. With a limit of zero the loop
    // would run once and show nothing about places given back.
    const int places = server.limits.sessionsPerPeer;
    ASSERT_GT(places, 0);
    for (const Leaving& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs one time more than there are places. With 4 places the fifth client gets its 101
        // only if earlier ones have given theirs back.
        for (int i = 0; i <= places; ++i) {
            nettest::Client client(port);
            ASSERT_TRUE(client.send("GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n"));
            ASSERT_EQ(nettest::statusOf(client.readHead()), 101) << "client " << i;
            if (c.sent.empty()) {
                // After this there is no connection left to read a close from, so only the freed
                // place is checked.
                client.close();
            } else {
                ASSERT_TRUE(client.send(c.sent));
                std::string payload;
                ASSERT_TRUE(readClose(client, &payload)) << "client " << i;
                EXPECT_EQ(payload, c.closing) << "client " << i;
            }
            // Where a frame was sent, `client` is still open on this side, so the server has to
            // let the stream go by itself. Waiting here also keeps the next client from racing
            // with the end of this one.
            ASSERT_TRUE(nettest::waitFor([&] { return server.runningSessions("info") == 0; }))
                << "client " << i << "'s stream still holds its place";
        }
    }
}

TEST_F(ServiceRoutes, OnlyTheServicesOwnPagesAndScriptsOpenTheStatusStream)
{
    const std::string self = "127.0.0.1:" + std::to_string(port);
    struct Case {
        std::string origin; // empty: none sent
        int status;
    };
    // The origin must match the request's own host and port as a whole. The third case begins with
    // exactly that text, so a comparison of the beginning alone would let it through. "null" is
    // what browsers send for a page without an origin of its own. A client that sends no Origin is
    // admitted.
    const Case cases[] = {
        {"http://evil.example", 403},
        {"null", 403},
        {"http://" + self + ".evil.example", 403},
        {"http://" + self, 101},
        {"", 101},
    };
    for (const Case& c : cases) {
        std::string request = "GET /info HTTP/1.1\r\nHost: " + self + "\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        if (!c.origin.empty())
            request += "Origin: " + c.origin + "\r\n";
        nettest::Client client(port);
        // The empty line that ends the head is added last, after the optional Origin.
        ASSERT_TRUE(client.send(request + "\r\n"));
        EXPECT_EQ(nettest::statusOf(client.readHead(5000)), c.status) << c.origin;
    }
}

TEST_F(ServiceRoutes, ABodyBeyondAWatchdogCommandIsRefusedBeforeItArrives)
{
    nettest::Client client(port);
    // Announces 256 MiB but sends only the first few bytes. A server that waited for the whole
    // body would have nothing to answer within the five seconds, so the 413 must rest on the
    // header alone.
    ASSERT_TRUE(client.send("POST /wdog HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "Content-Length: 268435456\r\n\r\n{\"command\":"));
    EXPECT_EQ(nettest::statusOf(client.readHead(5000)), 413);
    std::lock_guard lock(player.mutex);
    EXPECT_TRUE(player.asked.empty());
}

// Peers of several addresses, each within its own limit, that trickle
// heads or bodies or say nothing: another peer is answered within a second
// on every probe.
TEST_F(ServiceRoutes, SlowPeersOfManyAddressesLeaveTheInterfaceToOthers)
{
    struct Attack {
        const char* name;
        int addresses;
        int perAddress;
        std::string opening;
        bool trickles;
    };
    // The first two rows open 3 × 12 = 36 connections each and the last one 50 × 10 = 500. The
    // slow heads never finish their header line, and the slow bodies announce 60000 bytes but send
    // one and then one more for each probe.
    const Attack attacks[] = {
        {"slow heads", 3, 12, "GET /wdog HTTP/1.1\r\nX-Slow: ", true},
        {"slow bodies", 3, 12, "POST /wdog HTTP/1.1\r\nContent-Length: 60000\r\n\r\n{", true},
        {"idle connections", 50, 10, "", false},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        // Kept in scope for all five probes, so these connections stay open on this side while the
        // other peer asks.
        auto peers = nettest::connectFromHosts(port, attack.addresses, attack.perAddress, attack.opening);
        for (int probe = 0; probe < 5; ++probe) {
            if (attack.trickles)
                for (auto& p : peers)
                    p->send("x");
            const auto started = std::chrono::steady_clock::now();
            // Comes from a separate address, so that it is not counted against the limit of the
            // busy ones.
            nettest::Client other(port, "127.0.2.1");
            ASSERT_TRUE(other.send("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
            // Workers held by the attack would keep a probe until their ten
            // seconds of head time ran out; a sanitized build on a busy
            // machine may still take a little over a second.
            EXPECT_EQ(nettest::statusOf(other.readAll(3000)), 404) << "probe " << probe;
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
            // Measured from the start of the probe, so probes begin a second apart however fast
            // the answer came. After a slower answer this returns at once.
            std::this_thread::sleep_until(started + std::chrono::seconds(1));
        }
    }
}
