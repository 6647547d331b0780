// HAP clips played through their handler, drawn into a framebuffer and read
// back against the ffmpeg tool's own decode of the same clip; the clock's
// edges (short clips, the end, loops) and frames the decoder refuses.
#include "gl/NormProgram.h"
#include "media/hap/HAP_EMediaHandler.h"
#include "media/tests/MediaGLFixture.h"
#include "orx/test/TempFolder.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 128;
constexpr int kHeight = 96;
constexpr int kFps = 25;
constexpr int kShortFps = 5;

fs::path folder()
{
    static const orx::test::TempFolder f("hapmedia");
    return f.path();
}

bool run(const std::string& cmd)
{
    const fs::path log = folder() / "tool.log";
    if (std::system((cmd + " > '" + log.string() + "' 2>&1").c_str()) == 0)
        return true;
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    ADD_FAILURE() << cmd << ": " << text.str();
    return false;
}

std::string q(const fs::path& p)
{
    return "'" + p.string() + "'";
}

const std::string kEncode = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
const std::string kPattern = "-f lavfi -i testsrc2=s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                             ":r=" + std::to_string(kFps);
const std::string kRed = "-f lavfi -i color=c=red:s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                         ":r=" + std::to_string(kFps);

// A clip of the recipe table by name, made once per process. Frame counts
// stay above the pool's 20 slots except where a test is about short clips.
fs::path clip(const std::string& name)
{
    static std::mutex lock;
    std::lock_guard guard(lock);
    const fs::path path = folder() / name;
    if (fs::exists(path))
        return path;
    static const std::map<std::string, std::string> encoded = {
        // More chunks than the chunk pool has workers on most machines: the
        // pool runs them in rounds.
        {"hap1.mov", kPattern + " -frames:v 30 -c:v hap -format hap -chunks 16"},
        {"hap5.mov", kPattern + " -frames:v 30 -c:v hap -format hap_alpha -compressor none"},
        {"hapy.mov", kPattern + " -frames:v 30 -c:v hap -format hap_q -chunks 4"},
        // Five frames a second: a frame is missed only when the GL steps stall
        // for 200 ms, which even a loaded test machine does not do.
        {"short.mov", "-f lavfi -i testsrc2=s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                          ":r=" + std::to_string(kShortFps) + " -frames:v 15 -c:v hap -format hap"},
        {"red_hapy.mov", kRed + " -frames:v 30 -c:v hap -format hap_q"},
        {"red_hap1.mov", kRed + " -frames:v 30 -c:v hap -format hap"},
    };
    static const std::map<std::string, std::pair<std::string, std::string>> relaid = {
        {"hapm.mov", {"hapy.mov", "hapm"}},
        {"badcomp.mov", {"hap1.mov", "badcomp 4"}},
    };
    if (const auto e = encoded.find(name); e != encoded.end()) {
        run(kEncode + e->second + " " + q(path));
    } else if (const auto r = relaid.find(name); r != relaid.end()) {
        const fs::path from = folder() / r->second.first;
        if (!fs::exists(from))
            run(kEncode + encoded.at(r->second.first) + " " + q(from));
        run(std::string("'") + HAP_RELAYOUT + "' " + q(from) + " " + q(path) + " " + r->second.second);
    } else {
        ADD_FAILURE() << "no recipe for " << name;
    }
    return path;
}

// Every frame of a clip as the ffmpeg tool decodes it: RGBA, top row first.
std::vector<uint8_t> reference(const fs::path& clipPath)
{
    const fs::path raw = folder() / (clipPath.filename().string() + ".rgba");
    if (!fs::exists(raw))
        run(kEncode + "-i " + q(clipPath) + " -f rawvideo -pix_fmt rgba " + q(raw));
    std::ifstream in(raw, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The times the play workers of this process gave up their processor to
// wait: a worker that polls does so once a turn.
uint64_t playWorkerWaits()
{
    uint64_t total = 0;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "play-worker")
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
    return total;
}

class HapMediaGL : public mediatest::MediaGLFixture<mh::HAP_EMediaHandler> {
protected:
    mh::HAP_EMedia* load(const fs::path& path)
    {
        return static_cast<mh::HAP_EMedia*>(engine.mediaManager.LoadFile("h1", path.string(), ""));
    }
    std::vector<int> takeEvents()
    {
        std::vector<int> out;
        engine.drainMsgRing([&](mediatest::Posted& p) { out.push_back(p.code); });
        return out;
    }
    static int frameOf(const mh::HAP_EMedia* m, int fps = kFps) { return int(std::lround(m->GetTime() * fps)); }

    // Draws the frame on show over blue with `color`, blended as the
    // composition blends, each texel onto one pixel; rows come back
    // bottom-up.
    std::vector<uint8_t> draw(mh::HAP_EMedia* m, const float* color)
    {
        return drawOverBlue(m, kWidth, kHeight, color, orx::norm::kStretch | orx::norm::kNearest, true);
    }

    // Plays the clip and draws its first frame on show; `index` is that frame's.
    std::vector<uint8_t> firstShown(mh::HAP_EMedia* m, const float* color, int* index)
    {
        EXPECT_TRUE(m->Play(0));
        EXPECT_TRUE(framesUntil([&] { return m->GetTexture() != 0; }));
        *index = frameOf(m);
        return draw(m, color);
    }
};

// A clip that does not play holds no frames: none from its load, its pool
// and the textures of the frames that went up while it plays, none again
// once it has ended or been stopped and rests; and it plays again after.
TEST_F(HapMediaGL, AClipHoldsItsFramesOnlyWhileItPlays)
{
    mh::HAP_EMedia* m = load(clip("hap1.mov"));
    ASSERT_NE(m, nullptr);
    frame();
    EXPECT_TRUE(m->atRest());
    EXPECT_TRUE(m->frames.items.empty()) << "a loaded clip holds a frame pool";
    for (const bool toTheEnd : {true, false}) {
        SCOPED_TRACE(toTheEnd ? "played to its end" : "stopped");
        ASSERT_TRUE(m->Play(0));
        ASSERT_TRUE(framesUntil([&] { return m->GetTexture() != 0; }));
        EXPECT_EQ(m->frames.items.size(), tb::syo::PList<mh::VideoSlot>::kSlots);
        if (toTheEnd)
            ASSERT_TRUE(framesUntil([&] { return m->play_state.load() == orx::EMedia::kEnded; }));
        else
            m->stopNow();
        ASSERT_TRUE(framesUntil([&] { return m->atRest(); })) << "the clip never rests";
        EXPECT_TRUE(m->frames.items.empty()) << "a clip at rest holds its frame pool";
        EXPECT_EQ(m->GetTexture(), 0u);
        takeEvents();
    }
}

TEST_F(HapMediaGL, EachKindDrawsWhatFfmpegDecodesWithinTheBlockTolerance)
{
    struct Case {
        const char* clip;
        int maxDiff; // per channel, of any pixel
        bool opaque; // the kind carries no alpha
    };
    // DXT end points interpolate with the decoder's own rounding, and the
    // YCoCg conversion rounds once more.
    const Case cases[] = {
        {"hap1.mov", 8, true}, {"hap5.mov", 8, false}, {"hapy.mov", 12, true}, {"hapm.mov", 12, false}};
    const float white[4] = {1, 1, 1, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const fs::path path = clip(c.clip);
        const std::vector<uint8_t> ref = reference(path);
        const size_t frameBytes = size_t(kWidth) * kHeight * 4;
        ASSERT_GE(ref.size(), frameBytes * 20);
        mh::HAP_EMedia* m = load(path);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->picture_opaque.load(), c.opaque);
        int index = -1;
        const std::vector<uint8_t> px = firstShown(m, white, &index);
        ASSERT_GE(index, 0);
        ASSERT_LT(size_t(index + 1) * frameBytes, ref.size() + 1);
        const uint8_t* want = ref.data() + size_t(index) * frameBytes;
        int worst = 0;
        double sum = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* got = &px[(size_t(kHeight - 1 - y) * kWidth + x) * 4];
                const uint8_t* exp = &want[(size_t(y) * kWidth + x) * 4];
                for (int k = 0; k < 3; ++k) {
                    const int d = std::abs(int(got[k]) - int(exp[k]));
                    worst = std::max(worst, d);
                    sum += d;
                }
            }
        }
        savePng(std::string("hap_") + c.clip + ".png", px, kWidth, kHeight);
        EXPECT_LE(worst, c.maxDiff) << "frame " << index;
        EXPECT_LT(sum / (double(kWidth) * kHeight * 3), 1.5) << "frame " << index;
        m->stopNow();
    }
}

