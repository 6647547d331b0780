// The audio stream with no audio system at all: streams cannot start, and
// the rings and the output callback are driven by hand.
#include "TestMedia.h"

#include "tb/ffmpeg/AudioStream.h"
#include "tb/ffmpeg/Media.h"
#include "tb/ffmpeg/audio.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <functional>
#include <string>
#include <vector>

using tb::ffmpeg::ChannelRing;
using tb::ffmpeg::Media;
using tb::ffmpeg::stream::Audio;

TEST(AudioWithoutDevice, StreamsDoNotStartAndPacketsAreNotDecoded)
{
    testmedia::LogCapture log;
    std::vector<std::string> told;
    orx::audiodevice::setReporter([&told](const std::string& text) { told.push_back(text); });
    Media m;
    ASSERT_TRUE(m.Open(testmedia::file("tone48.wav"), 2, 3));
    EXPECT_TRUE(audio::getAdapters().empty());
    EXPECT_TRUE(log.has("numDevices=0"));
    // The back-end libraries' complaints about the missing card and server
    // came to the log as one line, not to the error output line by line.
    const std::vector<std::string> said = log.startingWith("Audio back-end: ");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(" messages while starting audio (ALSA "), std::string::npos) << said[0];
    EXPECT_FALSE(m.Start(10));
    EXPECT_TRUE(m.has(Media::started));
    EXPECT_TRUE(log.has("[ERROR] tb::ffmpeg::Audio : Error: No default output device"));
    EXPECT_TRUE(log.has("[ERROR] STREAM cannot start > Derived class rejected start"));
    EXPECT_TRUE(log.has("[ERROR] tb::ffmpeg::Media : Stream 0 cannot start"));
    orx::audiodevice::setReporter(nullptr);
    // The operator is told too, naming the file.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind("No sound: the audio output cannot be opened for ", 0), 0u) << told[0];
    EXPECT_NE(told[0].find("tone48.wav (no default output device)"), std::string::npos) << told[0];

    // Nothing would drain the rings: packets are dropped instead of filling
    // them and then waiting for room.
    m.flags.fetch_or(Media::decode | Media::audible);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(m.ReadPacket(nullptr), 0);
    EXPECT_EQ(m.firstAudio()->decoded, 0u);
    EXPECT_EQ(m.firstAudio()->rings[0]->filled.load(), 0u);
    EXPECT_FALSE(m.firstAudio()->Seek(0.0, true));
}

// Every cue that finds no output is told of it, not only the first of a
// run of them (each cue plays silent); a player's own retry of an output
// it lost is not told again.
TEST(AudioWithoutDevice, AFailedOpenIsToldAtEveryPlayButNotAtARetry)
{
    std::vector<std::string> told;
    orx::audiodevice::setReporter([&told](const std::string& text) { told.push_back(text); });
    for (int i = 0; i < 3; ++i) {
        testmedia::LogCapture log;
        Media m;
        ASSERT_TRUE(m.Open(testmedia::file("tone48.wav"), 2, 3));
        EXPECT_FALSE(m.Start(10));
        EXPECT_TRUE(log.has("[ERROR] tb::ffmpeg::Audio : Error: No default output device")) << "cue " << i;
    }
    orx::audiodevice::Request retry;
    retry.again = true;
    orx::audiodevice::Output output;
    std::string why;
    EXPECT_NE(orx::audiodevice::open(retry, output, why), paNoError);
    orx::audiodevice::setReporter(nullptr);
    ASSERT_EQ(told.size(), 3u);
    for (const std::string& text : told)
        EXPECT_NE(text.find("tone48.wav (no default output device): it plays without sound"), std::string::npos)
            << text;
}

TEST(AudioWithoutDevice, UndeclaredLayoutsTakeTheDefaultAndFileSizesAreBounded)
{
    struct Case {
        const char* file;
        std::function<void(AVCodecParameters&)> change;
        const char* chosen; // "Choosing src_layout" line, or null
        int rings;          // 0: the converter refuses the stream
    };
    auto undeclared = [](int n) {
        return [n](AVCodecParameters& p) {
            av_channel_layout_uninit(&p.ch_layout);
            p.ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
            p.ch_layout.nb_channels = n;
        };
    };
    const Case cases[] = {
        {"three.wav", undeclared(3), "Choosing src_layout=11", 3},
        {"mono.wav", undeclared(1), "Choosing src_layout=4", 1},
        {"three.wav", undeclared(9), "Choosing src_layout=0", 0},
        {"surround51.wav", [](AVCodecParameters&) {}, nullptr, 6},
        // 18 channels and 10 MHz: more than a file may make us allocate.
        {"three.wav", [](AVCodecParameters& p) { av_channel_layout_from_mask(&p.ch_layout, 0x3FFFF); }, nullptr, 0},
        {"mono.wav",
         [](AVCodecParameters& p) {
             av_channel_layout_from_mask(&p.ch_layout, AV_CH_LAYOUT_MONO);
             p.sample_rate = 10000000;
         },
         nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.chosen ? c.chosen : ""));
        Media m;
        ASSERT_TRUE(m.Open(testmedia::file(c.file), 2, 3));
        Audio& a = *m.firstAudio();
        c.change(*a.codecpar);
        testmedia::LogCapture log;
        EXPECT_FALSE(m.Start(1));
        EXPECT_EQ(log.startingWith("tb::ffmpeg::Audio : Choosing src_layout=").size(), c.chosen ? 1u : 0u);
        if (c.chosen) {
            EXPECT_TRUE(log.has(std::string("tb::ffmpeg::Audio : ") + c.chosen));
        }
        EXPECT_EQ(int(a.rings.size()), c.rings);
        if (c.rings == 0) {
            EXPECT_EQ(log.startingWith("[ERROR] tb::ffmpeg::Audio : Failed to initialize the resampling context (")
                          .size(),
                      1u);
            continue;
        }
        EXPECT_TRUE(log.has("tb::ffmpeg::Audio :  Dest Ch Count .... " + std::to_string(c.rings)));
        EXPECT_TRUE(log.has("tb::ffmpeg::Audio :  Dest Max Samples . 96000"));
        EXPECT_EQ(a.max_samples, 96000);
        for (const auto& r : a.rings)
            EXPECT_EQ(r->length(), 96000u);
    }
}

