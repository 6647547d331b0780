// SDK media played from clips the ffmpeg tool made: pictures drawn through
// the handler's programs and read back, the frame queue, the end, loop,
// seek and pause, and the files and frames that must end a cue or be
// refused rather than hang it.
#include "Clips.h"

#include "media/sdk/ML_EMediaHandler.h"
#include "media/tests/MediaGLFixture.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using mh::ML_EMedia;
using orx::EMedia;
using namespace std::chrono_literals;

using orx::test::waitUntil;

struct Event {
    int code;
    int param;
    bool operator==(const Event&) const = default;
};

class SdkGL : public mediatest::MediaGLFixture<mh::ML_EMediaHandler> {
protected:
    SdkGL() { workerLimit = 10s; }
    void releaseMediaGL() override
    {
        for (auto& m : handler->media)
            m->OnGLFinish(nullptr);
    }

    ML_EMedia* load(const std::string& clip)
    {
        return static_cast<ML_EMedia*>(engine.mediaManager.LoadFile("uid-" + clip, clips::file(clip).string(), ""));
    }
    std::vector<Event> takeEvents()
    {
        std::vector<Event> out = std::exchange(early, {});
        engine.drainMsgRing([&](mediatest::Posted& p) { out.push_back({p.code, p.iPar[0]}); });
        return out;
    }
    // The first frame goes up as the play starts: it plays from there on.
    // The worker tells of its start just after it goes up; that word is
    // kept for the next takeEvents().
    bool playUntilShown(ML_EMedia* m)
    {
        const auto started = [&] {
            engine.drainMsgRing([&](mediatest::Posted& p) { early.push_back({p.code, p.iPar[0]}); });
            return std::any_of(early.begin(), early.end(), [](Event e) { return e.code == EMedia::kEventStarted; });
        };
        return m->Play(0) && framesUntil([&] { return m->frames_shown > 0 && m->play_state == EMedia::kPlaying && started(); });
    }
    std::vector<Event> early;
    bool loggedContaining(const std::string& part) const
    {
        for (const std::string& l : lines.lines())
            if (l.find(part) != std::string::npos)
                return true;
        for (const std::string& l : lines.lines())
            std::printf("  log: %s\n", l.c_str());
        return false;
    }

    // The picture on show drawn at its own size; rows bottom-up.
    std::vector<uint8_t> draw(ML_EMedia* m, const std::string& keep)
    {
        const int w = m->video_width, h = m->video_height;
        const float white[4] = {1, 1, 1, 1};
        std::vector<uint8_t> px = drawOverBlue(m, w, h, white, 32, false);
        savePng(keep, px, w, h);
        return px;
    }

};

TEST_F(SdkGL, ProbesThroughTheDemuxer)
{
    orx::MediaFileInfo info;
    ASSERT_TRUE(engine.mediaManager.getFileInfo(clips::file("av.mp4"), info));
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_NEAR(info.fps, 25, 0.01);
    EXPECT_NEAR(info.duration, 2, 0.1);
    EXPECT_EQ(info.decoder, "looks");
}

// Each source kind goes through its program and comes out as the tool's
// own RGBA conversion of the same frame.
TEST_F(SdkGL, PicturesMatchTheToolsConversion)
{
    struct Case {
        const char* clip;
        const char* shader;
    };
    for (Case c : {Case{"av.mp4", "eMFCC_HDYC"}, Case{"prores10.mov", "eMFCC_HDYC"},
                   Case{"rgb.mkv", "eMFCC_RGB32"}, Case{"odd.mkv", "eMFCC_RGB32"}}) {
        SCOPED_TRACE(c.clip);
        ML_EMedia* m = load(c.clip);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->shader_name, c.shader);
        // A YUV picture has no alpha.
        EXPECT_EQ(m->picture_opaque.load(), std::string(c.shader) == "eMFCC_HDYC");
        ASSERT_TRUE(playUntilShown(m));
        const int index = int(std::lround(m->GetTime() * m->av_props.vid.rate));
        const std::vector<uint8_t> got = draw(m, std::string("sdk_") + c.clip + ".png");
        const std::vector<uint8_t> want = clips::toolFrame(c.clip, index, "rgba");
        const int w = m->video_width, h = m->video_height;
        ASSERT_EQ(want.size(), size_t(w) * h * 4);
        double sum = 0;
        size_t far = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* g = &got[(size_t(h - 1 - y) * w + x) * 4];
                const uint8_t* t = &want[(size_t(y) * w + x) * 4];
                for (int k = 0; k < 3; ++k) {
                    const int d = std::abs(int(g[k]) - int(t[k]));
                    sum += d;
                    far += d > 40;
                }
            }
        }
        EXPECT_LT(sum / (double(w) * h * 3), 4.0);
        EXPECT_LT(far, size_t(w) * h * 3 / 100);
        EXPECT_TRUE(m->Stop(nullptr));
    }
}