TEST_F(HapMediaGL, APictureDrawnTexelForPixelIsSampledUnfilteredAndLooksTheSame)
{
    mh::HAP_EMedia* m = load(clip("hap1.mov"));
    ASSERT_NE(m, nullptr);
    const float white[4] = {1, 1, 1, 1};
    int index = -1;
    const std::vector<uint8_t> texels = firstShown(m, white, &index);
    ASSERT_TRUE(m->Pause(true));
    const auto filterAfter = [&](int scale) {
        const std::vector<uint8_t> px =
            drawOverBlue(m, scale * kWidth, scale * kHeight, white, orx::norm::kStretch, true);
        GLint filter = 0;
        glBindTexture(GL_TEXTURE_2D, m->GetTexture());
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (scale == 1) {
            EXPECT_EQ(px, texels) << "the picture of the exact texels";
        }
        return filter;
    };
    // Scaled, the picture is filtered; a texel a pixel, every block texel is
    // decoded once, whatever the draw before.
    EXPECT_EQ(filterAfter(1), GL_NEAREST);
    EXPECT_EQ(filterAfter(2), GL_LINEAR);
    EXPECT_EQ(filterAfter(1), GL_NEAREST);
    m->stopNow();
}

TEST_F(HapMediaGL, FadesFadeEveryKind)
{
    // Red drawn at half opacity over blue, as the composition draws a cue
    // half way through its fade.
    const float half[4] = {1, 1, 1, 0.5f};
    for (const char* name : {"red_hapy.mov", "red_hap1.mov"}) {
        SCOPED_TRACE(name);
        mh::HAP_EMedia* m = load(clip(name));
        ASSERT_NE(m, nullptr);
        int index = -1;
        const std::vector<uint8_t> px = firstShown(m, half, &index);
        const uint8_t* p = &px[(size_t(kHeight / 2) * kWidth + kWidth / 2) * 4];
        EXPECT_NEAR(p[0], 128, 8);
        EXPECT_NEAR(p[1], 0, 8);
        EXPECT_NEAR(p[2], 128, 8);
        m->stopNow();
    }
}

