// The player's sound through a JACK server on the dummy driver, heard by a
// JACK client of the test's own (JackMeter): every clip, HAP clip and still
// plays a tone of its own, so what is heard tells whose sound plays.
// Cuts and floods of cue changes, a sound that starts with its picture, a
// server that goes away and comes back, a still's sound at its end, and the
// threads' priorities.
#include "JackMeter.h"
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace playertest;
using json = nlohmann::json;

const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";
// One tone per cue; far enough apart for the meter to tell them apart.
const std::vector<double> kTones = {440, 660, 990, 1320};

class SoundOnJack : public PlayerProcess {
protected:
    SoundOnJack() : PlayerProcess({"ffmpeg", "convert", "jackd"}) {}

    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        server = "orx-sound-" + std::to_string(getpid());
        env.push_back(std::make_unique<plat_test::ScopedEnv>("JACK_DEFAULT_SERVER", server.c_str()));
        env.push_back(std::make_unique<plat_test::ScopedEnv>("JACK_NO_START_SERVER", "1"));
        env.push_back(std::make_unique<plat_test::ScopedEnv>("ALSA_CONFIG_PATH", ORX_ALSA_NONE));
        env.push_back(std::make_unique<plat_test::ScopedEnv>("TMPDIR", home.str().c_str()));
        ASSERT_TRUE(serverUp());
    }
    void TearDown() override
    {
        meter.reset();
        PlayerProcess::TearDown();
        jackDummy("stop");
    }

    bool jackDummy(const char* what)
    {
        int code = -1;
        plat::spawn({ORX_JACK_DUMMY, what, server, "48000"}, plat_test::spawnOptions({}, &code));
        return code == 0;
    }
    bool serverUp()
    {
        if (!jackDummy("start"))
            return false;
        meter = std::make_unique<JackMeter>(server, kTones);
        return meter->open();
    }
    void serverDown()
    {
        meter.reset();
        jackDummy("stop");
    }

    // A clip of the media SDK's kind (H.264 with AAC), or a HAP clip (with
    // PCM), of `seconds` sounding tone `k`.
    std::string clip(const std::string& name, size_t k, bool hap, int seconds = 6)
    {
        const std::string s = std::to_string(seconds);
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + s, "-f", "lavfi",
                                      "-i", "sine=frequency=" + std::to_string(int(kTones[k])) + ":sample_rate=48000:duration=" + s,
                                      "-ac", "2"};
        if (hap)
            args.insert(args.end(), {"-c:v", "hap", "-c:a", "pcm_s16le"});
        else
            args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac"});
        return encoded(name, args);
    }
    std::string tone(const std::string& name, size_t k, int seconds = 6)
    {
        return encoded(name, {"-f", "lavfi", "-i",
                              "sine=frequency=" + std::to_string(int(kTones[k])) + ":sample_rate=48000:duration=" +
                                  std::to_string(seconds),
                              "-ac", "2"});
    }
    static json cue(const std::string& uid, const std::string& media, bool loop = true,
                    const std::string& audio = "")
    {
        json c = cueJson({uid, media, audio.empty() ? "" : "600", kTarget, "media", 25.0, loop});
        c["audio_path"] = audio;
        return c;
    }
    // The show: two SDK clips, a HAP clip and a still with a sound file.
    void writeShow()
    {
        const std::string still = picture("still.png", {"-size", "320x240", "xc:orange"});
        writeConfig();
        writeFile(data / "project" / "project.kdn",
                  projectJson(json::array({cue("11", clip("a.mp4", 0, false)), cue("12", clip("b.mp4", 1, false)),
                                           cue("13", clip("c.mov", 2, true)),
                                           cue("14", still, true, tone("d.wav", 3))}))
                      .dump());
    }
    size_t toneOf(const std::string& uid) const { return size_t(std::stoi(uid) - 11); }
    bool cmd(const std::string& what, const std::string& uid = "")
    {
        json body = {{"cmd", what}};
        if (!uid.empty())
            body["uid"] = uid;
        return post("playlist/1/cue", body).status == 200;
    }
    // Waits for a settled status, then for that cue's tone alone.
    bool hearsTheCueOnStatus(double seconds = 15)
    {
        std::string uid;
        waitFor([&] {
            const json s = status();
            uid = s.value("cue_uid", "");
            return s.value("status", "") == "play" && !uid.empty();
        }, seconds);
        if (uid.size() != 2)
            return false;
        const bool heard = meter->hearsOnly(toneOf(uid), seconds);
        if (!heard)
            std::printf("cue %s: levels %.3f %.3f %.3f %.3f\n", uid.c_str(), meter->level(0), meter->level(1),
                        meter->level(2), meter->level(3));
        return heard;
    }
    // Whether a line of the log holds `part`; waited for up to `seconds`.
    bool logHolds(const std::string& part, double seconds = 0) const
    {
        const auto holds = [&] {
            for (const std::string& line : log())
                if (line.find(part) != std::string::npos)
                    return true;
            return false;
        };
        return seconds > 0 ? waitFor(holds, seconds) : holds();
    }
    bool alive(plat::Pid pid) const { return plat::isAlive(pid) && curl("GET", "playlist/1/info").status == 200; }

    std::string server;
    std::unique_ptr<JackMeter> meter;
    plat::Pid player = 0; // started on the show by Sound's SetUp
};

