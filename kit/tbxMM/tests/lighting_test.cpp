/*
 * Checks an Art-Net controller and a DMX fixture model, from single datagrams up to real traffic
 * between network namespaces. The ArtNet tests either hand packets straight to the instance's
 * network callback or start its clock and watch what reaches a socket, a Python node or tshark.
 * Tests that need the namespaces read their addresses from ARTNET_ environment variables and skip,
 * wholly or from that point on, when ARTNET_PEER_NS is empty. The Dmx tests use no network: they
 * build parameters by hand or from a section file and compare bytes of a 512-slot frame. A refused
 * call is expected to return 0x10000000, a successful one 0.
 */
#include "LogCapture.h"
#include "orx/test/TempFolder.h"
#include "orx/test/WaitUntil.h"
#include "tbxMM/tbxArtNet.h"
#include "tbxMM/tbxDMX.h"
#include "tbx_64/appmsg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Generous: tshark and Python start slowly on a loaded machine.
bool waitFor(const std::function<bool()>& pred)
{
    return orx::test::waitUntil(pred, 60s, 5ms);
}

// An unset variable reads as an empty string, so callers need only one test before they skip.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Lays out an ArtPollReply by byte offset: the short name has 18 bytes from 26, the long name 64
// from 44, the MAC 6 from 201. A name that fills its field gets no terminator, which is what the
// receiver must cope with.
std::vector<uint8_t> pollReply(const char* shortName, const char* longName, const uint8_t (&mac)[6])
{
    std::vector<uint8_t> r(239, 0);
    // Eight bytes, so that the terminating zero, part of the packet's ID field, goes along.
    std::memcpy(r.data(), "Art-Net", 8);
    // The opcode 0x2100 goes low byte first.
    r[8] = 0x00;
    r[9] = 0x21;
    std::memcpy(r.data() + 26, shortName, std::min<size_t>(std::strlen(shortName), 18));
    std::memcpy(r.data() + 44, longName, std::min<size_t>(std::strlen(longName), 64));
    std::memcpy(r.data() + 201, mac, 6);
    return r;
}

// Plays the part of the UDP socket: calls the instance's static callback directly with the
// datagram and a made-up sender, so nodes at arbitrary addresses can answer without a network. The
// result is the callback's own.
int deliver(CtbxArtNet_Instance& an, const std::vector<uint8_t>& d, const char* from)
{
    in_addr a{};
    inet_pton(AF_INET, from, &a);
    // The callback is given the sender's address in host byte order, hence ntohl on what inet_pton
    // wrote.
    CstxNetAddr sender{ntohl(a.s_addr), 6454};
    return CtbxArtNet_Instance::_netInst_CB(&an.netInst, kCstxNet_MSG_UDP_DATAGRAM, 0, 0,
                                            static_cast<uint32_t>(d.size()), 0, nullptr,
                                            const_cast<uint8_t*>(d.data()), nullptr, &sender);
}

// A process started through the shell whose own pid is known, so that only
// it is stopped.
struct Child {
    // The shell puts the command in the background and writes its pid with $!, and system()
    // returns only after that, so the file is complete when it is read. Commands begin with exec
    // so that the program replaces the subshell and the pid is the program's own.
    explicit Child(const std::string& cmd, const std::string& pidFile)
    {
        EXPECT_EQ(std::system(("(" + cmd + ") & echo $! > '" + pidFile + "'").c_str()), 0);
        std::ifstream(pidFile) >> pid;
    }
    ~Child()
    {
        // kill() with 0 or -1 would signal the whole process group or every process it may reach,
        // so a pid that was never read must not get here.
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }
    pid_t pid = -1;
};

} // namespace

