// The player's frame loop against the least a GL program does, on the X
// server of $DISPLAY (a screen of 1920 × 1080):
// - a 1080p and a 4K still played on a 1080p output: the time from the
//   play to the picture on the screen, then the cores while it stands,
//   against a minimal GL program that decodes, uploads and draws the same
//   picture once in a window of the same size and waits;
// - the real player idle with no cue: its cores, against a minimal GL
//   window that showed its picture and waits (the goal, 0.05 cores, is
//   printed beside it);
// - the info stream's longest gaps (p99) with an output open, against the
//   same player's stream with none open;
// - "next" over HTTP until the new picture is on the screen, against the
//   minimal GL program switching pictures;
// - a 1080p30 H.264 and a HAP clip played as a cue to its end: cores and
//   frames shown, against a minimal player (FFmpeg decodes, GL draws each
//   new frame once) playing the same file.
//
// Without arguments the program is the driver: it runs each measurement in
// a process of its own, ours and the yardstick alternately, several
// rounds, and prints the medians with their spread as "ROW name ours
// yardstick ratio ours_spread yardstick_spread" lines (scripts/bench.sh
// gathers them into one table). A measurement that could not be made fails
// the run. With a case name it runs that case alone and prints "RESULT key
// value" lines.
#include "PlayerRun.h"
#include "RunCase.h"
#include "SideBySide.h"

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
using bench::runCase;

std::string joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

// The processor cost of one frame, whatever rate each managed: of a frame
// drawn, or of a frame of a clip shown.
void addCostPerFrame(std::vector<Results>& runs)
{
    for (Results& r : runs) {
        if (r.count("cores") && r.count("fps") && r.at("fps") > 0)
            r["cpu_ms_per_frame"] = 1e3 * r.at("cores") / r.at("fps");
        if (r.count("cores") && r.count("seconds") && r.count("shown") && r.at("shown") > 0)
            r["cpu_ms_per_shown_frame"] = 1e3 * r.at("cores") * r.at("seconds") / r.at("shown");
    }
}

// The rounds of one or two cases, run in turn; a round that measured
// nothing fails the case, and with it the benchmark.
class Cases {
public:
    // Ours and the yardstick alternately (the yardstick's args may be
    // empty: a case of its own).
    bool run(const std::vector<std::string>& ours, const std::vector<std::string>& yardstick = {})
    {
        o.clear();
        y.clear();
        for (int i = 0; i < bench::roundsWanted(); ++i) {
            for (const bool isOurs : {i % 2 == 0, i % 2 != 0}) {
                if (!isOurs && yardstick.empty())
                    continue;
                const Results r = runCase(self, isOurs ? ours : yardstick);
                if (r.empty()) {
                    std::fprintf(stderr, "player_bench: \"%s\" measured nothing\n",
                                 joined(isOurs ? ours : yardstick).c_str());
                    failed = true;
                    return false;
                }
                (isOurs ? o : y).push_back(r);
            }
        }
        addCostPerFrame(o);
        addCostPerFrame(y);
        return true;
    }
    // A row of `key` of ours against `yardKey` of the yardstick's rounds
    // (of ours when there is no yardstick case).
    void row(const std::string& name, const std::string& key, const std::string& yardKey)
    {
        const std::vector<Results>& yard = y.empty() ? o : y;
        const auto ours = values(o, key), theirs = values(yard, yardKey);
        if (ours.empty() || theirs.empty()) {
            std::fprintf(stderr, "player_bench: %s: no %s\n", name.c_str(),
                         ours.empty() ? key.c_str() : yardKey.c_str());
            failed = true;
            return;
        }
        bench::printRow(name, bench::spreadOf(ours), bench::spreadOf(theirs));
    }
    void row(const std::string& name, const std::string& key) { row(name, key, key); }
    // The median of `key` over our rounds (0 without).
    double ours(const std::string& key) const { return bench::spreadOf(values(o, key)).median; }
    double theirs(const std::string& key) const { return bench::spreadOf(values(y, key)).median; }
    // Where each side's processor time went, a frame, by thread (medians).
    void printThreads(const std::string& name) const
    {
        for (const auto& [who, runs] : {std::pair{"ours", &o}, std::pair{"minimal", &y}}) {
            std::printf("  %s, %s: ms a frame by thread:", name.c_str(), who);
            for (const auto& [k, v] : runs->front())
                if (k.rfind("thread_ms_per_frame_", 0) == 0)
                    std::printf(" %s %.2f", k.c_str() + std::strlen("thread_ms_per_frame_"),
                                bench::spreadOf(values(*runs, k)).median);
            std::printf("\n");
        }
    }

