// Loading a 10k-cue project file into the show model, as the player does
// (the uid counter in a real data folder included), against reading and
// parsing the same file with the JSON library alone; and a 100k-cue file of
// the shape the player's scale benchmark loads (one playlist of pause cues,
// every fifth a media cue). Runs alternate; the medians are reported as a
// row "ROW name ours yardstick ratio" (ms).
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
constexpr int kLargeCues = 100000;
constexpr int kLargeRuns = 5;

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
    const orx::ShowLock held(source.showState());
    orx::Project& p = held.project();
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

// As the player's scale benchmark writes its shows: every member of each
// cue given, most of them empty.
void writeLargeProject(const fs::path& file, int count)
{
    using nlohmann::json;
    json items = json::array();
    for (int i = 0; i < count; ++i) {
        const bool media = i % 5 == 2 && i + 1 < count;
        items.push_back({{"uid", std::to_string(11 + i)}, {"type", media ? "media" : "pause"}, {"subtype", ""},
                         {"label", ""}, {"next_label", ""},
                         {"media_path", media ? "/shows/media/image/still.png" : "$[proc]/blank"},
                         {"media_name", ""}, {"media_decoder", ""}, {"audio_path", ""}, {"audio_name", ""},
                         {"audio_decoder", ""}, {"audio_level", "100"}, {"target_path", ""}, {"target_name", ""},
                         {"length", "3600"}, {"width", 0}, {"height", 0}, {"fps", 0.0}, {"loop", false},
                         {"options", ""}, {"trans", ""}, {"dict", nullptr}});
    }
    const json show = {{"audio_level", "100"}, {"dict", nullptr},
                       {"folders", {{"media", nullptr}, {"target", {"$[kalx]", "$[custom_targets]"}}}},
                       {"name", "scale"}, {"path", ""}, {"target_name", ""},
                       {"target_path", "$[kalx]/[custom]/0,0,320,180"},
                       {"playlist", {{{"audio_level", ""}, {"dict", nullptr}, {"name", "list 0"},
                                      {"target_name", ""}, {"target_path", ""}, {"uid", "99999999"},
                                      {"items", std::move(items)}}}}};
    std::ofstream(file, std::ios::binary) << show.dump();
}

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<size_t>(fs::file_size(file)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// Loads `file` `runs` times against parsing it, and prints the row; false
// when a load failed or missed cues.
bool measure(const char* row, const fs::path& file, const fs::path& data, int runs, int expected)
{
    std::vector<double> ours, plain;
    size_t cues = 0;
    for (int run = 0; run < runs; ++run) {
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
                return false;
        }
        {
            // A fresh engine each run, as a player starting: nothing of the
            // last run's memory helps it.
            orx::Engine e;
            e.uidCounter().setFolder(data);
            const orx::ShowLock held(e.showState());
            orx::Project& project = held.project();
            const auto start = Clock::now();
            const bool loaded = project.LoadFromFile(file);
            ours.push_back(msSince(start));
            if (!loaded)
                return false;
            cues = 0;
            for (const auto& list : project.playlists)
                cues += list->items.size();
        }
    }
    const double o = median(ours);
    const double y = median(plain);
    std::printf("bench_project_load: %zu cues, %zu bytes, median of %d alternating runs (ms)\n", cues,
                static_cast<size_t>(fs::file_size(file)), runs);
    std::printf("ROW %s %.1f %.1f %.2f\n", row, o, y, o / y);
    return cues == static_cast<size_t>(expected);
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

    const bool small = measure("project_load_10k_ms", file, data, kRuns, kCues);
    const fs::path large = dir / "large.kdn";
    writeLargeProject(large, kLargeCues);
    const bool big = measure("project_load_100k_ms", large, data, kLargeRuns, kLargeCues);
    log_Open({}, {});
    std::error_code ec;
    fs::remove_all(dir, ec);
    return small && big ? 0 : 1;
}