TEST(ArtNet, RepliesAddEachNodeOnceAndTheListIsBounded)
{
    LogCapture log;
    CtbxArtNet_Instance an;
    ASSERT_EQ(an.Create(const_cast<char*>("127.0.0.1"), 0), 0);
    const uint8_t mac[6] = {0x02, 0xAB, 0xCD, 0x01, 0x02, 0x03};
    const auto reply = pollReply("Dimmer-1234567890123", "Long name of the node", mac);
    EXPECT_EQ(deliver(an, reply, "10.9.8.7"), 0);
    EXPECT_EQ(deliver(an, reply, "10.9.8.7"), 0);
    ASSERT_EQ(an.devices.GetCount(), 1) << "a known node's second reply adds nothing";
    CtbxArtNet_Device* d = an.devices.Get(0);
    // The 20 characters sent were cut to 18 in the packet; the device keeps 17 of them and a
    // terminator.
    EXPECT_STREQ(d->shortName, "Dimmer-1234567890");
    EXPECT_STREQ(d->longName, "Long name of the node");
    EXPECT_EQ(std::memcmp(d->mac, mac, 6), 0);
    EXPECT_EQ(log.count("     Device Added \"Dimmer-1234567890\" @ 10.9.8.7 [02-AB-CD-01-02-03] USERID=[]"), 1) << log.lines;

    auto shortOne = reply;
    // The MAC ends at byte 207, so 206 bytes lack just its last one.
    shortOne.resize(206);
    auto poll = reply;
    // Turns the opcode from 0x2100 into 0x2000, a poll instead of a reply.
    poll[9] = 0x20;
    EXPECT_EQ(deliver(an, shortOne, "10.9.8.6"), 0);
    EXPECT_EQ(deliver(an, poll, "10.9.8.5"), 0);
    EXPECT_EQ(an.devices.GetCount(), 1) << "only whole ArtPollReply datagrams count";

    // Anyone on the network can answer: the list stops at 1024 nodes.
    for (int i = 0; i < 1100; ++i) {
        char ip[32];
        std::snprintf(ip, sizeof ip, "10.20.%d.%d", i / 250, i % 250 + 1);
        deliver(an, reply, ip);
    }
    EXPECT_EQ(an.devices.GetCount(), kArtNetMaxNodes);
    EXPECT_EQ(log.count("NODE LIST FULL"), 1);
}

// Puts a receiving node with an idle socket ahead of a sending one in the list. If the clock
// waited for the first node's data, the second would get no packets and StopClock would not come
// back.
TEST(ArtNet, AReceivingNodeWithNothingToReceiveNeverHoldsTheClock)
{
    CtbxArtNet_Instance an;
    ASSERT_EQ(an.Create(const_cast<char*>("127.0.0.1"), 0), 0);
    CstxNetSocket sink;
    ASSERT_EQ(sink.Create(), 0);
    // Port 0 lets the system pick a free port; GetBoundPort tells tx where to send.
    ASSERT_EQ(sink.Bind("127.0.0.1", 0), 0);

    CtbxArtNet_Device* rx = an.devices.AddByIP(const_cast<char*>("127.0.0.1"));
    ASSERT_NE(rx, nullptr);
    rx->receive = 1;
    ASSERT_EQ(rx->socket->Bind("127.0.0.1", 0), 0);
    // Added under another address than rx to get an entry of its own, then pointed at the sink on
    // 127.0.0.1.
    CtbxArtNet_Device* tx = an.devices.AddByIP(const_cast<char*>("127.0.0.2"));
    ASSERT_NE(tx, nullptr);
    std::strcpy(tx->ip, "127.0.0.1");
    tx->port = sink.GetBoundPort();
    // Slot 511 is the last byte of the packet, 18 bytes of header + 511 = 529 of 530, so finding
    // it there shows the frame came through to its end.
    tx->dmxGetBuffer()[511] = 0x5A;

    EXPECT_EQ(rx->dmxUpdate(), 0x10000000) << "nothing waiting";
    auto stopped = std::async(std::launch::async, [&] {
        // Polls every 100 s and DMX every 5 ms, so the sink sees a quick run of DMX.
        an.StartClock(100000, 5);
        // The sender behind the receiving node keeps getting its packets.
        uint8_t got[600];
        for (int i = 0; i < 3; ++i) {
            // A packet that stays away gives -1 after 5 s, well within the 20 s allowed below, so
            // lost packets and a hung clock are told apart.
            if (!sink.WaitReadable(5000) || sink.ReceiveUDP(got, sizeof got, nullptr) != 530 || got[18 + 511] != 0x5A)
                return -1;
        }
        return an.StopClock();
    });
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready) << "the clock hung in a receive";
    EXPECT_EQ(stopped.get(), 0);
    EXPECT_EQ(an.clockState.load(), 3);

    // A packet that is there is taken whole.
    CstxNetSocket peer;
    ASSERT_EQ(peer.Create(), 0);
    // Every byte is 7, so slot 300 reads 7 wherever the header ends.
    std::vector<uint8_t> dmx(530, 7);
    ASSERT_EQ(peer.SendTo(dmx.data(), 530, "127.0.0.1", rx->socket->GetBoundPort()), 530);
    // dmxUpdate does not wait, so the datagram must have arrived before it is called.
    ASSERT_TRUE(rx->socket->WaitReadable(5000));
    EXPECT_EQ(rx->dmxUpdate(), 0);
    EXPECT_EQ(rx->dmxGetBuffer()[300], 7);
    // Stopping a clock that was never started is refused, not waited for.
    CtbxArtNet_Instance never;
    EXPECT_EQ(never.StopClock(), 0x10000000);
}

