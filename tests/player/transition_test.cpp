// Cue changes in the real player as an operator sees them: a stop that comes
// during a fade-out or a crossfade ends the show at once, a still crossfades
// into a clip without the background between them, a paused clip seeks, and
// the desk's smaller questions (the master level, the start-up cue, a jump
// to nowhere, a pause cue without a path, hiding the outputs) are answered
// as they were asked.
#include "ControlDesk.h"
#include "NotchLCClip.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace playertest;
using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";
constexpr int kX = 160;
constexpr int kY = 120;


using Rgb = std::array<int, 3>;

Rgb rgbOf(unsigned long px) { return {int((px >> 16) & 0xFF), int((px >> 8) & 0xFF), int(px & 0xFF)}; }

bool near(const Rgb& a, const Rgb& b, int tolerance)
{
    for (int k = 0; k < 3; ++k) {
        if (std::abs(a[k] - b[k]) > tolerance)
            return false;
    }
    return true;
}

// A cue with its fade options, as the player stores them.
json fadingCue(const CueFields& fields, const std::string& type, const std::string& in, const std::string& out)
{
    json c = cueJson(fields);
    c["opt"] = {{"buffer_size", ""}, {"fade_type", type}, {"fade_in", in}, {"fade_out", out}};
    return c;
}

class Transitions : public DeskShow {
protected:
    Transitions() : DeskShow({"curl", "convert", "ffmpeg", "oscsend"}) {}

    // A clip of one colour (or of two, `second` from half its length) the
    // ffmpeg tool made; `codec` "h264" or "hap".
    std::string clip(const std::string& name, const std::string& codec, const std::string& colour, int seconds,
                     const std::string& second = "", const std::string& size = "320x240")
    {
        const std::string path = (data / "image" / name).string();
        fs::create_directories(data / "image");
        const auto source = [&](const std::string& c, int s) {
            return "color=c=" + c + ":size=" + size + ":rate=25:duration=" + std::to_string(s);
        };
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      source(colour, second.empty() ? seconds : seconds / 2)};
        if (!second.empty())
            argv.insert(argv.end(), {"-f", "lavfi", "-i", source(second, seconds - seconds / 2), "-filter_complex",
                                     "[0:v][1:v]concat=n=2:v=1:a=0"});
        if (codec == "hap" || codec == "hap_alpha" || codec == "hap_q")
            argv.insert(argv.end(), {"-c:v", "hap", "-format", codec});
        else
            argv.insert(argv.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25"});
        argv.push_back(path);
        int code = -1;
        plat::spawn(argv, plat_test::spawnOptions({}, &code));
        EXPECT_EQ(code, 0) << name;
        return path;
    }
    // A NotchLC clip of one colour, 320x240, opaque but coded with the
    // alpha plane when `alpha`.
    std::string notchlcClip(const std::string& name, const Rgb& colour, int seconds, bool alpha)
    {
        const std::string path = (data / "image" / name).string();
        fs::create_directories(data / "image");
        std::string error;
        EXPECT_TRUE(writeNotchLCClip(path, 320, 240, {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2])},
                                     seconds * 25, alpha, &error))
            << error;
        return path;
    }
    std::string still(const std::string& name, const std::string& colour)
    {
        return picture(name, {"-size", "160x120", "xc:" + colour});
    }
    Rgb shown() { return rgbOf(x11.pixel(out, kX, kY)); }
    bool shows(const Rgb& colour, double seconds = 20)
    {
        return waitFor([&] { return near(shown(), colour, 40); }, seconds);
    }

    uintptr_t out = 0;
};

const Rgb kRed{255, 0, 0};
const Rgb kGreen{0, 255, 0};
const Rgb kBlue{0, 0, 255};
const Rgb kBlack{0, 0, 0};

