// What the audience sees holds whatever a desk sends and however late the
// frames come: a seek stays inside its cue, a clip whose frames come late
// on a busy processor keeps its last picture between them, nexts sent
// quickly during a crossfade mix from what is on screen, a cue asked back
// during its crossfade comes back from the level it shows, a cut keeps the
// last picture until the next one is up, and a flood of nexts shows the
// cue it landed on at once; an exposed output keeps its picture until it
// is drawn again.
#include "ControlDesk.h"
#include "NotchLCClip.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace playertest;
using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kBox = "$[kalx]/[custom]/100,100,320,240";

class ShownPicture : public DeskShow {
protected:
    ShownPicture() : DeskShow({"curl", "convert", "ffmpeg", "oscsend", "taskset", "xrefresh"}) {}

    void TearDown() override
    {
        // The busy loop is ours alone: ended by its id.
        if (busy) {
            kill(busy, SIGKILL);
            plat::waitForExit(busy, 5000);
        }
        PlayerProcess::TearDown();
    }

    // The current cue's time; NaN when the status holds no number there.
    double cueTime() const
    {
        const json s = status();
        const auto it = s.find("cue_time");
        return it != s.end() && it->is_number() ? it->get<double>() : std::nan("");
    }
    // The player and a busy loop on one processor of those this test may use.
    void shareOneBusyProcessor()
    {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
        int cpu = -1;
        for (int i = 0; i < CPU_SETSIZE && cpu < 0; ++i)
            if (CPU_ISSET(i, &mine))
                cpu = i;
        ASSERT_GE(cpu, 0);
        const std::string on = std::to_string(cpu);
        // A thread of the player that ends while taskset goes over them
        // fails that pass; the next finds those left.
        bool pinned = false;
        for (int pass = 0; pass < 5 && !pinned; ++pass)
            pinned = nettest::run({"taskset", "-a", "-p", "-c", on, std::to_string(pid)}).exitCode == 0;
        ASSERT_TRUE(pinned);
        busy = plat::spawn({"taskset", "-c", on, "/bin/sh", "-c", "while :; do :; done"});
        ASSERT_NE(busy, 0);
    }
    std::string hapClip(const std::string& name)
    {
        const std::string path = (data / "image" / name).string();
        fs::create_directories(data / "image");
        const int code = nettest::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "color=c=red:size=1920x1080:rate=25:duration=12", "-c:v", "hap", "-format",
                                       "hap", path})
                             .exitCode;
        EXPECT_EQ(code, 0);
        return path;
    }
    // Twelve seconds of red at 25 frames a second, encoded once.
    std::string notchlcClip(const std::string& name)
    {
        const std::string path = (data / "image" / name).string();
        fs::create_directories(data / "image");
        std::string error;
        EXPECT_TRUE(writeNotchLCClip(path, 1920, 1080, {255, 0, 0}, 300, false, &error)) << error;
        return path;
    }
    // Samples of the middle of out0 every 20 ms for `seconds` that show
    // the background (green).
    int backgroundSamples(uintptr_t out, double seconds)
    {
        int background = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            background += colourOf(x11.pixel(out, 160, 120)) == Colour::green;
            std::this_thread::sleep_for(20ms);
        }
        return background;
    }
    // backgroundSamples while the player is stopped for 300 ms of every
    // 600, as a processor that others hold would stop it: frames due
    // meanwhile come late, however fast the machine.
    int backgroundSamplesWhileStalled(uintptr_t out, double seconds)
    {
        std::atomic<bool> sampling{true};
        std::thread staller([&] {
            while (sampling) {
                kill(pid, SIGSTOP);
                std::this_thread::sleep_for(300ms);
                kill(pid, SIGCONT);
                std::this_thread::sleep_for(300ms);
            }
        });
        const int background = backgroundSamples(out, seconds);
        sampling = false;
        staller.join();
        return background;
    }
    // The late frames the player counted for the clip `path` once its play
    // ended; -1 while it has not said.
    long long lateFrames(const std::string& path) const
    {
        const std::string said = "Frames of (" + path + "): shown ";
        for (const std::string& l : log()) {
            const size_t at = l.find(said);
            const size_t late = at == std::string::npos ? at : l.find(", late ", at);
            if (late != std::string::npos)
                return std::atoll(l.c_str() + late + 7);
        }
        return -1;
    }

    using Clock = std::chrono::steady_clock;
    struct Sample {
        Clock::time_point at;
        std::array<int, 3> rgb;
    };
    // The middle of out0, every 20 ms from its start to its stop.
    class Sampler {
    public:
        Sampler(plat_test::X11Observer& x11, uintptr_t out)
            : thread([this, &x11, out] {
                  while (sampling) {
                      const unsigned long px = x11.pixel(out, 160, 120);
                      {
                          std::lock_guard lk(mutex);
                          taken.push_back({Clock::now(), {int((px >> 16) & 0xFF), int((px >> 8) & 0xFF),
                                                          int(px & 0xFF)}});
                      }
                      std::this_thread::sleep_for(20ms);
                  }
              })
        {
        }
        ~Sampler() { stop(); }
        void stop()
        {
            sampling = false;
            if (thread.joinable())
                thread.join();
        }
        std::vector<Sample> samples()
        {
            std::lock_guard lk(mutex);
            return taken;
        }
        // Waits for `done` on the latest sample.
        bool until(const std::function<bool(const std::array<int, 3>&)>& done, double seconds)
        {
            return waitFor([&] {
                std::lock_guard lk(mutex);
                return !taken.empty() && done(taken.back().rgb);
            }, seconds);
        }

    private:
        std::mutex mutex;
        std::vector<Sample> taken; // guarded by mutex
        std::atomic<bool> sampling{true};
        std::thread thread;
    };
    static bool redAlone(const std::array<int, 3>& c) { return c[0] > 247 && c[2] < 8; }
    static bool blueAlone(const std::array<int, 3>& c) { return c[0] < 8 && c[2] > 247; }
    // Every sample a mix of red and blue (their channels add up to 255 in
    // any mix of the two): none darker than both pictures, none of the
    // background (green), and, unless the player's frames come late (a
    // busy processor), no step faster than a 2 s crossfade's.
    static void expectMixes(const std::vector<Sample>& samples, bool steps = true)
    {
        for (size_t i = 0; i < samples.size(); ++i) {
            const auto [r, g, b] = samples[i].rgb;
            EXPECT_GE(r + b, 215) << "darker than both pictures at sample " << i << ": " << r << "," << g << "," << b;
            EXPECT_LT(g, 40) << "the background at sample " << i;
            if (steps && i > 0) {
                // A crossfade changes a channel by at most 255 in its 2 s.
                const double dt = std::chrono::duration<double>(samples[i].at - samples[i - 1].at).count();
                const int most = int(128 * dt) + 24;
                EXPECT_LE(std::abs(r - samples[i - 1].rgb[0]), most) << "a jump at sample " << i;
                EXPECT_LE(std::abs(b - samples[i - 1].rgb[2]), most) << "a jump at sample " << i;
            }
            if (::testing::Test::HasFailure())
                return;
        }
    }
    // `count` cues of 10 minutes, each crossfading out over 2 s into the next.
    static json crossfadeCues(const std::vector<std::string>& stills)
    {
        json cues = json::array();
        for (size_t i = 0; i < stills.size(); ++i) {
            json c = cueJson({std::to_string(11 + i), stills[i], "600", kBox});
            c["opt"] = {{"buffer_size", ""}, {"fade_type", "crossfade"}, {"fade_in", "0"}, {"fade_out", "2"}};
            cues.push_back(c);
        }
        return cues;
    }

    plat::Pid busy = 0;
};

