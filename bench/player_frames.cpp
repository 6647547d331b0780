// The in-process halves of bench_player: a still on a 1080p output in the
// engine, and in the minimal GL program beside it.
#include "MinimalGL.h"
#include "PlayerRun.h"
#include "ScreenPixel.h"
#include "ProcStat.h"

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
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kOutW = 1920;
constexpr int kOutH = 1080;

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

// Processor seconds of this process's threads so far, by thread name with
// its number cut off ("llvmpipe-3" counts as "llvmpipe").
std::map<std::string, double> threadSeconds()
{
    std::map<std::string, double> seconds;
    std::error_code ec;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::string name = text.substr(open + 1, close - open - 1);
        while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-'))
            name.pop_back();
        // A key of the results is one word.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                c = '_';
        seconds[name] += bench::cpuSecondsIn(text);
    }
    return seconds;
}

// Which threads the processor time since `before` went to, in ms a frame
// (threads that ended meanwhile are left out).
void threadShares(const std::map<std::string, double>& before, double frames, Results& r)
{
    if (frames <= 0)
        return;
    for (const auto& [name, cpu] : threadSeconds())
        r["thread_ms_per_frame_" + name] = 1e3 * (cpu - (before.count(name) ? before.at(name) : 0.0)) / frames;
}

// Whether a screen pixel shows anything of the red-blue gradient.
bool shows(long p)
{
    return p > 0 && (((p >> 16) & 0xff) > 40 || (p & 0xff) > 40);
}

// Polls the middle of the screen on a thread of its own while `pass` runs
// on this one, until the picture shows there (30 s at most); the
// milliseconds from `asked` to then, negative when it never showed.
template <class Pass>
double msUntilShown(Clock::time_point asked, Pass pass)
{
    std::atomic<bool> done{false};
    Clock::time_point shownAt{};
    std::thread watch([&] {
        while (seconds(asked, Clock::now()) < 30.0) {
            if (shows(screenPixel(kOutW / 2, kOutH / 2))) {
                shownAt = Clock::now();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
    });
    while (!done)
        pass();
    watch.join();
    return shownAt == Clock::time_point{} ? -1.0 : seconds(asked, shownAt) * 1e3;
}

// The cores of the whole process while the picture stands for
// kStandSeconds, `pass` running on this thread (what the program's main
// thread does meanwhile), and where they went by thread.
constexpr double kStandSeconds = 10.0;

template <class Pass>
void standing(Pass pass, Results& r)
{
    const Clock::time_point settle = Clock::now();
    while (seconds(settle, Clock::now()) < 1.0)
        pass();
    const std::map<std::string, double> threads0 = threadSeconds();
    const double cpu0 = cpuSeconds();
    const Clock::time_point start = Clock::now();
    while (seconds(start, Clock::now()) < kStandSeconds)
        pass();
    r["standing_cores"] = (cpuSeconds() - cpu0) / seconds(start, Clock::now());
    // In ms a display period (1/60 s), as the other cases give it a frame.
    threadShares(threads0, kStandSeconds * 60.0, r);
}

// The engine as the player runs it: its own GL thread runs the frames
// while this thread does what the player's main loop does (waiting for
// work, the window pump and the outputs' visibility). Once the
// output shows its background the still cue is played: the time until its
// picture is on the screen, then the cost of the picture standing.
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
    engine->uidCounter().setFolder(folder);
    engine->media().handlers().install(new mh::Still_EMediaHandler);
    engine->frameLoop().calHandlers().install<ch::KALX_ECalHandler>();
    engine->showState().setShowMode(true);
    if (!engine->Start())
        return r;
    // As the player's main loop: the frames look at the windows the pump
    // made, and between passes the thread sleeps until there is work (at
    // the latest a second on, as the player does without OSC peers).
    windows.afterRequests = [engine] { engine->wakeFrames(); };
    auto mainPass = [&] {
        windows.waitForWork(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        windows.pump();
        engine->setOutputVisibility();
    };
    const std::string target = "$[kalx]/[custom]/0,0," + std::to_string(kOutW) + "," + std::to_string(kOutH);
    engine->postMsg(orx::LoadCal, "", target, "", 0, 0);
    engine->postMsg(orx::PlayCal, "", target, "", 0, 0);
    orx::EMedia* still = engine->media().handlers().LoadFile("11", picture.string(), "");
    if (!still)
        return r;
    {
        const orx::ShowLock lk(engine->showState());
        engine->media().items().add(still);
    }
    still->SetDuration(3600);

    // The output is the only one the calibration makes: once it is named,
    // the GL thread adds no other, and its counters are atomic.
    const orx::EOut* out = nullptr;
    const Clock::time_point begin = Clock::now();
    while (seconds(begin, Clock::now()) < 30.0 && !(out && out->frames.drawn() > 0)) {
        mainPass();
        if (!out && !engine->frameLoop().outputList().names().empty())
            out = engine->frameLoop().outputList().at(0);
    }
    if (!out || out->frames.drawn() == 0)
        return r;

    const Clock::time_point asked = Clock::now();
    engine->postMsg(orx::PlayMedia, "11", "", "", 0, 0);
    const double shownMs = msUntilShown(asked, mainPass);
    if (shownMs < 0 || still->play_state.load() != orx::EMedia::kPlaying)
        return r;
    r["first_picture_ms"] = shownMs;
    const uint64_t drawn = out->frames.drawn();
    standing(mainPass, r);
    r["standing_frames"] = double(out->frames.drawn() - drawn);
    engine->Stop();
    return r;
}

// The least a GL program does for the same: its window already open and
// black, it decodes the file, uploads it and draws it once; then it waits.
Results minimalFrames(const fs::path& file)
{
    Results r;
    MinimalGL gl;
    if (!gl.open(kOutW, kOutH))
        return r;
    gl.frame(0);
    const Clock::time_point asked = Clock::now();
    Picture picture;
    if (!decodePicture(file, picture))
        return r;
    gl.frame(gl.upload(picture.pixels, picture.w, picture.h, picture.bytesPerPixel));
    auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(16)); };
    const double shownMs = msUntilShown(asked, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    if (shownMs < 0)
        return r;
    r["first_picture_ms"] = shownMs;
    standing(wait, r);
    r["standing_frames"] = 0;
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
    const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
    while (!ready && !failed && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Results r;
    if (ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Switch i shows blue when i is even, red when odd.
        r = switchLatency(
            [&](int i) {
                shown = i % 2 == 0 ? 1 : 0;
                return true;
            },
            [](int i) {
                const long p = screenPixel(kOutW / 2, kOutH / 2);
                return i % 2 == 0 ? isBlue(p) : isRed(p);
            });
    }
    stop = true;
    gl.join();
    return r;
}

Results switchLatency(const std::function<bool(int)>& ask, const std::function<bool(int)>& shown)
{
    constexpr int kSwitches = 40;
    constexpr double kPeriod = 1.0 / 60;
    std::mt19937 random(15);
    std::uniform_real_distribution<double> phase(0.0, kPeriod);
    std::vector<double> latencies;
    for (int i = 0; i < kSwitches; ++i) {
        std::this_thread::sleep_for(std::chrono::duration<double>(0.15 + phase(random)));
        const Clock::time_point t0 = Clock::now();
        if (!ask(i))
            continue;
        bool seen = false;
        while (!seen && seconds(t0, Clock::now()) < 5.0) {
            seen = shown(i);
            // As the player's screen is watched.
            if (!seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (seen)
            latencies.push_back(seconds(t0, Clock::now()));
    }
    Results r;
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