// This process's threads of the name.
size_t threadsNamed(const std::string& name)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        n += std::getline(comm, line) && line == name ? 1 : 0;
    }
    return n;
}

// A clip at rest holds no reader, decoder thread or texture; prepared as
// the next cue it opens ahead, and once it neither plays nor is next it
// lets all of it go again.
TEST_F(SdkGL, AClipHoldsItsReaderOnlyWhilePlayingOrNext)
{
    ML_EMedia* m = load("av.mp4");
    ASSERT_NE(m, nullptr);
    const auto atRestAlone = [&] {
        return m->atRest() && !m->session() && m->texture.name == 0 && threadsNamed("sdk-decode") == 0;
    };
    EXPECT_TRUE(framesUntil(atRestAlone));
    EXPECT_NEAR(m->GetDuration(), 2, 0.1) << "what the probe read stays";

    m->prepare(true);
    ASSERT_TRUE(framesUntil([&] { return m->session() && m->texture.name != 0 && m->atRest(); }));
    EXPECT_GT(threadsNamed("sdk-decode"), 0u);
    m->prepare(false);
    EXPECT_TRUE(framesUntil(atRestAlone));

    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "played cold");
        m->prepare(prepared);
        ASSERT_TRUE(playUntilShown(m));
        m->prepare(false);
        ASSERT_TRUE(framesUntil([&] { return m->play_state == EMedia::kEnded; }));
        EXPECT_TRUE(framesUntil(atRestAlone));
        takeEvents();
    }
}

TEST_F(SdkGL, NothingShowsUntilSixtyFramesAreQueued)
{
    ML_EMedia* m = load("av.mp4");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->Play(0));
    size_t most = 0;
    bool drewEarly = false;
    ASSERT_TRUE(framesUntil([&] {
        most = std::max(most, m->queued());
        if (m->prebuffering && m->frames_shown == 0) {
            const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            const float white[4] = {1, 1, 1, 1};
            drewEarly |= m->OnGLDraw(id, white, 0, 0, 1, 1, 32);
        }
        return m->frames_shown > 0;
    }));
    EXPECT_FALSE(drewEarly);
    // The first shown came out of a full queue.
    EXPECT_GE(m->queued() + m->frames_shown + m->frames_skipped, 60u);
    EXPECT_LE(most, 60u);
    framesUntil([&] { return m->frames_shown > 20; });
    EXPECT_LE(m->queued(), 60u);
}

// The cue plays in real time to its last frame and reports 1000, then
// 1001 with the bit that plays the next cue.
TEST_F(SdkGL, PlaysToTheEndAndReportsIt)
{
    ML_EMedia* m = load("av.mp4");
    ASSERT_NE(m, nullptr);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(playUntilShown(m));
    std::vector<Event> events;
    double lastTime = 0;
    ASSERT_TRUE(framesUntil([&] {
        lastTime = std::max(lastTime, m->GetTime());
        for (Event e : takeEvents())
            events.push_back(e);
        return events.size() >= 2;
    }));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(events, (std::vector<Event>{{EMedia::kEventStarted, 0}, {EMedia::kEventEnded, 2}}));
    EXPECT_NEAR(lastTime, 2.0 - 0.04, 0.041);
    EXPECT_GE(took, 1.8); // shown on the media clock, not as fast as frames come
    EXPECT_TRUE(framesUntil([&] { return m->play_state == EMedia::kEnded; }));
    EXPECT_EQ(m->queued(), 0u);
    // The worker's last line counts the last frame too, which the GL thread
    // showed as it let the worker end.
    EXPECT_TRUE(loggedContaining("Frames shown " + std::to_string(m->frames_shown.load()) + ","));
}

