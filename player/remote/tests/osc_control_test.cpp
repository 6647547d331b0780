// OSC input and status output on the engine, with the liblo command-line
// tools as peers.
#include "RemoteFixture.h"
#include "engine/EngineMsg.h"
#include "orx/net/Osc.h"
#include "orx/net/Socket.h"
#include "remote/OscControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace osc = orx::net::osc;

namespace {

// The empty prefix is a case of its own: put between two slashes as "show" is, it would give "//",
// and a plain "/pause" would no longer match.
TEST(OscPrefix, AnEmptyPrefixIsTheRootNotADoubleSlash)
{
    EXPECT_EQ(orx::remote::oscPrefix(""), "/");
    EXPECT_EQ(orx::remote::oscPrefix("show"), "/show/");
}

// Input and output both use the prefix "show". Well-formed messages come from the oscsend tool,
// while the raw socket sends byte sequences made by hand, broken ones included.
class OscControlTest : public remotetest::RemoteTest {
protected:
    void SetUp() override
    {
        out.create(orx::net::Socket::kDatagram);
        const orx::ShowLock lk(engine.showState());
        lk.config().oscInPrefix = "show";
        lk.config().oscOutPrefix = "show";
    }

    // comm_Start with one osc_in entry on a free loopback port.
    int startOsc()
    {
        // The log line has to name this very port, so a listener on another one does not count.
        // The result 0 means that input did not start, which is why the tests assert on it before
        // they send.
        const int wanted = nettest::freePort();
        {
            // The inner scope gives the show lock back before the start below, which therefore
            // runs without it.
            const orx::ShowLock lk(engine.showState());
            lk.config().oscIn = {{"127.0.0.1", wanted}};
        }
        startOnFreePort();
        return lines.has("[OK] OSC Listening on (127.0.0.1:" + std::to_string(wanted) + ")") ? wanted : 0;
    }

    void send(int port, const std::vector<uint8_t>& bytes)
    {
        orx::net::sendUdp(out, bytes.data(), bytes.size(), "127.0.0.1", port);
    }
    // The strings in `what` are the address, then the type tags, then the values. The tool has
    // exited by the time this returns, so commands leave in the order of the calls. A failed
    // ASSERT here returns from this helper only and the test goes on.
    void oscsend(int port, const std::vector<std::string>& what)
    {
        std::vector<std::string> argv{"oscsend", "127.0.0.1", std::to_string(port)};
        argv.insert(argv.end(), what.begin(), what.end());
        ASSERT_EQ(nettest::run(argv).exitCode, 0);
    }

    // The codes of the messages posted until one with `code` arrives (or
    // ten seconds pass).
    std::vector<int> postedUntil(int code)
    {
        // Every code drained is kept, not just the wanted one, so comparing the result with a
        // one-element vector also proves that nothing else was posted before it. After a timeout
        // the wanted code is simply not in the list.
        std::vector<int> codes;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            bool seen = false;
            engine.drainMsgRing([&](orx::EngineMsg& m) {
                codes.push_back(m.code);
                seen = seen || m.code == code;
            });
            // Looked at only after the drain, so messages behind the wanted one in the same pass
            // are returned too.
            if (seen)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return codes;
    }

