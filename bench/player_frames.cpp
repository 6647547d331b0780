// The in-process halves of bench_player: the engine's frames with a still
// on a 1080p output, and the minimal GL program beside them.
#include "MinimalGL.h"
#include "PlayerRun.h"

#include "cal/kalx/KALX_ECal.h"
#include "engine/Engine.h"
#include "media/still/Still_EMediaHandler.h"
#include "plat/folders.h"
#include "plat/process.h"
#include "plat/x11.h"
#include "tbxMM/ImageCodec.h"
#include "window/WindowManager.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kOutW = 1920;
constexpr int kOutH = 1080;
constexpr int kTimedFrames = 600;
constexpr int kSettleFrames = 60;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs `frame` for the settle and timed frames; fills cores and frame times.
template <class Frame>
void measure(Frame frame, Results& r)
{
    for (int i = 0; i < kSettleFrames; ++i)
        frame();
    std::vector<double> periods;
    periods.reserve(kTimedFrames);
    const double cpu0 = cpuSeconds();
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    for (int i = 0; i < kTimedFrames; ++i) {
        frame();
        const Clock::time_point now = Clock::now();
        periods.push_back(seconds(last, now));
        last = now;
    }
    const double wall = seconds(start, last);
    r["cores"] = (cpuSeconds() - cpu0) / wall;
    frameStats(std::move(periods), wall, r);
}

double recentMean(const tb::syo::TimeSeries& s)
{
    const uint64_t n = std::min<uint64_t>({s.count, s.size, uint64_t(kTimedFrames)});
    double sum = 0;
    for (uint64_t i = 0; i < n; ++i)
        sum += s.samples[(s.count - 1 - i) % s.size].value;
    return n ? sum / double(n) : 0;
}

Results engineFrames(const fs::path& picture)
{
    Results r;
    const fs::path folder = scratch();
    orx::WindowManager windows;
    orx::Window root;
    if (!root.Create(nullptr, "root", 0, 0, 1, 1, plat::WS_POPUP, 0, {}))
        return r;
    // Left to the process's end with its threads.
    auto* engine = new orx::Engine;
    engine->Create(&windows, folder);
    engine->mediaManager.install(new mh::Still_EMediaHandler);
    engine->calManager.install<ch::KALX_ECalHandler>();
    engine->rootWindow = &root;
    if (!engine->gl_OnCreate())
        return r;
    engine->showMode = 1;
    const std::string target = "$[kalx]/[custom]/0,0," + std::to_string(kOutW) + "," + std::to_string(kOutH);
    engine->postMsg(orx::LoadCal, "", target, "", 0, 0);
    engine->postMsg(orx::PlayCal, "", target, "", 0, 0);
    orx::EMedia* still = engine->mediaManager.LoadFile("11", picture.string(), "");
    if (!still)
        return r;
    {
        std::lock_guard lk(engine->showMutex);
        engine->mediaList.add(still);
    }
    still->SetDuration(3600);
    still->Play(0);

    // The benchmark's thread is the main thread (windows) and the GL thread
    // (frames) at once, as the frame benchmark does.
    const Clock::time_point begin = Clock::now();
    auto frame = [&] {
        windows.pump();
        engine->setOutputVisibility();
        engine->gl_OnIterate(seconds(begin, Clock::now()));
    };
    const auto* mstill = static_cast<mh::Still_EMedia*>(still);
    while (seconds(begin, Clock::now()) < 30.0) {
        frame();
        const orx::EOut* out = engine->outputs.at(0);
        if (mstill->pictureReady() && still->play_state.load() == orx::EMedia::kPlaying && out &&
            out->frames.drawn() > 10)
            break;
    }
    if (!engine->outputs.at(0) || engine->outputs.at(0)->frames.drawn() <= 10)
        return r;
    const uint64_t composed = engine->composeCount.load();
    measure(frame, r);
    r["compositions"] = double(engine->composeCount.load() - composed);
    // Where a frame's time went, in ms: the engine's own stage series.
    const orx::EOut* out = engine->outputs.at(0);
    r["stage_media_ms"] = recentMean(engine->mediaStepSeries) * 1e3;
    r["stage_drain_ms"] = recentMean(engine->drainSeries) * 1e3;
    r["stage_playlist_ms"] = recentMean(engine->playlistSeries) * 1e3;
    r["stage_compose_ms"] = recentMean(engine->drawSeries) * 1e3;
    r["stage_out_draw_ms"] = recentMean(out->drawSeries) * 1e3;
    r["stage_out_swap_ms"] = recentMean(out->swapSeries) * 1e3;
    return r;
}

Results minimalFrames(const fs::path& file)
{
    Results r;
    Picture picture;
    if (!decodePicture(file, picture))
        return r;
    MinimalGL gl;
    if (!gl.open(kOutW, kOutH))
        return r;
    const unsigned texture = gl.upload(picture.pixels, picture.w, picture.h, picture.bytesPerPixel);
    measure([&] { gl.frame(texture); }, r);
    return r;
}

bool isRed(long p)
{
    return p >= 0 && ((p >> 16) & 0xff) > 200 && (p & 0xff) < 60;
}

