// What lies around the real player cannot freeze or end it: paths that
// name FIFOs, a standard output nobody reads or whose reader has gone, a
// disk whose every sync and log write is slow, a disk that stops taking
// the log's writes, a disk that stops answering the reads of the clips.
#include "LoopbackClient.h"
#include "NotchLCMov.h"
#include "NotchLCWriter.h"
#include "OwnXServer.h"
#include "PlayerProcess.h"
#include "ProjectJson.h"
#include "SlowDisk.h"

#include "plat/named_mutex.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>
#include <vector>

namespace {

using namespace playertest;
using json = nlohmann::json;

const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";

// The status of one request sent from the loopback address `source`; 0 when
// no answer came within `ms`.
int requestFrom(int port, const std::string& source, const std::string& method, const std::string& path,
                const std::string& body = "", int ms = 15000)
{
    nettest::Client c(port, source);
    if (!sendRequest(c, method, path, body))
        return 0;
    return statusOf(c.readHead(ms));
}

class OutsideStalls : public SlowDiskPlayer {
protected:
    // How often the log told of the start of cue `uid`'s media.
    long startsOf(const std::string& uid) const
    {
        const std::vector<std::string> lines = log();
        return std::count(lines.begin(), lines.end(), "Engine : msg_cb_media_start(" + uid + ")");
    }
    // The player with its standard output on the FIFO `out`, errors in the
    // usual file.
    plat::Pid startInto(const fs::path& out)
    {
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>>\"$ORX_TEST_OUT\"", program(),
                                      out.string()};
        const plat::Pid pid = plat::spawn(argv);
        if (pid)
            started.push_back(pid);
        return pid;
    }
    // `count` plays of cue 1 in a row from one desk: how many were answered
    // before the first that was not.
    int plays(int count) const
    {
        const std::string body = json{{"cmd", "play"}, {"uid", "11"}}.dump();
        for (int i = 0; i < count; ++i) {
            if (requestFrom(port, "127.0.0.1", "POST", "playlist/1/cue", body, 10000) != 200)
                return i;
        }
        return count;
    }
};

// Requests naming FIFOs, fourteen at once from each of three addresses, as
// a cue's media, a pause's picture, a cue's audio and a playlist's target:
// each is refused at once, and a desk at a fourth address is answered while
// the show plays on.
TEST_F(OutsideStalls, PathsNamingFifosAreRefusedAndHoldNoWorker)
{
    writeStillShow();
    fs::create_directories(data / "image");
    fs::create_directories(data / "target");
    const fs::path media = data / "image" / "clip.mov";
    const fs::path audio = data / "image" / "sound.wav";
    const fs::path target = data / "target" / "wall.hzx";
    for (const fs::path& f : {media, audio, target})
        ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0) << f;
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    ASSERT_TRUE(playing());

    struct Ask {
        const char* what;
        std::string path;
        json body;
    };
    const std::vector<Ask> asks = {
        {"media", "playlist/1", {{"cmd", "add/media"}, {"ipos", -1}, {"filepath", media.string()}}},
        {"pause", "playlist/1", {{"cmd", "add/pause"}, {"ipos", -1}, {"filepath", media.string()}}},
        {"audio", "playlist/1",
         {{"cmd", "update"}, {"uid", "11"}, {"action", "audio"},
          {"item", {{"audio_name", "sound"}, {"audio_path", audio.string()}}}}},
        {"target", "playlist/1/update",
         {{"action", "target"}, {"target_name", "wall"}, {"target_path", target.string()}}},
    };
    std::vector<std::thread> peers;
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    // As many as a desk may have open at once, from each of three desks.
    constexpr int kPerDesk = 12;
    for (int a = 2; a <= 4; ++a) {
        for (int i = 0; i < kPerDesk; ++i) {
            const Ask& ask = asks[static_cast<size_t>(i) % asks.size()];
            peers.emplace_back([&, a, ask] {
                const int status =
                    requestFrom(port, "127.0.0." + std::to_string(a), "POST", ask.path, ask.body.dump());
                (status == 400 ? refused : other)++;
            });
        }
    }
    for (std::thread& t : peers)
        t.join();
    EXPECT_EQ(refused.load(), 3 * kPerDesk);
    EXPECT_EQ(other.load(), 0);
    // Nothing was stored: the cue has no audio, the playlist no target and
    // no cue was added.
    const json list = curl("GET", "playlist/1").value();
    ASSERT_TRUE(list.contains("items")) << list.dump();
    EXPECT_EQ(list["items"].size(), 1u) << list.dump();
    EXPECT_EQ(list["items"][0].value("audio_path", "?"), "");
    EXPECT_EQ(list.value("target_path", "?"), "");

    EXPECT_EQ(requestFrom(port, "127.0.0.5", "GET", "playlist/1/info", "", 5000), 200);
    EXPECT_TRUE(playing());
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid, 10), 0);
}