// Every case plays the same show.
class Sound : public SoundOnJack {
protected:
    void SetUp() override
    {
        SoundOnJack::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        writeShow();
        player = start({});
        ASSERT_TRUE(ready());
        ASSERT_TRUE(served());
    }
};

// Cases with a show of their own.
class SoundFiles : public SoundOnJack {};

// The scheduling policy of every thread of `pid`, by name.
std::multimap<std::string, int> threadPolicies(plat::Pid pid)
{
    std::multimap<std::string, int> out;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(tasks, ec)) {
        std::string name = readFile(t.path() / "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        const std::string stat = readFile(t.path() / "stat");
        // A thread that ended since the listing has nothing left to read.
        const size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos || nameEnd + 2 > stat.size())
            continue;
        // The fields after the name in parentheses; the policy is field 41.
        std::istringstream rest(stat.substr(nameEnd + 2));
        std::string field;
        int policy = -1;
        for (int i = 3; rest >> field; ++i) {
            if (i == 41) {
                policy = std::atoi(field.c_str());
                break;
            }
        }
        out.emplace(name, policy);
    }
    return out;
}

// Cuts from cue to cue, each heard, then twenty nexts 50 ms apart: the
// player lives on, and the cue the status names is heard, alone. No
// thread of the player runs real-time above the sound's.
TEST_F(Sound, CutsAndAFloodOfNextsEndOnTheCuesSound)
{
    ASSERT_TRUE(cmd("play", "11"));
    ASSERT_TRUE(hearsTheCueOnStatus()) << "the first cue";
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(cmd(i % 3 == 2 ? "prev" : "next"));
        ASSERT_TRUE(hearsTheCueOnStatus()) << "after cut " << i;
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(cmd("next")) << "next " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(hearsTheCueOnStatus()) << "after the flood";
    EXPECT_TRUE(alive(player));
    for (const auto& [name, policy] : threadPolicies(player))
        EXPECT_TRUE(policy == SCHED_OTHER || policy == SCHED_BATCH || policy == SCHED_IDLE)
            << name << " runs at policy " << policy;
}

