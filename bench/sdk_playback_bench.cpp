// A 60-second 1080p60 clip played as a cue in the real player (run it under
// an X server): the count of frames the player showed late or skipped, as
// it logs them when the cue ends. The goal is 0 of each. A display that
// refreshes slower than the clip's 60 frames a second cannot show them all:
// the bench measures the display's rate first (an X server without a real
// screen paces swaps a little below 60 a second).
#include "BenchServers.h"
#include "OwnProcesses.h"
#include "PlayerHome.h"
#include "plat/folders.h"
#include "plat/gl_context.h"
#include "plat/process.h"
#include "plat/window.h"
#include "plat/x11.h"


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int kSeconds = 60;

// The player's line for the cue's end, or empty when it did not come.
std::string statsLine(const fs::path& log, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(log, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            const size_t at = line.find("ML_EMedia : Frames shown");
            if (at != std::string::npos)
                return line.substr(at);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return {};
}

// Swaps a small window paced as the player's outputs are, for a few seconds:
// the display's frames per second, or 0 when there is no display.
double displayRate()
{
    if (!plat::displayAvailable())
        return 0;
    plat::WindowDesc desc;
    desc.proc = plat::defWindowProc;
    desc.title = "display rate";
    desc.w = desc.h = 64;
    desc.style = plat::WS_POPUP | plat::WS_VISIBLE;
    plat::Window window = plat::Window::create(desc);
    if (!window)
        return 0;
    double rate = 0;
    if (auto context = plat::GLContext::create(window.deviceContext(), {});
        context && context->makeCurrent(window.deviceContext())) {
        for (int i = 0; i < 30; ++i) // settle
            plat::swapBuffers(window.deviceContext());
        constexpr int kSwaps = 600;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSwaps; ++i)
            plat::swapBuffers(window.deviceContext());
        rate = kSwaps / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        plat::GLContext::releaseCurrent();
    }
    window.destroy();
    return rate;
}

} // namespace

int main()
{
    char tmpl[] = "/tmp/sdk-playback-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path home = tmpl;
    const fs::path data = home / "Documents" / "Orvanta";
    const fs::path clip = data / "image" / "p1080p60.mp4";
    fs::create_directories(clip.parent_path());
    std::printf("making the %d s 1080p60 clip...\n", kSeconds);
    std::fflush(stdout);
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=60:duration=" +
                             std::to_string(kSeconds) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" +
                             clip.string() + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }

    const double rate = displayRate();
    std::printf("display: %.2f swaps a second\n", rate);
    std::fflush(stdout);

    const int port = bench::freePort();
    bench::writeFile(data / "config.xml", bench::playerConfig(data, port, true));
    bench::writeFile(data / "project" / "project.kdn",
                     bench::projectText(bench::mediaCue("11", clip.string(), "0,0,1920,1080", "", "60.0")));

    bench::useHome(home);
    const plat::Pid pid = plat::spawn({plat::programFolder() + "/Orvanta"});
    if (!pid) {
        std::fprintf(stderr, "cannot start the player\n");
        return 1;
    }
    const std::string stats = statsLine(data / "orvanta.log", std::chrono::seconds(kSeconds * 3));
    bench::endPlayer(pid);
    fs::remove_all(home);
    if (stats.empty()) {
        std::fprintf(stderr, "the cue did not end\n");
        return 1;
    }
    std::printf("%s\n", stats.c_str());
    return 0;
}