// The most memory the player has held resident so far, in bytes; 0 when
// it cannot be read.
uint64_t peakResidentBytes(plat::Pid pid)
{
    for (const std::string& line : splitLines(readFile("/proc/" + std::to_string(pid) + "/status"))) {
        unsigned long long kb = 0;
        if (std::sscanf(line.c_str(), "VmHWM: %llu kB", &kb) == 1)
            return uint64_t{kb} << 10;
    }
    return 0;
}

// A PNG's signature and then 2 GB of zeros, which the media description
// library and a still's probe would read whole: 36 requests for its
// description from three addresses leave a desk at a fourth answered, and
// adding it as a cue answers soon and costs the player little memory.
TEST_F(OutsideStalls, AHugeSlowFileHoldsUpNoDeskAndCostsLittleMemory)
{
    writeStillShow();
    fs::create_directories(data / "image");
    const fs::path slow = data / "image" / "slow.png";
    writeFile(slow, "\x89PNG\r\n\x1a\n");
    fs::resize_file(slow, uint64_t{2} << 30);
    const plat::Pid pid = start({});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    ASSERT_TRUE(playing());

    std::atomic<int> asking{36};
    std::vector<std::thread> peers;
    for (int i = 0; i < 36; ++i) {
        peers.emplace_back([&, i] {
            requestFrom(port, "127.0.0." + std::to_string(2 + i % 3), "GET", "op/mediainfo?" + slow.string(), "",
                        120000);
            --asking;
        });
    }
    // The desk asks while the peers' requests are served; each answer
    // comes as a desk's does on an idle player.
    int asked = 0;
    do {
        EXPECT_EQ(requestFrom(port, "127.0.0.5", "GET", "playlist/1/info", "", 5000), 200) << asked;
        ++asked;
    } while (asking > 0 && asked < 100);
    for (std::thread& t : peers)
        t.join();

    const uint64_t before = peakResidentBytes(pid);
    ASSERT_GT(before, 0u);
    const Reply added = post("playlist/1", {{"cmd", "add/media"}, {"ipos", -1}, {"filepath", slow.string()}});
    EXPECT_NE(added.status, 0) << added.body;
    const uint64_t after = peakResidentBytes(pid);
    EXPECT_LT(after, before + (uint64_t{256} << 20)) << "from " << (before >> 20) << " MB to " << (after >> 20)
                                                     << " MB";
    EXPECT_TRUE(playing());
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid, 10), 0);
}

// A pipe that nobody reads fills after a few hundred lines: the player
// answers on, and the echo goes on once the pipe is read again.
TEST_F(OutsideStalls, AStandardOutputNobodyReadsHoldsUpNoRequest)
{
    writeStillShow();
    const fs::path out = fs::path(home.str()) / "out.fifo";
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    const int reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const plat::Pid pid = startInto(out);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(served());
    ASSERT_TRUE(playing());
    EXPECT_EQ(plays(400), 400);

    // Read again: the echo comes back with the lines logged from then on
    // (what it dropped meanwhile it counts; the log's own tests read that).
    std::string text;
    const auto readSome = [&] {
        char chunk[65536];
        pollfd p{reader, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0) {
            const ssize_t n = ::read(reader, chunk, sizeof chunk);
            if (n <= 0)
                break;
            text.append(chunk, static_cast<size_t>(n));
        }
    };
    readSome();
    EXPECT_EQ(curl("GET", "playlist/1/info").status, 200);
    // The file's last line as the echo writes it, with its stamp.
    const std::vector<std::string> lines = splitLines(readFile(data / "orvanta.log"));
    ASSERT_FALSE(lines.empty());
    const std::string last = lines.back();
    EXPECT_TRUE(waitFor([&] {
        readSome();
        return text.find(last + "\n") != std::string::npos;
    }, 30)) << last;
    ::close(reader);
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid, 10), 0);
}

