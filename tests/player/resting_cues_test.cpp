// Cues that do not play cost the show little, read off the real player's
// screen and memory: 4K NotchLC and HAP cues added while a clip plays
// leave its picture moving and hold no frames, and one of them played out
// of order starts with the picture before it held until its own is up.
#include "NotchLCClip.h"
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace playertest;
using json = nlohmann::json;
namespace gen = orx::notchlcgen;
using Clock = std::chrono::steady_clock;

constexpr int kOutW = 320;
constexpr int kOutH = 240;
const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class RestingCues : public PlayerProcess {
protected:
    RestingCues() : PlayerProcess({"ffmpeg"}) {}

    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        fs::create_directories(data / "image");
        // What the sanitizer keeps of freed memory (the probes' buffers) is
        // no cue's: the player's resident memory then counts what it holds.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::make_unique<plat_test::ScopedEnv>(
            "ASAN_OPTIONS", (std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "quarantine_size_mb=0").c_str()));
    }

    // A NotchLC clip whose whole picture turns from red to blue and back
    // every other frame, for `seconds` at 25 frames a second.
    std::string flickering(const std::string& name, int seconds)
    {
        const std::string red = notchLCSolidFrame(kOutW, kOutH, {255, 0, 0}, false);
        const std::string blue = notchLCSolidFrame(kOutW, kOutH, {0, 0, 255}, false);
        std::vector<std::string> packets;
        for (int i = 0; i < seconds * 25; ++i)
            packets.push_back(i / 2 % 2 ? blue : red);
        const std::string path = (data / "image" / name).string();
        std::string error;
        EXPECT_TRUE(gen::writeMov(path, kOutW, kOutH, packets, 25, &error)) << error;
        return path;
    }
    plat::Pid startShow(const json& cues)
    {
        writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
        writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
        return start({});
    }
    Colour at(uintptr_t out) const { return colourOf(x11.pixel(out, kOutW / 2, kOutH / 2)); }
};

// The screen read about every 15 ms: the longest time it showed one colour
// of the flickering clip without a change, and whether it ever went black.
struct Watch {
    double longestStill = 0;
    int samples = 0;
    int changes = 0;
    bool black = false;
    Colour last = Colour::other;
    Clock::time_point lastChange = Clock::now();

    void see(Colour c)
    {
        ++samples;
        black = black || c == Colour::black;
        const auto now = Clock::now();
        if (c != last) {
            if (last == Colour::red || last == Colour::blue)
                longestStill = std::max(longestStill, std::chrono::duration<double>(now - lastChange).count());
            ++changes;
            last = c;
            lastChange = now;
        }
    }
};

// While a clip plays, 4K NotchLC and HAP cues are added: no cue's GL work
// holds the frame loop (the clip's picture keeps changing; the longest
// still time read from the screen is printed), and the cues, which rest,
// hold no frames (made at their add, each would hold some 700 MB and 80 MB
// resident each). One of them played by its uid, out of order, then starts:
// the flickering picture stays on screen until its own is up, never black.
TEST_F(RestingCues, CuesAddedWhileAClipPlaysNeitherHoldItsPictureNorTheirFrames)
{
    const std::string playing = flickering("flicker.mov", 60);
    const std::string notchlc = (data / "image" / "green4k.mov").string();
    std::string error;
    ASSERT_TRUE(writeNotchLCClip(notchlc, 3840, 2160, {0, 255, 0}, 2, false, &error)) << error;
    const std::string hap = encoded("green4k_hap.mov", {"-f", "lavfi", "-i", "color=c=white:s=3840x2160:r=25",
                                                        "-frames:v", "2", "-c:v", "hap", "-format", "hap"});
    const plat::Pid pid = startShow(json::array({cueJson({"11", playing, "600", kTarget, "media", 25.0, true})}));
    ASSERT_TRUE(ready());
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(waitFor([&] { return at(out) == Colour::red || at(out) == Colour::blue; }, 60));
    // What the first play made is in memory before the count begins.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const size_t before = residentBytes(pid);

    // Four desks add a NotchLC cue each at once, then two a HAP cue: their
    // GL starts, were there any, would come in the same frames.
    const std::vector<std::string> files{notchlc, notchlc, notchlc, notchlc, hap, hap};
    std::vector<std::string> added(files.size());
    std::atomic<bool> addsDone{false};
    std::thread adding([&] {
        for (const auto& [from, to] : {std::pair<size_t, size_t>{0, 4}, {4, 6}}) {
            std::vector<std::thread> desks;
            for (size_t i = from; i < to; ++i) {
                desks.emplace_back([&, i] {
                    const Reply r = post("playlist/1", {{"cmd", "add/media"}, {"ipos", ""}, {"filepath", files[i]}},
                                         "add" + std::to_string(i));
                    EXPECT_EQ(r.status, 200) << r.body;
                    added[i] = r.value().value("uid", "");
                });
            }
            for (std::thread& d : desks)
                d.join();
        }
        addsDone = true;
    });
    Watch watch;
    size_t most = before;
    // The adds, then long enough for any GL start of theirs to have come.
    auto until = Clock::now() + std::chrono::hours(1);
    bool joined = false;
    while (Clock::now() < until) {
        watch.see(at(out));
        most = std::max(most, residentBytes(pid));
        if (!joined && addsDone) {
            adding.join();
            joined = true;
            until = Clock::now() + std::chrono::seconds(4);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    if (!joined)
        adding.join();
    std::printf("longest still while adding: %.3f s over %d samples, %d changes; resident growth %.1f MB\n",
                watch.longestStill, watch.samples, watch.changes, double(most - before) / (1 << 20));
    RecordProperty("longest_still_ms", int(watch.longestStill * 1000));
    RecordProperty("resident_growth_mb", int((most - before) >> 20));
    EXPECT_FALSE(watch.black);
    // A clip of 12.5 changes a second, read on a busy machine: a GL start
    // of a 4K cue's frames holds it for seconds.
    EXPECT_LT(watch.longestStill, 1.5) << "an add held the picture";
    EXPECT_LT(most - before, size_t(400) << 20) << "the resting cues hold their frames";

    // Out of order: a NotchLC cue added, played by its uid.
    ASSERT_FALSE(added[2].empty());
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", added[2]}}).status, 200);
    Watch coming;
    const auto asked = Clock::now();
    while (secondsSince(asked) < 120 && coming.last != Colour::green) {
        coming.see(at(out));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    EXPECT_EQ(coming.last, Colour::green) << "the cue played out of order shows its picture";
    EXPECT_FALSE(coming.black) << "the screen went black before its picture";
    screenshot("resting_cues_out_of_order");
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

} // namespace
