// Requests per second and 99th-percentile latency of the HTTP server under
// wrk (30 connections) on loopback, for a small route and a small interface
// file, beside nginx serving the same file in the same run.
//
// Not a Google Benchmark program: the load comes from wrk, a separate
// process, and what is measured is the server as a peer sees it. Without
// wrk or nginx the missing rows are reported as skipped. Arguments are
// ignored (scripts/bench.sh passes its own).
#include "BenchServers.h"
#include "orx/net/http/Server.h"
#include "plat/process.h"
#include "plat/sync.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int kConnections = 30;
constexpr int kSeconds = 5;

struct Result {
    double requestsPerSecond = 0;
    double p99Ms = 0;
    std::string errors;
    bool ran = false;
};

std::mt19937& rng()
{
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

std::string trimmed(const std::string& text)
{
    const size_t start = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t\r\n");
    return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

double toMs(const std::string& value)
{
    const double v = std::atof(value.c_str());
    if (value.find("us") != std::string::npos)
        return v / 1000.0;
    if (value.find("ms") != std::string::npos)
        return v;
    return v * 1000.0;
}

Result runWrk(const std::string& url)
{
    Result result;
    const std::string command = "wrk -t2 -c" + std::to_string(kConnections) + " -d" + std::to_string(kSeconds) +
                                "s --latency " + url + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text = line;
        char value[64] = {};
        if (std::sscanf(line, " Requests/sec: %lf", &result.requestsPerSecond) == 1)
            result.ran = true;
        else if (std::sscanf(line, " 99%% %63s", value) == 1)
            result.p99Ms = toMs(value);
        else if (text.find("Non-2xx") != std::string::npos || text.find("Socket errors") != std::string::npos)
            result.errors += trimmed(text) + "; ";
    }
    pclose(pipe);
    return result;
}

void printRow(const char* name, const Result& r)
{
    if (!r.ran) {
        std::printf("%-34s %14s %12s\n", name, "skipped", "");
        return;
    }
    std::printf("%-34s %14.0f %12.3f  %s\n", name, r.requestsPerSecond, r.p99Ms, r.errors.c_str());
}

// Runs wrk against nginx serving the interface folder; a row of its own
// for connections closed after each reply (as ours are) and kept alive.
Result benchNginx(const fs::path& dir, bool keepAlive)
{
    std::string nginx = plat::searchPath("nginx");
    if (nginx.empty() && plat::isExecutableFile("/usr/sbin/nginx"))
        nginx = "/usr/sbin/nginx";
    const int port = bench::freePort();
    if (nginx.empty() || port == 0)
        return {};
    const fs::path conf = dir / (keepAlive ? "nginx-keepalive.conf" : "nginx.conf");
    std::ofstream(conf) << bench::nginxConfig(dir, port, "ui", keepAlive, "types { text/html html; }");
    const plat::Pid pid = plat::spawn({nginx, "-p", dir.string(), "-c", conf.string(), "-e", (dir / "error.log").string()});
    if (pid == 0)
        return {};
    Result r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!bench::taken(port) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (bench::taken(port))
        r = runWrk("http://127.0.0.1:" + std::to_string(port) + "/small.html");
    plat::terminate(pid);
    plat::waitForExit(pid, 5000);
    return r;
}

} // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("orx_bench_http_" + std::to_string(rng()()));
    fs::create_directories(dir / "ui");
    fs::create_directories(dir / "tmp");
    // nginx's workers run as another user: they must be able to read it.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    const std::string page = "<html><body>" + std::string(400, 'x') + "</body></html>";
    std::ofstream(dir / "ui/small.html", std::ios::binary) << page;

    const bool haveWrk = !plat::searchPath("wrk").empty();
    std::printf("bench_http: wrk, %d connections, %d s per row, loopback\n", kConnections, kSeconds);
    std::printf("%-34s %14s %12s\n", "server / target", "requests/s", "p99 ms");

    Result route, file;
    {
        orx::net::http::Server server;
        server.set("Orvanta", (dir / "ui").string() + "/", 30, {});
        server.route("GET", "small", [](orx::net::http::Conn& c) {
            return c.reply(200, "{\"status\":\"play\",\"cue_index\":3}", "application/json");
        });
        int port = 0;
        for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
            const int candidate = bench::freePort();
            if (candidate && server.start("127.0.0.1", candidate))
                port = candidate;
        }
        if (haveWrk && port) {
            route = runWrk("http://127.0.0.1:" + std::to_string(port) + "/small");
            file = runWrk("http://127.0.0.1:" + std::to_string(port) + "/small.html");
        }
        server.stop();
    }
    printRow("orvanta  route /small", route);
    printRow("orvanta  file  /small.html", file);
    printRow("nginx    file  /small.html (close)", haveWrk ? benchNginx(dir, false) : Result{});
    printRow("nginx    file  /small.html (keep)", haveWrk ? benchNginx(dir, true) : Result{});

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