TEST_F(SdkGL, LoopWrapsToTheStartWithoutEnding)
{
    ML_EMedia* m = load("av.mp4");
    ASSERT_NE(m, nullptr);
    m->SetLoop(true);
    ASSERT_TRUE(playUntilShown(m));
    ASSERT_TRUE(framesUntil([&] { return m->loop_count > 0 && !m->seek_pending && m->GetTime() < 0.5; }));
    EXPECT_EQ(m->play_state, EMedia::kPlaying);
    EXPECT_EQ(takeEvents(), (std::vector<Event>{{EMedia::kEventStarted, 0}}));
    EXPECT_TRUE(m->Stop(nullptr));
}

TEST_F(SdkGL, SeekLandsWithinOneFrame)
{
    ML_EMedia* m = load("av.mp4");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(playUntilShown(m));
    for (double to : {1.2, 0.4}) {
        SCOPED_TRACE(to);
        m->Seek(to);
        const uint64_t before = m->frames_shown;
        ASSERT_TRUE(framesUntil([&] { return !m->seek_pending && m->frames_shown > before; }));
        EXPECT_NEAR(m->GetTime(), to, 0.04 + 1e-6);
    }
    EXPECT_TRUE(m->Stop(nullptr));
}

// The engine draws the picture again only when told it changed: once for
// each frame uploaded, and not while frames are awaited.
TEST_F(SdkGL, ReportsEachFrameShownAsAChangedPicture)
{
    ML_EMedia* m = load("av.mp4");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(playUntilShown(m));
    const uint64_t serial = m->pictureSerial(), shown = m->frames_shown;
    ASSERT_TRUE(framesUntil([&] { return m->frames_shown >= shown + 20; }));
    EXPECT_EQ(m->pictureSerial() - serial, m->frames_shown - shown);
    EXPECT_TRUE(m->Stop(nullptr));
}

TEST_F(SdkGL, PauseHoldsThePicture)
{
    ML_EMedia* m = load("av.mp4");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(playUntilShown(m));
    ASSERT_TRUE(m->Pause(true));
    const uint64_t shown = m->frames_shown;
    const uint64_t serial = m->pictureSerial();
    const double at = m->GetTime();
    for (int i = 0; i < 50; ++i) {
        frame();
        std::this_thread::sleep_for(4ms);
    }
    EXPECT_EQ(m->frames_shown, shown);
    EXPECT_EQ(m->pictureSerial(), serial) << "a held picture is not drawn again";
    EXPECT_EQ(m->GetTime(), at);
    ASSERT_TRUE(m->Pause(false));
    EXPECT_TRUE(framesUntil([&] { return m->GetTime() > at; }));
    EXPECT_TRUE(m->Stop(nullptr));
}

// Broken and hostile files are refused with a logged error, before
// anything is sized from them.
TEST_F(SdkGL, RefusesBrokenAndHostileFiles)
{
    for (const char* clip : {"noise.mp4", "no-moov.mp4", "huge.y4m", "wide.y4m"}) {
        SCOPED_TRACE(clip);
        lines.clear();
        EXPECT_EQ(load(clip), nullptr);
        EXPECT_TRUE(loggedContaining("[ERROR]"));
    }
    EXPECT_TRUE(loggedContaining("Picture too large (20000x16)"));
    EXPECT_TRUE(handler->media.empty());
}

