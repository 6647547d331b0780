// The real player under peers from several hosts that hold its control
// inputs open and say nothing, or flood it: a new desk and a new status
// client are still served, and a flood or a full disk does not end the log.
#include "LoopbackClient.h"
#include "PlayerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace playertest;
using Clock = std::chrono::steady_clock;
using Clients = std::vector<std::unique_ptr<nettest::Client>>;

std::string loopbackHost(int n)
{
    return "127.0.0." + std::to_string(n);
}

std::string statusUpgrade()
{
    return "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// The payload of the next frame the player sends; empty when none came.
std::string readFrame(nettest::Client& c, int ms)
{
    const std::string head = c.readExactly(2, ms);
    if (head.size() < 2)
        return {};
    uint64_t length = static_cast<uint8_t>(head[1]) & 0x7F;
    const size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extra > 0) {
        const std::string bytes = c.readExactly(extra, ms);
        if (bytes.size() < extra)
            return {};
        length = 0;
        for (char b : bytes)
            length = length << 8 | static_cast<uint8_t>(b);
    }
    const std::string payload = c.readExactly(length, ms);
    return payload.size() == length ? payload : std::string("?");
}

// How many status frames a client gets within `window`.
int framesWithin(nettest::Client& c, std::chrono::milliseconds window)
{
    int frames = 0;
    const auto until = Clock::now() + window;
    while (Clock::now() < until && !readFrame(c, 1000).empty())
        ++frames;
    return frames;
}

// A bundle of `count` OSC messages with no arguments to `address`.
std::string oscBundle(const std::string& address, int count)
{
    std::string message = address;
    message.append(4 - address.size() % 4, '\0');
    message += std::string(",\0\0\0", 4);
    std::string bundle("#bundle\0\0\0\0\0\0\0\0\1", 16);
    const uint32_t size = htonl(static_cast<uint32_t>(message.size()));
    for (int i = 0; i < count; ++i) {
        bundle.append(reinterpret_cast<const char*>(&size), 4);
        bundle += message;
    }
    return bundle;
}

// An OSC message to an address that is not UTF-8, 4 × `n` bytes longer
// than the shortest.
std::string badOsc(int n)
{
    std::string message = "/" + std::string(static_cast<size_t>(4 * n), 'a') + "\xff";
    message.append(4 - message.size() % 4, '\0');
    return message + std::string(",\0\0\0", 4);
}

class PeerFlood : public PlayerProcess {
protected:
    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        tcpPort = freePort();
        oscPort = freePort();
        writeConfig("<tcp_control><addr ip=\"127.0.0.1\" port=\"" + std::to_string(tcpPort) +
                    "\"/></tcp_control><osc_in prefix=\"show\"><addr ip=\"127.0.0.1\" port=\"" +
                    std::to_string(oscPort) + "\"/></osc_in>");
    }
    void startPlayer()
    {
        pid = start({});
        ASSERT_TRUE(ready());
        ASSERT_TRUE(served());
    }

    // `perHost` connections from each of the hosts first..last, each
    // sending `hello` (nothing when empty).
    Clients connect(int port, int first, int last, int perHost, const std::string& hello) const
    {
        Clients out;
        for (int h = first; h <= last; ++h)
            for (int i = 0; i < perHost; ++i) {
                out.push_back(std::make_unique<nettest::Client>(port, loopbackHost(h)));
                if (!hello.empty())
                    out.back()->send(hello);
            }
        return out;
    }

    // Whether a desk from `source` is answered "hallo" within a second.
    bool deskAnswered(const std::string& source) const
    {
        nettest::Client desk(tcpPort, source);
        if (!desk.send("hello\r"))
            return false;
        return desk.readExactly(7, 5000) == "hallo\r\n";
    }

    // A status client from `source` that got its upgrade.
    std::unique_ptr<nettest::Client> statusClient(const std::string& source) const
    {
        auto c = std::make_unique<nettest::Client>(port, source);
        c->send(statusUpgrade());
        return statusOf(c->readHead(5000)) == 101 ? std::move(c) : nullptr;
    }

    void sendDatagrams(const std::string& bytes, int count) const
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(oscPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i)
            sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::close(fd);
    }

    uintmax_t logSize() const { return fs::file_size(data / "orvanta.log"); }

    // The player's threads that carry `name`.
    size_t threadsNamed(const std::string& name) const
    {
        size_t n = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
            n += readFile(entry.path() / "comm") == name + "\n" ? 1 : 0;
        return n;
    }
    // Whether the OSC input's thread sleeps in its receive: it has handled
    // every datagram that had arrived.
    bool oscWaiting() const
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            if (readFile(entry.path() / "comm") != "osc-recv\n")
                continue;
            // "running" for a thread that does not sleep in a call.
            const std::string call = readFile(entry.path() / "syscall");
            return call.starts_with(std::to_string(SYS_recvfrom) + " ");
        }
        return false;
    }

    plat::Pid pid = 0;
    int tcpPort = 0;
    int oscPort = 0;
};

} // namespace