    orx::net::Socket out;
};

// Adds 20 bytes in front of the element: the 16 bytes of the bundle head and a four-byte size. An
// element of 20 bytes gets the size 00 00 00 14, high byte first.
std::vector<uint8_t> bundleAround(const std::vector<uint8_t>& inner)
{
    // The name with its closing zero fills eight bytes; the other eight are the time tag, whose
    // value 1 means "at once".
    std::vector<uint8_t> b{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const auto n = static_cast<uint32_t>(inner.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(uint8_t(n >> shift));
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
}

std::vector<uint8_t> message(const std::string& address)
{
    uint8_t buf[256];
    osc::Writer w(buf, sizeof buf);
    w.openMessage(address, "");
    w.closeMessage();
    return {buf, buf + w.size()};
}

TEST_F(OscControlTest, CommandsWithTheirPrefixPostToTheCurrentCue)
{
    const int port = startOsc();
    ASSERT_NE(port, 0);
    // Another prefix and the bare prefix are ignored: only the stop comes.
    oscsend(port, {"/other/pause"});
    oscsend(port, {"/show/"});
    oscsend(port, {"/show/stop"});
    // The stop is sent last, so a pause wrongly accepted from the messages before it would stand
    // ahead of it in this list.
    EXPECT_EQ(postedUntil(orx::StopMedia), std::vector<int>{orx::StopMedia});

    // A bundle inside a bundle.
    send(port, bundleAround(bundleAround(message("/show/pause"))));
    EXPECT_EQ(postedUntil(orx::PauseMedia), std::vector<int>{orx::PauseMedia});

    // Play of a cue that does not exist, with an int and a float, plays
    // nothing and posts nothing.
    oscsend(port, {"/show/play", "i", "3"});
    oscsend(port, {"/show/play", "f", "2.9"});
    // A NaN has no integer value to use as a cue number. Anything these three plays post would
    // show up in the next postedUntil().
    oscsend(port, {"/show/play", "f", "nan"});

    // Without a prefix the commands sit at the root.
    {
        // The prefix changes while the input is running and nothing is started again, so "/pause"
        // works only if the running input sees the new value.
        const orx::ShowLock lk(engine.showState());
        lk.config().oscInPrefix = "";
    }
    oscsend(port, {"/pause"});
    EXPECT_EQ(postedUntil(orx::PauseMedia), std::vector<int>{orx::PauseMedia});
}

TEST_F(OscControlTest, TextThatIsNotUtf8IsDroppedAndLogged)
{
    const int port = startOsc();
    ASSERT_NE(port, 0);
    // A stop whose address, and one whose string argument, is not UTF-8.
    send(port, {'/', 's', 'h', 'o', 'w', '/', 's', 't', 'o', 'p', 0xff, 0, ',', 0, 0, 0});
    // 0xC0 0xAF is an overlong form of "/", which UTF-8 forbids although both bytes look like a
    // two-byte character.
    send(port, {'/', 's', 'h', 'o', 'w', '/', 's', 't', 'o', 'p', 0, 0, ',', 's', 0, 0, 0xC0, 0xAF, 0, 0});
    // This argument is valid UTF-8 beyond ASCII and must pass. Being sent last, it also ends the
    // wait.
    oscsend(port, {"/show/pause", "s", "caf\xC3\xA9"});
    EXPECT_EQ(postedUntil(orx::PauseMedia), std::vector<int>{orx::PauseMedia}) << "no stop is posted";
    // The sizes tell the two datagrams apart: 12 bytes of padded address and 4 of tags make 16,
    // and the padded string argument makes it 20.
    for (const char* size : {"16", "20"})
        EXPECT_TRUE(lines.has(std::string("[ERROR] Engine : OSC datagram of ") + size +
                              " bytes: 1 message(s) dropped, malformed or not UTF-8"))
            << size;
}

TEST_F(OscControlTest, HostileDatagramsLeaveTheInputWorking)
{
    const int port = startOsc();
    ASSERT_NE(port, 0);
    send(port, {});
    std::vector<uint8_t> pastEnd = bundleAround(message("/show/stop"));
    // Bytes 16 to 19 hold the element's size, high byte first, so this changes the low byte and
    // claims 127 bytes.
    pastEnd[19] = 0x7f; // the element claims more than the datagram holds
    send(port, pastEnd);
    std::vector<uint8_t> deep = message("/show/stop");
    // A thousand layers of 20 bytes add 20000 bytes, which still fits one UDP datagram, so the
    // whole nesting reaches the reader.
    for (int i = 0; i < 1000; ++i)
        deep = bundleAround(deep);
    send(port, deep);
    // The tag announces an int, but the datagram ends before its four bytes.
    send(port, {'/', 's', 'h', 'o', 'w', '/', 'p', 'l', 'a', 'y', 0, 0, ',', 'i', 0, 0});
    send(port, std::vector<uint8_t>(3000, 0xff));
    oscsend(port, {"/show/pause"});
    // The exact list also shows that neither the oversized nor the deeply nested stop was carried
    // out.
    EXPECT_EQ(postedUntil(orx::PauseMedia), std::vector<int>{orx::PauseMedia});
}

TEST_F(OscControlTest, TheStatusBundleReachesOscdump)
{
    const int port = nettest::freePort();
    {
        const orx::ShowLock lk(engine.showState());
        lk.config().oscOut = {{"127.0.0.1", port}};
        // The values change on their way out: cueIndex 2 is sent as 3, counted from one, and the
        // word "pause" is sent as the number 2.
        lk.cueStatus().status = "pause";
        lk.cueStatus().cueIndex = 2;
        lk.cueStatus().frameIndex = 75;
        lk.cueStatus().time = 3.0f;
        lk.cueStatus().length = 10.5f;
    }
    startOnFreePort();

    uint8_t buf[1024];
    // The bundle is first read back from memory, which checks addresses, types and their order
    // without a network.
    const size_t n = orx::remote::oscWriteStatus(engine, buf, sizeof buf);
    std::vector<std::string> seen;
    osc::walkPacket(buf, n, [&](const osc::Message& m) { seen.push_back(std::string(m.address) + " " + std::string(m.tags)); });
    EXPECT_EQ(seen, (std::vector<std::string>{"/show/cueindex i", "/show/cueframe i", "/show/cuetime f",
                                              "/show/cueduration f", "/show/status i"}));

    // The main loop sends on every pass; here a thread stands in for it.
    std::atomic<bool> done{false};
    // Sending repeatedly covers the time until oscdump listens, as datagrams sent before that are
    // lost.
    std::thread loop([&] {
        while (!done.load()) {
            remote.oscSendStatus();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // oscdump does not stop by itself: head leaves after five lines, one bundle's worth, and
    // oscdump ends when it next writes to the closed pipe. The sending thread must therefore run
    // until this call returns. With -L each line reaches head at once.
    const auto dump = nettest::run({"sh", "-c", "oscdump -L " + std::to_string(port) + " | head -n 5"});
    done = true;
    loop.join();
    for (const char* line : {"/show/cueindex i 3", "/show/cueframe i 75", "/show/cuetime f 3.0",
                             "/show/cueduration f 10.5", "/show/status i 2"})
        EXPECT_NE(dump.output.find(line), std::string::npos) << line << "\n" << dump.output;
}

} // namespace
