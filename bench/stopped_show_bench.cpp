// What a show standing still between cues costs: the real player with every
// cue stopped and one 320 × 240 output open showing the background, against
// a minimal GL program showing the same still window, on the X server of
// $DISPLAY. Two yardsticks, since a still window can be shown two ways: a
// swap every display period, as a GL program's loop does by default, and a
// draw only when the server exposes the window. The player with no output
// open is measured too, so that the output's own share is seen apart from
// the rest of an idle player (its HTTP server, its frame loop's ticks).
//
// Without arguments the program is the driver: it runs each measurement in
// a process of its own, the player's and the yardsticks' alternately, over
// several rounds, and prints the medians, with their spread, as "ROW name
// ours yardstick ratio" lines. A measurement that fails fails the run.
#include "BenchServers.h"
#include "MinimalGL.h"
#include "LoopbackHttp.h"
#include "OwnProcesses.h"
#include "PlayerHome.h"
#include "ProcStat.h"
#include "RunCase.h"

#include "plat/folders.h"
#include "plat/process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Results = std::map<std::string, double>;

constexpr int kOutW = 320;
constexpr int kOutH = 240;
constexpr double kSettleSeconds = 3.0;
constexpr double kMeasureSeconds = 10.0;
constexpr double kDisplayPeriod = 1.0 / 60.0;
// The show's background: a colour no empty screen shows, so that the
// output is seen to be open and showing it.
constexpr int kBackR = 0, kBackG = 0, kBackB = 96;

double since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The screen's pixel at (x, y) as 0xRRGGBB through `import` (no X client
// of this process's own); -1 when it cannot be read.
long screenPixel(int x, int y)
{
    const std::string command = "import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                                " -depth 8 rgb:- 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    unsigned char rgb[3];
    const size_t n = std::fread(rgb, 1, 3, p);
    pclose(p);
    return n == 3 ? long(rgb[0]) << 16 | long(rgb[1]) << 8 | long(rgb[2]) : -1;
}

bool waitFor(const std::function<bool()>& done, double limit)
{
    const Clock::time_point t = Clock::now();
    while (since(t) < limit) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool near(long pixel, int r, int g, int b)
{
    return pixel >= 0 && std::abs(int(pixel >> 16 & 0xff) - r) < 8 && std::abs(int(pixel >> 8 & 0xff) - g) < 8 &&
           std::abs(int(pixel & 0xff) - b) < 8;
}

// The real player in a home of its own with one still cue on a 320 × 240
// output; ended with the watchdog service it started, and nothing else,
// when this goes.
class Player {
public:
    bool start(const fs::path& still)
    {
        char tmpl[] = "/tmp/orx-stopped-show-home-XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        home = tmpl;
        const fs::path data = home / "Documents" / "Orvanta";
        port = bench::freePort();
        std::string config = bench::playerConfig(data, port, false);
        config.insert(config.rfind("</orx>"), "<options><back_color r=\"" + std::to_string(kBackR) + "\" g=\"" +
                                                  std::to_string(kBackG) + "\" b=\"" + std::to_string(kBackB) +
                                                  "\"/></options>");
        bench::writeFile(data / "config.xml", config);
        const std::string target = "0,0," + std::to_string(kOutW) + "," + std::to_string(kOutH);
        bench::writeFile(data / "project" / "project.kdn",
                         bench::projectText(bench::mediaCue("11", still.string(), target, "3600", "0.0")));
        bench::useHome(home);
        pid = plat::spawn({"/bin/sh", "-c", "exec \"$0\" >/dev/null 2>&1", plat::programFolder() + "/Orvanta"});
        return pid && waitFor([&] { return bench::http(port, "GET", "/playlist/1/info") == 200; }, 30);
    }
    ~Player()
    {
        bench::endPlayer(pid);
        std::error_code ec;
        if (!home.empty())
            fs::remove_all(home, ec);
    }

    fs::path home;
    int port = 0;
    plat::Pid pid = 0;
};

// Cores a process spends over the measuring time, once settled.
double coresOf(pid_t pid)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    const double cpu0 = bench::processSeconds(pid);
    const Clock::time_point t = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    const double cpu1 = bench::processSeconds(pid);
    return cpu0 < 0 || cpu1 < 0 ? -1 : (cpu1 - cpu0) / since(t);
}