namespace {

// A started-as-far-as-it-goes audio stream whose callback the test drives:
// the rings exist, the device does not.
struct HandDriven {
    explicit HandDriven(const char* file, int deviceChannels)
    {
        EXPECT_TRUE(media.Open(testmedia::file(file), 2, 3));
        media.Start(1);
        audio = media.firstAudio();
        audio->output.channels = deviceChannels;
    }
    // Ring i gets n samples of value i + 1, timed from t.
    void fill(size_t ring, uint64_t n, double t = 0.0)
    {
        std::vector<float> v(n, float(ring + 1));
        EXPECT_TRUE(audio->rings[ring]->push(v.data(), n, t, double(n) / 48000.0));
    }
    std::vector<float> play(unsigned long frames)
    {
        std::vector<float> out(frames * size_t(audio->output.channels), 99.0f);
        EXPECT_EQ(Audio::outputCallback(nullptr, out.data(), frames, nullptr, 0, audio), paContinue);
        return out;
    }
    Media media;
    Audio* audio = nullptr;
};

} // namespace

TEST(AudioCallback, DeviceChannelsPlayTheirRingsOrSilence)
{
    constexpr unsigned long F = 256;
    struct Case {
        const char* name;
        const char* file;
        int device;
        bool audible;
        std::vector<uint64_t> fill;   // samples per ring
        std::vector<float> expected;  // per device channel, before the volume
        bool advanced;
    };
    const Case cases[] = {
        {"mono on stereo", "mono.wav", 2, true, {1000}, {1, 0}, true},
        {"5.1 on stereo drops four", "surround51.wav", 2, true, {1000, 1000, 1000, 1000, 1000, 1000}, {1, 2}, true},
        {"stereo on four", "tone48.wav", 4, true, {1000, 1000}, {1, 2, 0, 0}, true},
        {"not audible", "tone48.wav", 2, false, {1000, 1000}, {0, 0}, false},
        {"less than a buffer", "tone48.wav", 2, true, {F - 1, F - 1}, {0, 0}, false},
        // Only the last played ring decides whether all advance.
        {"last ring short", "tone48.wav", 2, true, {1000, 10}, {1, 0}, false},
        {"first ring short", "tone48.wav", 2, true, {10, 1000}, {0, 2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandDriven h(c.file, c.device);
        ASSERT_EQ(h.audio->rings.size(), c.fill.size());
        for (size_t i = 0; i < c.fill.size(); ++i)
            h.fill(i, c.fill[i], 1.5);
        h.media.volume = 0.5;
        if (c.audible)
            h.media.flags.fetch_or(Media::audible);

        const auto out = h.play(F);
        for (unsigned long k = 0; k < F; ++k)
            for (int ch = 0; ch < c.device; ++ch)
                ASSERT_EQ(out[k * size_t(c.device) + size_t(ch)], c.expected[size_t(ch)] * 0.5f)
                    << "frame " << k << " channel " << ch;
        for (size_t i = 0; i < c.fill.size(); ++i) {
            const uint64_t left = c.advanced ? c.fill[i] - std::min<uint64_t>(F, c.fill[i]) : c.fill[i];
            EXPECT_EQ(h.audio->rings[i]->filled.load(), left) << "ring " << i;
        }
        if (c.expected[0] != 0.0f) {
            EXPECT_FLOAT_EQ(h.audio->last_time.load(), 1.5f);
        }
    }
}

TEST(AudioCallback, SamplesAndTimesWrapAtTheRingsEnd)
{
    HandDriven h("mono.wav", 1);
    ChannelRing& ring = *h.audio->rings[0];
    const uint64_t len = ring.length();
    h.fill(0, len - 10);
    ring.advance(len - 10);

    std::vector<float> ramp(100);
    for (size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = float(k);
    ASSERT_TRUE(ring.push(ramp.data(), ramp.size(), 2.0, 1.0));
    EXPECT_EQ(ring.times[len - 10].load(), 2.0f);
    EXPECT_FLOAT_EQ(ring.times[20].load(), 2.3f);
    // Full: one more sample does not fit.
    h.fill(0, len - 100);
    EXPECT_FALSE(ring.push(ramp.data(), 1, 0.0, 0.0));

    h.media.flags.fetch_or(Media::audible);
    const auto out = h.play(64);
    for (size_t k = 0; k < out.size(); ++k)
        ASSERT_EQ(out[k], float(k)) << k;
    EXPECT_EQ(ring.read_index.load(), 54u);
    EXPECT_EQ(ring.filled.load(), len - 64);
    EXPECT_FLOAT_EQ(h.audio->last_time.load(), 2.0f);
}