// Seeks to no finite time, over TCP, HTTP and OSC, change nothing and the
// cue still ends; one before the start (absolute or a step back) starts it
// over, and one past its end ends it.
TEST_F(ShownPicture, ASeekStaysInsideItsCue)
{
    const std::string red = picture("red.png", {"-size", "160x120", "xc:red"});
    const std::string green = picture("green.png", {"-size", "160x120", "xc:lime"});
    startShow(json::array({cueJson({"11", red, "6", kBox}), cueJson({"12", green, "600", kBox})}));
    nettest::Client desk(tcpPort);
    const auto playFromTwoSeconds = [&] {
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
        ASSERT_TRUE(statusIs("11", "play"));
        ASSERT_TRUE(waitFor([&] { return cueTime() >= 2; }, 20));
    };

    playFromTwoSeconds();
    for (const char* line : {"seek nan", "seek inf", "seek -inf", "seek 1e999", "seek <1e999", "seek >nan"}) {
        ASSERT_TRUE(desk.send(std::string(line) + "\r"));
        EXPECT_EQ(desk.readLine(), "ERROR\r\n") << line;
    }
    for (const char* body : {R"({"cmd":"seek","cue_time":1e999})", R"({"cmd":"seek","cue_time":-1e999})",
                             R"({"cmd":"seek","cue_time":NaN})"})
        EXPECT_EQ(curl("POST", "playlist/1/cue", body).status, 400) << body;
    oscsend({"/show/seek", "f", "nan"});
    oscsend({"/show/play", "f", "nan"});
    oscsend({"/show/play", "f", "inf"});
    ASSERT_TRUE(desk.send("get cue\r"));
    const std::string line = desk.readLine();
    EXPECT_TRUE(line.starts_with("play,1,")) << line;
    EXPECT_EQ(line.find("nan"), std::string::npos) << line;
    EXPECT_EQ(line.find("inf"), std::string::npos) << line;
    const double after = cueTime();
    EXPECT_TRUE(std::isfinite(after) && after >= 2) << status().dump();
    EXPECT_TRUE(statusIs("12", "play", 30)) << "the cue never ended: " << status().dump();

    // Before the start, as an absolute time or as a step back: the start.
    struct Back {
        const char* tcp;
        json http;
    };
    for (const Back& b : {Back{"seek -1e308", nullptr}, Back{"seek <100", nullptr},
                          Back{nullptr, {{"cmd", "seek"}, {"cue_time", -1e308}}},
                          Back{nullptr, {{"cmd", "seek"}, {"cue_time", -5}}}}) {
        SCOPED_TRACE(b.tcp ? b.tcp : b.http.dump());
        playFromTwoSeconds();
        if (b.tcp) {
            ASSERT_TRUE(desk.send(std::string(b.tcp) + "\r"));
            EXPECT_EQ(desk.readLine(), "OK\r\n");
        } else {
            EXPECT_EQ(post("playlist/1/cue", b.http).status, 200);
        }
        EXPECT_TRUE(waitFor([&] { return cueTime() < 1.5; }, 20)) << status().dump();
        const double t = cueTime();
        EXPECT_TRUE(std::isfinite(t) && t >= 0) << status().dump();
        EXPECT_EQ(status().value("cue_uid", ""), "11");
    }

    // Past the end: the next cue.
    playFromTwoSeconds();
    EXPECT_EQ(post("playlist/1/cue", {{"cmd", "seek"}, {"cue_time", 100}}).status, 200);
    EXPECT_TRUE(statusIs("12", "play", 10)) << status().dump();
}

