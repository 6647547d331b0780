// GET playlist/1 of a 50-cue playlist with Connection: close (one request
// per connection, as the player serves them), against nginx serving the
// same reply bytes as a file. Ours is measured twice: the player's HTTP
// server and playlist route in this process, and the real player (when
// there is a display to start it on); nginx closes after each reply as we
// do, and, as a second yardstick for the player, keeps connections alive.
// wrk makes the load from its own process, with 8 and with 16 connections
// (more than one address may keep open at once with the player: the share
// refused is a row of its own); the sides alternate within each round.
// Reported: requests per second and CPU time per request (the server's
// process only: ours is this process or the player's, nginx's its master
// and workers), and p99 latency, as rows "ROW name ours yardstick ratio
// ours_spread yardstick_spread", medians of the rounds. The in-process
// server runs again with 36 slow connections open to it (3 source
// addresses, 12 each, trickling a head a byte at a time), and nginx too,
// with the cost they add to each side.
//
// Not a Google Benchmark program: the load comes from another process.
// Without wrk or nginx it says so and reports no rows; a player that does
// not start or serve fails it. ORX_BENCH_ROUNDS sets the rounds.
#include "BenchServers.h"
#include "LoopbackHttp.h"
#include "OwnProcesses.h"
#include "PlayerHome.h"
#include "ProcStat.h"
#include "SideBySide.h"
#include "engine/Engine.h"
#include "orx/net/http/Server.h"
#include "plat/folders.h"
#include "plat/process.h"
#include "remote/RemoteControl.h"
#include "remote/RouteKit.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kCues = 50;
constexpr int kConnectionCounts[] = {8, 16};
constexpr int kSlowConnections = 8;
constexpr int kSeconds = 4;

constexpr int kSlowAddresses = 3;
constexpr int kSlowPerAddress = 12;

struct Run {
    double requestsPerSecond = 0;
    double cpuUsPerRequest = 0;
    double p99Ms = 0;
    // Replies other than 2xx or 3xx (refusals), in percent of all.
    double refusedPercent = 0;
    bool ran = false;
    std::string errors;
};

std::mt19937& rng()
{
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

// Seconds of CPU this process has used.
double ownCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Seconds of CPU of a process and its children now alive (nginx's master
// and workers), from /proc.
double treeCpu(long root)
{
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        std::string skip;
        double utime = 0, stime = 0;
        rest >> state >> ppid;
        for (int i = 0; i < 9; ++i)
            rest >> skip;
        rest >> utime >> stime;
        const long pid = std::atol(name.c_str());
        if (pid == root || ppid == root)
            total += (utime + stime) / tick;
    }
    return total;
}

// wrk against the url; `cpu` measures the server's CPU seconds so far.
template <class Cpu>
Run runWrk(const std::string& url, int connections, Cpu cpu)
{
    Run run;
    const std::string command = "wrk --latency -t2 -c" + std::to_string(connections) + " -d" +
                                std::to_string(kSeconds) + "s " + url + " 2>&1";
    const double before = cpu();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char line[512];
    double requests = 0;
    double refused = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text = line;
        double count = 0;
        if (std::sscanf(line, " Non-2xx or 3xx responses: %lf", &refused) == 1)
            continue;
        double p99 = 0;
        char unit[8] = {};
        if (std::sscanf(line, " 99%% %lf%7s", &p99, unit) == 2)
            run.p99Ms = p99 * (std::string(unit) == "s" ? 1000.0 : std::string(unit) == "us" ? 0.001 : 1.0);
        else if (std::sscanf(line, " Requests/sec: %lf", &run.requestsPerSecond) == 1)
            run.ran = true;
        else if (std::sscanf(line, " %lf requests in", &count) == 1)
            requests = count;
        else if (text.find("Non-2xx") != std::string::npos || text.find("Socket errors") != std::string::npos)
            run.errors += text;
    }
    pclose(pipe);
    const double used = cpu() - before;
    if (requests > 0) {
        run.cpuUsPerRequest = used * 1e6 / requests;
        run.refusedPercent = 100.0 * refused / requests;
    }
    return run;
}