// A stop during a fade-out into the next cue (the status already names that
// cue), during the first second of a still→clip crossfade and during a
// clip→still crossfade: the status says "stop" at the first look after the
// command, and the show ends on the background rather than run on.
TEST_F(Transitions, AStopDuringATransitionEndsTheShowAtOnce)
{
    const std::string red = still("red.png", "red");
    const std::string green = still("green.png", "lime");
    const std::string blueClip = clip("blue.mp4", "h264", "blue", 10);
    const std::string greenClip = clip("green.mp4", "h264", "lime", 4);
    startShow(json::array({
        fadingCue({"11", red, "4", kTarget}, "", "1", "1"),                  // fades out into 12
        cueJson({"12", green, "4", kTarget}),                                 // then 13
        fadingCue({"13", red, "3", kTarget}, "crossfade", "0", "2"),         // crossfades into 14
        cueJson({"14", blueClip, "10", kTarget, "media", 25.0}),
        fadingCue({"15", greenClip, "4", kTarget, "media", 25.0}, "crossfade", "0", "2"), // into 16
        cueJson({"16", red, "4", kTarget}),
    }));
    enum Route { kHttp, kTcp, kOsc };
    struct Case {
        const char* what;
        const char* played;
        const char* named; // the cue the status names once the transition began
        Route route;
    };
    const Case cases[] = {
        {"a fade-out into the next cue, stopped over HTTP", "11", "12", kHttp},
        {"a still crossfading into a clip, stopped over TCP", "13", "14", kTcp},
        {"a clip crossfading into a still, stopped over OSC", "15", "16", kOsc},
    };
    nettest::Client desk(tcpPort);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", c.played}}).status, 200);
        if (!out)
            out = output(pid);
        ASSERT_NE(out, 0u);
        ASSERT_TRUE(statusIs(c.played, "play"));
        ASSERT_TRUE(waitFor([&] { return status().value("cue_uid", "") == c.named; }, 20));
        switch (c.route) {
        case kHttp:
            ASSERT_EQ(post("playlist/1/cue", {{"cmd", "stop"}}).status, 200);
            break;
        case kTcp:
            ASSERT_TRUE(desk.send("stop\r"));
            ASSERT_EQ(desk.readLine(), "OK\r\n");
            break;
        case kOsc:
            oscsend({"/show/stop"});
            break;
        }
        // A datagram has no reply: the status is looked at until it changed.
        const json after = status();
        if (c.route == kOsc)
            EXPECT_TRUE(waitFor([&] { return status().value("status", "") == "stop"; }, 5));
        else
            EXPECT_EQ(after.value("status", ""), "stop") << after.dump();
        ASSERT_TRUE(shows(kBlack)) << "the show ran on";
        // Nothing starts later: three seconds on, the background and "stop".
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < until) {
            EXPECT_TRUE(near(shown(), kBlack, 40)) << "the show ran on";
            const json s = status();
            EXPECT_EQ(s.value("status", ""), "stop") << s.dump();
            if (HasFailure())
                break;
            std::this_thread::sleep_for(100ms);
        }
    }
}

// A still crossfades into a clip as it does into a still: the clip's first
// picture is up as the crossfade begins, the two mix over its whole length
// (red into blue reads their average between), and no sample taken every
// 50 ms shows the background (green here) or a clip said to be paused.
TEST_F(Transitions, AStillCrossfadesIntoAClipWithoutTheBackground)
{
    const std::string red = still("red.png", "red");
    // Full HD: the clips take a while to fill their queues before their
    // first picture.
    const std::string h264 = clip("blue.mp4", "h264", "blue", 8, "", "1920x1080");
    const std::string hap = clip("blue.mov", "hap", "blue", 8, "", "1920x1080");
    startShow(json::array({
        fadingCue({"11", red, "3", kTarget}, "crossfade", "0", "2"),
        cueJson({"12", h264, "8", kTarget, "media", 25.0}),
        fadingCue({"13", red, "3", kTarget}, "crossfade", "0", "2"),
        cueJson({"14", hap, "8", kTarget, "media", 25.0}),
    }));
    ASSERT_EQ(post("sys/config/back_color", {{"r", 0}, {"g", 255}, {"b", 0}}).status, 200);
    for (const char* from : {"11", "13"}) {
        const std::string into = std::to_string(std::atoi(from) + 1);
        SCOPED_TRACE(std::string("into cue ") + into);
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", from}}).status, 200);
        if (!out)
            out = output(pid);
        ASSERT_NE(out, 0u);
        ASSERT_TRUE(shows(kRed));
        using Clock = std::chrono::steady_clock;
        std::vector<Rgb> samples;
        bool mixed = false;
        Clock::time_point mixFrom{}, mixTo{};
        const auto limit = Clock::now() + 20s;
        while (Clock::now() < limit) {
            const Rgb px = shown();
            samples.push_back(px);
            EXPECT_LT(px[1], 60) << "the background after " << samples.size() << " samples";
            mixed = mixed || near(px, {128, 0, 128}, 24);
            if (mixFrom == Clock::time_point{} && !near(px, kRed, 24))
                mixFrom = Clock::now();
            const json s = status();
            if (s.value("cue_uid", "") == into) {
                EXPECT_NE(s.value("status", ""), "pause") << s.dump();
            }
            if (near(px, kBlue, 8)) {
                mixTo = Clock::now();
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_NE(mixTo, Clock::time_point{}) << "the clip never showed alone";
        EXPECT_TRUE(mixed) << "no sample of the mix at its middle";
        // Over the whole crossfade, not the end of it: from just off the
        // still to just short of the clip is 1.75 s of the two.
        EXPECT_GE(mixTo - mixFrom, 1550ms) << "the mix was cut short";
        EXPECT_TRUE(statusIs(into, "play"));
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "stop"}}).status, 200);
        ASSERT_TRUE(shows(kGreen));
    }
}

