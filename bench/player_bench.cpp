// The player's frame loop against the least a GL program does, on the X
// server of $DISPLAY (a screen of 1920 × 1080):
// - a 1080p and a 4K still on a 1080p output: processor cores and frame
//   times of the engine's frames, against a minimal GL program drawing the
//   same picture in a window of the same size;
// - the real player idle with no cue: its cores, against the goal;
// - the info stream's longest gaps (p99) with an output open, against the
//   same stream with none open;
// - "next" over HTTP until the new picture is on the screen, against the
//   minimal GL program switching pictures.
//
// Without arguments the program is the driver: it runs each measurement in
// a process of its own, ours and the yardstick alternately, several
// rounds, and prints the medians as "ROW name ours yardstick ratio" lines
// (scripts/bench.sh gathers them into one table). With a case name it runs
// that case alone and prints "RESULT key value" lines.
#include "PlayerRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <vector>

namespace {

using bench::Results;

int rounds()
{
    const char* r = std::getenv("ORX_BENCH_ROUNDS");
    return r && std::atoi(r) > 0 ? std::atoi(r) : 3;
}

// Runs this program on `args` and gathers its RESULT lines.
Results runCase(const std::string& self, const std::vector<std::string>& args)
{
    std::string command = "'" + self + "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    Results results;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return results;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char key[128];
        double value = 0;
        // The rest is the player's own log, which it also writes to its file.
        if (std::sscanf(line, "RESULT %127s %lf", key, &value) == 2)
            results[key] = value;
    }
    pclose(p);
    return results;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void row(const std::string& name, double ours, double yardstick)
{
    std::printf("ROW %s %.4g %.4g %.3g\n", name.c_str(), ours, yardstick, yardstick != 0 ? ours / yardstick : 0.0);
    std::fflush(stdout);
}

// Medians of each key over the rounds.
Results medians(const std::vector<Results>& runs)
{
    std::map<std::string, std::vector<double>> all;
    for (const Results& r : runs)
        for (const auto& [k, v] : r)
            all[k].push_back(v);
    Results m;
    for (const auto& [k, v] : all)
        m[k] = median(v);
    return m;
}

std::string loadNow()
{
    double l[3] = {};
    if (getloadavg(l, 3) < 1)
        return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return text;
}

int drive(const std::string& self)
{
    const int n = rounds();
    std::printf("player_bench: %d rounds, load average %s\n", n, loadNow().c_str());
    std::fflush(stdout);
    for (const char* side : {"1080", "2160"}) {
        std::vector<Results> ours, minimal;
        for (int i = 0; i < n; ++i) {
            ours.push_back(runCase(self, {"still", side, "engine"}));
            minimal.push_back(runCase(self, {"still", side, "minimal"}));
        }
        const Results o = medians(ours), m = medians(minimal);
        const std::string name = std::string("still") + (side[0] == '1' ? "1080p" : "4k") + "_on_1080p";
        row(name + "_cores", o.count("cores") ? o.at("cores") : 0, m.count("cores") ? m.at("cores") : 0);
        // The cost of one frame, whatever rate each managed.
        auto perFrame = [](const Results& r) {
            return r.count("cores") && r.count("fps") && r.at("fps") > 0 ? 1e3 * r.at("cores") / r.at("fps") : 0.0;
        };
        row(name + "_cpu_ms_per_frame", perFrame(o), perFrame(m));
        row(name + "_frame_p50_ms", o.count("p50_ms") ? o.at("p50_ms") : 0, m.count("p50_ms") ? m.at("p50_ms") : 0);
        row(name + "_frame_p99_ms", o.count("p99_ms") ? o.at("p99_ms") : 0, m.count("p99_ms") ? m.at("p99_ms") : 0);
        row(name + "_fps", o.count("fps") ? o.at("fps") : 0, m.count("fps") ? m.at("fps") : 0);
        std::printf("  %s: %.2f%% of our frames over 25 ms (minimal: %.2f%%)\n", name.c_str(),
                    o.count("over25_pct") ? o.at("over25_pct") : 0, m.count("over25_pct") ? m.at("over25_pct") : 0);
        // Where each one's processor time went, a frame.
        for (const auto& [who, r] : {std::pair{"ours", &o}, std::pair{"minimal", &m}}) {
            std::printf("  %s, %s: ms a frame by thread:", name.c_str(), who);
            for (const auto& [k, v] : *r)
                if (k.rfind("thread_ms_per_frame_", 0) == 0)
                    std::printf(" %s %.2f", k.c_str() + std::strlen("thread_ms_per_frame_"), v);
            std::printf("\n");
        }
    }
    {
        std::vector<Results> idle;
        for (int i = 0; i < n; ++i)
            idle.push_back(runCase(self, {"idle"}));
        const Results o = medians(idle);
        // No program is idler than idle: the yardstick is the goal itself.
        row("idle_no_cue_cores_vs_goal", o.count("cores") ? o.at("cores") : 0, 0.05);
    }
    {
        std::vector<Results> info;
        for (int i = 0; i < n; ++i)
            info.push_back(runCase(self, {"info"}));
        const Results o = medians(info);
        row("info_gap_p99_ms_output_vs_none", o.count("output_p99_ms") ? o.at("output_p99_ms") : 0,
            o.count("none_p99_ms") ? o.at("none_p99_ms") : 0);
    }
    {
        std::vector<Results> ours, minimal;
        for (int i = 0; i < n; ++i) {
            ours.push_back(runCase(self, {"next", "player"}));
            minimal.push_back(runCase(self, {"next", "minimal"}));
        }
        const Results o = medians(ours), m = medians(minimal);
        row("next_to_frame_ms", o.count("median_ms") ? o.at("median_ms") : 0,
            m.count("median_ms") ? m.at("median_ms") : 0);
    }
    std::printf("player_bench: load average at the end %s\n", loadNow().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench::haveDisplay()) {
        std::fprintf(stderr, "player_bench: no X display\n");
        return 1;
    }
    const std::string self = bench::selfPath();
    if (argc < 2)
        return drive(self);
    const std::string what = argv[1];
    Results r;
    if (what == "still" && argc == 4)
        r = bench::stillFrames(std::atoi(argv[2]), std::string(argv[3]) == "engine");
    else if (what == "idle")
        r = bench::idlePlayer();
    else if (what == "info")
        r = bench::infoGaps();
    else if (what == "next" && argc == 3)
        r = std::string(argv[2]) == "player" ? bench::nextPlayer() : bench::nextMinimal();
    else {
        std::fprintf(stderr, "usage: %s [still 1080|2160 engine|minimal | idle | info | next player|minimal]\n",
                     argv[0]);
        return 2;
    }
    for (const auto& [k, v] : r)
        std::printf("RESULT %s %.6g\n", k.c_str(), v);
    std::fflush(stdout);
    // The engine's threads and windows end with the process.
    std::_Exit(r.empty() ? 1 : 0);
}