// A reader that goes away ends the echo, not the player.
TEST_F(OutsideStalls, AStandardOutputWhoseReaderHasGoneEndsNothing)
{
    writeStillShow();
    const fs::path out = fs::path(home.str()) / "out.fifo";
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    int reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const plat::Pid pid = startInto(out);
    ASSERT_TRUE(ready());
    ::close(reader);
    EXPECT_EQ(plays(50), 50);
    EXPECT_TRUE(plat::isAlive(pid));
    EXPECT_TRUE(playing());
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid, 10), 0);
}

// One slowed call as slow_sync.cpp reports it.
struct SlowedCall {
    std::string line;
    unsigned long long start = 0, swapsBefore = 0, swapsAfter = 0;
    // Made by a thread that swaps frames.
    bool onFrameThread = false;
    // The show lock's holds in force at its two ends; false where the
    // player told none.
    bool told = false;
    unsigned long long holdBefore = 0, holdAfter = 0;
};

std::vector<SlowedCall> slowedCalls(const fs::path& report)
{
    std::vector<SlowedCall> calls;
    for (const std::string& line : splitLines(readFile(report))) {
        SlowedCall c{line};
        char what[16] = {};
        int frames = 0;
        const int n = std::sscanf(line.c_str(), "%llu %llu %llu %15s %d %llu %llu", &c.start, &c.swapsBefore,
                                  &c.swapsAfter, what, &frames, &c.holdBefore, &c.holdAfter);
        if (n < 5)
            continue;
        c.onFrameThread = frames != 0;
        c.told = n == 7;
        calls.push_back(c);
    }
    return calls;
}

// The slowed calls that began in [from, to] which the frame loop waited
// for: made by the thread that swaps the frames, or spanned by one hold of
// the show lock, which the frame loop waits out as soon as it needs the
// show. Late frames would tell the same on an idle machine, but a busy one
// makes frames late without any wait for the disk.
std::vector<std::string> stallsWaitedFor(const std::vector<SlowedCall>& calls,
                                         std::chrono::steady_clock::time_point from,
                                         std::chrono::steady_clock::time_point to)
{
    const auto ns = [](std::chrono::steady_clock::time_point t) {
        return static_cast<unsigned long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };
    std::vector<std::string> waited;
    for (const SlowedCall& c : calls) {
        if (c.start < ns(from) || c.start > ns(to))
            continue;
        const bool underShowLock = c.told && c.holdBefore != 0 && c.holdBefore == c.holdAfter;
        if (c.onFrameThread || underShowLock)
            waited.push_back(c.line + (underShowLock ? " (under the show lock)" : " (by the frame loop)"));
    }
    return waited;
}