// Also when the first picture takes long to draw (a software renderer
// builds its programs then): the clock starts from the picture on show
// rather than drop the frames that were due meanwhile.
TEST_F(HapMediaGL, AClipShorterThanThePoolShowsEveryFrameBeforeItEnds)
{
    for (const auto firstDraw : {std::chrono::milliseconds(0), std::chrono::milliseconds(700)}) {
        SCOPED_TRACE("first draw of " + std::to_string(firstDraw.count()) + " ms");
        mh::HAP_EMedia* m = load(clip("short.mov"));
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->Play(0));
        std::vector<int> shown;
        bool ended = false;
        size_t shownAtEnd = 0;
        EXPECT_TRUE(framesUntil([&] {
            if (m->GetTexture() && (shown.empty() || shown.back() != frameOf(m, kShortFps))) {
                shown.push_back(frameOf(m, kShortFps));
                if (shown.size() == 1)
                    std::this_thread::sleep_for(firstDraw);
            }
            for (int code : takeEvents()) {
                if (code == orx::EMedia::kEventEnded && !ended) {
                    ended = true;
                    shownAtEnd = shown.size();
                }
            }
            return ended;
        }));
        std::vector<int> all(15);
        for (int i = 0; i < 15; ++i)
            all[size_t(i)] = i;
        EXPECT_EQ(shown, all);
        EXPECT_EQ(shownAtEnd, 15u);
        EXPECT_EQ(m->shown_frames, 15u);
        EXPECT_EQ(m->late_frames, 0u);
        m->stopNow();
    }
}

