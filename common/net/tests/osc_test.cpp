// OSC packets: what our writer makes, what our reader takes, and both
// against the liblo command-line peers over real UDP.
#include "LoopbackClient.h"
#include "orx/net/Osc.h"
#include "orx/net/Socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace osc = orx::net::osc;

namespace {

using Bytes = std::vector<uint8_t>;

// The view carries its own length, so bytes after an embedded NUL survive. The malformed packets
// below are full of NULs and would be cut short if they passed through a plain C string.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Gathers the messages in the order walkPacket hands them out. Its return value goes to `bad` when
// the caller wants it: 0 for a well-formed packet, above 0 when something was dropped.
std::vector<osc::Message> walkAll(const Bytes& packet, int* bad = nullptr)
{
    std::vector<osc::Message> seen;
    const int b = osc::walkPacket(packet.data(), packet.size(), [&](const osc::Message& m) { seen.push_back(m); });
    if (bad != nullptr)
        *bad = b;
    return seen;
}

TEST(Osc, WriterAndReaderAgreeOnEveryTag)
{
    uint8_t buf[512];
    osc::Writer w(buf, sizeof buf);
    const uint8_t blob[5] = {1, 2, 3, 4, 5};
    w.openMessage("/a/b", "ifsbTFNI");
    w.putInt32(-7);
    w.putFloat(2.5f);
    w.putString("abc");
    w.putBlob(blob, sizeof blob);
    w.closeMessage();
    ASSERT_TRUE(w.ok());
    // OSC pads its fields to four bytes. Here the address takes 8, the tags with their comma 12,
    // the int, the float and "abc" 4 each, and the blob 12 (size, 5 bytes, 3 of padding): 44 in
    // all.
    ASSERT_EQ(w.size() % 4, 0u);

    osc::Message m;
    ASSERT_TRUE(osc::readMessage(buf, w.size(), m));
    EXPECT_EQ(m.address, "/a/b");
    EXPECT_EQ(m.tags, "ifsbTFNI");
    ASSERT_EQ(m.args.size(), 8u);
    EXPECT_EQ(m.args[0].i, -7);
    EXPECT_EQ(m.args[1].f, 2.5f);
    EXPECT_EQ(m.args[2].text, "abc");
    ASSERT_EQ(m.args[3].blobSize, 5u);
    EXPECT_EQ(std::memcmp(m.args[3].blob, blob, 5), 0);
    EXPECT_EQ(m.args[7].tag, 'I');
}

TEST(Osc, BundlesNestAndKeepOrder)
{
    uint8_t buf[512];
    osc::Writer w(buf, sizeof buf);
    w.openBundle(0x0102030405060708ull);
    w.message("/x/one", int32_t{1});
    w.openBundle(1);
    w.message("/x/two", 2.0f);
    w.closeBundle();
    w.message("/x/three", int32_t{3});
    w.closeBundle();
    ASSERT_TRUE(w.ok());

    // A copy, because the empty bundle further down is written into the same buffer.
    const Bytes packet(buf, buf + w.size());
    EXPECT_TRUE(osc::isBundle(packet.data(), packet.size()));
    EXPECT_EQ(packet[8], 1); // the time tag is big-endian
    // Starts at -1 so that the 0 expected below must have come from the walk.
    int bad = -1;
    const auto seen = walkAll(packet, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].address, "/x/one");
    EXPECT_EQ(seen[1].address, "/x/two");
    EXPECT_EQ(seen[1].args[0].f, 2.0f);
    EXPECT_EQ(seen[2].address, "/x/three");

    // An empty bundle holds nothing and is not malformed.
    osc::Writer e(buf, sizeof buf);
    // With no element inside, the packet is just the 16 bytes of "#bundle", its NUL and the time
    // tag.
    e.openBundle(0);
    e.closeBundle();
    EXPECT_TRUE(walkAll(Bytes(buf, buf + e.size()), &bad).empty());
    EXPECT_EQ(bad, 0);
}