TEST(ArtNet, PollGoesToTheRealBroadcastAddress)
{
    // Room for the longest dotted address, 15 characters, and its terminator.
    char out[16];
    EXPECT_EQ(stxNet_GetBroadcastAddress("192.168.1.20", out), 0);
    EXPECT_STREQ(out, "192.168.1.255") << "no interface holds it: its /24";
    EXPECT_EQ(stxNet_GetBroadcastAddress("not an address", out), 0x10000000);
    // The checks above need no interface; from here on the host's address must belong to a real
    // one.
    if (env("ARTNET_PEER_NS").empty())
        GTEST_SKIP() << "no network namespace";
    EXPECT_EQ(stxNet_GetBroadcastAddress(env("ARTNET_HOST").c_str(), out), 0);
    EXPECT_STREQ(out, "10.201.7.255");
}

// On the wire, decoded by tshark: the poll to the broadcast address at the
// poll period, each node's ArtDmx at the DMX period, and a node that
// answers added once.
TEST(ArtNet, WireShowsPollsAndDmxAtTheClocksPeriods)
{
    const std::string peerNs = env("ARTNET_PEER_NS");
    if (peerNs.empty())
        GTEST_SKIP() << "needs the network namespaces of artnet-netns.sh";
    orx::test::TempFolder dir("artnet");
    const std::string pcap = (dir / "cap.pcap").string(), tlog = (dir / "tshark.log").string();
    Child node("exec ip netns exec " + peerNs + " python3 " + TBXMM_ARTNET_NODE +
                   " --poll-port 6455 --reply-port 6455 --short Fake7 --long 'Fake node seven' --mac 02:11:22:33:44:55"
                   " --ready-file '" + (dir / "ready").string() + "'",
               (dir / "node.pid").string());
    // The node writes this file when it listens; a poll sent sooner could go unanswered.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "ready"); }));
    // Enough packets for several polls and a run of DMX, however long the
    // node takes to be found on a busy machine (DMX goes only to nodes
    // found); a bound of time for a capture that sees too few.
    Child tshark("exec tshark -i " + env("ARTNET_IFACE") + " -f udp -c 150 -a duration:30 -w '" + pcap + "' 2> '" +
                     tlog + "'",
                 (dir / "tshark.pid").string());
    // tshark announces the capture in its log. The clock starts only after that, so the first
    // polls are not missed.
    ASSERT_TRUE(waitFor([&] {
        std::ifstream in(tlog);
        return std::string(std::istreambuf_iterator<char>(in), {}).find("Capturing on") != std::string::npos;
    }));

    CtbxArtNet_Instance an;
    // Polls go to port 6455, where the node listens, while ArtDmx still goes to 6454, as the
    // decoded ports below confirm.
    ASSERT_EQ(an.Create(const_cast<char*>(env("ARTNET_HOST").c_str()), 6455), 0);
    an.StartClock(1000, 25);
    ASSERT_TRUE(waitFor([&] { return an.devices.GetCount() == 1; }));
    // Signal 0 only asks whether the process exists. The shell that started tshark is gone, so it
    // is not a child this process could wait for.
    ASSERT_TRUE(waitFor([&] { return ::kill(tshark.pid, 0) != 0; })) << "tshark did not end";
    // The process has ended and its pid may be given to another, so the destructor must not signal
    // it.
    tshark.pid = -1;
    EXPECT_EQ(an.StopClock(), 0);
    an.devices.Lock();
    ASSERT_EQ(an.devices.GetCount(), 1) << "each poll got two replies, the node is listed once";
    EXPECT_STREQ(an.devices.Get(0)->shortName, "Fake7");
    EXPECT_STREQ(an.devices.Get(0)->longName, "Fake node seven");
    EXPECT_EQ(an.devices.Get(0)->mac[5], 0x55);
    an.devices.Unlock();

    const std::string fields = (dir / "fields.txt").string();
    // Port 6455 has to be named as Art-Net for the decoder. The order of the -e options is the
    // order in which the columns are read below; a field a packet lacks leaves an empty column.
    ASSERT_EQ(std::system(("tshark -r '" + pcap + "' -d udp.port==6455,artnet -T fields -E separator=, "
                           "-e frame.time_relative -e ip.dst -e udp.dstport -e artnet.header.opcode "
                           "-e artnet.output.universe -e artnet.output.length > '" + fields + "' 2>/dev/null").c_str()),
              0);
    std::ifstream in(fields);
    std::vector<double> polls, dmx;
    for (std::string line; std::getline(in, line);) {
        std::stringstream ss(line);
        std::string t, dst, port, op, universe, length;
        std::getline(ss, t, ',');
        std::getline(ss, dst, ',');
        std::getline(ss, port, ',');
        std::getline(ss, op, ',');
        std::getline(ss, universe, ',');
        std::getline(ss, length, ',');
        // Base 0 accepts the opcode in hexadecimal with 0x or in decimal. Packets without one get
        // -1 and, like the replies, match neither branch.
        const long code = op.empty() ? -1 : std::strtol(op.c_str(), nullptr, 0);
        if (code == 0x2000) {
            EXPECT_EQ(dst, "10.201.7.255");
            EXPECT_EQ(port, "6455");
            polls.push_back(std::stod(t));
        } else if (code == 0x5000) {
            EXPECT_EQ(dst, env("ARTNET_PEER"));
            EXPECT_EQ(port, "6454");
            EXPECT_EQ(universe, "0");
            EXPECT_EQ(length, "512");
            dmx.push_back(std::stod(t));
        }
    }
    ASSERT_GE(polls.size(), 2u);
    for (size_t i = 1; i < polls.size(); ++i) {
        // The period is 1 s: 10 ms of slack below for timestamps, 300 ms above for a busy machine.
        EXPECT_GT(polls[i] - polls[i - 1], 0.99);
        EXPECT_LT(polls[i] - polls[i - 1], 1.3);
    }
    ASSERT_GE(dmx.size(), 20u);
    // n packets have n - 1 gaps. The mean evens out single late packets; it may lie above the 25
    // ms period but not below it.
    const double mean = (dmx.back() - dmx.front()) / static_cast<double>(dmx.size() - 1);
    EXPECT_GT(mean, 0.025);
    EXPECT_LT(mean, 0.045);
}