TEST_F(HapMediaGL, ThePictureIsReportedChangedExactlyWhenAnotherFrameShows)
{
    // Steps of the GL thread run far more often than the clip's 5 frames a
    // second: most show the frame the step before showed.
    mh::HAP_EMedia* m = load(clip("short.mov"));
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->Play(0));
    int onShow = -1;
    uint64_t serial = m->pictureSerial();
    int steps = 0, frameChanges = 0, reported = 0;
    EXPECT_TRUE(framesUntil([&] {
        ++steps;
        const int now = m->GetTexture() ? frameOf(m, kShortFps) : -1;
        frameChanges += now != onShow;
        reported += m->pictureSerial() != serial;
        onShow = now;
        serial = m->pictureSerial();
        return m->shown_frames == 15u;
    }));
    EXPECT_EQ(frameChanges, 15);
    EXPECT_EQ(reported, frameChanges);
    EXPECT_GT(steps, 2 * reported);
    m->stopNow();
}

TEST_F(HapMediaGL, ALoopShowsTheLastFramesBeforeItWraps)
{
    mh::HAP_EMedia* m = load(clip("short.mov"));
    ASSERT_NE(m, nullptr);
    m->SetLoop(true);
    ASSERT_TRUE(m->Play(0));
    std::vector<int> shown;
    EXPECT_TRUE(framesUntil([&] {
        if (m->GetTexture() && (shown.empty() || shown.back() != frameOf(m, kShortFps)))
            shown.push_back(frameOf(m, kShortFps));
        return shown.size() >= 18;
    }));
    std::vector<int> want(18);
    for (int i = 0; i < 18; ++i)
        want[size_t(i)] = i % 15;
    EXPECT_EQ(shown, want);
    EXPECT_GE(m->loop_count, 1u);
    EXPECT_EQ(m->late_frames, 0u);
    m->stopNow();
}

TEST_F(HapMediaGL, FramesTheDecoderRefusesAreDroppedAndTheClipStillEnds)
{
    mh::HAP_EMedia* m = load(clip("badcomp.mov"));
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->Play(0));
    bool ended = false;
    bool drawn = false;
    EXPECT_TRUE(framesUntil([&] {
        drawn = drawn || m->GetTexture() != 0;
        for (int code : takeEvents())
            ended = ended || code == orx::EMedia::kEventEnded;
        return ended;
    }));
    EXPECT_FALSE(drawn);
    EXPECT_GT(lines.count("[ERROR] HAP_EMedia : HAP Decomp"), 0u);
    EXPECT_EQ(m->bad_frames, 30u);
    // The handler goes on playing other clips.
    mh::HAP_EMedia* good = load(clip("hap1.mov"));
    ASSERT_NE(good, nullptr);
    ASSERT_TRUE(good->Play(0));
    EXPECT_TRUE(framesUntil([&] { return good->GetTexture() != 0; }));
    good->stopNow();
}