// A seek past the end, however far, leaves the reader without a frame to
// give: the cue ends, playing or paused, and the show goes on rather than
// wait for ever or start the clip again. That end is no fault to log.
TEST_F(SdkGL, ASeekPastTheEndEndsTheCueWithoutAnError)
{
    for (const double to : {100.0, 1e12, 1e300}) {
        for (const bool paused : {false, true}) {
            SCOPED_TRACE(std::to_string(to) + (paused ? " paused" : " playing"));
            lines.clear();
            ML_EMedia* m = load("av.mp4");
            ASSERT_NE(m, nullptr);
            ASSERT_TRUE(playUntilShown(m));
            takeEvents();
            if (paused) {
                ASSERT_TRUE(m->Pause(true));
            }
            m->Seek(to);
            std::vector<Event> events;
            ASSERT_TRUE(framesUntil([&] {
                for (Event e : takeEvents())
                    events.push_back(e);
                return !events.empty();
            }));
            EXPECT_EQ(events, (std::vector<Event>{{EMedia::kEventEnded, 2}}));
            EXPECT_TRUE(framesUntil([&] { return m->play_state == EMedia::kEnded; }));
            EXPECT_TRUE(loggedContaining("ML_EMedia : End of the stream of ("));
            for (const std::string& l : lines.lines())
                EXPECT_EQ(l.find("[ERROR]"), std::string::npos) << l;
        }
    }
}