// The player with its cue played and stopped: the output stays open and
// shows the background. With `output` false, the player as it starts,
// with no output open.
Results stoppedPlayer(bool output)
{
    const fs::path folder = fs::temp_directory_path() / ("orx-stopped-show-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path still = folder / "red.png";
    int code = -1;
    plat::SpawnOptions wait;
    wait.wait = true;
    wait.exitCode = &code;
    plat::spawn({"convert", "-size", "640x480", "xc:red", still.string()}, wait);
    Results r;
    {
        Player player;
        if (code != 0 || !player.start(still))
            return r;
        const auto cue = [&](const char* cmd) {
            return bench::http(player.port, "POST", "/playlist/1/cue", std::string(R"({"cmd":")") + cmd +
                                                                     R"(","uid":"11"})") == 200;
        };
        if (output) {
            if (!cue("play") || !waitFor([] { return near(screenPixel(kOutW / 2, kOutH / 2), 255, 0, 0); }, 30))
                return r;
            if (!cue("stop") ||
                !waitFor([] { return near(screenPixel(kOutW / 2, kOutH / 2), kBackR, kBackG, kBackB); }, 30))
                return r;
        }
        const double cores = coresOf(pid_t(player.pid));
        // Still showing the background at the end: nothing went black.
        if (cores < 0 || (output && !near(screenPixel(kOutW / 2, kOutH / 2), kBackR, kBackG, kBackB)))
            return r;
        r["cores"] = cores;
    }
    fs::remove_all(folder);
    return r;
}

// The minimal GL program showing the background in a 320 × 240 window:
// a swap every display period, or (`onExpose`) a draw only when the
// window lost its picture, its loop waking every display period to ask.
Results minimalStill(bool onExpose)
{
    Results r;
    bench::MinimalGL gl;
    if (!gl.open(kOutW, kOutH))
        return r;
    const std::vector<uint8_t> background{uint8_t(kBackB), uint8_t(kBackG), uint8_t(kBackR), 255};
    const unsigned texture = gl.upload(background, 1, 1, 4);
    const auto runFor = [&](double seconds) {
        const Clock::time_point t = Clock::now();
        while (since(t) < seconds) {
            if (!onExpose) {
                gl.frame(texture);
                continue;
            }
            if (gl.lost())
                gl.frame(texture);
            std::this_thread::sleep_for(std::chrono::duration<double>(kDisplayPeriod));
        }
    };
    runFor(kSettleSeconds);
    const double cpu0 = bench::processSeconds(getpid());
    const Clock::time_point t = Clock::now();
    runFor(kMeasureSeconds);
    const double cores = (bench::processSeconds(getpid()) - cpu0) / since(t);
    const bool shows = near(screenPixel(kOutW / 2, kOutH / 2), kBackR, kBackG, kBackB);
    gl.close();
    if (shows)
        r["cores"] = cores;
    return r;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread spreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

void row(const std::string& name, const Spread& ours, const Spread& yardstick)
{
    std::printf("ROW %s %.4g %.4g %.3g\n", name.c_str(), ours.median, yardstick.median,
                yardstick.median > 0 ? ours.median / yardstick.median : 0.0);
    std::printf("  %s: ours %.4g..%.4g, yardstick %.4g..%.4g over the rounds\n", name.c_str(), ours.low, ours.high,
                yardstick.low, yardstick.high);
}

int drive(const std::string& self)
{
    const char* r = std::getenv("ORX_BENCH_ROUNDS");
    const int rounds = r && std::atoi(r) > 0 ? std::atoi(r) : 3;
    const std::vector<std::string> cases{"player-output", "player-none", "minimal-swaps", "minimal-expose"};
    std::map<std::string, std::vector<double>> cores;
    std::printf("stopped_show_bench: %d rounds\n", rounds);
    std::fflush(stdout);
    for (int i = 0; i < rounds; ++i) {
        for (const std::string& c : cases) {
            const Results res = bench::runCase(self, {c});
            if (!res.count("cores")) {
                std::printf("stopped_show_bench: the %s measurement failed\n", c.c_str());
                return 1;
            }
            cores[c].push_back(res.at("cores"));
        }
    }
    const Spread ours = spreadOf(cores["player-output"]);
    row("stopped_show_320x240_cores_vs_minimal_gl_swapping", ours, spreadOf(cores["minimal-swaps"]));
    row("stopped_show_320x240_cores_vs_minimal_gl_on_expose", ours, spreadOf(cores["minimal-expose"]));
    row("stopped_show_320x240_cores_vs_player_without_output", ours, spreadOf(cores["player-none"]));
    return 0;
}

std::string selfPath()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).string();
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "stopped_show_bench: no X display\n");
        return 1;
    }
    // The bench script hands every benchmark its flags: they are not a case.
    if (argc < 2 || std::string(argv[1]).rfind("--", 0) == 0)
        return drive(selfPath());
    const std::string what = argv[1];
    Results r;
    if (what == "player-output" || what == "player-none")
        r = stoppedPlayer(what == "player-output");
    else if (what == "minimal-swaps" || what == "minimal-expose")
        r = minimalStill(what == "minimal-expose");
    else {
        std::fprintf(stderr, "usage: %s [player-output | player-none | minimal-swaps | minimal-expose]\n", argv[0]);
        return 2;
    }
    for (const auto& [k, v] : r)
        std::printf("RESULT %s %.6g\n", k.c_str(), v);
    std::fflush(stdout);
    std::_Exit(r.empty() ? 1 : 0);
}