// Runs DMX the other way: the Python node sends to the host's port 6454 and the instance must
// store it. The reference, entered by address before Create, gives the discovered device both its
// id "node7" and its receive mode.
TEST(ArtNet, AReferenceNodeInReceiveModeTakesTheNodesPackets)
{
    const std::string peerNs = env("ARTNET_PEER_NS");
    if (peerNs.empty())
        GTEST_SKIP() << "needs the network namespaces of artnet-netns.sh";
    orx::test::TempFolder dir("artnetrx");
    Child node("exec ip netns exec " + peerNs + " python3 " + TBXMM_ARTNET_NODE +
                   " --poll-port 6455 --reply-port 6455 --send-dmx " + env("ARTNET_HOST") +
                   ":6454 --ready-file '" + (dir / "ready").string() + "'",
               (dir / "node.pid").string());
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "ready"); }));
    CtbxArtNet_Instance an;
    an.refs.AddRef(const_cast<char*>("node7"), const_cast<char*>(env("ARTNET_PEER").c_str()))->receive = 1;
    ASSERT_EQ(an.Create(const_cast<char*>(env("ARTNET_HOST").c_str()), 6455), 0);
    an.StartClock(200, 10);
    ASSERT_TRUE(waitFor([&] {
        an.devices.Lock();
        CtbxArtNet_Device* d = an.devices.GetByID(const_cast<char*>("node7"));
        // The node sends a ramp, so slot 300 holds 300 % 256 = 44, which a buffer still zero could
        // not match.
        bool got = d && d->dmxGetBuffer()[300] == 300 % 256;
        an.devices.Unlock();
        return got;
    }));
    EXPECT_EQ(an.devices.Get(0)->receive, 1);
    EXPECT_EQ(an.StopClock(), 0);
}

