// GET playlist/1 of a 50-cue playlist, served by the player's HTTP server
// and playlist route, against nginx serving the same reply bytes as a file
// with Connection: close (one request per connection, as ours). wrk makes
// the load from its own process; runs alternate between the two servers.
// Reported: requests per second and CPU time per request (the server's
// process only: ours is this process, nginx's its master and workers), as
// rows "ROW name ours yardstick ratio", medians of the runs. The same runs
// again with 36 slow connections open to the server under load (3 source
// addresses, 12 each, trickling a head a byte at a time), with the cost they
// add to each side.
//
// Not a Google Benchmark program: the load comes from another process.
// Without wrk or nginx it says so and reports no rows. Arguments are ignored.
#include "BenchServers.h"
#include "engine/Engine.h"
#include "orx/net/http/Server.h"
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
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kCues = 50;
constexpr int kConnections = 8;
constexpr int kSeconds = 4;
constexpr int kRounds = 3;

constexpr int kSlowAddresses = 3;
constexpr int kSlowPerAddress = 12;

struct Run {
    double requestsPerSecond = 0;
    double cpuUsPerRequest = 0;
    double p99Ms = 0;
    bool ran = false;
    std::string errors;
};

std::mt19937& rng()
{
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
Run runWrk(const std::string& url, Cpu cpu)
{
    Run run;
    const std::string command = "wrk --latency -t2 -c" + std::to_string(kConnections) + " -d" +
                                std::to_string(kSeconds) + "s " + url + " 2>&1";
    const double before = cpu();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char line[512];
    double requests = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text = line;
        double count = 0;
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
    if (requests > 0)
        run.cpuUsPerRequest = used * 1e6 / requests;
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
    orx::PlayList* list = e.showState().project.addPlayList("evening");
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
    fs::create_directories(dir / "www/playlist");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "data");
    // nginx's workers may run as another user: they must be able to read it.
    for (const fs::path& p : {dir, dir / "www", dir / "www/playlist"})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);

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
    std::ofstream(dir / "www/playlist/1", std::ios::binary) << body;
    fs::permissions(dir / "www/playlist/1", fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);

    const int nginxPort = bench::freePort();
    const fs::path conf = dir / "nginx.conf";
    std::ofstream(conf) << bench::nginxConfig(dir, nginxPort, "www", false, "default_type application/json;");
    const plat::Pid pid = plat::spawn({nginx, "-p", dir.string(), "-c", conf.string(), "-e", (dir / "error.log").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pid && !bench::taken(nginxPort) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Medians per side and load: [slow][ours or nginx].
    std::vector<double> rate[2][2], cpu[2][2], p99[2][2];
    std::string errors;
    const std::string ourUrl = "http://127.0.0.1:" + std::to_string(port) + "/playlist/1";
    const std::string theirUrl = "http://127.0.0.1:" + std::to_string(nginxPort) + "/playlist/1";
    for (int round = 0; round < kRounds; ++round) {
        for (int slow = 0; slow < 2; ++slow) {
            Run runs[2];
            {
                std::unique_ptr<SlowPeers> peers = slow ? std::make_unique<SlowPeers>(port) : nullptr;
                runs[0] = runWrk(ourUrl, ownCpu);
            }
            {
                std::unique_ptr<SlowPeers> peers = slow ? std::make_unique<SlowPeers>(nginxPort) : nullptr;
                runs[1] = runWrk(theirUrl, [pid] { return treeCpu(static_cast<long>(pid)); });
            }
            for (int side = 0; side < 2; ++side) {
                if (!runs[side].ran)
                    continue;
                rate[slow][side].push_back(runs[side].requestsPerSecond);
                cpu[slow][side].push_back(runs[side].cpuUsPerRequest);
                p99[slow][side].push_back(runs[side].p99Ms);
                errors += runs[side].errors;
            }
        }
    }
    if (pid) {
        plat::terminate(pid);
        plat::waitForExit(pid, 5000);
    }
    server.stop();

    std::printf("bench_playlist_get: %d cues, %zu bytes a reply, wrk %d connections, %d x %d s alternating, "
                "then with %d slow connections\n",
                kCues, body.size(), kConnections, kRounds, kSeconds, kSlowAddresses * kSlowPerAddress);
    if (!errors.empty())
        std::printf("wrk: %s", errors.c_str());
    const auto row = [](const char* name, const std::vector<double>& ours, const std::vector<double>& theirs,
                        const char* format) {
        const double o = median(ours), t = median(theirs);
        std::printf(format, name, o, t, t > 0 ? o / t : 0);
    };
    row("playlist_get_req_per_s", rate[0][0], rate[0][1], "ROW %s %.0f %.0f %.2f\n");
    row("playlist_get_cpu_us_per_req", cpu[0][0], cpu[0][1], "ROW %s %.1f %.1f %.2f\n");
    row("playlist_get_p99_ms", p99[0][0], p99[0][1], "ROW %s %.2f %.2f %.2f\n");
    row("playlist_get_slow36_req_per_s", rate[1][0], rate[1][1], "ROW %s %.0f %.0f %.2f\n");
    row("playlist_get_slow36_p99_ms", p99[1][0], p99[1][1], "ROW %s %.2f %.2f %.2f\n");
    // What the slow connections cost each side: the fraction of its rate lost.
    const auto lost = [](const std::vector<double>& without, const std::vector<double>& with) {
        const double w = median(without);
        return w > 0 ? 1.0 - median(with) / w : 0;
    };
    const double ourLoss = lost(rate[0][0], rate[1][0]), theirLoss = lost(rate[0][1], rate[1][1]);
    std::printf("ROW playlist_get_slow36_rate_lost %.3f %.3f %.2f\n", ourLoss, theirLoss,
                theirLoss > 0 ? ourLoss / theirLoss : 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
