// The halves of bench_player that run the real player: idle, the info
// stream with and without an output, and "next" over HTTP until the new
// picture is on the screen.
#include "BenchServers.h"
#include "LoopbackHttp.h"
#include "OwnProcesses.h"
#include "PlayerHome.h"
#include "PlayerRun.h"
#include "ScreenPixel.h"

#include "plat/folders.h"
#include "plat/process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

namespace {

using bench::connectTo;
using bench::http;
using bench::sendAll;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Shared by idlePlayer and both halves of infoGaps, so the frame rates there are gap counts
// divided by this same span.
constexpr double kMeasureSeconds = 10.0;

double since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The real player in a home of its own, serving on a free port; ended and
// its home removed when this goes.
class Player {
public:
    // `cues`: the media of the first playlist's cues (uids 11, 12, ...);
    // `autoplay` plays the first at start; `length` as the show file
    // writes it (empty: the media's own).
    bool start(const std::vector<fs::path>& cues, bool autoplay, const std::string& length = "3600")
    {
        // mkdtemp rewrites the X's in place, so this has to be a writable array. `home` is set
        // after it succeeds, and the destructor removes a folder only when `home` is set.
        char tmpl[] = "/tmp/orx-player-bench-home-XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        home = tmpl;
        const fs::path data = home / "Documents" / "Orvanta";
        port = bench::freePort();
        writeFile(data / "config.xml", playerConfig(data, port, autoplay));
        if (!cues.empty()) {
            std::string items;
            // Uids count up from 11 in the order given: {red, blue} becomes cues 11 and 12, joined
            // by a comma. The play requests further down rely on the first being 11.
            for (size_t i = 0; i < cues.size(); ++i) {
                if (i)
                    items += ',';
                items += mediaCue(std::to_string(11 + i), cues[i].string(), "0,0,1920,1080", length, "0.0");
            }
            writeFile(data / "project" / "project.kdn", projectText(items));
        }
        useHome(home);
        // Its output, and that of the watchdog service it starts, stays off
        // the bench's own.
        log = data / "orvanta.log";
        // The argument after the script becomes $0, so the path needs no quoting inside it. exec
        // replaces the shell, which leaves `pid` naming the player itself, the process whose times
        // cpuSeconds() reads.
        pid = plat::spawn({"/bin/sh", "-c", "exec \"$0\" >/dev/null 2>&1", plat::programFolder() + "/Orvanta"});
        if (!pid)
            return false;
        // Ready means the playlist's info answers 200, tried about ten times a second for up to 30
        // s. On a timeout the process is still there, and the destructor ends it.
        const Clock::time_point t = Clock::now();
        while (since(t) < 30) {
            if (http(port, "GET", "/playlist/1/info") == 200)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    ~Player()
    {
        // The process is ended before its home is removed, so that it doesn't write into a folder
        // being deleted. The error_code overload keeps a failed removal from throwing out of the
        // destructor.
        endPlayer(pid);
        std::error_code ec;
        if (!home.empty())
            fs::remove_all(home, ec);
    }
    // Processor seconds of the whole process so far.
    double cpuSeconds() const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The process name stands in parentheses and may itself hold spaces or parentheses, so
        // fields are counted from the last one. Skipping ") " makes the first word read field 3,
        // which is where the loop starts.
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            return 0;
        std::istringstream fields(text.substr(close + 2));
        std::string f;
        double ticks = 0;
        for (int i = 3; fields >> f; ++i) {
            // Fields 14 and 15 are user and system time in clock ticks: 250 and 50 at 100 ticks a
            // second give 3.0 s.
            if (i == 14 || i == 15)
                ticks += std::atof(f.c_str());
            if (i == 15)
                break;
        }
        return ticks / double(sysconf(_SC_CLK_TCK));
    }

    fs::path home;
    fs::path log;
    int port = 0;
    plat::Pid pid = 0;
};

// Waits until the screen's middle passes `test`.
bool screenShows(bool (*test)(long), double limit)
{
    const Clock::time_point t = Clock::now();
    while (since(t) < limit) {
        if (test(screenPixel(960, 540)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Looks at red and blue alone: 0x800080 passes with 128 in both, while pure green 0x00ff00 does
// not. Zero and negative readings count as black.
bool notBlack(long p)
{
    return p > 0 && (((p >> 16) & 0xff) > 40 || (p & 0xff) > 40);
}

// An info-stream client: the arrival times of its status frames.
class InfoClient {
public:
    bool open(int port)
    {
        s = connectTo(port);
        if (s < 0)
            return false;
        const std::string handshake = "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                      "Sec-WebSocket-Version: 13\r\n\r\n";
        if (!sendAll(s, handshake))
            return false;
        // The reply's headers may arrive in several pieces. Each wait for more is at most 5 s.
        while (buffer.find("\r\n\r\n") == std::string::npos)
            if (!fill(5000))
                return false;
        if (buffer.rfind("HTTP/1.1 101", 0) != 0)
            return false;
        // Cuts the headers and their blank line (4 bytes) off. Whatever came behind them stays, as
        // it may already be the start of the first frame.
        buffer.erase(0, buffer.find("\r\n\r\n") + 4);
        return true;
    }
    ~InfoClient()
    {
        if (s >= 0)
            close(s);
    }
    // The gaps between status frames over `seconds`, in seconds.
    std::vector<double> gaps(double seconds)
    {
        std::vector<double> result;
        const Clock::time_point start = Clock::now();
        Clock::time_point last{};
        bool first = true;
        while (since(start) < seconds) {
            int opcode = 0;
            std::string payload;
            if (!frame(opcode, payload))
                break;
            // A ping is answered to keep the connection up, and is not counted as a status frame.
            // Of the rest, text frames (opcode 1) count.
            if (opcode == 9) {
                pong(payload);
                continue;
            }
            if (opcode != 1)
                continue;
            const Clock::time_point now = Clock::now();
            if (!first)
                result.push_back(std::chrono::duration<double>(now - last).count());
            first = false;
            last = now;
        }
        return result;
    }

private:
    // Does one read and appends what came. False on a timeout, an error, or when the peer has
    // closed (recv gives 0).
    bool fill(int ms)
    {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char buf[65536];
        const ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        buffer.append(buf, size_t(n));
        return true;
    }
    // `n` is the total the buffer must hold, not the number of further bytes.
    bool need(size_t n)
    {
        while (buffer.size() < n)
            if (!fill(2000))
                return false;
        return true;
    }
    // Takes one frame off the front of the buffer, and erases nothing until the whole frame is
    // there. Servers send unmasked, so the payload follows the header directly.
    bool frame(int& opcode, std::string& payload)
    {
        if (!need(2))
            return false;
        opcode = buffer[0] & 0x0f;
        uint64_t length = uint8_t(buffer[1]) & 0x7f;
        size_t header = 2;
        // Lengths up to 125 sit in the second byte; 126 and 127 announce 2 or 8 further bytes,
        // high byte first. 0x81 0x7E 0x01 0x2C is a text frame of 300 bytes behind a 4-byte
        // header.
        if (length == 126) {
            if (!need(4))
                return false;
            length = (uint64_t(uint8_t(buffer[2])) << 8) | uint8_t(buffer[3]);
            header = 4;
        } else if (length == 127) {
            if (!need(10))
                return false;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | uint8_t(buffer[size_t(2 + i)]);
            header = 10;
        }
        // The 64 MiB limit is tested first, so an absurd length neither overflows the sum nor
        // makes need() collect it.
        if (length > (64u << 20) || !need(header + length))
            return false;
        payload = buffer.substr(header, length);
        buffer.erase(0, header + length);
        return true;
    }
    void pong(const std::string& payload)
    {
        std::string f;
        // 0x8A is a final frame with the pong opcode. A client has to mask, hence the 0x80 beside
        // the length, and control frames carry at most 125 bytes.
        f += char(0x8A);
        f += char(0x80 | std::min<size_t>(payload.size(), 125));
        f += std::string(4, '\0'); // a zero mask leaves the payload as it is
        f += payload.substr(0, 125);
        sendAll(s, f);
    }

    int s = -1;
    std::string buffer;
};

// The frames shown of the media's line for a cue's end in the player's log
// ("Frames shown N, ..." or "Frames of (...): shown N, ..."); -1 until it
// is there.
long framesShownInLog(const fs::path& log)
{
    std::ifstream in(log, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Searching "shown " behind "Frames " covers both forms of the line. The 6 skips "shown ",
        // and atol stops at the comma: "Frames shown 120, ..." gives 120.
        const size_t frames = line.find("Frames ");
        const size_t shown = frames == std::string::npos ? frames : line.find("shown ", frames);
        if (shown != std::string::npos)
            return std::atol(line.c_str() + shown + 6);
    }
    return -1;
}

// Takes a copy, so the caller's order stays. 250 values give index 247, the third largest; no
// values give 0.
double p99(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(0.99 * double(v.size())))];
}

} // namespace

Results idlePlayer()
{
    Player player;
    if (!player.start({}, false))
        return {};
    // Start-up's own work is over by then.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu0 = player.cpuSeconds();
    const Clock::time_point t = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    return {{"cores", (player.cpuSeconds() - cpu0) / since(t)}};
}

Results infoGaps()
{
    const fs::path folder = scratch();
    const fs::path still = folder / "still.jpg";
    if (!makePicture(still, 1920, 1080, "gradient:red-blue"))
        return {};
    Results r;
    {
        // This scope ends the player before the folder holding its picture is removed. The one
        // client stays connected throughout, so both measurements come from the same stream.
        Player player;
        InfoClient info;
        if (!player.start({still}, false) || !info.open(player.port))
            return {};
        const std::vector<double> none = info.gaps(kMeasureSeconds);
        if (http(player.port, "POST", "/playlist/1/cue", R"({"cmd":"play","uid":"11"})") != 200 ||
            !screenShows(notBlack, 30))
            return {};
        const std::vector<double> shown = info.gaps(kMeasureSeconds);
        r["none_p99_ms"] = p99(none) * 1e3;
        r["output_p99_ms"] = p99(shown) * 1e3;
        r["none_fps"] = double(none.size()) / kMeasureSeconds;
        r["output_fps"] = double(shown.size()) / kMeasureSeconds;
    }
    fs::remove_all(folder);
    return r;
}

Results playPlayer(const std::string& clip)
{
    Player player;
    // The empty length lets the clip run for its own duration, so that the cue ends and the log
    // line awaited below gets written.
    if (!player.start({clip}, false, ""))
        return {};
    // Start-up's own work is over by then.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Both readings are taken before the request, so the cost of starting playback is included.
    const double cpu0 = player.cpuSeconds();
    const Clock::time_point t = Clock::now();
    if (http(player.port, "POST", "/playlist/1/cue", R"({"cmd":"play","uid":"11"})") != 200)
        return {};
    long shown = -1;
    while (shown < 0 && since(t) < 120) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shown = framesShownInLog(player.log);
    }
    // Covers -1, when no line came within 120 s, and a line that reports 0 frames.
    if (shown <= 0)
        return {};
    const double seconds = since(t);
    return {{"cores", (player.cpuSeconds() - cpu0) / seconds}, {"shown", double(shown)}, {"seconds", seconds}};
}

Results nextPlayer()
{
    const fs::path folder = scratch();
    const fs::path red = folder / "red.jpg", blue = folder / "blue.jpg";
    if (!makePicture(red, 1920, 1080, "xc:red") || !makePicture(blue, 1920, 1080, "xc:blue"))
        return {};
    Results r;
    {
        Player player;
        // Autoplay has to bring red up first, since switch 0 is timed until blue appears.
        if (!player.start({red, blue}, true) || !screenShows(pixelIsRed, 30))
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Switch i goes forward to blue when i is even, back to red when odd.
        r = switchLatency(
            [&](int i) {
                // switchLatency starts its clock before this call, so the HTTP round trip is part
                // of the latency. A reply other than 200 leaves that switch out of the figures.
                return http(player.port, "POST", "/playlist/1/cue",
                            i % 2 == 0 ? R"({"cmd":"next"})" : R"({"cmd":"prev"})") == 200;
            },
            [](int i) {
                const long p = screenPixel(960, 540);
                return i % 2 == 0 ? pixelIsBlue(p) : pixelIsRed(p);
            });
    }
    fs::remove_all(folder);
    return r;
}

} // namespace bench
