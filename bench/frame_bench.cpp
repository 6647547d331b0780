// The engine's frame, stage by stage, on the X server of $DISPLAY; the
// playlist pass of a long project; the status report.
//
// The benchmark's thread plays both the main thread (it makes the windows)
// and the GL thread (it runs the frames), so no frame overlaps a window
// request. Stage times are the means of the engine's own series; late and
// dropped frames are each output's own counts over the timed frames.
#include "engine/Engine.h"
#include "orx/test/TempFolder.h"
#include "plat/messages.h"
#include "plat/x11.h"
#include "window/WindowManager.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using orx::test::TempFolder;

// A loaded media object that only reports its picture size and whether it
// plays: it sets the composition size without drawing.
class SizedMedia : public orx::EMedia {
public:
    SizedMedia(const std::string& id, int w, int h, bool playing)
    {
        uid = id;
        path = "bench/" + id + ".mp4";
        info.width = w;
        info.height = h;
        play_state = playing ? kPlaying : kIdle;
    }
};

double last(const tb::syo::TimeSeries& s)
{
    return s.count ? s.samples[(s.count - 1) % s.size].value : 0.0;
}

// args: composition side, output count.
void BM_Frame(benchmark::State& state)
{
    if (!plat::displayAvailable()) {
        state.SkipWithError("no X display");
        return;
    }
    const int side = static_cast<int>(state.range(0));
    const int outputCount = static_cast<int>(state.range(1));
    TempFolder folder("bench_frame");
    SizedMedia picture("picture", side, side, true);
    orx::WindowManager windows;
    orx::Window root;
    root.Create(nullptr, "root", 0, 0, 1, 1, plat::WS_POPUP, 0, {});
    auto engine = std::make_unique<orx::Engine>();
    engine->Create(&windows, folder.path());
    engine->frameLoop().useRootWindow(&root);
    if (!engine->gl_OnCreate()) {
        state.SkipWithError("no GL");
        return;
    }
    if (side != 1280)
        engine->media().items().add(&picture);
    for (int i = 0; i < outputCount; ++i)
        engine->frameLoop().outputList().Add("out" + std::to_string(i), 330 * i, 0, 320, 240, i);
    engine->showState().setShowMode(true);
    // Frames until every output has its window and context.
    for (int tries = 0; tries < 600; ++tries) {
        windows.pump();
        engine->setOutputVisibility();
        engine->gl_OnIterate(0.001 * tries);
        bool ready = true;
        for (const auto& out : engine->frameLoop().outputList())
            ready = ready && out->drawFrameCount > 0;
        if (ready)
            break;
    }

    const std::vector<orx::OutputFrameReport> before = orx::frameReport(engine->frameLoop().outputList());
    double handlers = 0, drain = 0, playlist = 0, compose = 0, outputsDraw = 0, outputsSwap = 0, rootSwap = 0;
    double t = 1.0;
    for (auto _ : state) {
        engine->gl_OnIterate(t);
        t += 1.0 / 60.0;
        const orx::FrameLoop::PhaseTimes phases = engine->frameLoop().lastPhaseTimes();
        handlers += phases.mediaSteps + phases.calSteps;
        drain += phases.drain;
        playlist += phases.playlist;
        compose += phases.draw;
        rootSwap += phases.rootSwap;
        for (const auto& out : engine->frameLoop().outputList()) {
            outputsDraw += last(out->drawSeries);
            outputsSwap += last(out->swapSeries);
        }
    }
    const double n = static_cast<double>(state.iterations());
    const double perOutput = n * std::max(outputCount, 1);
    state.counters["handlers_us"] = 1e6 * handlers / n;
    state.counters["drain_us"] = 1e6 * drain / n;
    state.counters["playlist_us"] = 1e6 * playlist / n;
    state.counters["compose_us"] = 1e6 * compose / n;
    state.counters["out_draw_us"] = 1e6 * outputsDraw / perOutput;
    state.counters["out_swap_us"] = 1e6 * outputsSwap / perOutput;
    state.counters["root_swap_us"] = 1e6 * rootSwap / n;
    // What an operator would have seen: per output, the frames that came
    // late and those the media skipped while the benchmark ran.
    const std::vector<orx::OutputFrameReport> after = orx::frameReport(engine->frameLoop().outputList());
    for (size_t i = 0; i < after.size() && i < before.size(); ++i) {
        state.counters[after[i].name + "_late"] = static_cast<double>(after[i].late - before[i].late);
        state.counters[after[i].name + "_dropped"] = static_cast<double>(after[i].dropped - before[i].dropped);
    }

    engine->media().items().remove(&picture);
    windows.destroyAll();
}
BENCHMARK(BM_Frame)
    ->ArgsProduct({{1280, 1920}, {0, 1, 2, 4}})
    ->ArgNames({"side", "outputs"})
    ->Iterations(120)
    ->Unit(benchmark::kMillisecond);

void BM_PlaylistPass1000Cues(benchmark::State& state)
{
    TempFolder folder("bench_frame");
    std::vector<std::unique_ptr<SizedMedia>> media;
    orx::Engine engine;
    engine.Create(nullptr, folder.path());
    {
        const orx::ShowLock lk(engine.showState());
        orx::PlayList* list = lk.project().playlists.front().get();
        orx::MediaFileInfo info;
        info.width = 1920;
        info.height = 1080;
        info.duration = 60;
        for (int i = 0; i < 1000; ++i) {
            orx::PlayListItem* cue = list->addProbedMedia("bench/clip" + std::to_string(i) + ".mp4", info, -1);
            cue->audio_level = "80";
            media.push_back(std::make_unique<SizedMedia>(cue->uid, 1920, 1080, i == 500));
            engine.media().items().add(media.back().get());
        }
    }
    for (auto _ : state)
        engine.playlistTick();
    state.SetItemsProcessed(state.iterations() * 1000);
    for (const auto& m : media)
        engine.media().items().remove(m.get());
}
BENCHMARK(BM_PlaylistPass1000Cues)->Unit(benchmark::kMicrosecond);

void BM_StatusJson(benchmark::State& state)
{
    TempFolder folder("bench_frame");
    orx::Engine engine;
    engine.Create(nullptr, folder.path());
    {
        const orx::ShowLock lk(engine.showState());
        lk.cueStatus().status = "play";
        lk.cueStatus().uid = "1234";
        lk.cueStatus().mediaName = "a fairly long clip name.mp4";
        lk.cueStatus().targetName = "DISPLAY1";
        lk.serverInfo() = "Orvanta 0.1.0";
    }
    for (auto _ : state) {
        nlohmann::json status = engine.getStatusJson();
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_StatusJson);

} // namespace

BENCHMARK_MAIN();