// Frames the decoder refuses in the middle of a clip leave the last frame
// shown on show until the next one is up, playing and paused alike: the
// picture never goes between them.
TEST_F(HapMediaGL, ThePictureStaysOnShowAcrossFramesThatNeverCome)
{
    // Thirty good frames, thirty the decoder refuses, thirty good again.
    const fs::path gap = folder() / "gap.mov";
    if (!fs::exists(gap)) {
        const fs::path list = folder() / "gap.txt";
        std::ofstream(list) << "file " << q(clip("hap1.mov")) << "\nfile " << q(clip("badcomp.mov")) << "\nfile "
                            << q(clip("hap1.mov")) << "\n";
        ASSERT_TRUE(run(kEncode + "-f concat -safe 0 -i " + q(list) + " -c copy " + q(gap)));
    }
    for (const bool pauseInTheGap : {false, true}) {
        SCOPED_TRACE(pauseInTheGap ? "paused in the gap" : "playing");
        mh::HAP_EMedia* m = load(gap);
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->Play(0));
        ASSERT_TRUE(framesUntil([&] { return m->GetTexture() != 0; }));
        bool ended = false;
        bool pausedOnce = false;
        int blankSteps = 0;
        double lastShown = 0;
        // Once the play has ended its frames go: the picture counts while
        // it plays.
        const auto blank = [&] { return m->play_state.load() == orx::EMedia::kPlaying && m->GetTexture() == 0; };
        EXPECT_TRUE(framesUntil([&] {
            blankSteps += blank();
            lastShown = std::max(lastShown, m->GetTime());
            if (pauseInTheGap && !pausedOnce && m->clock.load() > 1.5) {
                pausedOnce = true;
                EXPECT_TRUE(m->Pause(true));
                for (int i = 0; i < 20; ++i) {
                    frame();
                    blankSteps += blank();
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                EXPECT_TRUE(m->Pause(false));
            }
            for (int code : takeEvents())
                ended = ended || code == orx::EMedia::kEventEnded;
            return ended;
        }, std::chrono::seconds(20)));
        EXPECT_EQ(blankSteps, 0) << "the picture went between the frames";
        EXPECT_GE(m->bad_frames, 30u);
        EXPECT_GT(lastShown, 2.5) << "the frames after the gap show";
        m->stopNow();
    }
}

// A paused clip's worker, its pool full, waits for what it needs (a frame
// taken, a seek, the resume, a stop) instead of looking every millisecond;
// the picture stands still meanwhile, and the resume plays the clip on to
// its end.
TEST_F(HapMediaGL, APausedClipsWorkerWaitsAndItsPictureStandsStillUntilTheResume)
{
    mh::HAP_EMedia* m = load(clip("hap1.mov"));
    ASSERT_NE(m, nullptr);
    const float white[4] = {1, 1, 1, 1};
    int index = -1;
    firstShown(m, white, &index);
    ASSERT_TRUE(m->Pause(true));
    frame();
    EXPECT_TRUE(m->standsStill()) << "a paused clip needs no frames";
    // Its pool fills; from then on the worker has nothing to do.
    ASSERT_TRUE(framesUntil([&] { return m->frames.countFree() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t before = playWorkerWaits();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A quiet turn each quarter second at most; a poll would be some 500.
    EXPECT_LE(playWorkerWaits() - before, 10u) << "the paused worker waits";

    ASSERT_TRUE(m->Pause(false));
    EXPECT_FALSE(m->standsStill()) << "a playing clip needs its frames";
    bool ended = false;
    EXPECT_TRUE(framesUntil([&] {
        for (int code : takeEvents())
            ended = ended || code == orx::EMedia::kEventEnded;
        return ended;
    }, std::chrono::seconds(10))) << "the resume plays the clip to its end";
}

// A seek past the end, however far, ends the clip, paused as well as
// playing: a paused clip does not stand on its picture of before the seek.
TEST_F(HapMediaGL, ASeekPastTheEndEndsTheClipPausedOrPlaying)
{
    const float white[4] = {1, 1, 1, 1};
    for (const double to : {5.0, 1e12, 1e300}) {
        for (const bool paused : {false, true}) {
            SCOPED_TRACE(std::to_string(to) + (paused ? " paused" : " playing"));
            mh::HAP_EMedia* m = load(clip("hap1.mov"));
            ASSERT_NE(m, nullptr);
            int index = -1;
            firstShown(m, white, &index);
            takeEvents();
            if (paused) {
                ASSERT_TRUE(m->Pause(true));
                frame();
            }
            m->Seek(to);
            bool ended = false;
            EXPECT_TRUE(framesUntil([&] {
                for (int code : takeEvents())
                    ended = ended || code == orx::EMedia::kEventEnded;
                return ended;
            }, std::chrono::seconds(10)));
            m->stopNow();
        }
    }
}

} // namespace