// A full HD clip of each pooled kind, on one processor beside a busy loop
// and stopped now and then, its frames late: no sample taken every 20 ms
// after its first picture shows the background, playing or paused.
TEST_F(ShownPicture, AClipWhoseFramesComeLateKeepsItsLastPicture)
{
    const std::string notchlc = notchlcClip("red.mov");
    const std::string hap = hapClip("red_hap.mov");
    startShow(json::array({cueJson({"11", notchlc, "12", kBox, "media", 25.0}),
                           cueJson({"12", hap, "12", kBox, "media", 25.0})}));
    ASSERT_EQ(post("sys/config/back_color", {{"r", 0}, {"g", 255}, {"b", 0}}).status, 200);
    shareOneBusyProcessor();
    uintptr_t out = 0;
    for (const auto& [uid, path] : {std::pair{"11", notchlc}, std::pair{"12", hap}}) {
        SCOPED_TRACE(std::string("cue ") + uid);
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", uid}}).status, 200);
        ASSERT_TRUE(waitFor([&] { return (out = out ? out : output(pid)) != 0; }, 30));
        ASSERT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == Colour::red; }, 60))
            << "the clip never showed";
        EXPECT_EQ(backgroundSamplesWhileStalled(out, 3), 0) << "playing";
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "pause"}}).status, 200);
        ASSERT_TRUE(statusIs(uid, "pause"));
        EXPECT_EQ(backgroundSamples(out, 2), 0) << "paused";
        screenshot(std::string("late-frames-") + uid);
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "stop"}}).status, 200);
        ASSERT_TRUE(statusIs("", "stop"));
        long long late = -1;
        EXPECT_TRUE(waitFor([&] { return (late = lateFrames(path)) >= 0; }, 30)) << "the play never ended";
        EXPECT_GT(late, 0) << "no frame came late";
    }
    // What the busy processor made of the clips, for a person to read.
    for (const std::string& l : log())
        if (l.find("Frames of (") != std::string::npos)
            std::printf("%s\n", l.c_str());
}

