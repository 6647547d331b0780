// The TCP line server with real peers: line assembly, the session cap that
// queues rather than drops, many clients at once, and sessions that end
// giving their descriptors back.
#include "ServerFixture.h"
#include "orx/net/LineServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using orx::net::LineServer;
using orx::net::LineSplitter;

namespace {

// Feeds the bytes one by one and gathers the finished lines. Bytes after the last carriage return
// are dropped, and an overflow ends the run. The flag is set but not cleared, so the caller must
// start it at false.
std::vector<std::string> linesOf(const std::string& bytes, bool* overflow = nullptr)
{
    LineSplitter s;
    std::vector<std::string> out;
    for (char c : bytes) {
        // The cast keeps bytes from 0x80 up as 128 to 255 where char is signed.
        const auto fed = s.feed(static_cast<uint8_t>(c));
        if (fed == LineSplitter::Feed::Overflow) {
            if (overflow)
                *overflow = true;
            break;
        }
        if (fed == LineSplitter::Feed::Line)
            out.push_back(s.line());
    }
    return out;
}

TEST(LineSplitter, CarriageReturnEndsALineAndOtherControlsVanish)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // The line feed after a carriage return vanishes, so CRLF doesn't add an empty line, while two
    // carriage returns in a row do give two. The case with a NUL needs its length of 9 spelled
    // out, or the string would stop after "a".
    const Case cases[] = {
        {"hello\r\nver\r", {"hello", "ver"}},
        {"hello\nver\n", {}},                        // LF alone ends nothing
        {"he\nllo\r", {"hello"}},
        {std::string("a\0b\x01\xff\x80 c\r", 9), {"ab c"}},
        {"\r\r", {"", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linesOf(c.bytes), c.lines) << c.bytes;
}

TEST(LineSplitter, EachLineKnowsWhetherItsBytesWereUtf8)
{
    struct Case {
        std::string bytes;
        std::vector<std::pair<std::string, bool>> lines;
    };
    // Bytes beyond ASCII are left out of the line but still judged: C3 A9 is a whole character, FF
    // can't occur in UTF-8. ED A0 80 encodes a surrogate and is refused, while F4 8F BF BF is
    // U+10FFFF, the highest code point, and passes. The literals are split because a hex escape
    // would swallow the 5 after it.
    const Case cases[] = {
        {"seek 5\r", {{"seek 5", true}}},
        {"seek \xC3\xA9" "5\r", {{"seek 5", true}}},
        {"set vol 1\xff" "5\r", {{"set vol 15", false}}},
        // The end of the line cuts the sequence; the next line starts afresh.
        {"play 1\xE2\x82\rplay 2\r", {{"play 1", false}, {"play 2", true}}},
        {"\xED\xA0\x80\r\n\xF4\x8F\xBF\xBF\r", {{"", false}, {"", true}}},
    };
    for (const auto& c : cases) {
        // One splitter reads all the lines of a case, so a verdict that carried over from one line
        // to the next would show.
        LineSplitter s;
        std::vector<std::pair<std::string, bool>> lines;
        for (char b : c.bytes)
            if (s.feed(static_cast<uint8_t>(b)) == LineSplitter::Feed::Line)
                lines.emplace_back(s.line(), s.lineIsUtf8());
        EXPECT_EQ(lines, c.lines) << c.bytes;
    }
}

TEST(LineSplitter, ALineBeyondTheCapIsAnOverflow)
{
    bool overflow = false;
    // The carriage return doesn't count towards the cap: exactly kMaxLine characters still make a
    // line, and one more is an overflow.
    EXPECT_EQ(linesOf(std::string(LineSplitter::kMaxLine, 'a') + "\r", &overflow).size(), 1u);
    EXPECT_FALSE(overflow);
    EXPECT_TRUE(linesOf(std::string(LineSplitter::kMaxLine + 1, 'a') + "\r", &overflow).empty());
    EXPECT_TRUE(overflow);
}

// Answers every line with "<line>!\r\n"; "bye" ends the session.
void echo(orx::net::Socket& s)
{
    LineSplitter splitter;
    uint8_t b;
    // Any result but 1 ends the session, be it a peer that closed or a socket that failed or was
    // shut down. That is how sessions waiting here come to an end when the server stops.
    while (s.recv(&b, 1) == 1) {
        const auto fed = splitter.feed(b);
        if (fed == LineSplitter::Feed::Overflow)
            return;
        if (fed != LineSplitter::Feed::Line)
            continue;
        if (splitter.line() == "bye")
            return;
        const std::string reply = splitter.line() + "!\r\n";
        s.sendAll(reply.data(), reply.size());
    }
}

int startOnFreePort(LineServer& server)
{
    // Another process can take the port between the moment it is found free and the start, so a
    // failed start tries a new one. After five failures the result is 0, which callers check.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = nettest::freePort();
        if (server.start("127.0.0.1", port))
            return port;
    }
    return 0;
}

TEST(LineServer, FiftyClientsAtOnceAreAllServed)
{
    LineServer server;
    server.set(64, echo);
    const int port = startOnFreePort(server);
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<nettest::Client>> clients;
    // All fifty connect and send before the first reply is read, so the sessions are open
    // together. The cap of 64 leaves room for them, so none has to queue.
    for (int i = 0; i < 50; ++i) {
        clients.push_back(std::make_unique<nettest::Client>(port));
        ASSERT_TRUE(clients.back()->connected());
        ASSERT_TRUE(clients.back()->send("c" + std::to_string(i) + "\r"));
    }
    for (int i = 0; i < 50; ++i) {
        const std::string want = "c" + std::to_string(i) + "!\r\n";
        EXPECT_EQ(clients[i]->readExactly(want.size()), want);
    }
}

TEST(LineServer, PeersBeyondTheCapWaitForAFreeSession)
{
    LineServer server;
    server.set(1, echo);
    const int port = startOnFreePort(server);
    ASSERT_NE(port, 0);
    nettest::Client first(port);
    ASSERT_TRUE(first.send("a\r"));
    // The reply proves that the first session holds the one slot before the second peer connects;
    // without it the two could be taken in either order.
    ASSERT_EQ(first.readExactly(4), "a!\r\n");
    nettest::Client second(port);
    // Connecting and sending succeed even while the peer has no session: its line waits in the
    // socket until one is free.
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(second.send("b\r"));
    // Not served while the first session holds the only slot...
    EXPECT_EQ(second.readExactly(4, 300), "");
    // ...and served, not dropped, once it ends.
    ASSERT_TRUE(first.send("bye\r"));
    EXPECT_EQ(second.readExactly(4), "b!\r\n");
}

TEST(LineServer, AnOverlongLineEndsOnlyItsSession)
{
    LineServer server;
    server.set(4, echo);
    const int port = startOnFreePort(server);
    ASSERT_NE(port, 0);
    nettest::Client hostile(port);
    // There is no carriage return in this 1 MiB, so it can't become a line. The result of send
    // goes unchecked because the server may close while the bytes are still on their way.
    hostile.send(std::string(1 << 20, 'x'));
    nettest::Client::End end;
    hostile.readAll(10000, &end);
    EXPECT_NE(end, nettest::Client::End::TimedOut);
    nettest::Client next(port);
    ASSERT_TRUE(next.send("ok\r"));
    EXPECT_EQ(next.readExactly(5), "ok!\r\n");
}

TEST(LineServer, StopEndsSessionsBlockedOnTheirPeers)
{
    LineServer server;
    server.set(4, echo);
    const int port = startOnFreePort(server);
    ASSERT_NE(port, 0);
    nettest::Client idle(port);
    ASSERT_TRUE(idle.send("x\r"));
    // Once this reply is read the session is running and goes back to waiting for a byte, the
    // state that stop has to break.
    ASSERT_EQ(idle.readExactly(4), "x!\r\n");
    server.stop(); // returns only once every thread has ended
    EXPECT_EQ(server.activeCount(), 0u);
    nettest::Client::End end;
    idle.readAll(5000, &end);
    EXPECT_NE(end, nettest::Client::End::TimedOut);
}

// Counts the entries of /proc/self/fd, so it needs Linux. The descriptor that reads the folder is
// counted too, but equally in each call, so comparisons hold.
size_t openDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(LineServer, SessionsThatPeersClosedFreeTheirDescriptorsWithoutANextPeer)
{
    LineServer server;
    server.set(128, echo);
    const int port = startOnFreePort(server);
    ASSERT_NE(port, 0);
    // Taken after the start, so the server's own listening socket is part of the baseline.
    const size_t idle = openDescriptors();
    {
        // Both ends live in this process, so an open client costs two descriptors, one of them the
        // server's. Leaving the block closes the clients' ends; the count can fall back to the
        // baseline only if the server closes its own.
        std::vector<std::unique_ptr<nettest::Client>> clients;
        for (int i = 0; i < 64; ++i) {
            clients.push_back(std::make_unique<nettest::Client>(port));
            ASSERT_TRUE(clients.back()->send("x\r"));
            ASSERT_EQ(clients.back()->readExactly(4), "x!\r\n");
        }
    }
    // No one connects after them: the accept thread stays where it waits.
    EXPECT_TRUE(nettest::waitFor([&] { return openDescriptors() <= idle; }, 10000))
        << openDescriptors() - idle << " descriptors still open";
    EXPECT_EQ(server.activeCount(), 0u);
}

TEST(LineServer, NetcatIsAPeer)
{
    LineServer server;
    server.set(4, echo);
    const int port = startOnFreePort(server);
    ASSERT_NE(port, 0);
    // The shell's printf turns the escapes into real control bytes. The line feed after "hi"
    // vanishes, so the second line is exactly "bye", which ends the session without an answer and
    // leaves one reply as the output. With -N, nc also closes its sending side once its input
    // ends.
    const auto r = nettest::run({"sh", "-c", "printf 'hi\\r\\nbye\\r' | nc -N -w 10 127.0.0.1 " + std::to_string(port)});
    EXPECT_EQ(r.output, "hi!\r\n");
}

} // namespace
