// HAP clips in the real player: a show of a 1080p, a 4K and a short clip
// plays through in order and the short one shows every frame; a looping
// clip wraps and seeks; clips whose frames are hostile drop them and the
// show goes on; the performance graphs tell of a playing clip from their
// first message.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace {

using namespace playertest;
using json = nlohmann::json;

// Fixes the kind at "media" and the number after it at 30.0, so the tests vary only what they
// pass. The length is text in seconds, and it should match the encoded clip when a test wants each
// frame shown exactly once.
json cue(const std::string& uid, const std::string& media, const std::string& length, const std::string& target,
         bool loop = false)
{
    return cueJson({uid, media, length, target, "media", 30.0, loop});
}

// The last two numbers equal the 320x240 size of the small clips. The tests sample pixel (160,
// 120), half of each, to look at the middle of the picture.
const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";

class HapPlayback : public PlayerProcess {
protected:
    void SetUp() override
    {
        PlayerProcess::SetUp();
        // A skip raised in the base SetUp returns only from that function, so without this check
        // the set-up here would carry on for a test already skipped.
        if (IsSkipped())
            return;
        if (plat::searchPath("ffmpeg").empty())
            GTEST_SKIP() << "no ffmpeg";
        // ffmpeg does not create missing folders, and the clips are encoded before a player has
        // run to fill the data folder.
        fs::create_directories(data / "image");
    }

    // A HAP clip of ffmpeg's test pattern: the moov atom first, so that a
    // clip cut short still opens.
    std::string encode(const std::string& name, const std::string& size, int rate, int frames,
                       const std::string& format, int chunks)
    {
        const std::string path = (data / "image" / name).string();
        // The running time is frames divided by rate: 15 frames at 25 per second give 0.6 s, which
        // callers repeat as the cue's length.
        run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=s=" + size + ":r=" + std::to_string(rate), "-frames:v", std::to_string(frames), "-c:v", "hap",
             "-format", format, "-chunks", std::to_string(chunks), "-movflags", "+faststart", path});
        return path;
    }
    // Rewrites an encoded clip under a new name through the HAP_RELAYOUT program. The source stays
    // as it was, so one encode can serve several damaged variants.
    std::string relayout(const std::string& from, const std::string& name, const std::string& layout, int n)
    {
        const std::string path = (data / "image" / name).string();
        run({HAP_RELAYOUT, from, path, layout, std::to_string(n)});
        return path;
    }
    static void run(const std::vector<std::string>& argv)
    {
        // Starts at -1 so that a program that could not be started fails the check too. The code
        // is read straight after spawn, which relies on these options making spawn wait for the
        // program's end.
        int code = -1;
        plat::spawn(argv, plat_test::spawnOptions({}, &code));
        EXPECT_EQ(code, 0) << argv[0] << " " << argv.back();
    }

    // Writes the config and the project before starting the player, since start-up is when it
    // takes the first cue from them. It does not wait for the player, so callers follow it with
    // ready().
    plat::Pid startShow(const json& cues)
    {
        writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
        writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
        return start({});
    }
    // Keeps whole lines in log order, so comparing with an exact list catches a wrong order, a
    // missing cue and a cue started twice.
    std::vector<std::string> starts() const
    {
        std::vector<std::string> out;
        for (const std::string& line : log()) {
            if (line.starts_with("Engine : msg_cb_media_start("))
                out.push_back(line);
        }
        return out;
    }
};