// Five nexts within a second during a 2 s crossfade of red into blue: the
// picture never jumps (a change faster than a crossfade's would be one),
// no frame is darker than both pictures (red and blue add up to 255 in
// any mix of them), and the cue landed on mixes in over its whole
// crossfade.
TEST_F(ShownPicture, QuickNextsDuringACrossfadeMixFromWhatIsOnScreen)
{
    const std::string red = picture("red.png", {"-size", "160x120", "xc:red"});
    const std::string blue = picture("blue.png", {"-size", "160x120", "xc:blue"});
    startShow(crossfadeCues({red, blue, red, blue, red, blue, red}));
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
    uintptr_t out = 0;
    ASSERT_TRUE(waitFor([&] { return (out = output(pid)) != 0; }, 30));
    ASSERT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == Colour::red; }, 30));

    Sampler sampler(x11, out);
    const Clock::time_point first = Clock::now();
    Clock::time_point last{};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(post("playlist/1/cue", {{"cmd", "next"}}).status, 200);
        last = Clock::now();
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_LT(last - first, 1500ms) << "the nexts were not quick";
    const bool landed = sampler.until(blueAlone, 20);
    sampler.stop();
    ASSERT_TRUE(landed) << "the landing cue (blue) never showed alone";
    EXPECT_TRUE(statusIs("16", "play", 5)) << status().dump();

    const std::vector<Sample> samples = sampler.samples();
    expectMixes(samples);
    const auto alone = std::find_if(samples.begin(), samples.end(),
                                    [&](const Sample& s) { return blueAlone(s.rgb) && s.at > last; });
    ASSERT_NE(alone, samples.end());
    // From the last next to the landing cue alone is its whole crossfade;
    // a busy machine only makes it longer.
    EXPECT_GE(alone->at - last, 1700ms) << "the landing cue's crossfade was cut short";
    screenshot("quick-nexts");
}

// A previous (and a play of the cue going out) during a 2 s crossfade of
// red into blue: the cue going out comes back from the level it shows,
// mixed with the one going away, with no frame darker than both pictures
// and no jump.
TEST_F(ShownPicture, ACueAskedBackDuringItsCrossfadeComesBackFromWhatIsOnScreen)
{
    const std::string red = picture("red.png", {"-size", "160x120", "xc:red"});
    const std::string blue = picture("blue.png", {"-size", "160x120", "xc:blue"});
    startShow(crossfadeCues({red, blue, red}));
    uintptr_t out = 0;
    struct Back {
        std::chrono::milliseconds after;
        json body;
    };
    const Back backs[] = {{100ms, {{"cmd", "prev"}}},
                          {500ms, {{"cmd", "prev"}}},
                          {300ms, {{"cmd", "play"}, {"uid", "11"}}}};
    for (const Back& back : backs) {
        SCOPED_TRACE(back.body.dump() + " after " + std::to_string(back.after.count()) + " ms");
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
        ASSERT_TRUE(waitFor([&] { return (out = out ? out : output(pid)) != 0; }, 30));
        ASSERT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == Colour::red; }, 30));
        ASSERT_TRUE(statusIs("11", "play"));

        Sampler sampler(x11, out);
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "next"}}).status, 200);
        // Into the crossfade: the blue cue's picture is up.
        ASSERT_TRUE(sampler.until([](const std::array<int, 3>& c) { return c[2] > 0; }, 20));
        std::this_thread::sleep_for(back.after);
        ASSERT_EQ(post("playlist/1/cue", back.body).status, 200);
        const bool back_ = sampler.until(redAlone, 20);
        // Red alone stays.
        std::this_thread::sleep_for(300ms);
        sampler.stop();
        ASSERT_TRUE(back_) << "the red cue never came back alone";
        EXPECT_TRUE(statusIs("11", "play", 5)) << status().dump();
        expectMixes(sampler.samples());
        if (HasFailure())
            screenshot("asked-back");
    }
}