// A cut into a cue whose sound comes from a sound file of its own (a still,
// a clip without sound of its own): the sound is heard, and starts with the
// picture, neither once its output has opened after it nor before it; so
// does an H.264 clip's own sound, which is queued ahead of its frames. Each
// case plays a red HAP clip with its own tone and steps to the cue; the
// screen and the meter are read together every 10 ms.
TEST_F(SoundFiles, AnOwnSoundFileStartsWithItsPictureAtACut)
{
    writeConfig();
    const auto solid = [](const std::string& colour) {
        return std::vector<std::string>{"-f", "lavfi", "-i", "color=c=" + colour + ":size=320x240:rate=25:duration=20"};
    };
    std::vector<std::string> red = solid("red");
    red.insert(red.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-ac", "2", "-c:v",
                           "hap", "-c:a", "pcm_s16le"});
    std::vector<std::string> blue = solid("blue");
    blue.insert(blue.end(), {"-c:v", "hap"});
    std::vector<std::string> sdkBlue = solid("blue");
    sdkBlue.insert(sdkBlue.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25"});
    // With a sound of its own rather than a file's.
    std::vector<std::string> sdkBlueTone = solid("blue");
    sdkBlueTone.insert(sdkBlueTone.end(), {"-f", "lavfi", "-i", "sine=frequency=1320:sample_rate=48000:duration=20",
                                           "-ac", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a",
                                           "aac"});
    const std::string still = picture("green.png", {"-size", "320x240", "xc:lime"});
    const std::string redClip = encoded("red.mov", red);
    writeFile(data / "project" / "project.kdn",
              projectJson(json::array({cue("21", still, true, tone("d.wav", 3, 60)), cue("22", redClip),
                                       cue("23", encoded("blue.mov", blue), true, tone("b.wav", 1, 60)),
                                       cue("24", redClip),
                                       cue("25", encoded("blue.mp4", sdkBlue), true, tone("c.wav", 2, 60)),
                                       cue("26", redClip), cue("27", encoded("bluetone.mp4", sdkBlueTone))}))
                  .dump());
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    struct Case {
        const char* what;
        const char* from; // a red clip
        const char* step;
        unsigned long shift; // of the picture's colour in 0xRRGGBB
        size_t tone;
        // A sound file starts as its play does, and a loaded machine's
        // frame may show the picture a little after; a clip's own sound
        // plays from its first frame shown, never before it.
        bool ownSound;
    };
    const Case cases[] = {
        {"a still with a sound file", "22", "prev", 8, 3, false},
        {"a HAP clip with a sound file", "22", "next", 0, 1, false},
        {"an H.264 clip with a sound file", "24", "next", 0, 2, false},
        {"an H.264 clip with a sound of its own", "26", "next", 0, 3, true},
    };
    uintptr_t win = 0;
    for (const Case& c : cases) {
        // When the cue's picture, then its sound, first came after the cut.
        const auto cut = [&](double& pictureAt, double& soundAt) {
            ASSERT_TRUE(cmd("stop"));
            ASSERT_TRUE(cmd("play", c.from));
            if (!win)
                win = output(pid);
            ASSERT_NE(win, 0u);
            ASSERT_TRUE(meter->hearsOnly(0, 15)) << c.what;
            std::atomic<double> picture{-1}, sound{-1};
            std::atomic<bool> done{false};
            const auto t0 = std::chrono::steady_clock::now();
            std::thread watch([&] {
                while (!done && (picture < 0 || sound < 0)) {
                    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    if (picture < 0 && ((x11.pixel(win, 160, 120) >> c.shift) & 0xFF) > 128)
                        picture = t;
                    if (sound < 0 && meter->level(c.tone) > JackMeter::kHeard)
                        sound = t;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            EXPECT_TRUE(cmd(c.step));
            waitFor([&] { return picture >= 0 && sound >= 0; }, 15);
            done = true;
            watch.join();
            pictureAt = picture;
            soundAt = sound;
            ASSERT_GE(pictureAt, 0) << c.what << ": its picture never came";
            ASSERT_GE(soundAt, 0) << c.what << ": its sound never came";
        };
        double pictureAt = -1, soundAt = -1;
        cut(pictureAt, soundAt);
        if (HasFatalFailure())
            return;
        // The sound's output takes about a tenth of a second to open; a few
        // of the server's cycles are left for a busy machine.
        EXPECT_LT(soundAt - pictureAt, 0.07) << c.what << ": picture at " << pictureAt << " s, sound at " << soundAt
                                             << " s";
        if (c.ownSound) {
            // A loaded machine may show a picture late now and then; a sound
            // that starts before its picture does so at every cut.
            if (soundAt - pictureAt <= -0.07) {
                cut(pictureAt, soundAt);
                if (HasFatalFailure())
                    return;
            }
            EXPECT_GT(soundAt - pictureAt, -0.07)
                << c.what << ": its sound came before its picture, picture at " << pictureAt << " s, sound at "
                << soundAt << " s";
        }
    }
    EXPECT_TRUE(alive(pid));
}

// Stops thread `tid` of a child of ours for `span` while its other threads
// run on.
bool stallThread(long tid, std::chrono::milliseconds span)
{
    if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0)
        return false;
    int state = 0;
    const bool stopped =
        ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 && waitpid(pid_t(tid), &state, __WALL) == tid;
    if (stopped)
        std::this_thread::sleep_for(span);
    return ptrace(PTRACE_DETACH, tid, nullptr, nullptr) == 0 && stopped;
}

// A cue's sound while the GL thread stands still for a quarter of a second
// now and then (a slow frame, a busy machine): the sound plays on from what
// was read ahead. Counted: the runs of the server's cycles in which the
// cue's tone fell below half its usual level, of three cycles (64 ms) or
// more; a cycle or two lost to a loaded machine's scheduling is not the GL
// thread's.
TEST_F(SoundFiles, ACuesSoundPlaysOnWhileTheGLThreadStalls)
{
    writeConfig();
    writeFile(data / "project" / "project.kdn",
              projectJson(json::array({cue("31", clip("a.mp4", 0, false, 30)), cue("32", clip("c.mov", 2, true, 30))}))
                  .dump());
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    long gl = 0;
    ASSERT_TRUE(waitFor([&] { return (gl = threadNamed(pid, "orx-gl")) != 0; }));
    struct Case {
        const char* what;
        const char* uid;
        size_t tone;
    };
    const Case cases[] = {
        {"an H.264 clip", "31", 0},
        {"a HAP clip", "32", 2},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(cmd("play", c.uid));
        ASSERT_TRUE(meter->hearsOnly(c.tone, 20, 1.0)) << c.what << ": its sound never came";
        meter->record(c.tone, 1000);
        for (int stall = 0; stall < 3; ++stall) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ASSERT_TRUE(stallThread(gl, std::chrono::milliseconds(250))) << c.what;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::vector<double> levels = meter->recorded();
        ASSERT_GT(levels.size(), 50u) << c.what;

        std::vector<double> sorted = levels;
        std::sort(sorted.begin(), sorted.end());
        const double usual = sorted[sorted.size() / 2];
        std::vector<std::pair<size_t, size_t>> breaks; // first cycle, cycles
        for (size_t i = 0; i < levels.size(); ++i) {
            if (levels[i] >= usual / 2)
                continue;
            if (!breaks.empty() && breaks.back().first + breaks.back().second == i)
                ++breaks.back().second;
            else
                breaks.emplace_back(i, 1);
        }
        std::erase_if(breaks, [](const auto& b) { return b.second < 3; });
        std::ostringstream told;
        for (const auto& [first, cycles] : breaks)
            told << " at " << double(first) * meter->cycleSeconds() << " s for "
                 << double(cycles) * meter->cycleSeconds() << " s;";
        EXPECT_TRUE(breaks.empty()) << c.what << ": " << breaks.size() << " breaks in " << levels.size()
                                    << " cycles (usual level " << usual << "):" << told.str();
    }
    EXPECT_TRUE(alive(pid));
}

// The server goes away while a clip plays: said in the status and the
// log; started again, the next cues are heard without a restart of the
// player.
TEST_F(Sound, TheServerGoingAwayIsToldAndItsReturnHeard)
{
    ASSERT_TRUE(cmd("play", "13"));
    ASSERT_TRUE(hearsTheCueOnStatus());
    serverDown();
    EXPECT_TRUE(waitFor([&] { return status().value("sys_message", "").find("No sound") != std::string::npos; }, 15))
        << status().dump();
    EXPECT_TRUE(logHolds("No sound: the audio output went away", 15));
    ASSERT_TRUE(serverUp());
    for (const char* step : {"next", "prev", "prev", "next"}) {
        ASSERT_TRUE(cmd(step));
        EXPECT_TRUE(hearsTheCueOnStatus()) << "after " << step;
    }
    EXPECT_TRUE(alive(player));
}

// The server gone for good, whether a cue played or none did: every later
// cue with sound (clips, HAP clips, a still's sound file, played by the
// operator) says in the status that it plays without sound, its picture
// plays, and nothing calls it a cue that cannot start. The server back, the
// cue that started silent is heard, played on rather than again, and the
// message goes: a HAP clip's own sound, a still's sound file, an H.264
// clip's own sound.
TEST_F(Sound, EveryCueWithSoundSaysItPlaysSilentWhileTheServerIsGone)
{
    if (!followInfo())
        GTEST_SKIP() << "no python3-websockets";
    const auto saidSilent = [&] {
        const std::vector<std::string> all = tasks();
        return size_t(std::count_if(all.begin(), all.end(),
                                    [](const std::string& t) { return t.starts_with("No sound: "); }));
    };
    // Each cue played says so anew, and the status keeps it while it plays.
    const auto playsSilentSaying = [&](const std::string& uid) {
        const size_t before = saidSilent();
        EXPECT_TRUE(cmd("play", uid));
        EXPECT_TRUE(waitFor([&] { return saidSilent() > before; }, 15)) << "cue " << uid;
        EXPECT_TRUE(waitFor([&] {
            const json st = status();
            return st.value("status", "") == "play" && st.value("cue_uid", "") == uid &&
                   st.value("sys_message", "").starts_with("No sound: ");
        }, 15)) << "cue " << uid << ": " << status().dump();
    };
    // The cue on, started silent, is heard without another play.
    const auto heardOnOnceTheServerIsBack = [&](const std::string& uid) {
        ASSERT_TRUE(serverUp());
        EXPECT_TRUE(hearsTheCueOnStatus(20)) << "cue " << uid;
        EXPECT_EQ(status().value("cue_uid", ""), uid);
        EXPECT_TRUE(waitFor([&] { return status().value("sys_message", "") == "The audio output plays again"; }, 15))
            << "cue " << uid << ": " << status().dump();
    };
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "gone while a cue plays" : "gone while stopped");
        ASSERT_TRUE(cmd("play", "13"));
        ASSERT_TRUE(hearsTheCueOnStatus());
        if (!playing) {
            ASSERT_TRUE(cmd("stop"));
        }
        serverDown();
        for (const char* uid : {"11", "13", "12", "14", "13"})
            playsSilentSaying(uid);
        EXPECT_FALSE(logHolds("Cannot START"));
        heardOnOnceTheServerIsBack("13");
    }
    for (const char* uid : {"14", "11"}) {
        serverDown();
        playsSilentSaying(uid);
        heardOnOnceTheServerIsBack(uid);
    }
    EXPECT_TRUE(alive(player));
}