TEST(Osc, WriterRefusesWhatDoesNotFit)
{
    uint8_t buf[16];
    osc::Writer w(buf, sizeof buf);
    // The address with its NUL fills the 16 bytes exactly. The tags and the int would need 8 more,
    // so the writer has to notice the overflow after a first part that did fit.
    w.message("/a/long/address", int32_t{1});
    EXPECT_FALSE(w.ok());

    uint8_t big[64];
    // Room is no issue here, since the whole message would take 12 of 64 bytes. What fails is the
    // NUL inside the text: an OSC string ends at its first NUL, so a reader would get "a" and lose
    // its place.
    osc::Writer nul(big, sizeof big);
    nul.openMessage("/a", "s");
    nul.putString(std::string_view("a\0b", 3));
    EXPECT_FALSE(nul.ok());
}

TEST(Osc, MalformedPacketsAreDroppedInsideTheirBounds)
{
    const std::string bundleHead("#bundle\0\0\0\0\0\0\0\0\0", 16);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The lengths are given explicitly because the literals contain NULs. In "blob size wraps",
    // rounding 0xFFFFFFFF up to a multiple of four in 32 bits gives 0, which would make the blob
    // seem to fit. In "bundle element past end", the element claims 0x40 bytes and 12 follow with
    // its size field included.
    const Case cases[] = {
        {"empty", ""},
        {"unterminated address", std::string("/abc", 4)},
        {"address without padding", std::string("/ab\0", 4)},
        {"no type tags", std::string("/ab\0\0\0\0\0", 8)},
        {"tags without comma", std::string("/ab\0i\0\0\0\0\0\0\1", 12)},
        {"int past end", std::string("/ab\0,i\0\0\0\0", 10)},
        {"unknown tag", std::string("/ab\0,q\0\0", 8)},
        {"string past end", std::string("/ab\0,s\0\0abcd", 12)},
        {"blob longer than packet", std::string("/ab\0,b\0\0\x7f\xff\xff\xff", 12)},
        {"blob size wraps", std::string("/ab\0,b\0\0\xff\xff\xff\xff\0\0\0\0", 16)},
        {"not an address", std::string("ab\0\0,\0\0\0", 8)},
        {"bundle element past end", bundleHead + std::string("\0\0\0\x40/a\0\0,\0\0\0", 12)},
        {"bundle element size cut", bundleHead + std::string("\0\0", 2)},
        {"short bundle head", std::string("#bundle\0\0\0\0", 11)},
        // Texts a peer sends are well-formed UTF-8 or nothing.
        {"address not UTF-8", std::string("/a\xff\0,\0\0\0", 8)},
        {"string argument not UTF-8", std::string("/a\0\0,s\0\0\xC0\xAF\0\0", 12)},
        {"surrogate in a bundled message", bundleHead + std::string("\0\0\0\x0c/a\0\0,s\0\0\xED\xA0\x80\0", 16)},
    };
    for (const auto& c : cases) {
        // Starts at 0, the value for a good packet, so the check passes only if the walk itself
        // counted a fault. The empty packet counts as one too.
        int bad = 0;
        EXPECT_TRUE(walkAll(bytesOf(c.bytes), &bad).empty()) << c.name;
        EXPECT_GT(bad, 0) << c.name;
    }
}

