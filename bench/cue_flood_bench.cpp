// A flood of 20k alternating "next" and "previous" cue commands sent to the
// real player over HTTP, on a playlist of stills, one after the other as fast as it answers, three
// times: after each flood the player must play the cue the last command
// asked for (run it under an X server). Reported as rows "ROW name ours
// yardstick ratio": the floods that ended on the cue asked last against the
// floods sent, and the commands a second the player took. A command the
// player refuses (503, too busy) asks for nothing.
//
// Not a Google Benchmark program: it drives another process. Arguments are
// ignored.
#include "BenchServers.h"
#include "OwnProcesses.h"
#include "PlayerHome.h"
#include "plat/folders.h"
#include "plat/process.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCommands = 20000;
constexpr int kFloods = 3;
constexpr int kCues = 6;
constexpr int kStartCue = 2;

struct Reply {
    int status = 0;
    std::string body;
};

Reply request(int port, const std::string& method, const std::string& target, const std::string& body = {})
{
    Reply reply;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return reply;
    }
    const std::string text = method + " /" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string raw;
    if (::send(s, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
        char buffer[8192];
        for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;)
            raw.append(buffer, static_cast<size_t>(n));
    }
    close(s);
    if (raw.compare(0, 9, "HTTP/1.1 ") == 0)
        reply.status = std::atoi(raw.c_str() + 9);
    const size_t at = raw.find("\r\n\r\n");
    if (at != std::string::npos)
        reply.body = raw.substr(at + 4);
    return reply;
}

// The cue the player reports as playing, or empty.
std::string playingCue(int port)
{
    const Reply r = request(port, "GET", "playlist/1/info");
    const nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
    if (!j.is_object() || j.value("status", "") != "play")
        return {};
    return j.value("cue_uid", "");
}

template <class Done>
bool waitFor(std::chrono::seconds limit, Done done)
{
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string cueUid(int i) { return std::to_string(100 + i); }

std::string stillPath(const fs::path& images, int i)
{
    std::string name = "c";
    name += std::to_string(i);
    name += ".png";
    return (images / name).string();
}

std::string showText(const fs::path& images)
{
    std::string items;
    for (int i = 0; i < kCues; ++i) {
        if (i)
            items += ',';
        items += bench::mediaCue(cueUid(i), stillPath(images, i), "0,0,640,360", "3600", "60.0");
    }
    return bench::projectText(items);
}

} // namespace

int main()
{
    char tmpl[] = "/tmp/cue-flood-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path home = tmpl;
    const fs::path data = home / "Documents" / "Orvanta";
    const int port = bench::freePort();
    bench::writeFile(data / "config.xml", bench::playerConfig(data, port, false));
    // Stills: each play of one starts its play worker, as video cues do.
    const fs::path images = data / "image";
    fs::create_directories(images);
    for (int i = 0; i < kCues; ++i) {
        std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x";
        make += std::to_string(202020 + i * 151515);
        make += ":s=320x180 -frames:v 1 '";
        make += stillPath(images, i);
        make += '\'';
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "cannot make the stills\n");
            return 1;
        }
    }
    bench::writeFile(data / "project" / "project.kdn", showText(images));

    bench::useHome(home);
    const plat::Pid pid = plat::spawn({plat::programFolder() + "/Orvanta"});
    if (!pid) {
        std::fprintf(stderr, "cannot start the player\n");
        return 1;
    }
    const std::string start = cueUid(kStartCue);
    const bool ready = waitFor(std::chrono::seconds(60), [&] {
        request(port, "POST", "playlist/1/cue", R"({"cmd":"play","uid":")" + start + R"("})");
        return waitFor(std::chrono::seconds(2), [&] { return playingCue(port) == start; });
    });

    int right = 0;
    int refused = 0;
    double seconds = 0;
    std::vector<std::string> endings;
    int asked = kStartCue;
    std::map<int, int> statuses; // of the refusals
    for (int flood = 0; ready && flood < kFloods; ++flood) {
        const auto began = Clock::now();
        // A command refused (the player too busy to take it) moves nothing:
        // the cue asked last follows the answered ones.
        for (int i = 0; i < kCommands; ++i) {
            const bool next = i % 2 == 0;
            const Reply r = request(port, "POST", "playlist/1/cue", next ? R"({"cmd":"next"})" : R"({"cmd":"prev"})");
            if (r.status != 200) {
                ++refused;
                ++statuses[r.status];
                continue;
            }
            asked = std::clamp(asked + (next ? 1 : -1), 0, kCues - 1);
        }
        seconds += std::chrono::duration<double>(Clock::now() - began).count();
        const std::string want = cueUid(asked);
        const bool ended = waitFor(std::chrono::seconds(5), [&] { return playingCue(port) == want; });
        right += ended;
        // What plays instead, in brackets (empty: nothing).
        std::string ending = ended ? want : playingCue(port);
        if (!ended) {
            ending.insert(0, 1, '[');
            ending.push_back(']');
        }
        endings.push_back(ending);
    }

    bench::endPlayer(pid);
    std::error_code ec;
    fs::remove_all(home, ec);
    if (!ready) {
        std::fprintf(stderr, "the player did not play the first cue\n");
        return 1;
    }
    std::printf("bench_cue_flood: %d floods of %d alternating next/prev, %d cues; ended on:", kFloods, kCommands,
                kCues);
    for (const std::string& e : endings)
        std::printf(" %s", e.c_str());
    std::printf("; %d commands refused", refused);
    for (const auto& [status, n] : statuses)
        std::printf(" (%d: %d)", status, n);
    std::printf("\n");
    std::printf("ROW cue_flood_ended_right %d %d %.2f\n", right, kFloods, static_cast<double>(right) / kFloods);
    const double rate = seconds > 0 ? kFloods * kCommands / seconds : 0;
    std::printf("ROW cue_flood_commands_per_s %.0f - -\n", rate);
    return right == kFloods ? 0 : 1;
}