// On one processor beside a busy loop, the background green: a cut from
// an H.264 clip into a HAP clip, from that into a NotchLC clip, and the
// NotchLC clip played again while it plays keep the picture on screen
// until the next one is up. No sample shows the background.
TEST_F(ShownPicture, ACutKeepsTheLastPictureUntilTheNextIsUp)
{
    const std::string h264 = encoded("blue.mp4", {"-f", "lavfi", "-i", "color=c=blue:size=320x240:rate=25:duration=12",
                                                  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25"});
    const std::string hap = hapClip("red_hap.mov");
    const std::string notchlc = notchlcClip("red.mov");
    startShow(json::array({cueJson({"11", h264, "12", kBox, "media", 25.0}),
                           cueJson({"12", hap, "12", kBox, "media", 25.0}),
                           cueJson({"13", notchlc, "12", kBox, "media", 25.0})}));
    ASSERT_EQ(post("sys/config/back_color", {{"r", 0}, {"g", 255}, {"b", 0}}).status, 200);
    shareOneBusyProcessor();
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
    uintptr_t out = 0;
    ASSERT_TRUE(waitFor([&] { return (out = output(pid)) != 0; }, 30));
    ASSERT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == Colour::blue; }, 60))
        << "the H.264 clip never showed";

    Sampler sampler(x11, out);
    const auto red = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] < 50 && c[2] < 50; };
    struct Cut {
        const char* uid;
        const char* what;
    };
    for (const Cut& cut : {Cut{"12", "H.264 into HAP"}, Cut{"13", "HAP into NotchLC"}, Cut{"13", "NotchLC again"}}) {
        SCOPED_TRACE(cut.what);
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", cut.uid}}).status, 200);
        ASSERT_TRUE(statusIs(cut.uid, "play", 60));
        // Played again, the clip shows red all along: its new first frame
        // is waited for by its time starting over.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(sampler.until(red, 60)) << "the clip never showed";
        std::this_thread::sleep_for(2s);
    }
    sampler.stop();
    const std::vector<Sample> samples = sampler.samples();
    const auto background = std::count_if(samples.begin(), samples.end(), [](const Sample& s) {
        return s.rgb[0] < 50 && s.rgb[1] > 200 && s.rgb[2] < 50;
    });
    EXPECT_EQ(background, 0) << "of " << samples.size() << " samples";
    screenshot("cut-held");
}

// On one processor beside a busy loop, 20 nexts 50 ms apart over full HD
// stills crossfading into one another: the stills skipped over before
// their pictures were up do not hold the show, and the one landed on (blue
// after red ones) shows alone within its crossfade and a second.
TEST_F(ShownPicture, AFloodOfNextsOverStillsShowsTheLastAskedWithinItsCrossfade)
{
    const std::string red = picture("red.png", {"-size", "1920x1080", "xc:red"});
    const std::string blue = picture("blue.png", {"-size", "1920x1080", "xc:blue"});
    std::vector<std::string> stills(21, red);
    stills.back() = blue;
    stills.push_back(red);
    startShow(crossfadeCues(stills));
    shareOneBusyProcessor();
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
    uintptr_t out = 0;
    ASSERT_TRUE(waitFor([&] { return (out = output(pid)) != 0; }, 30));
    ASSERT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == Colour::red; }, 60));
    ASSERT_TRUE(statusIs("11", "play"));

    Sampler sampler(x11, out);
    Clock::time_point last{};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(post("playlist/1/cue", {{"cmd", "next"}}).status, 200);
        last = Clock::now();
        std::this_thread::sleep_for(50ms);
    }
    const bool landed = sampler.until(blueAlone, 60);
    sampler.stop();
    ASSERT_TRUE(landed) << "the last cue asked for never showed alone";
    // When the sample first saw it, not when the wait looked.
    const std::vector<Sample> samples = sampler.samples();
    const auto first = std::find_if(samples.begin(), samples.end(),
                                    [&](const Sample& s) { return s.at > last && blueAlone(s.rgb); });
    ASSERT_NE(first, samples.end());
    const Clock::time_point seen = first->at;
    EXPECT_LE(seen - last, 3s) << "the last cue asked for took "
                               << std::chrono::duration<double>(seen - last).count() << " s";
    EXPECT_TRUE(statusIs("31", "play", 5)) << status().dump();
    expectMixes(samples, false);
    screenshot("flood-of-nexts");
}