// The reply body our server gives, fetched once over a socket.
std::string fetchBody(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET /playlist/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;)
                reply.append(buffer, static_cast<size_t>(n));
        }
    }
    close(s);
    const size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// Connections from other loopback addresses that send a head a byte every
// half second, opened again whenever the server closes one.
class SlowPeers {
public:
    explicit SlowPeers(int port) : port_(port), thread_([this] { run(); }) {}
    ~SlowPeers()
    {
        stop_ = true;
        thread_.join();
        for (int s : sockets_)
            close(s);
    }

private:
    int open(int address) const
    {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 0x100 + static_cast<uint32_t>(address));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port_));
        const std::string head = "GET /playlist/1 HTTP/1.1\r\nX-Slow: ";
        if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
            ::send(s, head.data(), head.size(), MSG_NOSIGNAL) < 0) {
            close(s);
            return -1;
        }
        return s;
    }
    void run()
    {
        sockets_.assign(kSlowAddresses * kSlowPerAddress, -1);
        while (!stop_) {
            for (size_t i = 0; i < sockets_.size(); ++i) {
                if (sockets_[i] >= 0 && ::send(sockets_[i], "x", 1, MSG_NOSIGNAL) != 1) {
                    close(sockets_[i]);
                    sockets_[i] = -1;
                }
                if (sockets_[i] < 0)
                    sockets_[i] = open(static_cast<int>(i) % kSlowAddresses);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    int port_;
    std::atomic<bool> stop_{false};
    std::vector<int> sockets_;
    std::thread thread_;
};

void fillPlaylist(orx::Engine& e)
{
    const orx::ShowLock held(e.showState());
    orx::PlayList* list = held.project().addPlayList("evening");
    for (int i = 0; i < kCues; ++i) {
        orx::PlayListItem* c = i % 5 == 4 ? list->addPause("", false, -1)
                                          : list->addMedia("/shows/media/clip" + std::to_string(i) + ".mov", false, -1);
        c->width = 1920;
        c->height = 1080;
        c->fps = 25;
        c->length = "12.500000";
        c->audio_level = "100";
        c->target_path = "$[kalx]/[display]/DISPLAY1";
        c->label = "cue " + std::to_string(i);
        c->dict["scene"] = std::to_string(i);
    }
}

// The real player in a home of its own with a show of kCues cues like
// fillPlaylist's, serving on a free loopback port; ended (with the service
// it started) and its home removed when this goes.
class Player {
public:
    bool start()
    {
        char tmpl[] = "/tmp/orx-bench-get-home-XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        home_ = tmpl;
        const fs::path data = home_ / "Documents" / "Orvanta";
        port = bench::freePort();
        bench::writeFile(data / "config.xml", bench::playerConfig(data, port, false));
        std::string items;
        for (int i = 0; i < kCues; ++i)
            items += (i ? "," : "") + bench::mediaCue(std::to_string(11 + i), "/shows/media/clip" + std::to_string(i) +
                                                      ".mov", "0,0,1920,1080", "12.500000", "25.0");
        bench::writeFile(data / "project" / "project.kdn", bench::projectText(items));
        bench::useHome(home_);
        pid = plat::spawn({"/bin/sh", "-c", "exec \"$0\" >/dev/null 2>&1", plat::programFolder() + "/Orvanta"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pid && std::chrono::steady_clock::now() < deadline) {
            if (bench::http(port, "GET", "/playlist/1") == 200)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    ~Player()
    {
        bench::endPlayer(pid);
        std::error_code ec;
        if (!home_.empty())
            fs::remove_all(home_, ec);
    }
    double cpuSeconds() const { return bench::processSeconds(pid); }

    int port = 0;
    plat::Pid pid = 0;

private:
    fs::path home_;
};

// The medians of each measurement over the rounds, by name.
class Tally {
public:
    void add(const std::string& name, const Run& run)
    {
        if (!run.ran)
            return;
        values_[name + "/rate"].push_back(run.requestsPerSecond);
        values_[name + "/cpu"].push_back(run.cpuUsPerRequest);
        values_[name + "/p99"].push_back(run.p99Ms);
        values_[name + "/refused"].push_back(run.refusedPercent);
    }
    bench::Spread of(const std::string& name, const char* what) { return bench::spreadOf(values_[name + "/" + what]); }
    void row(const std::string& row, const std::string& ours, const std::string& theirs, const char* what)
    {
        bench::printRow(row, of(ours, what), of(theirs, what));
    }

private:
    std::map<std::string, std::vector<double>> values_;
};

} // namespace

int main()
{
    if (plat::searchPath("wrk").empty()) {
        std::printf("bench_playlist_get: no wrk, skipped\n");
        return 0;
    }
    std::string nginx = plat::searchPath("nginx");
    if (nginx.empty() && plat::isExecutableFile("/usr/sbin/nginx"))
        nginx = "/usr/sbin/nginx";
    if (nginx.empty()) {
        std::printf("bench_playlist_get: no nginx, skipped\n");
        return 0;
    }
    const fs::path dir = fs::temp_directory_path() / ("orx_bench_get_" + std::to_string(rng()()));
    fs::create_directories(dir / "ui");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "data");

    orx::Engine engine;
    engine.uidCounter().setFolder(dir / "data");
    fillPlaylist(engine);
    orx::RemoteControl remote(engine);
    orx::net::http::Server server;
    server.set("Orvanta", (dir / "ui").string() + "/", 30, {});
    orx::addPlaylistRoutes(remote, server);
    int port = 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        const int candidate = bench::freePort();
        if (candidate && server.start("127.0.0.1", candidate))
            port = candidate;
    }
    const std::string body = port ? fetchBody(port) : std::string();
    if (body.empty()) {
        std::printf("bench_playlist_get: our server gave no playlist\n");
        return 1;
    }
    std::unique_ptr<Player> player;
    std::string playerBody;
    if (std::getenv("DISPLAY")) {
        player = std::make_unique<Player>();
        if (!player->start() || (playerBody = fetchBody(player->port)).empty()) {
            std::printf("bench_playlist_get: the player did not start or gave no playlist\n");
            return 1;
        }
    } else {
        std::printf("bench_playlist_get: no display, the real player's rows are skipped\n");
    }

    // Each side's reply bytes, readable by nginx's workers (they may run as
    // another user).
    const auto publish = [&dir](const std::string& root, const std::string& bytes) {
        fs::create_directories(dir / root / "playlist");
        std::ofstream(dir / root / "playlist/1", std::ios::binary) << bytes;
        for (const fs::path& p : {dir, dir / root, dir / root / "playlist"})
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(dir / root / "playlist/1", fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::others_read);
    };
    publish("www", body);
    publish("www-player", playerBody.empty() ? body : playerBody);
    const bench::NginxSite close{bench::freePort(), "www", false};
    const bench::NginxSite playerClose{bench::freePort(), "www-player", false};
    const bench::NginxSite playerKeep{bench::freePort(), "www-player", true};
    const fs::path conf = dir / "nginx.conf";
    std::ofstream(conf) << bench::nginxConfig(dir, {close, playerClose, playerKeep}, "default_type application/json;");
    const plat::Pid pid = plat::spawn({nginx, "-p", dir.string(), "-c", conf.string(), "-e", (dir / "error.log").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pid && !(bench::taken(close.port) && bench::taken(playerKeep.port)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const auto url = [](int p) { return "http://127.0.0.1:" + std::to_string(p) + "/playlist/1"; };
    const auto nginxCpu = [pid] { return treeCpu(static_cast<long>(pid)); };
    Tally tally;
    std::string errors;
    const auto measure = [&](const std::string& name, int sitePort, int connections, auto cpu, bool slow) {
        std::unique_ptr<SlowPeers> peers = slow ? std::make_unique<SlowPeers>(sitePort) : nullptr;
        const Run run = runWrk(url(sitePort), connections, cpu);
        tally.add(name, run);
        errors += run.errors;
    };
    double idleCores = 0;
    if (player) {
        const double before = player->cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        idleCores = (player->cpuSeconds() - before) / 2;
    }
    const int rounds = bench::roundsWanted(3);
    for (int round = 0; round < rounds; ++round) {
        for (const int c : kConnectionCounts) {
            const std::string n = "c" + std::to_string(c);
            measure("ours/" + n, port, c, ownCpu, false);
            measure("nginx/" + n, close.port, c, nginxCpu, false);
            if (!player)
                continue;
            measure("player/" + n, player->port, c, [&player] { return player->cpuSeconds(); }, false);
            measure("nginx-player/" + n, playerClose.port, c, nginxCpu, false);
            measure("nginx-keep/" + n, playerKeep.port, c, nginxCpu, false);
        }
        measure("ours/slow", port, kSlowConnections, ownCpu, true);
        measure("nginx/slow", close.port, kSlowConnections, nginxCpu, true);
    }
    if (pid) {
        plat::terminate(pid);
        plat::waitForExit(pid, 5000);
    }
    const bool withPlayer = player != nullptr;
    player.reset();
    server.stop();

    std::printf("bench_playlist_get: %d cues, %zu bytes a reply (the player's %zu), wrk %d and %d connections, "
                "%d rounds x %d s alternating; the in-process server again with %d slow connections\n",
                kCues, body.size(), playerBody.size(), kConnectionCounts[0], kConnectionCounts[1], rounds, kSeconds,
                kSlowAddresses * kSlowPerAddress);
    if (withPlayer)
        std::printf("the player idle uses %.3f cores, counted in its CPU per request\n", idleCores);
    if (!errors.empty())
        std::printf("wrk: %s", errors.c_str());
    for (const int c : kConnectionCounts) {
        const std::string n = "c" + std::to_string(c);
        const std::string at = c == kConnectionCounts[0] ? "" : "_" + n;
        tally.row("playlist_get" + at + "_req_per_s", "ours/" + n, "nginx/" + n, "rate");
        tally.row("playlist_get" + at + "_cpu_us_per_req", "ours/" + n, "nginx/" + n, "cpu");
        tally.row("playlist_get" + at + "_p99_ms", "ours/" + n, "nginx/" + n, "p99");
        if (!withPlayer)
            continue;
        for (const auto& [yardstick, label] : {std::pair{"nginx-player/", "close"}, std::pair{"nginx-keep/", "keepalive"}}) {
            const std::string suffix = std::string("_vs_nginx_") + label;
            tally.row("playlist_get_player_" + n + "_req_per_s" + suffix, "player/" + n, yardstick + n, "rate");
            tally.row("playlist_get_player_" + n + "_cpu_us_per_req" + suffix, "player/" + n, yardstick + n, "cpu");
        }
        tally.row("playlist_get_player_" + n + "_p99_ms_vs_nginx_close", "player/" + n, "nginx-player/" + n, "p99");
        tally.row("playlist_get_player_" + n + "_refused_percent", "player/" + n, "nginx-player/" + n, "refused");
    }
    tally.row("playlist_get_slow36_req_per_s", "ours/slow", "nginx/slow", "rate");
    tally.row("playlist_get_slow36_p99_ms", "ours/slow", "nginx/slow", "p99");
    // What the slow connections cost each side: the fraction of its rate lost.
    const auto lost = [&tally](const std::string& side) {
        const double without = tally.of(side + "/c8", "rate").median;
        return without > 0 ? 1.0 - tally.of(side + "/slow", "rate").median / without : 0;
    };
    const double ourLoss = lost("ours"), theirLoss = lost("nginx");
    std::printf("ROW playlist_get_slow36_rate_lost %.3f %.3f %.2f\n", ourLoss, theirLoss,
                theirLoss > 0 ? ourLoss / theirLoss : 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