// A 1080p30 clip plays while ten cues are added 0.3 s apart, the
// playlist's target changes and requests log errors, on a disk whose every
// sync and every write of the log takes 200 ms longer: the frame loop,
// which takes the show lock every frame and logs, never waits for the
// disk: no such call is made by the frame loop's thread, nor while the
// show lock is held, by whichever thread, which the next frame to need the
// show would wait for. The clip shows every frame: a busy machine can make
// a frame late in any one play, so a play with late frames is played again
// with as many adds (up to twice more); a player that waits for the disk
// there loses frames in every play.
TEST_F(OutsideStalls, ASlowDiskMakesAPlayingClipSkipNoFrameWhileCuesAreAdded)
{
    if (plat::searchPath("ffmpeg").empty())
        GTEST_SKIP() << "no ffmpeg";
    constexpr int kFrames = 300;
    fs::create_directories(data / "image");
    const std::string clip = (data / "image" / "hd.mov").string();
    int code = -1;
    plat::spawn({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc2=s=1920x1080:r=30", "-frames:v", std::to_string(kFrames), "-c:v", "hap", "-chunks", "4",
                 "-movflags", "+faststart", clip},
                plat_test::spawnOptions({}, &code));
    ASSERT_EQ(code, 0);
    std::vector<std::string> stills;
    for (int i = 0; i < 10; ++i)
        stills.push_back(picture("add" + std::to_string(i) + ".png", {"-size", "64x48", "xc:blue"}));
    writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
    writeFile(data / "project" / "project.kdn", projectJson(json::array({cueJson({"11", clip, "10", kTarget})})).dump());
    const fs::path report = fs::path(home.str()) / "stalls";
    const plat::Pid pid = startSlowed("ORX_STALL_REPORT", report.string());
    ASSERT_TRUE(ready());
    ASSERT_TRUE(waitFor([&] { return logged("Engine : msg_cb_media_start(11)"); }, 60));
    const std::string framesOf = "HAP_EMedia : Frames of (" + clip + "): ";
    // The count of the clip's plays the log told of, and the last.
    const auto plays = [&](std::string& last) {
        size_t n = 0;
        for (const std::string& line : log()) {
            if (line.starts_with(framesOf)) {
                last = line.substr(framesOf.size());
                ++n;
            }
        }
        return n;
    };
    std::string played;
    int shown = -1, late = -1, refused = -1;
    std::vector<std::string> waited;
    std::vector<SlowedCall> all;
    size_t playsDone = 0;
    // A frame or two late is the machine's load; a player that waits for
    // the disk is late at every slowed call.
    const auto fewLate = [&] { return late >= 0 && late * 50 <= kFrames; };
    for (int play = 0; play < 3 && !fewLate(); ++play, ++playsDone) {
        SCOPED_TRACE("play " + std::to_string(play + 1));
        if (play > 0) {
            const long startsBefore = startsOf("11");
            ASSERT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "11"}}).status, 200);
            ASSERT_TRUE(waitFor([&] { return startsOf("11") > startsBefore; }, 60));
        }
        const size_t before = plays(played);
        const auto from = std::chrono::steady_clock::now();
        for (size_t i = 0; i < stills.size(); ++i) {
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            const Reply added = post("playlist/1", {{"cmd", "add/media"}, {"ipos", -1}, {"filepath", stills[i]}});
            EXPECT_EQ(added.status, 200) << added.body;
            if (i == 4) {
                const Reply changed = post("playlist/1/update", {{"action", "target"},
                                                                 {"target_name", "wall"},
                                                                 {"target_path", "$[kalx]/[custom]/0,0,640,480"}});
                EXPECT_EQ(changed.status, 200) << changed.body;
            }
            // An error line from a request thread.
            post("playlist/1/cue", {{"cmd", "play"}, {"uid", "no such cue"}});
            std::this_thread::sleep_until(next);
        }
        const auto to = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitFor([&] { return plays(played) > before; }, 120));
        ASSERT_EQ(std::sscanf(played.c_str(), "shown %d, late %d, refused %d", &shown, &late, &refused), 3) << played;
        EXPECT_EQ(shown + late, kFrames) << played;
        EXPECT_EQ(refused, 0) << played;
        all = slowedCalls(report);
        const std::vector<std::string> more = stallsWaitedFor(all, from, to);
        waited.insert(waited.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(fewLate()) << "in each play, the last: " << played;
    EXPECT_EQ(curl("GET", "playlist/1").value()["items"].size(), 1u + stills.size() * playsDone)
        << "every add made a cue";
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const SlowedCall& c) {
        return c.line.find(" log ") != std::string::npos;
    })) << "no write of the log was slowed";
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const SlowedCall& c) { return c.told; }))
        << "the player told no hold of its show lock";
    EXPECT_TRUE(waited.empty()) << waited.size() << " of " << all.size() << " slowed calls held the frames up, first: "
                                << waited.front() << " (" << played << ")";
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// The times the frame loop spent in the stops and plays of media, as their
// scopes in the log tell them, from the line `from` on.
std::vector<std::pair<std::string, double>> stopsAndPlays(const std::vector<std::string>& lines, size_t from)
{
    static const std::regex scope(R"(\[END  \] (\w+ : (?:On)?(?:Stop|Play)\(\)) \(dt=([0-9.]+) ms\))");
    std::vector<std::pair<std::string, double>> found;
    for (size_t i = from; i < lines.size(); ++i) {
        std::smatch m;
        if (std::regex_search(lines[i], m, scope))
            found.emplace_back(m[1].str(), std::stod(m[2].str()));
    }
    return found;
}