TEST_F(HapPlayback, AShowOfHapClipsPlaysThroughAndTheShortClipShowsEveryFrame)
{
    // Frames over rate match the cue lengths below: 45/30 is 1.5 s, 30/30 is 1 s and 15/25 is 0.6
    // s.
    const std::string hd = encode("hd.mov", "1920x1080", 30, 45, "hap", 4);
    const std::string uhd = encode("uhd.mov", "3840x2160", 30, 30, "hap_q", 8);
    const std::string shortClip = encode("short.mov", "320x240", 25, 15, "hap", 1);
    const plat::Pid pid = startShow(json::array(
        {cue("11", hd, "1.5", kTarget), cue("12", uhd, "1", kTarget), cue("13", shortClip, "0.6", kTarget)}));
    ASSERT_TRUE(ready());
    const std::string shortFrames = "HAP_EMedia : Frames of (" + shortClip + "): ";
    // Returns what follows the prefix, or an empty string while the line is not there yet, which
    // the waits below use as their sign to keep polling.
    const auto shortPlayed = [&] {
        for (const std::string& line : log()) {
            if (line.starts_with(shortFrames))
                return line.substr(shortFrames.size());
        }
        return std::string();
    };
    std::string played;
    EXPECT_TRUE(waitFor([&] { return !(played = shortPlayed()).empty(); }, 240)) << shortFrames;
    EXPECT_EQ(starts(), (std::vector<std::string>{"Engine : msg_cb_media_start(11)",
                                                  "Engine : msg_cb_media_start(12)",
                                                  "Engine : msg_cb_media_start(13)"}));
    EXPECT_TRUE(loggedSoon("[OK] HAP installed"));
    EXPECT_TRUE(loggedSoon("HAP_EMedia :      3840x2160 / 1.00 [s] / 30.00 FPS / Tag(HapY)"));
    // hardware_concurrency may return 0 when the count is unknown, which max turns into 1. A
    // machine with 128 threads is expected to log 64.
    EXPECT_TRUE(loggedSoon("HAP_EMedia : Creating threadpool (" +
                       std::to_string(std::min(64u, std::max(1u, std::thread::hardware_concurrency()))) + ")"));
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);

    // Every frame of the short clip in its time. On a busy machine a frame
    // can come late in any one play, so a play with late frames is played
    // again on its own (up to twice more); a fault of the player's shows in
    // every play.
    for (int again = 0; again < 2 && played != "shown 15, late 0, refused 0"; ++again) {
        // Only lateness is excused by a busy machine. A refused frame fails the test here even if
        // a later play comes out right.
        EXPECT_TRUE(played.ends_with(", refused 0")) << played;
        // The old log still holds a frames line for this same clip, which shortPlayed would take
        // for the replay's result.
        fs::remove(data / "orvanta.log"); // the new player writes its own
        const plat::Pid replay = startShow(json::array({cue("13", shortClip, "0.6", kTarget)}));
        played.clear();
        EXPECT_TRUE(waitFor([&] { return !(played = shortPlayed()).empty(); }, 120)) << shortFrames;
        ASSERT_TRUE(plat::terminate(replay));
        EXPECT_EQ(exitCode(replay), 0);
    }
    EXPECT_EQ(played, "shown 15, late 0, refused 0");
}

TEST_F(HapPlayback, ALoopingClipWrapsAndSeeksWhilePlaying)
{
    // 60 frames at 30 per second make the 2 s that the cue is given.
    const std::string clip = encode("loop.mov", "320x240", 30, 60, "hap", 4);
    const plat::Pid pid = startShow(json::array({cue("11", clip, "2", kTarget, true)}));
    ASSERT_TRUE(ready());
    // The -1.0 fallback keeps an answer without a cue time from passing as a position near the
    // start, hence the t >= 0 in the waits below.
    const auto cueTime = [&] { return curl("GET", "playlist/1/info").value().value("cue_time", -1.0); };
    // Past the middle, then back near the start: the clip wrapped.
    EXPECT_TRUE(waitFor([&] { return cueTime() > 1.2; }, 60));
    EXPECT_TRUE(waitFor([&] {
        const double t = cueTime();
        return t >= 0 && t < 0.8;
    }, 10));
    // From 1.5 s only half a second of the clip is left, so the next wrap follows soon.
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "seek"}, {"cue_time", 1.5}}).status, 200);
    EXPECT_TRUE(waitFor([&] { return cueTime() >= 1.5; }, 10));
    // And it wraps again after the seek.
    EXPECT_TRUE(waitFor([&] {
        const double t = cueTime();
        return t >= 0 && t < 0.8;
    }, 10));
    EXPECT_EQ(curl("GET", "playlist/1/info").value().value("status", ""), "play");
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    // The test pattern moves, so no particular colour can be expected at this moment, only that
    // something was drawn.
    EXPECT_NE(colourOf(x11.pixel(out, 160, 120)), Colour::black);
    EXPECT_FALSE(logged("[ERROR] HAP_EMedia : HAP Decomp"));
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