TEST(Dmx, ParametersWriteTheirSlots)
{
    struct Case {
        const char* what;
        // The first slot written is offset + pos, and value 0..1 is spread over lo..hi. For 0.5
        // and 0..65535 that is 32767.5, cut to 32767 = 0x7FFF, at slots 10 + 3 = 13 and 14 in the
        // order big asks for.
        int pos, len, big, lo, hi, offset;
        double value;
        int rc;
        std::vector<std::pair<int, int>> slots;  // slot, byte
    } cases[] = {
        {"16-bit big-endian", 3, 2, 1, 0, 65535, 10, 0.5, 0, {{13, 0x7F}, {14, 0xFF}, {15, 0}}},
        {"16-bit little-endian", 3, 2, 0, 0, 65535, 10, 0.5, 0, {{13, 0xFF}, {14, 0x7F}}},
        {"above 1 is 1", 0, 1, 0, 0, 255, 0, 1.7, 0, {{0, 255}}},
        {"below 0 is 0", 0, 1, 0, 10, 255, 0, -0.2, 0, {{0, 10}}},
        {"ends at slot 511", 509, 2, 1, 0, 65535, 1, 1.0, 0, {{510, 0xFF}, {511, 0xFF}}},
        {"past slot 511", 510, 2, 1, 0, 65535, 1, 1.0, 0x10000000, {{510, 0}, {511, 0}}},
        {"length 5", 0, 5, 0, 0, 255, 0, 1.0, 0x10000000, {{0, 0}}},
        {"negative offset", 0, 1, 0, 0, 255, -1, 1.0, 0x10000000, {}},
    };
    for (const auto& c : cases) {
        CtbxDMX_DevPar p;
        p.pos = c.pos;
        p.len = c.len;
        p.bigEndian = static_cast<uint8_t>(c.big);
        p.rangeMin = c.lo;
        p.rangeMax = c.hi;
        // Zeroed for each case, so an expected 0 shows that a refused call wrote nothing, not even
        // the slot that would still have fitted.
        uint8_t frame[512] = {};
        EXPECT_EQ(p.InterpretDMXValue(frame, c.offset, c.value), c.rc) << c.what;
        for (const auto& [slot, byte] : c.slots)
            EXPECT_EQ(frame[slot], byte) << c.what << " slot " << slot;
    }
    CtbxDMX_DevPar p;
    EXPECT_EQ(p.InterpretDMXValue(nullptr, 0, 1.0), 0x10000000);
}

