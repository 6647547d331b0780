// The project file with 10k cues: the show model's writer (toJSON + dump)
// and reader (parse + fromJSON) against the JSON library's own dump and
// parse of the same document, so the model's share is what remains. The
// reader's figure includes the uid counter: every cue it makes draws a uid
// from the persistent counter file, as a real load does.
#include "engine/Engine.h"
#include "show/Project.h"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int kCues = 10000;

// Built once and shared by the four benchmarks. The source engine holds the show that is written,
// the target engine the one that is loaded into, so loading leaves the saved show as it was. The
// document and its text come from the source, so the raw JSON runs handle the same content as the
// model runs.
struct Fixture {
    Fixture()
    {
        folder = std::filesystem::temp_directory_path() /
                 ("orx_bench_project_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(folder);
        // Each engine gets a uid folder of its own, so the two do not draw from the same counter
        // files.
        source.uidCounter().setFolder(folder / "source");
        target.uidCounter().setFolder(folder / "target");
        std::filesystem::create_directories(folder / "source");
        std::filesystem::create_directories(folder / "target");

        const orx::ShowLock held(source.showState());
        orx::Project& p = held.project();
        p.mediaFolders = {"/shows/media"};
        p.targetFolders = {"$[kalx]", "$[custom_targets]"};
        for (int l = 0; l < 10; ++l) {
            orx::PlayList* list = p.addPlayList("list " + std::to_string(l));
            for (int i = 0; i < kCues / 10; ++i) {
                const std::string file = "/shows/media/clip" + std::to_string(i) + ".mov";
                // The test for 9 must come first, since 9 % 5 is 4 as well and would make a pause.
                // Of every ten cues, number 4 is a pause, number 9 a jump and the other eight are
                // media: 800, 100 and 100 in each list of 1000.
                orx::PlayListItem* c = i % 10 == 9 ? list->addJump("1", false, -1)
                                       : i % 5 == 4 ? list->addPause("", false, -1)
                                                    : list->addMedia(file, false, -1);
                c->width = 1920;
                c->height = 1080;
                c->fps = 29.97;
                c->length = "12.500000";
                c->audio_level = "100";
                c->fade_out = "2";
                c->dict["scene"] = std::to_string(i);
            }
        }
        p.toJSON(document, true);
        text = document.dump();
    }
    ~Fixture()
    {
        // With the error code a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::filesystem::path folder;
    orx::Engine source;
    orx::Engine target;
    nlohmann::json document;
    std::string text;
};

Fixture& fixture()
{
    // Made on the first call, which each benchmark makes before its timed loop, so the setup is
    // not in the figures.
    static Fixture f;
    return f;
}

void BM_ProjectSave(benchmark::State& state)
{
    // Taken once outside the loop, so locking is not timed.
    const orx::ShowLock held(fixture().source.showState(), orx::ShowLock::kReadOnly);
    const orx::Project& p = held.project();
    for (auto _ : state) {
        // A fresh document each time; building and freeing it count towards the model's share, as
        // BM_RawDump does neither.
        nlohmann::json j;
        p.toJSON(j, true);
        std::string out = j.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fixture().text.size()));
}

void BM_RawDump(benchmark::State& state)
{
    const nlohmann::json& j = fixture().document;
    for (auto _ : state) {
        std::string out = j.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fixture().text.size()));
}

void BM_ProjectLoad(benchmark::State& state)
{
    Fixture& f = fixture();
    const orx::ShowLock held(f.target.showState());
    // The same project takes every load, so after the first one fromJSON starts from a project
    // that has already been loaded.
    orx::Project& p = held.project();
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(f.text);
        p.fromJSON(j);
        benchmark::DoNotOptimize(p.playlists.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}

void BM_RawParse(benchmark::State& state)
{
    const std::string& text = fixture().text;
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(&j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

} // namespace

BENCHMARK(BM_ProjectSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
