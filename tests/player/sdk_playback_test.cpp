// Ordinary video files in the real player: a show of clips the ffmpeg tool
// made (H.264 with AAC in MP4, a 1001-pixel-wide clip, HEVC without sound,
// 10-bit ProRes in MOV, MPEG-2 in a transport stream) plays through in
// order, each cue showing its colour bars on out0 and ending at its
// duration with its start and end events. A looping clip wraps and seeks;
// files that cannot play are passed over and the show goes on. Clip cues
// at rest hold no decoder, and a clip that is next starts without a gap.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

namespace {

using namespace playertest;
using json = nlohmann::json;

constexpr int kOutW = 320;
constexpr int kOutH = 240;
constexpr double kClipSeconds = 3;

json cue(const std::string& uid, const std::string& media, const std::string& target, bool loop = false)
{
    return cueJson({uid, media, "", target, "media", 25.0, loop});
}

const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";

// The tool's arguments for a 320×240 test pattern of `seconds` at 25 frames
// a second, before the encoder's.
std::string pattern(double seconds)
{
    return "-f lavfi -i testsrc2=size=320x240:rate=25:duration=" + std::to_string(int(seconds));
}

struct Clip {
    const char* uid;
    const char* name;
    int width;
    std::string args; // the tool's arguments before the output file
};

// A place on the picture (as a fraction of its size) and its colour.
struct Probe {
    double fx, fy;
    std::array<int, 3> rgb;
};

class SdkPlayback : public PlayerProcess {
protected:
    static bool tool(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        int code = -1;
        plat::spawn(argv, plat_test::spawnOptions({}, &code));
        return code == 0;
    }
    std::string make(const Clip& c)
    {
        const std::string path = (data / "image" / c.name).string();
        fs::create_directories(data / "image");
        std::vector<std::string> args;
        for (size_t start = 0, end; start < c.args.size(); start = end + 1) {
            end = c.args.find(' ', start);
            if (end == std::string::npos)
                end = c.args.size();
            args.push_back(c.args.substr(start, end - start));
        }
        args.push_back(path);
        EXPECT_TRUE(tool(args)) << c.name;
        return path;
    }
    // Frame `n` of the clip as the tool converts it: rows of R, G, B.
    std::vector<uint8_t> toolFrame(const std::string& path, int n)
    {
        const std::string raw = (data / "frame.rgb").string();
        EXPECT_TRUE(tool({"-i", path, "-vf", "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1", "-f",
                          "rawvideo", "-pix_fmt", "rgb24", raw}));
        const std::string bytes = readFile(raw);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    // Places of the bars that stay the same through the clip and across
    // their neighbourhood, so a scaled picture shows them too.
    std::vector<Probe> staticProbes(const std::string& path, int w, int h)
    {
        std::vector<std::vector<uint8_t>> frames;
        for (int n : {0, 30, 70})
            frames.push_back(toolFrame(path, n));
        std::vector<Probe> out;
        for (const auto& f : frames) {
            if (f.size() != size_t(w) * h * 3)
                return out;
        }
        const auto at = [&](const std::vector<uint8_t>& f, int x, int y) {
            const uint8_t* p = &f[(size_t(y) * w + x) * 3];
            return std::array<int, 3>{p[0], p[1], p[2]};
        };
        const int reach = std::max(4, w / kOutW * 4);
        for (double fy = 0.05; fy < 1; fy += 0.1) {
            for (double fx = 0.05; fx < 1; fx += 0.1) {
                const int x = int(fx * w), y = int(fy * h);
                if (x < reach || y < 4 || x + reach >= w || y + 4 >= h)
                    continue;
                const auto centre = at(frames[0], x, y);
                bool same = true;
                for (const auto& f : frames) {
                    for (auto [dx, dy] : {std::pair{0, 0}, {-reach, 0}, {reach, 0}, {0, -4}, {0, 4}}) {
                        const auto c = at(f, x + dx, y + dy);
                        for (int k = 0; k < 3; ++k)
                            same &= std::abs(c[k] - centre[k]) < 8;
                    }
                }
                if (same)
                    out.push_back({fx, fy, centre});
            }
        }
        return out;
    }
    bool shows(uintptr_t out, const std::vector<Probe>& probes)
    {
        for (const Probe& p : probes) {
            const unsigned long px = x11.pixel(out, int(p.fx * kOutW), int(p.fy * kOutH));
            const int got[3] = {int((px >> 16) & 0xFF), int((px >> 8) & 0xFF), int(px & 0xFF)};
            for (int k = 0; k < 3; ++k) {
                if (std::abs(got[k] - p.rgb[k]) > 30)
                    return false;
            }
        }
        return true;
    }
    // Seconds of the log line `text`; -1 when it is not there.
    double stampOf(const std::string& text) const
    {
        for (const std::string& raw : splitLines(readFile(data / "orvanta.log"))) {
            if (raw.size() > 13 && raw.substr(13) == text)
                return std::atof(raw.substr(0, 12).c_str());
        }
        return -1;
    }
};

// The player's threads of the name.
size_t threadsNamed(plat::Pid pid, const std::string& name)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        n += readFile(entry.path() / "comm") == name + "\n" ? 1 : 0;
    return n;
}

// Clip cues nothing plays and none is next of hold no decoder; played,
// one opens, shows its first frame, sounds and ends as it did.
TEST_F(SdkPlayback, ClipCuesAtRestHoldNoDecoderAndPlayAsBefore)
{
    if (plat::searchPath("ffmpeg").empty())
        GTEST_SKIP() << "no ffmpeg";
    const std::string secs = std::to_string(int(kClipSeconds));
    const Clip clip{"13", "rest.mp4", 320,
                    pattern(kClipSeconds) + " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=" + secs +
                        " -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest"};
    const std::string path = make(clip);
    const std::vector<Probe> bars = staticProbes(path, clip.width, 240);
    ASSERT_GE(bars.size(), 4u);
    // A pause cue plays, a second is its next: the clips after them rest.
    json cues = json::array({cueJson({"11", "$[proc]/blank", "600", kTarget, "pause"}),
                             cueJson({"12", "$[proc]/blank", "600", kTarget, "pause"})});
    for (int i = 0; i < 20; ++i)
        cues.push_back(cue(std::to_string(13 + i), path, kTarget));
    writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
    writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
    const plat::Pid pid = start({});
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_start(11)"); }, 60));
    // The clips' probes open and close a reader each as the show loads.
    EXPECT_TRUE(waitFor([&] { return threadsNamed(pid, "sdk-decode") == 0; }, 30))
        << threadsNamed(pid, "sdk-decode") << " decoder threads at rest";

    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "13"}}).status, 200);
    ASSERT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_start(13)"); }, 60));
    EXPECT_TRUE(waitFor([&] { return shows(out, bars); }, kClipSeconds)) << "its first frames";
    EXPECT_GT(threadsNamed(pid, "sdk-decode"), 0u) << "it decodes as it plays";
    EXPECT_TRUE(loggedSoon("ML_EMedia : audio.buffer_size_msec=500")) << "its sound goes to the preview";
    ASSERT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_end(13) iPar[0]=2"); }, 60));
    EXPECT_GE(stampOf("Engine : msg_cb_media_end(13) iPar[0]=2") - stampOf("Engine : msg_cb_media_start(13)"),
              kClipSeconds - 0.3);
    // The next clip plays on; stopped, nothing of either stays open.
    ASSERT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_start(14)"); }, 60));
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
    EXPECT_TRUE(waitFor([&] { return threadsNamed(pid, "sdk-decode") == 0; }, 30))
        << threadsNamed(pid, "sdk-decode") << " decoder threads after the play";
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// A clip that is the next cue is opened while the one before plays: the
// outputs go from the one picture to the other with no frame of neither.
TEST_F(SdkPlayback, AClipThatIsNextStartsWithoutAGap)
{
    if (plat::searchPath("ffmpeg").empty())
        GTEST_SKIP() << "no ffmpeg";
    const auto solid = [&](const char* name, const char* colour) {
        return make({"", name, 320,
                     std::string("-f lavfi -i color=c=") + colour + ":size=320x240:rate=25:duration=2" +
                         " -c:v libx264 -pix_fmt yuv420p -g 25"});
    };
    const std::string red = solid("red.mp4", "red");
    const std::string blue = solid("blue.mp4", "blue");
    writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
    writeFile(data / "project" / "project.kdn",
              projectJson(json::array({cue("11", red, kTarget), cue("12", blue, kTarget),
                                       cueJson({"13", "$[proc]/blank", "600", kTarget, "pause"})}))
                  .dump());
    const plat::Pid pid = start({});
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    const auto colourAt = [&] {
        const unsigned long px = x11.pixel(out, kOutW / 2, kOutH / 2);
        const int r = int((px >> 16) & 0xFF), g = int((px >> 8) & 0xFF), b = int(px & 0xFF);
        return r > 200 && g < 60 && b < 60 ? 'r' : b > 200 && r < 60 && g < 60 ? 'b' : '?';
    };
    ASSERT_TRUE(waitFor([&] { return colourAt() == 'r'; }, 60)) << "the first clip shows";
    // Every look from the red picture on, as fast as the server answers,
    // until the blue one has shown a while: red, then blue, nothing
    // between (a frame lasts longer than a look).
    std::string seen;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::chrono::steady_clock::time_point blueSince{};
    while (std::chrono::steady_clock::now() < limit) {
        const char c = colourAt();
        if (seen.empty() || seen.back() != c)
            seen.push_back(c);
        if (c == 'b' && blueSince == std::chrono::steady_clock::time_point{})
            blueSince = std::chrono::steady_clock::now();
        if (blueSince != std::chrono::steady_clock::time_point{} &&
            std::chrono::steady_clock::now() - blueSince > std::chrono::milliseconds(500))
            break;
    }
    EXPECT_TRUE(loggedSoon("Engine : msg_cb_media_start(12)"));
    EXPECT_EQ(seen, "rb") << "r: red, b: blue, ?: anything else";
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

TEST_F(SdkPlayback, ClipsPlayThroughInOrderShowingTheirBars)
{
    if (plat::searchPath("ffmpeg").empty())
        GTEST_SKIP() << "no ffmpeg";
    const std::string secs = std::to_string(int(kClipSeconds));
    const Clip clips[] = {
        {"11", "h264_aac.mp4", 320,
         "-f lavfi -i testsrc2=size=320x240:rate=25:duration=" + secs +
             " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=" + secs +
             " -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest"},
        {"12", "wide.mkv", 1001,
         "-f lavfi -i testsrc2=size=1002x240:rate=25:duration=" + secs +
             " -vf format=yuv444p,crop=1001:240:0:0 -c:v ffv1"},
        {"13", "silent.mkv", 320, pattern(kClipSeconds) + " -c:v libx265 -pix_fmt yuv420p"},
        {"14", "prores10.mov", 320, pattern(kClipSeconds) + " -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le"},
        {"15", "mpeg2.ts", 320, pattern(kClipSeconds) + " -c:v mpeg2video -q:v 2"},
    };
    const std::string& target = kTarget;
    json cues = json::array();
    std::map<std::string, std::vector<Probe>> probes;
    for (const Clip& c : clips) {
        const std::string path = make(c);
        probes[c.uid] = staticProbes(path, c.width, 240);
        ASSERT_GE(probes[c.uid].size(), 4u) << c.name;
        cues.push_back(cue(c.uid, path, target));
    }
    writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
    writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
    const plat::Pid pid = start({});
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    EXPECT_TRUE(loggedSoon("[OK] Medialooks installed"));

    for (const Clip& c : clips) {
        SCOPED_TRACE(c.name);
        const std::string started = std::string("Engine : msg_cb_media_start(") + c.uid + ")";
        ASSERT_TRUE(waitFor([&] { return logged(started); }, 60));
        EXPECT_TRUE(waitFor([&] { return shows(out, probes[c.uid]); }, kClipSeconds));
        screenshot(std::string("sdk_") + c.uid);
        const std::string ended = std::string("Engine : msg_cb_media_end(") + c.uid + ") iPar[0]=2";
        ASSERT_TRUE(waitFor([&] { return logged(ended); }, 60));
        // Shown on the media clock: the cue lasts its clip, give or take
        // the frames of the queue's start.
        EXPECT_GE(stampOf(ended) - stampOf(started), kClipSeconds - 0.3);
    }

    std::vector<std::string> events;
    for (const std::string& line : log()) {
        if (line.starts_with("Engine : msg_cb_media_start(") || line.starts_with("Engine : msg_cb_media_end("))
            events.push_back(line);
    }
    EXPECT_EQ(events, (std::vector<std::string>{
                          "Engine : msg_cb_media_start(11)", "Engine : msg_cb_media_end(11) iPar[0]=2",
                          "Engine : msg_cb_media_start(12)", "Engine : msg_cb_media_end(12) iPar[0]=2",
                          "Engine : msg_cb_media_start(13)", "Engine : msg_cb_media_end(13) iPar[0]=2",
                          "Engine : msg_cb_media_start(14)", "Engine : msg_cb_media_end(14) iPar[0]=2",
                          "Engine : msg_cb_media_start(15)", "Engine : msg_cb_media_end(15) iPar[0]=2"}));
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

TEST_F(SdkPlayback, ALoopingClipWrapsAndSeeksWhilePlaying)
{
    if (plat::searchPath("ffmpeg").empty())
        GTEST_SKIP() << "no ffmpeg";
    const std::string clip = make({"11", "loop.mp4", 320, pattern(2) + " -c:v libx264 -pix_fmt yuv420p -g 25"});
    writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
    writeFile(data / "project" / "project.kdn", projectJson(json::array({cue("11", clip, kTarget, true)})).dump());
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    const auto cueTime = [&] { return curl("GET", "playlist/1/info").value().value("cue_time", -1.0); };
    const auto nearTheStart = [&] {
        const double t = cueTime();
        return t >= 0 && t < 0.8;
    };
    // Past the middle, then back near the start: the clip wrapped.
    EXPECT_TRUE(waitFor([&] { return cueTime() > 1.2; }, 60));
    EXPECT_TRUE(waitFor(nearTheStart, 10));
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "seek"}, {"cue_time", 1.5}}).status, 200);
    EXPECT_TRUE(waitFor([&] { return cueTime() >= 1.5; }, 10));
    EXPECT_TRUE(waitFor(nearTheStart, 10)) << "it wraps again after the seek";
    EXPECT_EQ(curl("GET", "playlist/1/info").value().value("status", ""), "play");
    EXPECT_FALSE(logged("Engine : msg_cb_media_end(11) iPar[0]=2"));
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// A seek past the end, however far, ends the clip, playing or paused, as
// its last frame would: a time whose count of ticks overflows does not
// start it again. The clip is long enough that only the seek ends it in
// the time the test waits.
TEST_F(SdkPlayback, ASeekFarPastTheEndEndsTheClipPlayingOrPaused)
{
    if (plat::searchPath("ffmpeg").empty())
        GTEST_SKIP() << "no ffmpeg";
    const std::string clip = make({"11", "long.mp4", 320, pattern(30) + " -c:v libx264 -pix_fmt yuv420p -g 25"});
    writeConfig();
    writeFile(data / "project" / "project.kdn", projectJson(json::array({cue("11", clip, kTarget)})).dump());
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    const auto info = [&] { return curl("GET", "playlist/1/info").value(); };
    const auto ends = [&] {
        size_t n = 0;
        for (const std::string& line : log())
            n += line.find("Engine : msg_cb_media_end(11) iPar[0]=2") != std::string::npos;
        return n;
    };
    for (const double to : {1e12, 1e300}) {
        for (const bool paused : {false, true}) {
            SCOPED_TRACE(std::to_string(to) + (paused ? " paused" : " playing"));
            const size_t endsBefore = ends();
            ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
            ASSERT_TRUE(waitFor([&] {
                const json s = info();
                return s.value("status", "") == "play" && s.value("cue_time", 0.0) > 0.3;
            }, 60));
            if (paused) {
                ASSERT_EQ(post("playlist/1/cue", {{"cmd", "pause"}}).status, 200);
                ASSERT_TRUE(waitFor([&] { return info().value("status", "") == "pause"; }, 20));
            }
            ASSERT_EQ(post("playlist/1/cue", {{"cmd", "seek"}, {"cue_time", to}}).status, 200);
            EXPECT_TRUE(waitFor([&] { return ends() > endsBefore; }, 15)) << info().dump();
            EXPECT_TRUE(waitFor([&] { return info().value("status", "") != "play"; }, 15)) << info().dump();
        }
    }
    EXPECT_FALSE(logged("[ERROR] ML_EMedia : FATAL: Cannot get frame (err=804D0006)"));
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

TEST_F(SdkPlayback, FilesThatCannotPlayArePassedOverAndTheShowGoesOn)
{
    if (plat::searchPath("ffmpeg").empty())
        GTEST_SKIP() << "no ffmpeg";
    const std::string good = make({"11", "good.mp4", 320, pattern(1) + " -c:v libx264 -pix_fmt yuv420p"});
    // An MP4 cut before its index, and bytes that only bear the name.
    const std::string cut = (data / "image" / "cut.mp4").string();
    {
        const std::string bytes = readFile(good);
        const size_t moov = bytes.find("moov");
        ASSERT_NE(moov, std::string::npos);
        writeFile(cut, bytes.substr(0, std::min(moov, bytes.size() / 2)));
    }
    const std::string noise = (data / "image" / "noise.mp4").string();
    {
        std::string bytes(64 * 1024, '\0');
        uint32_t x = 12345;
        for (char& c : bytes) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 24);
        }
        writeFile(noise, bytes);
    }
    writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
    writeFile(data / "project" / "project.kdn",
              projectJson(json::array({cue("11", good, kTarget), cue("12", cut, kTarget), cue("13", noise, kTarget),
                                       cue("14", good, kTarget)}))
                  .dump());
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    EXPECT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_end(14) iPar[0]=2"); }, 60));
    std::vector<std::string> starts;
    for (const std::string& line : log()) {
        if (line.starts_with("Engine : msg_cb_media_start("))
            starts.push_back(line);
    }
    EXPECT_EQ(starts, (std::vector<std::string>{"Engine : msg_cb_media_start(11)", "Engine : msg_cb_media_start(14)"}));
    EXPECT_EQ(curl("GET", "playlist/1/info").status, 200) << "the player is still up";
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

} // namespace