// Crossfades of 2 s into and out of pictures that may have alpha (all
// opaque here): a red still into a blue HAP clip coded with alpha, that
// into a red NotchLC clip coded with alpha, that into a blue HAP Q clip,
// that into an opaque NotchLC clip and that into a red still. The two
// colours of every sample add up to the whole picture and the background
// (green) never shows: the levels of each mix add up whatever the alpha
// of its media.
TEST_F(Transitions, CrossfadesWithPicturesThatMayHaveAlphaShowTheWholePicture)
{
    const std::string red = still("red.png", "red");
    const std::string hapAlpha = clip("blue_alpha.mov", "hap_alpha", "blue", 4);
    const std::string notchlcAlpha = notchlcClip("red_alpha.mov", kRed, 4, true);
    const std::string hapQ = clip("blue_q.mov", "hap_q", "blue", 4);
    const std::string notchlc = notchlcClip("red.mov", kRed, 4, false);
    const std::string blue = still("blue.png", "blue");
    startShow(json::array({
        fadingCue({"11", red, "3", kTarget}, "crossfade", "0", "2"),
        fadingCue({"12", hapAlpha, "4", kTarget, "media", 25.0}, "crossfade", "0", "2"),
        fadingCue({"13", notchlcAlpha, "4", kTarget, "media", 25.0}, "crossfade", "0", "2"),
        fadingCue({"14", hapQ, "4", kTarget, "media", 25.0}, "crossfade", "0", "2"),
        fadingCue({"15", notchlc, "4", kTarget, "media", 25.0}, "crossfade", "0", "2"),
        cueJson({"16", blue, "600", kTarget}),
    }));
    ASSERT_EQ(post("sys/config/back_color", {{"r", 0}, {"g", 255}, {"b", 0}}).status, 200);
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
    out = output(pid);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(shows(kRed));
    // Each cue seen alone, and the mixes between them.
    std::vector<std::string> alone;
    int mixes = 0;
    int worstSum = 255 * 2, worstGreen = 0;
    std::string worst; // the cue the status named at the worst sample, and its colour
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < limit) {
        const Rgb px = shown();
        const std::string uid = status().value("cue_uid", "");
        if (near(px, kRed, 8) || near(px, kBlue, 8)) {
            if (alone.empty() || alone.back() != uid)
                alone.push_back(uid);
            if (uid == "16")
                break;
        } else {
            ++mixes;
            if (px[0] + px[2] < worstSum || px[1] > worstGreen)
                worst = uid + " " + std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]);
            worstSum = std::min(worstSum, px[0] + px[2]);
            worstGreen = std::max(worstGreen, px[1]);
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(alone.empty() ? "" : alone.back(), "16") << "the show never came to its last cue";
    EXPECT_GT(mixes, 20) << "the crossfades were cut short";
    EXPECT_GE(worstSum, 230) << "a mix lost some of the picture: " << worst;
    EXPECT_LE(worstGreen, 12) << "a mix let the background through";
    if (HasFailure())
        screenshot("alpha-crossfades");
}