// Frames whose time or picture cannot be had.
class BadFrame final : public mfx::IFrame {
public:
    explicit BadFrame(bool timeFails) : timeFails(timeFails) {}
    mfx::HRESULT QueryInterface(const mfx::Guid&, void**) override { return mfx::E_NOINTERFACE; }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override
    {
        const uint32_t left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    mfx::HRESULT FrameTimeGet(mfx::FrameTime* t) override
    {
        *t = {};
        return timeFails ? mfx::E_FAIL : mfx::S_OK;
    }
    mfx::HRESULT FrameVideoGet(mfx::VideoData*) override { return mfx::E_FAIL; }
    mfx::HRESULT FrameAudioGet(mfx::AudioData*) override { return mfx::E_FAIL; }

private:
    ~BadFrame() = default;
    bool timeFails;
    std::atomic<uint32_t> refs{1};
};

class BadReader final : public mfx::IReader {
public:
    explicit BadReader(bool timeFails) : timeFails(timeFails) {}
    mfx::HRESULT QueryInterface(const mfx::Guid&, void**) override { return mfx::E_NOINTERFACE; }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override
    {
        const uint32_t left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    mfx::HRESULT AVPropsGet(mfx::AVProps*) override { return mfx::E_FAIL; }
    mfx::HRESULT SourceFrameGet(const mfx::AVProps*, double, int32_t, mfx::IFrame** frame, const char*) override
    {
        *frame = new BadFrame(timeFails);
        return mfx::S_OK;
    }
    mfx::HRESULT ReaderOpen(const char*, const char*) override { return mfx::E_FAIL; }
    mfx::HRESULT ReaderDurationGet(double*) override { return mfx::E_FAIL; }

private:
    ~BadReader() = default;
    bool timeFails;
    std::atomic<uint32_t> refs{1};
};

TEST_F(SdkGL, AFrameWithoutTimeOrPictureEndsTheCue)
{
    for (bool timeFails : {true, false}) {
        SCOPED_TRACE(timeFails ? "time" : "picture");
        lines.clear();
        ML_EMedia* m = load("av.mp4");
        ASSERT_NE(m, nullptr);
        // The play takes the reader its preparation opened.
        m->prepare(true);
        ASSERT_TRUE(waitUntil([&] { return m->session() != nullptr; }, 10s));
        m->session()->reader->Release();
        m->session()->reader = new BadReader(timeFails);
        ASSERT_TRUE(m->Play(0));
        std::vector<Event> events;
        ASSERT_TRUE(framesUntil([&] {
            for (Event e : takeEvents())
                events.push_back(e);
            return events.size() >= 2;
        }));
        // Said, and ended before it started: the engine keeps the picture
        // on screen meanwhile and goes on to the next cue.
        EXPECT_EQ(events, (std::vector<Event>{{orx::msg_cb_media_fault, 0}, {EMedia::kEventEnded, 2}}));
        EXPECT_TRUE(loggedContaining(timeFails ? "[ERROR] ML_EMedia : Cannot obtain time (err=80004005)"
                                               : "[ERROR] ML_EMedia : Cannot obtain data (err=80004005)"));
        EXPECT_TRUE(framesUntil([&] { return m->play_state == EMedia::kEnded && !m->workerAlive(); }));
    }
}

TEST_F(SdkGL, StopEndsThePlayAtOnce)
{
    ML_EMedia* m = load("av.mp4");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->Play(0));
    ASSERT_TRUE(framesUntil([&] { return m->play_state == EMedia::kPlaying; }));
    EXPECT_TRUE(m->Stop(nullptr));
    EXPECT_TRUE(waitUntil([&] { return !m->workerAlive(); }, 2s));
    EXPECT_EQ(m->queued(), 0u);
    EXPECT_TRUE(playUntilShown(m)); // and plays again
}

// An opening made before a play (ahead of it, or for an earlier one) serves
// the play only while its file is still the one it read: another file
// renamed over it, or bytes written into it, have the play open it anew and
// read the file as it is.
TEST_F(SdkGL, APlayOpensAgainAFileChangedSinceItsOpening)
{
    const std::filesystem::path path = clips::file("av.mp4").parent_path() / "changing.mp4";
    const auto put = [&](const std::string& clip) {
        const std::filesystem::path aside = path.string() + ".new";
        std::filesystem::copy_file(clips::file(clip), aside, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(aside, path);
    };
    const auto widthOf = [](mh::SdkSession* s) {
        mfx::AVProps props{};
        return s && !mfx::failed(s->reader->AVPropsGet(&props)) ? props.vid.width : 0;
    };
    put("av.mp4");
    mh::SdkProps props;
    std::string why;
    ASSERT_TRUE(mh::probeSdk(path.string(), props, why)) << why;
    mh::SdkOpening opening(path.string(), props.av, 500);
    mh::SdkSession* ahead = opening.open();
    ASSERT_NE(ahead, nullptr) << opening.failure();
    EXPECT_EQ(opening.openAsItIsNow(), ahead) << "the file as it was opened plays";

    put("fast.mp4");
    mh::SdkSession* renamed = opening.openAsItIsNow();
    EXPECT_NE(renamed, ahead);
    EXPECT_EQ(widthOf(renamed), 64) << "the file renamed over it plays";
    EXPECT_EQ(opening.session(), renamed);

    std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    mh::SdkSession* written = opening.openAsItIsNow();
    EXPECT_NE(written, renamed) << "the file written into is opened again";
    EXPECT_EQ(widthOf(written), 64);

    std::filesystem::remove(path);
    EXPECT_EQ(opening.openAsItIsNow(), nullptr) << "a file gone is not played from what was read before";
}

// The preview's volume runs from -100 (silent) to 0 (full) along 20 ln v,
// for a level v taken to 0..1, and is silent below 0.001. The values are
// worked out by hand from that scale (ln 0.5 = -0.693147, ln 0.1 =
// -2.302585, ln 0.01 = -4.605170, ln 0.007 = -4.961845; the scale meets
// -100 at v = e^-5 = 0.006738).
TEST(SdkVolume, FollowsTheLogScaleDownToSilence)
{
    struct Case {
        double level, value;
    };
    const Case cases[] = {
        {1, 0},            // full
        {2, 0},            // above full is full
        {0.9, -2.1072},    // 20 x -0.105361
        {0.5, -13.8629},   // 20 x -0.693147
        {0.1, -46.0517},   // 20 x -2.302585
        {0.01, -92.1034},  // 20 x -4.605170
        {0.007, -99.2369}, // 20 x -4.961845: just above the floor
        {0.0067, -100},    // 20 x -5.005648 is below -100: the floor
        {0.001, -100},     // the last audible level, on the floor
        {0.0009, -100},    // below 0.001: silent
        {0, -100},
        {-1, -100},
        {std::nan(""), -100},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ML_EMedia::volumeValue(c.level), c.value, 1e-3) << c.level;
}

} // namespace
