// The real player's threads: a show of a hundred HAP clips holds the chunk
// workers of one, many stills decode on a few threads rather than one each,
// and every thread the player makes carries a name of its own, so that an
// operator's thread list tells what is busy.
#include "PlayerProcess.h"
#include "ProjectJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <sstream>

namespace playerthreads {
namespace {

using namespace playertest;
using json = nlohmann::json;

const std::string kTarget = "$[kalx]/[custom]/100,100,320,240";

json cue(const std::string& uid, const std::string& media, const std::string& length)
{
    return cueJson({uid, media, length, kTarget});
}

// The player's threads by id, with their names.
std::map<int, std::string> threadsOf(plat::Pid pid)
{
    std::map<int, std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name = readFile(entry.path() / "comm");
        if (name.empty())
            continue; // ended meanwhile
        if (name.back() == '\n')
            name.pop_back();
        out[std::atoi(entry.path().filename().c_str())] = name;
    }
    return out;
}

size_t threadCount(plat::Pid pid)
{
    size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

std::string listed(const std::map<int, std::string>& threads)
{
    std::ostringstream out;
    for (const auto& [tid, name] : threads)
        out << tid << " " << name << "\n";
    return out.str();
}

size_t named(const std::map<int, std::string>& threads, const std::string& name)
{
    return size_t(std::count_if(threads.begin(), threads.end(), [&](const auto& t) { return t.second == name; }));
}

class PlayerThreads : public PlayerProcess {
protected:
    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        if (plat::searchPath("ffmpeg").empty())
            GTEST_SKIP() << "no ffmpeg";
        fs::create_directories(data / "image");
    }

    // A short HAP clip of four chunks a frame, so that its frames decode on
    // the chunk workers.
    std::string hapClip()
    {
        return make("clip.mov", {"-f", "lavfi", "-i", "testsrc2=s=128x96:r=30", "-frames:v", "60", "-c:v", "hap",
                                 "-format", "hap", "-chunks", "4"});
    }
    // A picture that takes the decoder a while.
    std::string still(const std::string& name)
    {
        return make(name, {"-f", "lavfi", "-i", "testsrc2=s=1280x720", "-frames:v", "1", "-q:v", "2"});
    }
    std::string make(const std::string& name, const std::vector<std::string>& args) { return encoded(name, args); }
    // Copies of one still under `count` names.
    std::vector<std::string> stills(size_t count)
    {
        const std::string first = still("still0.jpg");
        std::vector<std::string> out{first};
        for (size_t i = 1; i < count; ++i) {
            const fs::path copy = data / "image" / ("still" + std::to_string(i) + ".jpg");
            fs::copy_file(first, copy, fs::copy_options::overwrite_existing);
            out.push_back(copy.string());
        }
        return out;
    }

    // Starts the show of `cues` from its first cue, with the TCP and OSC
    // inputs listening too.
    plat::Pid startShow(const json& cues)
    {
        fs::remove(data / "orvanta.log"); // a new player writes its own
        writeConfig("<startup><playlist>1</playlist><cue>1</cue></startup>" + inputs());
        writeFile(data / "project" / "project.kdn", projectJson(cues).dump());
        return start({});
    }
    // The player without a show.
    plat::Pid startIdle()
    {
        writeConfig(inputs());
        return start({});
    }
    static std::string inputs()
    {
        return "<tcp_control><addr ip=\"127.0.0.1\" port=\"" + std::to_string(freePort()) +
               "\"/></tcp_control><osc_in prefix=\"show\"><addr ip=\"127.0.0.1\" port=\"" +
               std::to_string(freePort()) + "\"/></osc_in>";
    }
    bool started(const std::string& uid, double seconds = 120) const
    {
        return waitFor([&] { return logged("Engine : msg_cb_media_start(" + uid + ")"); }, seconds);
    }
    void stop(plat::Pid pid)
    {
        ASSERT_TRUE(plat::terminate(pid));
        EXPECT_EQ(exitCode(pid), 0);
    }

    // The most threads, and still decoders, the player had at once from its
    // start until the cue `uid` started and every picture it asked for was
    // decoded: the decoders leave once none is left to decode.
    struct Peak {
        size_t threads = 0;
        size_t decoders = 0;
    };
    Peak peakUntilDecoded(plat::Pid pid, const std::string& uid)
    {
        std::atomic<bool> done{false};
        Peak peak;
        std::thread sampler([&] {
            while (!done) {
                peak.threads = std::max(peak.threads, threadCount(pid));
                peak.decoders = std::max(peak.decoders, named(threadsOf(pid), "still-decode"));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const bool cueStarted = started(uid);
        const bool decodersLeft = waitFor([&] { return named(threadsOf(pid), "still-decode") == 0; }, 120);
        done = true;
        sampler.join();
        EXPECT_TRUE(cueStarted) << uid;
        EXPECT_TRUE(decodersLeft) << listed(threadsOf(pid));
        return peak;
    }
    // Whether the play of the cue `uid` has ended.
    bool ended(const std::string& uid) const
    {
        for (const std::string& l : log())
            if (l.starts_with("Engine : msg_cb_media_end(" + uid + ")"))
                return true;
        return false;
    }

    static size_t unnamedOf(plat::Pid pid, const std::map<int, std::string>& threads)
    {
        size_t unnamed = 0;
        for (const auto& [tid, name] : threads)
            unnamed += tid != pid && name == "Orvanta" ? 1 : 0;
        return unnamed;
    }
    // Whether the threads look as expectNamed asks, once a thread that
    // names itself has begun.
    static bool allNamed(plat::Pid pid)
    {
        const std::map<int, std::string> threads = threadsOf(pid);
        return !threads.empty() && unnamedOf(pid, threads) == 0 && named(threads, "orx-gl") == 1 &&
               named(threads, "http-worker") == 30 && named(threads, "osc-recv") == 1;
    }
    // Every thread but the first (which carries the program's name for the
    // system) has a name of its own: none the program's, and the driver's
    // threads not the GL thread's.
    void expectNamed(plat::Pid pid, const std::string& when)
    {
        SCOPED_TRACE(when);
        const std::map<int, std::string> threads = threadsOf(pid);
        ASSERT_FALSE(threads.empty());
        EXPECT_EQ(unnamedOf(pid, threads), 0u) << "threads without a name of their own\n" << listed(threads);
        EXPECT_EQ(named(threads, "orx-gl"), 1u) << listed(threads);
        EXPECT_EQ(named(threads, "http-worker"), 30u) << listed(threads);
        EXPECT_EQ(named(threads, "osc-recv"), 1u) << listed(threads);
    }
};

TEST_F(PlayerThreads, AHundredHapCuesHoldNoMoreThreadsThanOne)
{
    const std::string clip = hapClip();
    const std::string picture = still("hold.jpg");
    // One clip played before the still, against five played and a hundred
    // loaded: each clip once held workers of its own, as many as the
    // machine has processors.
    const plat::Pid one = startShow(json::array({cue("11", clip, "0.3"), cue("12", picture, "600")}));
    ASSERT_TRUE(started("12"));
    // The clip's play has handed over to the still's.
    ASSERT_TRUE(waitFor([&] { return ended("11"); }));
    const size_t withOne = threadCount(one);
    EXPECT_EQ(named(threadsOf(one), "hap-chunk"), std::min(64u, std::max(1u, std::thread::hardware_concurrency())));
    stop(one);

    json cues = json::array();
    for (int i = 0; i < 5; ++i)
        cues.push_back(cue(std::to_string(11 + i), clip, "0.3"));
    cues.push_back(cue("16", picture, "600"));
    for (int i = 0; i < 95; ++i)
        cues.push_back(cue(std::to_string(17 + i), clip, "0.3"));
    const plat::Pid hundred = startShow(cues);
    ASSERT_TRUE(started("16", 240));
    for (const std::string uid : {"11", "12", "13", "14", "15"}) {
        EXPECT_TRUE(loggedSoon("Engine : msg_cb_media_start(" + uid + ")")) << uid;
        EXPECT_TRUE(waitFor([&] { return ended(uid); })) << uid;
    }
    const size_t withHundred = threadCount(hundred);
    // A play worker more or less as the cues hand over.
    EXPECT_LE(withHundred, withOne + 3) << listed(threadsOf(hundred));
    stop(hundred);
}

TEST_F(PlayerThreads, ManyStillCuesDecodeOnNoMoreThreadsThanThePoolHolds)
{
    const std::vector<std::string> pictures = stills(200);
    const plat::Pid one = startShow(json::array({cue("11", pictures[0], "600")}));
    const Peak peakOne = peakUntilDecoded(one, "11");
    stop(one);

    json cues = json::array();
    for (size_t i = 0; i < pictures.size(); ++i)
        cues.push_back(cue(std::to_string(11 + i), pictures[i], "600"));
    const plat::Pid many = startShow(cues);
    const Peak peakMany = peakUntilDecoded(many, "11");
    const std::map<int, std::string> threads = threadsOf(many);
    const size_t bound = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    EXPECT_GE(peakMany.decoders, 1u);
    EXPECT_LE(peakMany.decoders, bound) << listed(threads);
    // One still's decode thread against at most the pool's.
    EXPECT_LE(peakMany.threads, peakOne.threads + bound - 1 + 2) << listed(threads);
    stop(many);
}

TEST_F(PlayerThreads, EveryThreadHasANameOfItsOwnIdleAndWhilePlaying)
{
    const plat::Pid idle = startIdle();
    ASSERT_TRUE(ready());
    ASSERT_TRUE(waitFor([&] { return served(); }));
    // Each thread names itself as it begins: once the inputs' threads have.
    EXPECT_TRUE(waitFor([&] { return allNamed(idle); }));
    expectNamed(idle, "idle");
    stop(idle);

    const std::string clip = hapClip();
    // Its decoder's threads start as the GL thread opens it.
    const std::string h264 = make("clip.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30", "-frames:v", "60",
                                               "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    const std::string picture = still("hold.jpg");
    const plat::Pid pid =
        startShow(json::array({cue("11", clip, "2"), cue("12", h264, "2"), cue("13", picture, "600")}));
    // The threads a play starts are there once it reports its start (its
    // decoders came with the open before it); those that name themselves
    // have done so once the ones looked at are named.
    ASSERT_TRUE(started("11"));
    EXPECT_TRUE(waitFor([&] { return allNamed(pid) && named(threadsOf(pid), "hap-chunk") > 0; }));
    expectNamed(pid, "playing a HAP clip");
    EXPECT_GT(named(threadsOf(pid), "hap-chunk"), 0u);
    ASSERT_TRUE(started("12"));
    EXPECT_TRUE(waitFor([&] { return allNamed(pid); }));
    expectNamed(pid, "playing an H.264 clip");
    ASSERT_TRUE(started("13"));
    EXPECT_TRUE(waitFor([&] { return allNamed(pid); }));
    expectNamed(pid, "playing a still");
    stop(pid);
}

} // namespace
} // namespace playerthreads