// A red still that asks for a crossfade into the cue after it, a jump to
// the label "blue". Without a subtype the jump cannot be followed: the
// still plays to its end, the show ends then on the screen and in the
// status together, and the system message says why. With the subtype
// "label" the still crossfades into the blue one the jump leads to. The
// cues between (white) never show; the background is green.
TEST_F(Transitions, AJumpAfterACrossfadingCueIsFollowedOrEndsTheShowAsTheStatusSays)
{
    const std::string red = still("red.png", "red");
    const std::string white = still("white.png", "white");
    const std::string blue = still("blue.png", "blue");
    const auto jumpCue = [](const std::string& uid, const std::string& subtype) {
        json j = cueJson({uid, "", "", kTarget, "jump"});
        j["subtype"] = subtype;
        j["next_label"] = "blue";
        return j;
    };
    json blueCue = cueJson({"17", blue, "600", kTarget});
    blueCue["label"] = "blue";
    startShow(json::array({
        fadingCue({"11", red, "3", kTarget}, "crossfade", "0", "2"),
        jumpCue("12", ""),
        cueJson({"13", white, "600", kTarget}),
        fadingCue({"14", red, "3", kTarget}, "crossfade", "0", "2"),
        jumpCue("15", "label"),
        cueJson({"16", white, "600", kTarget}),
        blueCue,
    }));
    ASSERT_EQ(post("sys/config/back_color", {{"r", 0}, {"g", 255}, {"b", 0}}).status, 200);
    using Clock = std::chrono::steady_clock;

    // Not followed. Samples where the screen and the status disagree are
    // counted with the one before them: a change reaches the two within a
    // frame of each other.
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
    out = output(pid);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(shows(kRed));
    int disagree = 0, wrong = 0;
    std::string first;
    Clock::time_point ended{};
    auto limit = Clock::now() + 12s;
    while (Clock::now() < limit && (ended == Clock::time_point{} || Clock::now() - ended < 2s)) {
        const Rgb px = shown();
        const json s = status();
        const std::string said = s.value("status", "") + " " + s.value("cue_uid", "");
        bool agree = true;
        if (near(px, kGreen, 40)) {
            if (ended == Clock::time_point{})
                ended = Clock::now();
            agree = said == "stop ";
        } else {
            agree = near(px, kRed, 40) && said == "play 11";
        }
        disagree = agree ? 0 : disagree + 1;
        if (disagree == 2) {
            ++wrong;
            if (first.empty())
                first = said + " over " + std::to_string(px[0]) + "," + std::to_string(px[1]) + "," +
                        std::to_string(px[2]);
        }
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_NE(ended, Clock::time_point{}) << "the show did not end";
    EXPECT_EQ(wrong, 0) << "the screen and the status disagree, first " << first;
    EXPECT_NE(status().value("sys_message", "").find("Cannot jump: the jump cue with the uid 12 has no subtype"),
              std::string::npos)
        << status().dump();

    // Followed, as a crossfade over the still's whole fade-out.
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "14"}}).status, 200);
    ASSERT_TRUE(shows(kRed));
    int mixes = 0, stray = 0;
    limit = Clock::now() + 12s;
    while (Clock::now() < limit && !near(shown(), kBlue, 8)) {
        const Rgb px = shown();
        mixes += px[0] > 60 && px[2] > 60;
        stray += near(px, kGreen, 40) || near(px, {255, 255, 255}, 40);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(near(shown(), kBlue, 8)) << "the jump was not followed";
    EXPECT_GT(mixes, 10) << "the jump was taken as a cut";
    EXPECT_EQ(stray, 0) << "samples of the background or the cue passed over";
    EXPECT_TRUE(statusIs("17", "play"));
}