TEST_F(PeerFlood, SilentDesksFromSeveralHostsLeaveANewDeskAnswered)
{
    startPlayer();
    Clients silent = connect(tcpPort, 1, 5, 14, "");
    // All of them taken before the newcomer comes: the 64 places each hold
    // a session thread, and the six desks past them made room by ending six
    // others, whose peers saw their end.
    const auto ended = [&] {
        return std::count_if(silent.begin(), silent.end(), [](const auto& c) {
            nettest::Client::End end = nettest::Client::End::TimedOut;
            c->readAll(5, &end);
            return end != nettest::Client::End::TimedOut;
        });
    };
    ASSERT_TRUE(waitFor([&] { return threadsNamed("tcp-session") == 64 && ended() == 6; }, 60))
        << threadsNamed("tcp-session") << " sessions, " << ended() << " ended";
    const auto started = Clock::now();
    ASSERT_TRUE(deskAnswered(loopbackHost(6))) << "after 70 silent desks from 5 hosts";
    // Without room made it would never be answered; five seconds leave room
    // for a sanitized build on a busy machine.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));

    // More hosts while every session is taken: the biggest holders give way.
    Clients more = connect(tcpPort, 6, 8, 8, "");
    EXPECT_TRUE(deskAnswered(loopbackHost(9))) << "with every session taken";
}

TEST_F(PeerFlood, SilentStatusStreamsFromSeveralHostsLeaveANewClientAtItsPace)
{
    startPlayer();
    // The pace a busy machine leaves the player is that of a client the
    // silent ones never stood in front of: read all along, its frames that
    // came while the newcomer's were counted are the yardstick.
    std::unique_ptr<nettest::Client> earlier = statusClient(loopbackHost(10));
    ASSERT_TRUE(earlier);
    std::mutex seenLock;
    std::vector<Clock::time_point> seen; // guarded by seenLock
    std::jthread reader([&](std::stop_token stop) {
        while (!stop.stop_requested() && !readFrame(*earlier, 1000).empty()) {
            std::lock_guard<std::mutex> hold(seenLock);
            seen.push_back(Clock::now());
        }
    });
    Clients silent = connect(port, 1, 5, 14, statusUpgrade());
    Clients more = connect(port, 6, 8, 8, statusUpgrade());
    // All of them answered before the newcomer comes: eight of each address
    // upgraded (every place taken), the rest refused.
    int upgraded = 0;
    for (const Clients* group : {&silent, &more})
        for (const auto& c : *group) {
            const int status = statusOf(c->readHead(30000));
            ASSERT_TRUE(status == 101 || status == 503) << status;
            upgraded += status == 101 ? 1 : 0;
        }
    ASSERT_EQ(upgraded, 64);
    std::unique_ptr<nettest::Client> client = statusClient(loopbackHost(9));
    ASSERT_TRUE(client) << "the newcomer was refused";
    const auto from = Clock::now();
    const int frames = framesWithin(*client, std::chrono::milliseconds(2000));
    const auto to = Clock::now();
    reader.request_stop();
    reader.join();
    const auto paced = std::count_if(seen.begin(), seen.end(), [&](Clock::time_point t) { return t >= from && t <= to; });
    // A frame every 50 ms is 40; a stream held behind the silent ones gets
    // next to none.
    EXPECT_GE(frames, 5) << "the newcomer's stream stalled";
    EXPECT_GE(frames * 4, paced * 3) << frames << " frames against " << paced << " for the earlier client";
}