// A clip started while the server is gone takes its sound back, once the
// server returns, where its picture is: the HAP clip's own sound, which is
// read ahead of its picture, and a sound file beside a HAP clip's picture.
// Picture and sound go red and loud together for one second in two; the
// rises of each, read every 10 ms, meet within a tenth of a second.
TEST_F(SoundFiles, ACueStartedSilentTakesItsSoundBackInStepWithItsPicture)
{
    writeConfig();
    const std::string blink = "color=c=red:size=320x240:rate=25:duration=30,"
                              "drawbox=x=0:y=0:w=iw:h=ih:color=black:t=fill:enable='gte(mod(t,2),1)'";
    const std::string beep = "aevalsrc='sin(2*PI*440*t)*lt(mod(t,2),1)':s=48000:d=30";
    const std::string own = encoded("own.mov", {"-f", "lavfi", "-i", blink, "-f", "lavfi", "-i", beep, "-ac", "2",
                                                "-c:v", "hap", "-c:a", "pcm_s16le"});
    const std::string silent = encoded("silent.mov", {"-f", "lavfi", "-i", blink, "-c:v", "hap"});
    const std::string file = encoded("beep.wav", {"-f", "lavfi", "-i", beep, "-ac", "2"});
    writeFile(data / "project" / "project.kdn",
              projectJson(json::array({cue("41", own), cue("42", silent, true, file)})).dump());
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    // Each cue, and the file whose sound it plays.
    for (const auto& [uid, sound] : {std::pair{"41", own}, std::pair{"42", file}}) {
        SCOPED_TRACE(uid);
        serverDown();
        ASSERT_TRUE(cmd("play", uid));
        // Its own open found no output (not the last cue's output lost).
        ASSERT_TRUE(waitFor([&] {
            const json st = status();
            return st.value("cue_uid", "") == uid &&
                   st.value("sys_message", "").starts_with("No sound: the audio output cannot be opened for " + sound);
        }, 15)) << status().dump();
        const uintptr_t win = output(pid);
        ASSERT_NE(win, 0u);
        // It plays on silent a while: what its sound was read up to
        // meanwhile says nothing of where its picture is.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ASSERT_TRUE(serverUp());
        ASSERT_TRUE(waitFor([&] { return meter->level(0) > JackMeter::kHeard; }, 20)) << "its sound never came";
        // The times (s) at which the picture went red, and the sound loud.
        std::vector<double> reds, loud;
        bool wasRed = true, wasLoud = true;
        const auto t0 = std::chrono::steady_clock::now();
        for (double t = 0; t < 6.5;
             t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()) {
            const bool red = ((x11.pixel(win, 160, 120) >> 16) & 0xFF) > 128;
            const bool sounds = meter->level(0) > JackMeter::kHeard;
            if (red && !wasRed)
                reds.push_back(t);
            if (sounds && !wasLoud)
                loud.push_back(t);
            wasRed = red;
            wasLoud = sounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(reds.size(), 2u);
        ASSERT_GE(loud.size(), 2u);
        for (const double r : reds) {
            double nearest = 1e9;
            for (const double l : loud)
                if (std::fabs(l - r) < std::fabs(nearest))
                    nearest = l - r;
            EXPECT_LT(std::fabs(nearest), 0.1) << "red at " << r << " s: the sound rose " << nearest << " s from it";
        }
    }
    EXPECT_TRUE(alive(pid));
}

// A still's sound lets go of its output when the still stops, and plays
// again from its start at the next play.
TEST_F(Sound, AStillsSoundLetsGoOfItsOutputAtItsEnd)
{
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(cmd("play", "14"));
        ASSERT_TRUE(hearsTheCueOnStatus()) << "round " << round;
        ASSERT_TRUE(cmd("stop"));
        EXPECT_TRUE(waitFor([&] { return meter->othersPorts().empty(); }, 10)) << "round " << round;
    }
    EXPECT_FALSE(logHolds("Already started"));
    EXPECT_TRUE(alive(player));
}

} // namespace