TEST(Dmx, FixturesFromASectionFileFillRGBA)
{
    orx::test::TempFolder dir("dmx");
    dir.write("rig.xml", R"(<?xml version="1.0"?>
<section type="DMX_DEVICES" name="rig">
  <section type="DMX_DEVICE" name="wash">
    <section type="DMX_DEVICEPAR" name="R"><key name="POS">0</key><key name="RANGE">0,255</key></section>
    <section type="DMX_DEVICEPAR" name="G"><key name="POS">1</key><key name="RANGE">0,255</key></section>
    <section type="DMX_DEVICEPAR" name="B"><key name="POS">2</key><key name="RANGE">0,255</key></section>
    <section type="DMX_DEVICEPAR" name="DIM"><key name="POS">3</key><key name="LEN">2</key>
      <key name="BIGENDIAN">true</key><key name="RANGE">0,65535</key><key name="DEFAULT">7</key></section>
    <section type="NOT_A_PAR" name="X"/>
  </section>
  <section type="dmx_device" name="spot">
    <section type="DMX_DEVICEPAR" name="A"><key name="POS">5</key><key name="RANGE">0,100</key></section>
  </section>
  <section type="OTHER" name="skipped"/>
</section>)");
    CtbxBXML_Section s;
    ASSERT_EQ(s.LoadFromFile((dir / "rig.xml").string().c_str()), 0);
    CtbxDMX_DeviceList list;
    ASSERT_EQ(list.CreateFromXMLSection(&s), 0);
    EXPECT_STREQ(list.id, "rig");
    // Section types match whatever their case, so "dmx_device" counts; "OTHER" is passed over
    // without failing the load.
    EXPECT_EQ(list.getchildcountbytype("CtbxDMX_Device"), 2);
    CtbxDMX_Device* wash = list.GetByID(const_cast<char*>("wash"));
    ASSERT_NE(wash, nullptr);
    EXPECT_EQ(wash->getchildcountbytype("CtbxDMX_DevPar"), 4);
    CtbxDMX_DevPar* dim = wash->GetByID(const_cast<char*>("DIM"));
    ASSERT_NE(dim, nullptr);
    EXPECT_EQ(dim->len, 2);
    EXPECT_EQ(dim->bigEndian, 1);
    EXPECT_EQ(dim->valueDefault, 7);

    uint8_t frame[512];
    // A fill that none of the expected values equals marks the slots left alone.
    std::memset(frame, 0xEE, sizeof frame);
    // 0.5 × 255 = 127.5 is cut to 127. DIM also starts at slot 103, so the 0xEE there shows that
    // neither it nor its default is written.
    EXPECT_EQ(wash->FillDMX_RGBA(frame, 100, 1.0, 0.5, 0.0, 0.25), 0);
    EXPECT_EQ(frame[100], 255);
    EXPECT_EQ(frame[101], 127);
    EXPECT_EQ(frame[102], 0);
    EXPECT_EQ(frame[103], 0xEE) << "no A parameter: slot untouched";
    EXPECT_EQ(wash->FillDMX_RGBA(nullptr, 0, 1, 1, 1, 1), 0x10000000);
    CtbxDMX_Device* spot = list.GetByID(const_cast<char*>("spot"));
    ASSERT_NE(spot, nullptr);
    // Only A exists here: 0.5 of 0..100 is 50, at slot 0 + 5. The missing R, G and B are no error.
    EXPECT_EQ(spot->FillDMX_RGBA(frame, 0, 0, 0, 0, 0.5), 0);
    EXPECT_EQ(frame[5], 50);

    // A single device as the root, where the list wants a DMX_DEVICES section.
    CtbxBXML_Section wrong;
    const char* text = R"(<section type="DMX_DEVICE" name="x"/>)";
    ASSERT_EQ(wrong.LoadFromText(text, std::strlen(text)), 0);
    EXPECT_EQ(list.CreateFromXMLSection(&wrong), 0x10000000);
}
