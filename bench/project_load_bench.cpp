// Loading a 10k-cue project file into the show model, as the player does
// (the uid counter in a real data folder included), against reading and
// parsing the same file with the JSON library alone. Runs alternate; the
// medians are reported as a row "ROW name ours yardstick ratio" (ms).
//
// Not a Google Benchmark program: the two sides must alternate within one
// run to share the machine's load. Arguments are ignored.
#include "engine/Engine.h"
#include "show/Project.h"
#include "tb/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kCues = 10000;
constexpr int kLists = 10;
constexpr int kRuns = 7;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The show a long evening might hold: media, pause and jump cues with
// their usual fields filled in.
void writeProject(const fs::path& dataFolder, const fs::path& file)
{
    const std::string kLength = "12.500000", kLevel = "100", kFadeOut = "2";
    orx::Engine source;
    source.uidCounter().setFolder(dataFolder);
    orx::Project& p = source.showState().project;
    p.mediaFolders = {"/shows/media"};
    p.targetFolders = {"$[kalx]", "$[custom_targets]"};
    for (int l = 0; l < kLists; ++l) {
        std::string name = "list ";
        name += std::to_string(l);
        orx::PlayList* list = p.addPlayList(name);
        for (int i = 0; i < kCues / kLists; ++i) {
            const std::string media = "/shows/media/clip" + std::to_string(i) + ".mov";
            orx::PlayListItem* c = i % 10 == 9  ? list->addJump("1", false, -1)
                                   : i % 5 == 4 ? list->addPause("", false, -1)
                                                : list->addMedia(media, false, -1);
            if (!c)
                continue;
            c->width = 1920;
            c->height = 1080;
            c->fps = 29.97;
            c->length = kLength;
            c->audio_level = kLevel;
            c->fade_out = kFadeOut;
            c->dict["scene"] = std::to_string(i);
        }
    }
    p.SaveToFile(file);
}

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<size_t>(fs::file_size(file)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

} // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("orx_bench_load_" + std::to_string(std::random_device{}()));
    const fs::path data = dir / "data";
    fs::create_directories(data);
    const fs::path file = dir / "project.kdn";
    writeProject(dir, file);
    // The player logs to its file all the while; so does the load here.
    log_Open(dir / "bench.log", nullptr);

    std::vector<double> ours, plain;
    size_t cues = 0;
    for (int run = 0; run < kRuns; ++run) {
        {
            // Read, parse and let the document go, as the load does.
            const auto start = Clock::now();
            bool parsed;
            {
                const std::string text = readAll(file);
                parsed = !nlohmann::json::parse(text, nullptr, false).is_discarded();
            }
            plain.push_back(msSince(start));
            if (!parsed)
                return 1;
        }
        {
            // A fresh engine each run, as a player starting: nothing of the
            // last run's memory helps it.
            orx::Engine e;
            e.uidCounter().setFolder(data);
            const auto start = Clock::now();
            const bool loaded = e.showState().project.LoadFromFile(file);
            ours.push_back(msSince(start));
            if (!loaded)
                return 1;
            cues = 0;
            for (const auto& list : e.showState().project.playlists)
                cues += list->items.size();
        }
    }
    const double o = median(ours);
    const double y = median(plain);
    std::printf("bench_project_load: %zu cues, %zu bytes, median of %d alternating runs (ms)\n", cues,
                static_cast<size_t>(fs::file_size(file)), kRuns);
    std::printf("ROW project_load_10k_ms %.1f %.1f %.2f\n", o, y, o / y);
    log_Open({}, {});
    std::error_code ec;
    fs::remove_all(dir, ec);
    return cues == static_cast<size_t>(kCues) ? 0 : 1;
}