TEST(Osc, DeepBundlesAreDroppedNotFollowed)
{
    // Each level wraps the one inside it: 1000 levels around one message.
    uint8_t inner[32];
    osc::Writer m(inner, sizeof inner);
    m.message("/a", int32_t{1});
    Bytes packet(inner, inner + m.size());
    // Each round puts 20 bytes in front: the 16-byte head and the big-endian size of what it
    // wraps. The 12-byte message thus ends up in a valid packet of 20,012 bytes, where depth is
    // the sole reason to drop it.
    for (int i = 0; i < 1000; ++i) {
        Bytes outer = bytesOf(std::string("#bundle\0\0\0\0\0\0\0\0\0", 16));
        const uint32_t n = static_cast<uint32_t>(packet.size());
        outer.insert(outer.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        outer.insert(outer.end(), packet.begin(), packet.end());
        packet.swap(outer);
    }
    int bad = 0;
    EXPECT_TRUE(walkAll(packet, &bad).empty());
    // The drop is counted once for the whole nest, not once per level.
    EXPECT_EQ(bad, 1);
}

TEST(Osc, NumbersBecomeIntsWithoutUndefinedConversions)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        char tag;
        float f;
        int32_t i;
        int32_t want;
    };
    // Fractions are cut toward zero, NaN becomes 0, and values out of range stop at the nearest
    // limit: 3e9 gives 2147483647. A plain cast of NaN or of such a value is undefined in C++.
    const Case cases[] = {
        {'i', 0, 3, 3},
        {'f', 2.9f, 0, 2},
        {'f', -2.9f, 0, -2},
        {'f', std::nanf(""), 0, 0},
        {'f', inf, 0, std::numeric_limits<int32_t>::max()},
        {'f', -inf, 0, std::numeric_limits<int32_t>::min()},
        {'f', 3e9f, 0, std::numeric_limits<int32_t>::max()},
    };
    for (const auto& c : cases) {
        osc::Arg arg;
        arg.tag = c.tag;
        arg.f = c.f;
        arg.i = c.i;
        // No case expects -99, so a call that returns true without setting the result is caught.
        int32_t out = -99;
        EXPECT_TRUE(osc::argToInt(arg, out));
        EXPECT_EQ(out, c.want) << c.f;
    }
    osc::Arg text;
    text.tag = 's';
    int32_t out;
    EXPECT_FALSE(osc::argToInt(text, out));
}

TEST(OscPeers, OscsendReachesOurReader)
{
    orx::net::Socket sock;
    const int port = nettest::freePort();
    // Bound before oscsend runs, so that the system can queue the datagram until it is read below.
    ASSERT_TRUE(sock.bindUdp("127.0.0.1", port));
    const auto sent = nettest::run({"oscsend", "127.0.0.1", std::to_string(port), "/show/play", "ifsTFNI", "3",
                                    "2.9", "hello"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    ASSERT_TRUE(sock.waitReadable(10000));
    uint8_t buf[2048];
    const long n = sock.recvFrom(buf, sizeof buf);
    ASSERT_GT(n, 0);
    osc::Message m;
    ASSERT_TRUE(osc::readMessage(buf, static_cast<size_t>(n), m));
    EXPECT_EQ(m.address, "/show/play");
    EXPECT_EQ(m.tags, "ifsTFNI");
    EXPECT_EQ(m.args[0].i, 3);
    EXPECT_EQ(m.args[1].f, 2.9f);
    EXPECT_EQ(m.args[2].text, "hello");
}

TEST(OscPeers, OscdumpReadsOurBundle)
{
    uint8_t buf[256];
    osc::Writer w(buf, sizeof buf);
    w.openBundle(12345);
    w.message("/show/cueindex", int32_t{4});
    w.message("/show/cuetime", 1.5f);
    w.closeBundle();
    ASSERT_TRUE(w.ok());

    orx::net::Socket out;
    ASSERT_TRUE(out.create(orx::net::Socket::kDatagram));
    const int port = nettest::freePort();
    // Sends until the dump has printed its lines: it may not listen yet.
    std::atomic<bool> done{false};
    // Keeps sending until the dump has ended. The packets after the second line matter too:
    // oscdump does not stop by itself and ends when it writes into the pipe that head has closed.
    std::thread sender([&] {
        while (!done.load()) {
            orx::net::sendUdp(out, buf, w.size(), "127.0.0.1", port);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // -L makes oscdump flush after each line although its output is a pipe. Without it the lines
    // could sit in its buffer and head would keep waiting.
    const auto dump = nettest::run({"sh", "-c", "oscdump -L " + std::to_string(port) + " | head -n 2"});
    // Must come before the join, as the sender loops until it sees the flag. The join in turn must
    // come before `buf` and `out` go out of scope, because the thread uses both by reference.
    done = true;
    sender.join();
    EXPECT_NE(dump.output.find("/show/cueindex i 4"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("/show/cuetime f 1.5"), std::string::npos) << dump.output;
}

} // namespace