// The background green: each kind of picture, playing, one paused and two
// stills crossfading, their output exposed again and again (as a window
// put over it and taken away, or xrefresh, exposes it), read at once after
// each exposure. No read shows the background: the server keeps the
// picture where it exposes the window until the player has drawn it again.
TEST_F(ShownPicture, AnExposedOutputKeepsItsPicture)
{
    const std::string png = picture("red.png", {"-size", "320x240", "xc:red"});
    const std::string jpeg = picture("blue.jpg", {"-size", "320x240", "xc:blue"});
    const std::string h264 = encoded("red.mp4", {"-f", "lavfi", "-i", "color=c=red:size=320x240:rate=25:duration=30",
                                                 "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25"});
    const std::string hap = encoded("blue_hap.mov", {"-f", "lavfi", "-i",
                                                     "color=c=blue:size=320x240:rate=25:duration=30", "-c:v", "hap",
                                                     "-format", "hap"});
    const std::string notchlc = (data / "image" / "red_notchlc.mov").string();
    fs::create_directories(data / "image");
    std::string error;
    ASSERT_TRUE(writeNotchLCClip(notchlc, 320, 240, {255, 0, 0}, 750, false, &error)) << error;
    // Stills of their own for the crossfade.
    json fading = crossfadeCues({picture("red2.png", {"-size", "320x240", "xc:red"}),
                                 picture("blue2.png", {"-size", "320x240", "xc:blue"})});
    for (json& cue : fading) {
        cue["uid"] = std::to_string(std::stoi(cue["uid"].get<std::string>()) + 5);
        cue["opt"]["fade_out"] = "20";
    }
    startShow(json::array({cueJson({"11", png, "600", kBox}), cueJson({"12", jpeg, "600", kBox}),
                           cueJson({"13", h264, "30", kBox, "media", 25.0}),
                           cueJson({"14", hap, "30", kBox, "media", 25.0}),
                           cueJson({"15", notchlc, "30", kBox, "media", 25.0}), fading[0], fading[1]}));
    ASSERT_EQ(post("sys/config/back_color", {{"r", 0}, {"g", 255}, {"b", 0}}).status, 200);
    uintptr_t out = 0;
    constexpr int kExposures = 25;
    const auto background = [](unsigned long px) {
        return ((px >> 8) & 0xFF) > 200 && ((px >> 16) & 0xFF) < 60 && (px & 0xFF) < 60;
    };
    // Exposures read at once show the picture, not the background; one
    // that leaves another picture there (a yellow window over the screen,
    // taken away) is drawn over again.
    const auto exposuresShowThePicture = [&](const char* state) {
        int seen = 0;
        for (int i = 0; i < kExposures; ++i) {
            x11.expose(out);
            seen += background(x11.pixel(out, 160, 120));
            std::this_thread::sleep_for(40ms);
        }
        EXPECT_EQ(seen, 0) << "of " << kExposures << " exposures " << state;
        EXPECT_EQ(nettest::run({"xrefresh", "-solid", "yellow"}).exitCode, 0);
        EXPECT_TRUE(waitFor([&] {
            const unsigned long px = x11.pixel(out, 160, 120);
            return ((px >> 8) & 0xFF) < 60 && !background(px);
        }, 10)) << "not drawn again " << state;
    };
    const auto playShowing = [&](const char* uid, Colour colour) {
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", uid}}).status, 200);
        ASSERT_TRUE(waitFor([&] { return (out = out ? out : output(pid)) != 0; }, 30));
        ASSERT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == colour; }, 60))
            << "cue " << uid << " never showed";
    };
    const struct {
        const char* uid;
        const char* what;
        Colour colour;
    } playing[] = {{"11", "PNG", Colour::red},        {"12", "JPEG", Colour::blue},
                   {"13", "H.264", Colour::red},      {"14", "HAP", Colour::blue},
                   {"15", "NotchLC", Colour::red}};
    for (const auto& p : playing) {
        SCOPED_TRACE(p.what);
        playShowing(p.uid, p.colour);
        exposuresShowThePicture("playing");
    }
    {
        SCOPED_TRACE("NotchLC paused");
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "pause"}}).status, 200);
        ASSERT_TRUE(statusIs("15", "pause"));
        exposuresShowThePicture("paused");
    }
    {
        SCOPED_TRACE("crossfading");
        playShowing("16", Colour::red);
        ASSERT_TRUE(statusIs("16", "play"));
        // The next cue made ready, as a show's operator waits for it.
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "next"}}).status, 200);
        // Into the crossfade: the blue cue's picture is up.
        ASSERT_TRUE(waitFor([&] { return (x11.pixel(out, 160, 120) & 0xFF) > 8; }, 30));
        exposuresShowThePicture("fading");
        EXPECT_NE(colourOf(x11.pixel(out, 160, 120)), Colour::blue) << "the crossfade was over before the exposures";
    }
    screenshot("exposed");
}

} // namespace