TEST_F(PeerFlood, AnOscFloodLeavesTheLogSmallAndTheStatusAtItsPace)
{
    startPlayer();
    std::unique_ptr<nettest::Client> client = statusClient(loopbackHost(2));
    ASSERT_TRUE(client);
    const uintmax_t logBefore = logSize();
    const uintmax_t outBefore = fs::file_size(fs::path(home.str()) / "player.out");
    const std::string bundle = oscBundle("/show/stop", 3000);
    int frames = 0;
    std::thread reader([&] { frames = framesWithin(*client, std::chrono::milliseconds(5000)); });
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
        sendDatagrams(bundle, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    EXPECT_GE(frames, 75) << "a frame every 50 ms through the flood";
    EXPECT_LT(logSize() - logBefore, uintmax_t{1} << 20);
    EXPECT_LT(fs::file_size(fs::path(home.str()) / "player.out") - outBefore, uintmax_t{1} << 20);
    EXPECT_TRUE(waitFor([&] {
        for (const std::string& l : log())
            if (l.starts_with("[ERROR] Engine : Message ring full"))
                return true;
        return false;
    }, 5.0));
}

// A file size limit fails the log's writes as a full disk does; raising it
// again is the disk freed. The player is started with the signal such a
// limit raises ignored, as a full disk raises none.
TEST_F(PeerFlood, TheLogGrowsAgainAfterAFullDisk)
{
    pid = plat::spawn({"/bin/sh", "-c", "trap '' XFSZ; exec \"$0\" \"$@\" >>\"$ORX_TEST_OUT\" 2>&1", program()});
    ASSERT_NE(pid, 0);
    started.push_back(pid);
    ASSERT_TRUE(ready());
    // A message whose address is not UTF-8 is logged with the datagram's
    // size: lines that differ.
    const auto logDrops = [&](int from, int count) {
        for (int i = from; i < from + count; ++i)
            sendDatagrams(badOsc(i), 1);
    };
    ASSERT_TRUE(waitFor([&] { return logSize() > 0; }, 10.0));
    rlimit limit{};
    ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, nullptr, &limit), 0);
    rlimit full = limit;
    full.rlim_cur = logSize() + 64;
    ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &full, nullptr), 0);
    // Error lines are written at once, by the input's thread: once it waits
    // for more, each of the twenty has met the full file.
    logDrops(0, 20);
    ASSERT_TRUE(waitFor([&] { return oscWaiting(); }, 30));
    const uintmax_t stuck = logSize();
    EXPECT_LE(stuck, full.rlim_cur);

    ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0);
    logDrops(40, 1);
    EXPECT_TRUE(waitFor([&] { return logSize() > stuck; }, 10.0)) << "the log grows again";
    EXPECT_TRUE(waitFor([&] {
        for (const std::string& l : log())
            if (l.starts_with("[ERROR] Log : ") && l.ends_with(" lost while the log file could not be written"))
                return true;
        return false;
    }, 5.0));
    const std::string last = "[ERROR] Engine : OSC datagram of " + std::to_string(badOsc(40).size()) +
                             " bytes: 1 message(s) dropped, malformed or not UTF-8";
    EXPECT_TRUE(waitFor([&] { return logged(last); }, 5.0)) << last;
}