// Two H.264, two HAP and two NotchLC cues; the first plays, then the disk
// stops answering the clips' reads: its worker is stuck in a read, and a
// worker that reads the file next is stuck in its open or a read. Nexts,
// prevs, a cut, a cue played again and a stop go over them, one a second:
// the frame loop, which carries each out, spends no more than a moment in
// any stop or play (one that waited for a stuck worker would spend its
// whole wait, a second, with no frame drawn), and the changes stop cue
// after cue. Once the disk answers again, the stuck workers leave and a cue
// played again starts.
TEST_F(OutsideStalls, CueChangesOverClipsWhoseReadsHangHoldUpNoFrame)
{
    if (plat::searchPath("ffmpeg").empty())
        GTEST_SKIP() << "no ffmpeg";
    fs::create_directories(data / "image");
    const auto encode = [&](const std::string& name, const std::vector<std::string>& codec) {
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30", "-t", "20"};
        args.insert(args.end(), codec.begin(), codec.end());
        return encoded(name, args);
    };
    const std::string h264 = encode("h264.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const std::string hap = encode("hap.mov", {"-c:v", "hap"});
    std::string notch;
    {
        namespace gen = orx::notchlcgen;
        const int w = 320, h = 240;
        gen::Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 200)};
        const std::vector<std::string> packets(500, gen::encode(p, {gen::lz4, false}));
        notch = (data / "image" / "notch.mov").string();
        std::string error;
        ASSERT_TRUE(gen::writeMov(notch, w, h, packets, 25, &error)) << error;
    }
    writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>");
    writeFile(data / "project" / "project.kdn",
              projectJson(json::array({cueJson({"11", h264, "20", kTarget}), cueJson({"12", hap, "20", kTarget}),
                                       cueJson({"13", notch, "20", kTarget, "media", 25.0}),
                                       cueJson({"14", h264, "20", kTarget}), cueJson({"15", hap, "20", kTarget}),
                                       cueJson({"16", notch, "20", kTarget, "media", 25.0})}))
                  .dump());
    const fs::path hold = fs::path(home.str()) / "hold";
    const plat::Pid pid = startSlowed("ORX_READ_HOLD", hold.string());
    ASSERT_TRUE(ready());
    ASSERT_TRUE(loggedSoon("Engine : msg_cb_media_start(11)", 60));
    writeFile(hold, "");
    ASSERT_TRUE(waitFor([&] { return fs::exists(hold.string() + ".held." + std::to_string(pid)); }, 30))
        << "no read of the playing clip was held";

    const size_t before = log().size();
    // One change a second: each is carried out on its own.
    const std::vector<json> changes = {
        {{"cmd", "next"}}, {{"cmd", "next"}}, {{"cmd", "next"}},
        {{"cmd", "next"}}, {{"cmd", "next"}}, {{"cmd", "prev"}},
        {{"cmd", "play"}, {"uid", "16"}}, {{"cmd", "play"}, {"uid", "16"}}, {{"cmd", "prev"}},
        {{"cmd", "stop"}},
    };
    for (const json& change : changes) {
        EXPECT_EQ(requestFrom(port, "127.0.0.1", "POST", "playlist/1/cue", change.dump(), 10000), 200)
            << change.dump();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const std::vector<std::string> lines = log();
    const auto calls = stopsAndPlays(lines, before);
    EXPECT_GE(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.first.ends_with(": Stop()"); }),
              5)
        << "the changes stopped too few cues";
    // A stop that waited for its stuck worker took a second; one that only
    // asks it to leave, a moment, even on a busy machine.
    for (const auto& [call, ms] : calls)
        EXPECT_LT(ms, 500) << call;
    EXPECT_TRUE(plat::isAlive(pid));

    fs::remove(hold);
    const long startsBefore = startsOf("12");
    EXPECT_EQ(post("playlist/1/cue", {{"cmd", "play"}, {"uid", "12"}}).status, 200);
    EXPECT_TRUE(waitFor([&] { return startsOf("12") > startsBefore; }, 60)) << "the cue played again never started";
    ASSERT_TRUE(plat::terminate(pid));
    EXPECT_EQ(exitCode(pid), 0);
}