// A paused clip seeks: the picture and the cue's time move to the place
// asked, and it stays paused.
TEST_F(Transitions, APausedClipSeeks)
{
    // Red for its first five seconds, blue for the next five.
    const std::string h264 = clip("two.mp4", "h264", "red", 10, "blue");
    const std::string hap = clip("two.mov", "hap", "red", 10, "blue");
    startShow(json::array({cueJson({"11", h264, "10", kTarget, "media", 25.0}),
                           cueJson({"12", hap, "10", kTarget, "media", 25.0})}));
    nettest::Client desk(tcpPort);
    for (const char* uid : {"11", "12"}) {
        SCOPED_TRACE(std::string("cue ") + uid);
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", uid}}).status, 200);
        if (!out)
            out = output(pid);
        ASSERT_NE(out, 0u);
        ASSERT_TRUE(shows(kRed));
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "pause"}}).status, 200);
        ASSERT_TRUE(statusIs(uid, "pause"));
        struct Seek {
            double to;
            Rgb colour;
            bool tcp;
        };
        for (const Seek& s : {Seek{7, kBlue, false}, Seek{2, kRed, true}, Seek{8.5, kBlue, false}}) {
            SCOPED_TRACE(s.to);
            if (s.tcp) {
                ASSERT_TRUE(desk.send("seek " + std::to_string(s.to) + "\r"));
                ASSERT_EQ(desk.readLine(), "OK\r\n");
            } else {
                ASSERT_EQ(post("playlist/1/cue", {{"cmd", "seek"}, {"cue_time", s.to}}).status, 200);
            }
            EXPECT_TRUE(shows(s.colour)) << "the picture did not move";
            EXPECT_TRUE(waitFor([&] { return std::abs(status().value("cue_time", -1.0) - s.to) < 0.2; }, 20))
                << status().dump();
            const json now = status();
            EXPECT_EQ(now.value("status", ""), "pause") << now.dump();
            EXPECT_NEAR(now.value("cue_frameindex", 0), s.to * 25, 6);
        }
        ASSERT_EQ(post("playlist/1/cue", {{"cmd", "stop"}}).status, 200);
        ASSERT_TRUE(statusIs("", "stop"));
    }
}

// The start-up cue, due a second after the start, leaves the cue a desk
// played meanwhile playing, and says so.
TEST_F(Transitions, AStartUpCueDoesNotOverrideAPlaySentBeforeIt)
{
    const std::string red = still("red.png", "red");
    const std::string green = still("green.png", "lime");
    startShow(json::array({cueJson({"11", red, "600", kTarget}), cueJson({"12", green, "600", kTarget})}),
              "<startup><playlist>1</playlist><cue>1</cue></startup>");
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "12"}}).status, 200);
    const std::vector<std::string> lines = log();
    if (indexOf(lines, "Engine : plindex=1 cueindex=1") < lines.size())
        GTEST_SKIP() << "the start-up cue came before the play could be sent";
    ASSERT_TRUE(waitFor([&] { return logged("Engine : Auto play does nothing: a cue was played or stopped before it"); },
                        30));
    out = output(pid);
    ASSERT_NE(out, 0u);
    EXPECT_TRUE(shows(kGreen));
    EXPECT_TRUE(statusIs("12", "play"));
}

// The desk's smaller questions: the master level it set, a jump to a label
// no cue has, a pause cue stored without a path, and hiding the outputs.
TEST_F(Transitions, TheDesksSmallerQuestionsAreAnsweredAsAsked)
{
    const std::string red = still("red.png", "red");
    json jump = cueJson({"13", "", "", kTarget, "jump"});
    jump["subtype"] = "label";
    jump["next_label"] = "nowhere";
    startShow(json::array({cueJson({"11", red, "600", kTarget}), cueJson({"12", "", "600", kTarget, "pause"}), jump}));

    nettest::Client desk(tcpPort);
    for (const char* level : {"30", "90"}) {
        ASSERT_TRUE(desk.send(std::string("set vol ") + level + "\r"));
        ASSERT_EQ(desk.readLine(), "OK\r\n");
        ASSERT_TRUE(desk.send("get vol\r"));
        EXPECT_EQ(desk.readLine(), std::string(level) + ".0000\r\n");
    }

    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
    out = output(pid);
    ASSERT_NE(out, 0u);
    ASSERT_TRUE(shows(kRed));
    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "next"}}).status, 200);
    EXPECT_TRUE(statusIs("12", "play"));
    EXPECT_TRUE(shows(kBlack)) << "the pause cue without a path plays black";

    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "13"}}).status, 200);
    EXPECT_TRUE(waitFor([&] { return status().value("sys_message", "") == "Cannot jump: no cue has the label nowhere"; },
                        20))
        << status().dump();

    ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
    ASSERT_TRUE(shows(kRed));
    ASSERT_EQ(post("op", {{"command", "closeallwindows"}}).status, 200);
    EXPECT_TRUE(waitFor([&] { return shownWindows(pid).empty(); }, 20)) << "the outputs stayed on screen";
    // Still hidden a moment later: the main loop does not show them again.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(shownWindows(pid).empty());
}

} // namespace
