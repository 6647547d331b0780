// The reader over files made by the ffmpeg tool: properties, the frames in
// order with their pictures, sound and last-frame flag, seeking, pausing,
// pacing, and files it must refuse.
#include "Clips.h"
#include "mfx/mfx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace mfx;

HRESULT openReader(Ref<IReader>& reader, const std::string& clip, const char* props = "pace=false")
{
    HRESULT hr = mfxCreateInstance(&kCLSID_Reader, &kIID_IReader, reinterpret_cast<void**>(reader.put()));
    if (failed(hr))
        return hr;
    return reader->ReaderOpen(clips::file(clip).c_str(), props);
}

AVProps asked(IReader* reader, uint32_t fcc)
{
    AVProps p{};
    EXPECT_EQ(reader->AVPropsGet(&p), S_OK);
    p.vid.fcc = fcc;
    return p;
}

struct Clip {
    const char* name;
    uint32_t fcc;
    int width, height;
    double fps;
    int frames;
    int channels;
};

class ReaderClips : public ::testing::TestWithParam<Clip> {};

// Every frame in order: times rising, only the true last frame flagged, and
// asking past the end hands the last frame again instead of waiting.
TEST_P(ReaderClips, ReadsEveryFrameAndFlagsTheLast)
{
    const Clip& c = GetParam();
    Ref<IReader> reader;
    ASSERT_EQ(openReader(reader, c.name), S_OK);
    AVProps props{};
    ASSERT_EQ(reader->AVPropsGet(&props), S_OK);
    EXPECT_EQ(props.vid.fcc, c.fcc);
    EXPECT_EQ(props.vid.width, c.width);
    EXPECT_EQ(props.vid.height, c.height);
    EXPECT_NEAR(props.vid.rate, c.fps, 0.01);
    EXPECT_EQ(props.audio.channels, c.channels);
    double duration = 0;
    ASSERT_EQ(reader->ReaderDurationGet(&duration), S_OK);
    EXPECT_NEAR(duration, c.frames / c.fps, 0.1);

    AVProps want = asked(reader.get(), c.fcc == kFccUYVY ? kFccHDYC : c.fcc);
    int count = 0;
    int64_t previous = -1;
    for (;; ++count) {
        ASSERT_LT(count, c.frames + 5) << "no last frame flagged";
        Ref<IFrame> frame;
        ASSERT_EQ(reader->SourceFrameGet(&want, -1, -1, frame.put(), "pause=false"), S_OK) << count;
        FrameTime t{};
        ASSERT_EQ(frame->FrameTimeGet(&t), S_OK);
        EXPECT_GT(t.start, previous);
        previous = t.start;
        VideoData v{};
        ASSERT_EQ(frame->FrameVideoGet(&v), S_OK);
        ASSERT_NE(v.pixels, nullptr);
        EXPECT_EQ(v.width, c.width);
        EXPECT_EQ(v.height, c.height);
        EXPECT_EQ(v.fcc, c.fcc == kFccUYVY ? kFccHDYC : kFccRGB32);
        EXPECT_EQ(v.size, v.stride * v.height);
        if (t.flags & kFrameLast)
            break;
    }
    EXPECT_EQ(count + 1, c.frames);
    for (int again = 0; again < 3; ++again) {
        Ref<IFrame> frame;
        ASSERT_EQ(reader->SourceFrameGet(&want, -1, -1, frame.put(), "pause=false"), S_OK);
        FrameTime t{};
        ASSERT_EQ(frame->FrameTimeGet(&t), S_OK);
        EXPECT_EQ(t.start, previous);
        EXPECT_TRUE(t.flags & kFrameLast);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderClips,
    ::testing::Values(Clip{"av.mp4", kFccUYVY, 320, 240, 25, 50, 1},
                      Clip{"hevc.mkv", kFccUYVY, 320, 240, 30, 30, 0},
                      Clip{"prores10.mov", kFccUYVY, 320, 240, 25, 25, 0},
                      Clip{"mpeg2.ts", kFccUYVY, 320, 240, 25, 25, 0},
                      Clip{"odd.mkv", kFccRGB32, 161, 120, 25, 25, 0},
                      Clip{"rgb.mkv", kFccRGB32, 160, 120, 25, 25, 0},
                      Clip{"wide4098.mp4", kFccUYVY, 4098, 360, 25, 25, 0},
                      Clip{"wide5760.mp4", kFccUYVY, 5760, 1080, 25, 25, 0},
                      // Its length is its picture's, which the frames end with.
                      Clip{"longsound.mp4", kFccUYVY, 320, 240, 25, 50, 1}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// The delivered bytes match the tool's own conversion of the same frame.
TEST(Reader, PicturesMatchTheToolsConversion)
{
    struct Case {
        const char* clip;
        uint32_t fcc;
        const char* pixfmt;
    };
    for (Case c : {Case{"av.mp4", kFccHDYC, "uyvy422"}, Case{"av.mp4", kFccRGB32, "rgba"},
                   Case{"prores10.mov", kFccHDYC, "uyvy422"}, Case{"odd.mkv", kFccRGB32, "rgba"}}) {
        SCOPED_TRACE(std::string(c.clip) + " " + c.pixfmt);
        Ref<IReader> reader;
        ASSERT_EQ(openReader(reader, c.clip), S_OK);
        AVProps want = asked(reader.get(), c.fcc);
        Ref<IFrame> frame;
        for (int i = 0; i <= 3; ++i)
            ASSERT_EQ(reader->SourceFrameGet(&want, -1, -1, frame.put(), ""), S_OK);
        VideoData v{};
        ASSERT_EQ(frame->FrameVideoGet(&v), S_OK);
        std::vector<uint8_t> expected = clips::toolFrame(c.clip, 3, c.pixfmt);
        ASSERT_EQ(expected.size(), size_t(v.size));
        // Packed 4:2:2 from 4:2:0 takes each chroma row for its two picture
        // rows where the tool interpolates between them: the brightness is
        // the same, the colour differs only along its horizontal edges.
        const bool packed = c.fcc == kFccHDYC;
        int worst = 0, worstChroma = 0;
        double chromaSum = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            const int d = std::abs(int(expected[i]) - int(v.pixels[i]));
            if (packed && i % 2 == 0) {
                worstChroma = std::max(worstChroma, d);
                chromaSum += d;
            } else {
                worst = std::max(worst, d);
            }
        }
        EXPECT_LE(worst, 3);
        EXPECT_LE(worstChroma, 64);
        EXPECT_LE(chromaSum / double(expected.size() / 2), 1.0);
    }
}

// The frames carry the file's sound, each the part that plays while it
// shows, and together all of it.
TEST(Reader, FramesCarryTheirSound)
{
    Ref<IReader> reader;
    ASSERT_EQ(openReader(reader, "av.mp4"), S_OK);
    AVProps want = asked(reader.get(), kFccHDYC);
    int64_t total = 0;
    for (int i = 0; i < 60; ++i) {
        Ref<IFrame> frame;
        ASSERT_EQ(reader->SourceFrameGet(&want, -1, -1, frame.put(), ""), S_OK);
        FrameTime t{};
        ASSERT_EQ(frame->FrameTimeGet(&t), S_OK);
        AudioData a{};
        ASSERT_EQ(frame->FrameAudioGet(&a), S_OK);
        EXPECT_EQ(a.channels, 1);
        EXPECT_EQ(a.sample_rate, 48000);
        if (i > 0 && !(t.flags & kFrameLast)) {
            EXPECT_NEAR(a.count, 1920, 2) << "frame " << i;
        }
        total += a.count;
        if (t.flags & kFrameLast)
            break;
    }
    EXPECT_NEAR(double(total), 96000.0, 1920.0);
}

// A time seeks back to a key frame and decodes forward to the frame that
// shows at that time; "next" then goes on from there. An MPEG-TS stream has
// no index and its decoder waits for a stream header after a seek: its
// start and its middle are reached all the same.
TEST(Reader, SeekLandsOnTheAskedFrame)
{
    struct Case {
        const char* clip;
        std::vector<double> at;
        double last; // the time of the file's last frame
    };
    const Case cases[] = {
        {"av.mp4", {1.0, 0.36, 1.96, 0.0}, 1.96},
        {"mpeg2.ts", {0.6, 0.0, 0.52, 0.96, 0.04}, 0.96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        Ref<IReader> reader;
        ASSERT_EQ(openReader(reader, c.clip), S_OK);
        AVProps want = asked(reader.get(), kFccHDYC);
        for (double at : c.at) {
            SCOPED_TRACE(at);
            Ref<IFrame> frame;
            ASSERT_EQ(reader->SourceFrameGet(&want, at, -1, frame.put(), ""), S_OK);
            FrameTime t{};
            ASSERT_EQ(frame->FrameTimeGet(&t), S_OK);
            EXPECT_NEAR(double(t.start), at * 1e7, 200000.0);
            EXPECT_EQ(bool(t.flags & kFrameLast), at == c.last);
            if (at == c.last)
                continue;
            Ref<IFrame> next;
            ASSERT_EQ(reader->SourceFrameGet(&want, -1, -1, next.put(), ""), S_OK);
            FrameTime n{};
            ASSERT_EQ(next->FrameTimeGet(&n), S_OK);
            EXPECT_EQ(n.start, t.start + 400000);
        }
    }
}

// Any finite time past the last frame is the end, however far: a time
// whose ticks overflow must not land on the first frame. The end holds for
// the reads after it too, paused or not.
TEST(Reader, EveryTimePastTheEndIsTheEnd)
{
    for (double at : {2.5, 5e11, 1e12, 2e12, 1e15, 1e19, 1e308}) {
        for (const char* hints : {"pause=false", "pause=true"}) {
            SCOPED_TRACE(std::to_string(at) + " " + hints);
            Ref<IReader> reader;
            ASSERT_EQ(openReader(reader, "av.mp4"), S_OK);
            AVProps want = asked(reader.get(), kFccHDYC);
            Ref<IFrame> first, far, after;
            ASSERT_EQ(reader->SourceFrameGet(&want, -1, -1, first.put(), hints), S_OK);
            EXPECT_EQ(reader->SourceFrameGet(&want, at, -1, far.put(), hints), MFX_E_END);
            EXPECT_EQ(far.get(), nullptr);
            EXPECT_EQ(reader->SourceFrameGet(&want, -1, -1, after.put(), "pause=false"), MFX_E_END);
        }
    }
}

TEST(Reader, PauseHandsTheSameFrameAgain)
{
    Ref<IReader> reader;
    ASSERT_EQ(openReader(reader, "av.mp4"), S_OK);
    AVProps want = asked(reader.get(), kFccHDYC);
    Ref<IFrame> first, held, after;
    ASSERT_EQ(reader->SourceFrameGet(&want, -1, -1, first.put(), "pause=false"), S_OK);
    ASSERT_EQ(reader->SourceFrameGet(&want, -1, -1, held.put(), "pause=true"), S_OK);
    EXPECT_EQ(first.get(), held.get());
    ASSERT_EQ(reader->SourceFrameGet(&want, -1, -1, after.put(), "pause=false"), S_OK);
    FrameTime a{}, b{};
    first->FrameTimeGet(&a);
    after->FrameTimeGet(&b);
    EXPECT_EQ(b.start, a.start + 400000);
}

// Paced, "next" runs ahead of real time by at most the player's queue.
TEST(Reader, PacedReadingKeepsToRealTime)
{
    Ref<IReader> reader;
    ASSERT_EQ(openReader(reader, "fast.mp4", ""), S_OK);
    AVProps want = asked(reader.get(), kFccHDYC);
    const double period = 0.01, allowed = 60 * period;
    auto begin = std::chrono::steady_clock::now();
    double most = 0;
    for (int i = 0; i < 100; ++i) {
        Ref<IFrame> frame;
        ASSERT_EQ(reader->SourceFrameGet(&want, -1, -1, frame.put(), ""), S_OK);
        FrameTime t{};
        frame->FrameTimeGet(&t);
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        most = std::max(most, double(t.start) / 1e7 - elapsed);
    }
    // Only the bound is checked: a loaded machine decodes slower than real
    // time, and then nothing runs ahead at all.
    EXPECT_LE(most, allowed + period);
}

TEST(Reader, RefusesFilesItCannotPlay)
{
    struct Case {
        const char* clip;
        HRESULT hr;
    };
    for (Case c : {Case{"noise.mp4", MFX_E_OPEN}, Case{"no-moov.mp4", MFX_E_OPEN},
                   Case{"huge.y4m", 0}, Case{"wide.y4m", MFX_E_TOO_LARGE}}) {
        SCOPED_TRACE(c.clip);
        Ref<IReader> reader;
        HRESULT hr = openReader(reader, c.clip);
        if (c.hr)
            EXPECT_EQ(hr, c.hr);
        else
            EXPECT_TRUE(failed(hr));
        AVProps p{};
        EXPECT_EQ(reader->AVPropsGet(&p), MFX_E_NOT_OPEN);
        Ref<IFrame> frame;
        EXPECT_EQ(reader->SourceFrameGet(&p, -1, -1, frame.put(), ""), MFX_E_NOT_OPEN);
        EXPECT_EQ(frame.get(), nullptr);
    }
    Ref<IReader> reader;
    ASSERT_EQ(mfxCreateInstance(&kCLSID_Reader, &kIID_IReader, reinterpret_cast<void**>(reader.put())), S_OK);
    EXPECT_EQ(reader->ReaderOpen((clips::file("noise.mp4").parent_path() / "missing.mp4").c_str(), ""), MFX_E_OPEN);
    EXPECT_EQ(reader->ReaderOpen(nullptr, ""), E_POINTER);
}

} // namespace