// The log's disk stops answering (network storage gone): every write of
// the player's log, and of its watchdog's, waits for good. Each way out
// still ends the player within a few seconds with its exit code and lets go
// of its serving lock, so that a watchdog may start another; the watchdog
// ends on its SIGTERM the same way.
TEST_F(OutsideStalls, AStalledLogDiskKeepsNoWayOutFromEnding)
{
    if (plat::searchPath("Xvfb").empty())
        GTEST_SKIP() << "no Xvfb";
    struct Case {
        const char* what;
        int code;
    };
    const Case cases[] = {{"SIGTERM", 0}, {"sys:terminate", 0}, {"the X server ends", 5}};
    const fs::path runtime = fs::path(home.str()) / "run";
    fs::create_directories(runtime);
    env.push_back(std::make_unique<plat_test::ScopedEnv>("XDG_RUNTIME_DIR", runtime.c_str()));
    const fs::path stall = fs::path(home.str()) / "stall";
    writeStillShow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnXServer server;
        ASSERT_TRUE(server);
        const plat_test::ScopedEnv display("DISPLAY", server.name.c_str());
        fs::remove(data / "url");
        const plat::Pid pid = startSlowed("ORX_LOG_STALL", stall.string());
        ASSERT_TRUE(ready());
        ASSERT_TRUE(playing());
        plat::Pid service = 0;
        ASSERT_TRUE(waitFor([&] { return plat::findProcess("Orvanta_Service", &service); }));
        const auto held = [&](plat::Pid p) { return fs::exists(stall.string() + ".held." + std::to_string(p)); };
        writeFile(stall, "");
        // An error line goes to the disk at once.
        post("playlist/1/cue", {{"cmd", "play"}, {"uid", "no such cue"}});
        ASSERT_TRUE(waitFor([&] { return held(pid); }, 30)) << "no write of the log was held";
        if (c.code == 5) {
            kill(server.pid, SIGKILL);
            plat::waitForExit(server.pid, 5000);
        } else if (std::string(c.what) == "SIGTERM") {
            ASSERT_TRUE(plat::terminate(pid));
        } else {
            post("op", {{"command", "sys:terminate"}});
        }
        EXPECT_EQ(exitCode(pid, 30), c.code);
        {
            plat::NamedMutex serving("OrvantaServing");
            EXPECT_TRUE(serving.tryAcquire()) << "the serving lock is still held";
        }
        if (c.code == 0 && plat::isAlive(service)) {
            // The watchdog's SIGTERM: the first line of its way out is
            // held as well.
            plat::terminate(service);
            EXPECT_TRUE(waitFor([&] { return !plat::isAlive(service); }, 30)) << "the watchdog stays";
            EXPECT_TRUE(held(service)) << "no write of the watchdog's log was held";
        }
        fs::remove(stall);
        plat::Pid other = 0;
        while (plat::findProcess("Orvanta", &other))
            end(other);
        while (plat::findProcess("Orvanta_Service", &other))
            end(other);
    }
}

} // namespace