    std::string self;
    bool failed = false;

private:
    // `key` of every round; empty when a round lacks it.
    static std::vector<double> values(const std::vector<Results>& runs, const std::string& key)
    {
        std::vector<double> v;
        for (const Results& r : runs) {
            const auto it = r.find(key);
            if (it == r.end())
                return {};
            v.push_back(it->second);
        }
        return v;
    }

    std::vector<Results> o, y;
};

std::string loadNow()
{
    double l[3] = {};
    if (getloadavg(l, 3) < 1)
        return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return text;
}

void stills(Cases& c)
{
    for (const char* side : {"1080", "2160"}) {
        if (!c.run({"still", side, "engine"}, {"still", side, "minimal"}))
            continue;
        const std::string name = std::string("still") + (side[0] == '1' ? "1080p" : "4k") + "_on_1080p";
        c.row(name + "_first_picture_ms", "first_picture_ms");
        c.row(name + "_standing_cores", "standing_cores");
        std::printf("  %s: %.0f frames drawn while it stood\n", name.c_str(), c.ours("standing_frames"));
        c.printThreads(name);
    }
}

// A 1080p30 clip of `codec` ("h264" or "hap") of 600 frames; empty when it
// could not be made.
std::string makeClip(const std::string& codec)
{
    const std::string clip = (bench::scratch() / ("play_" + codec + (codec == "hap" ? ".mov" : ".mp4"))).string();
    const std::string encode = codec == "hap" ? "-c:v hap" : "-c:v libx264 -preset veryfast -pix_fmt yuv420p";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 " +
                            encode + " '" + clip + "'";
    return std::system(cmd.c_str()) == 0 ? clip : std::string();
}

// The clip as a cue of the player against the minimal player, each to its
// end: the goal is within 1.3x the processor time for the same frames.
void playback(Cases& c)
{
    for (const char* codec : {"h264", "hap"}) {
        const std::string clip = makeClip(codec);
        if (clip.empty()) {
            std::fprintf(stderr, "player_bench: cannot make the %s clip\n", codec);
            c.failed = true;
            continue;
        }
        if (c.run({"play", "player", clip}, {"play", "minimal", clip})) {
            const std::string name = std::string("play_") + codec + "_1080p30";
            c.row(name + "_cores_vs_minimal_player", "cores");
            c.row(name + "_frames_shown_vs_minimal_player", "shown");
            c.row(name + "_cpu_ms_per_shown_frame_vs_minimal_player", "cpu_ms_per_shown_frame");
        }
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(clip).parent_path(), ec);
    }
}

int drive(const std::string& self)
{
    std::printf("player_bench: %d rounds, load average %s\n", bench::roundsWanted(), loadNow().c_str());
    std::fflush(stdout);
    Cases c;
    c.self = self;
    stills(c);
    if (c.run({"idle", "player"}, {"idle", "minimal"})) {
        c.row("idle_no_cue_cores_vs_idle_gl_window", "cores");
        std::printf("  idle: goal %.2f cores, ours %.4g\n", 0.05, c.ours("cores"));
    }
    // The same player is its own yardstick here: the name says so.
    if (c.run({"info"}))
        c.row("info_gap_p99_ms_output_vs_none_same_player", "output_p99_ms", "none_p99_ms");
    if (c.run({"next", "player"}, {"next", "minimal"}))
        c.row("next_to_frame_ms", "median_ms");
    playback(c);
    std::printf("player_bench: load average at the end %s\n", loadNow().c_str());
    if (c.failed)
        std::fprintf(stderr, "player_bench: a measurement failed\n");
    return c.failed ? 1 : 0;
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
    else if (what == "idle" && argc == 3)
        r = std::string(argv[2]) == "player" ? bench::idlePlayer() : bench::idleMinimal();
    else if (what == "play" && argc == 4)
        r = std::string(argv[2]) == "player" ? bench::playPlayer(argv[3]) : bench::playMinimal(argv[3]);
    else if (what == "info")
        r = bench::infoGaps();
    else if (what == "next" && argc == 3)
        r = std::string(argv[2]) == "player" ? bench::nextPlayer() : bench::nextMinimal();
    else {
        std::fprintf(stderr,
                     "usage: %s [still 1080|2160 engine|minimal | idle player|minimal | info"
                     " | next player|minimal | play player|minimal CLIP]\n",
                     argv[0]);
        return 2;
    }
    for (const auto& [k, v] : r)
        std::printf("RESULT %s %.6g\n", k.c_str(), v);
    std::fflush(stdout);
    // The engine's threads and windows end with the process.
    std::_Exit(r.empty() ? 1 : 0);
}