bool isBlue(long p)
{
    return p >= 0 && (p & 0xff) > 200 && ((p >> 16) & 0xff) < 60;
}

} // namespace

fs::path scratch()
{
    char tmpl[] = "/tmp/orx-player-bench-XXXXXX";
    return mkdtemp(tmpl) ? fs::path(tmpl) : fs::path();
}

bool haveDisplay()
{
    return plat::displayAvailable();
}

std::string selfPath()
{
    return fs::read_symlink("/proc/self/exe").string();
}

bool makePicture(const fs::path& file, int w, int h, const std::string& source)
{
    int code = -1;
    plat::SpawnOptions wait;
    wait.wait = true;
    wait.exitCode = &code;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    return plat::spawn({"convert", "-size", size, source, "-quality", "92", file.string()}, wait) != 0 && code == 0 &&
           fs::exists(file);
}

bool decodePicture(const fs::path& file, Picture& picture)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    SIZE size{};
    int bits = 0;
    const auto length = uint32_t(bytes.size());
    if (!tbx_iProc_FF_GetImageSizeFromBuffer(bytes.data(), length, &size, "JPG", &bits) || (bits != 24 && bits != 32))
        return false;
    picture.w = size.cx;
    picture.h = size.cy;
    picture.bytesPerPixel = bits / 8;
    picture.pixels.resize(size_t(picture.w) * size_t(picture.h) * size_t(picture.bytesPerPixel));
    return tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(bytes.data(), length, picture.pixels.data(),
                                                               uint32_t(picture.w), uint32_t(picture.h), uint32_t(bits),
                                                               uint32_t(picture.bytesPerPixel), 8, "JPG") == 1;
}

void frameStats(std::vector<double> periods, double wall, Results& r)
{
    if (periods.empty())
        return;
    std::sort(periods.begin(), periods.end());
    auto at = [&](double q) { return periods[std::min(periods.size() - 1, size_t(q * double(periods.size())))]; };
    r["p50_ms"] = at(0.50) * 1e3;
    r["p99_ms"] = at(0.99) * 1e3;
    r["over25_pct"] =
        100.0 * double(std::count_if(periods.begin(), periods.end(), [](double p) { return p > 0.025; })) /
        double(periods.size());
    r["fps"] = wall > 0 ? double(periods.size()) / wall : 0;
}

long screenPixel(int x, int y)
{
    static Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return -1;
    const long p = long(XGetPixel(image, 0, 0) & 0xffffff);
    XDestroyImage(image);
    return p;
}

Results stillFrames(int side, bool engine)
{
    const fs::path folder = scratch();
    const fs::path file = folder / "still.jpg";
    const int w = side == 1080 ? 1920 : 3840;
    if (!makePicture(file, w, side, "gradient:red-blue"))
        return {};
    Results r = engine ? engineFrames(file) : minimalFrames(file);
    fs::remove_all(folder);
    return r;
}

Results nextMinimal()
{
    const fs::path folder = scratch();
    const fs::path red = folder / "red.jpg", blue = folder / "blue.jpg";
    Picture pictures[2];
    if (!makePicture(red, kOutW, kOutH, "xc:red") || !makePicture(blue, kOutW, kOutH, "xc:blue") ||
        !decodePicture(red, pictures[0]) || !decodePicture(blue, pictures[1]))
        return {};
    fs::remove_all(folder);

    std::atomic<int> shown{0};
    std::atomic<bool> stop{false}, ready{false}, failed{false};
    std::thread gl([&] {
        MinimalGL program;
        if (!program.open(kOutW, kOutH)) {
            failed = true;
            return;
        }
        unsigned textures[2];
        for (int i = 0; i < 2; ++i)
            textures[i] = program.upload(pictures[i].pixels, pictures[i].w, pictures[i].h, pictures[i].bytesPerPixel);
        ready = true;
        // Each frame takes the picture asked for by then, as a program
        // polling its command input once a frame does.
        while (!stop)
            program.frame(textures[shown.load()]);
        program.close();
    });
    Results r;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
    while (!ready && !failed && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<double> latencies;
    if (ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (int i = 0; i < 20; ++i) {
            const int next = 1 - shown.load();
            const Clock::time_point t0 = Clock::now();
            shown = next;
            bool seen = false;
            while (!seen && seconds(t0, Clock::now()) < 5.0) {
                const long p = screenPixel(kOutW / 2, kOutH / 2);
                seen = next == 0 ? isRed(p) : isBlue(p);
                // As the player's screen is watched.
                if (!seen)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (seen)
                latencies.push_back(seconds(t0, Clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    }
    stop = true;
    gl.join();
    if (latencies.empty())
        return r;
    std::sort(latencies.begin(), latencies.end());
    r["median_ms"] = latencies[latencies.size() / 2] * 1e3;
    r["max_ms"] = latencies.back() * 1e3;
    return r;
}

bool pixelIsRed(long p)
{
    return isRed(p);
}

bool pixelIsBlue(long p)
{
    return isBlue(p);
}

} // namespace bench