TEST_F(HapPlayback, ThePerformanceGraphsFirstMessageCarriesTheFramesAndThePlayingClip)
{
    const std::string python = websocketsPython();
    if (python.empty())
        GTEST_SKIP() << "python3-websockets is missing";
    const std::string clip = encode("graphs.mov", "320x240", 30, 60, "hap", 4);
    // The cue's length of 60 s, with looping on, keeps the 2 s clip playing while the socket is
    // opened and read.
    const plat::Pid pid = startShow(json::array({cue("11", clip, "60", kTarget, true)}));
    ASSERT_TRUE(ready());
    // Waits until the clip is well under way before connecting. Here the fallback of 0.0 can never
    // satisfy the condition.
    ASSERT_TRUE(waitFor([&] { return curl("GET", "playlist/1/info").value().value("cue_time", 0.0) > 0.5; }, 60));
    // Prints one message and ends. If none comes within 10 s, wait_for raises, Python exits with a
    // non-zero code and the check on it stops the test.
    const std::string script = R"(
import asyncio, sys, websockets
async def main():
    async with websockets.connect("ws://127.0.0.1:" + sys.argv[1] + "/performance-graphs") as ws:
        print(await asyncio.wait_for(ws.recv(), 10))
asyncio.run(main())
)";
    const std::string firstFile = (fs::path(home.str()) / "first.json").string();
    int code = -1;
    // The arguments after the shell command become $0 to $3, so the script's quotes and line
    // breaks reach Python untouched. With exec the exit code is Python's own.
    plat::spawn({"/bin/sh", "-c", "exec \"$0\" -c \"$1\" \"$2\" >\"$3\"", python, script, std::to_string(port),
                 firstFile},
                plat_test::spawnOptions({}, &code));
    ASSERT_EQ(code, 0);
    // With exceptions turned off, malformed text gives a discarded value that is no object, so the
    // next check fails and shows the raw text.
    const json first = json::parse(readFile(firstFile), nullptr, false);
    ASSERT_TRUE(first.is_object()) << readFile(firstFile);
    // Looking up an absent name with [] gives 0.0, so the greater-than-zero checks below also fail
    // for a graph that is missing.
    std::map<std::string, double> values;
    for (const json& g : first.value("graphs", json::array()))
        values[g.value("name", "")] = g["data"][0].get<double>();
    EXPECT_TRUE(values.contains("mainGLperiod")) << first;
    // The clip's decode and upload took time within the first tick.
    for (const char* name : {"payload", "processtime", "uploadtime"})
        EXPECT_GT(values[name], 0.0) << name << ": " << first;
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

TEST_F(HapPlayback, HostileClipsDropTheirFramesAndTheShowGoesOn)
{
    if (plat::searchPath("convert").empty())
        GTEST_SKIP() << "no ImageMagick";
    const std::string base = encode("base.mov", "320x240", 30, 30, "hap", 4);
    const std::string badcomp = relayout(base, "badcomp.mov", "badcomp", 4);
    const std::string outside = relayout(base, "outside.mov", "outside", 4);
    const std::string many = relayout(base, "many.mov", "offsets", 10000);
    // Cut in the middle of its frames.
    const std::string cut = (data / "image" / "cut.mov").string();
    {
        // Multiplying first matters in integer arithmetic, as 6 / 10 alone is 0. A file of 1000
        // bytes keeps its first 600, including the index that encode puts at the front.
        const std::string bytes = readFile(base);
        writeFile(cut, bytes.substr(0, bytes.size() * 6 / 10));
    }
    const std::string red = picture("red.png", {"-size", "320x240", "xc:red"});
    const plat::Pid pid = startShow(json::array({cue("11", badcomp, "1", kTarget), cue("12", outside, "1", kTarget),
                                                 cue("13", many, "1", kTarget), cue("14", cut, "1", kTarget),
                                                 cue("15", red, "60", kTarget)}));
    ASSERT_TRUE(ready());
    // The red still is the last cue, so its start shows that the player got past all four damaged
    // clips.
    EXPECT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_start(15)"); }, 120));
    const uintptr_t out = output(pid);
    ASSERT_NE(out, 0u);
    EXPECT_TRUE(waitFor([&] { return colourOf(x11.pixel(out, 160, 120)) == Colour::red; }, 15));
    EXPECT_TRUE(plat::isAlive(pid));
    const std::vector<std::string> lines = log();
    // Three relaid clips of 30 frames each give 90 errors. The cut clip may add its own, so this
    // is a lower bound, and it is left out of the exact counts below.
    EXPECT_GE(countLogged(lines, "[ERROR] HAP_EMedia : HAP Decomp"), 90u);
    for (const std::string& clip : {badcomp, outside, many})
        EXPECT_TRUE(loggedSoon("HAP_EMedia : Frames of (" + clip + "): shown 0, late 0, refused 30")) << clip;
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

} // namespace
