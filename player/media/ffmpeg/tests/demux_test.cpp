// The demuxer on files made by the ffmpeg tool, with no audio device: the
// audio streams cannot start, which is also what the file probing sees.
#include "TestMedia.h"
#include "orx/test/TempFolder.h"

#include "tb/ffmpeg/AudioStream.h"
#include "tb/ffmpeg/Media.h"
#include "tb/ffmpeg/Stream.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>

using tb::ffmpeg::Media;
using tb::ffmpeg::stream::BaseClass;
using tb::ffmpeg::stream::Video;

namespace {

// A cast to the concrete type is the test, so whatever is not a Video, a null pointer included,
// gives false. Callers that may hold null look at that first.
bool isVideo(const BaseClass* s)
{
    return dynamic_cast<const Video*>(s) != nullptr;
}

// Packet times count ticks of their own stream's time base, so the stream has to come along: 1600
// ticks at 1/1000 are 1.6 s.
double seconds(const BaseClass& s, int64_t ts)
{
    return double(ts) * av_q2d(s.stream->time_base);
}

// The next packet handed out for `kind` (video or not), skipping others.
const AVPacket* nextPacketOf(Media& m, bool video, BaseClass** taker)
{
    // Ends on a found packet or on a negative read result, where end of file and a read error both
    // give null. The packet returned still belongs to the ring entry, not to the caller, so it is
    // looked at before further reads.
    for (;;) {
        BaseClass* out = nullptr;
        const int rc = m.ReadPacket(&out);
        if (rc < 0)
            return nullptr;
        // The null test has to come first: isVideo(nullptr) is false, so a dropped packet would
        // otherwise match a search for audio and be read through null.
        if (out && isVideo(out) == video) {
            *taker = out;
            return out->current->packet;
        }
    }
}

} // namespace

TEST(FfmpegDemux, PassThroughPacketsPerStreamEqualTheProbesCount)
{
    for (const char* name : {"av.mp4", "tone48.wav", "tone.mp3", "two_audio.mov"}) {
        SCOPED_TRACE(name);
        const auto path = testmedia::file(name);
        const auto expected = testmedia::probePacketCounts(path);
        ASSERT_FALSE(expected.empty());

        Media m;
        // Both kinds are enabled and neither is decoded, so each packet read must come back with a
        // taker. That is what lets the loop below insist on a non-null stream.
        ASSERT_TRUE(m.Open(path, 3, 0));
        m.Start(4);
        std::map<int, int64_t> seen;
        int rc = 0;
        uint64_t i = 0;
        for (;; ++i) {
            BaseClass* out = nullptr;
            rc = m.ReadPacket(&out);
            if (rc < 0)
                break;
            ASSERT_NE(out, nullptr);
            // Handed out in place, from the ring entry the read used.
            ASSERT_EQ(out->current, &m.packets[i % 4]);
            ASSERT_EQ(out->current->packet->stream_index, out->index);
            ++seen[out->index];
        }
        // The loop leaves on any negative result; this tells the end of the file from a read that
        // failed midway.
        EXPECT_EQ(rc, AVERROR_EOF);
        EXPECT_EQ(seen, expected);
        // The break skips the increment, so i holds the successful reads alone and the final read
        // at the end of the file must not be counted.
        EXPECT_EQ(m.packets_read, i);
    }
}

TEST(FfmpegDemux, MasksEnableStreamsChooseTheMainStreamAndPassThrough)
{
    struct Case {
        const char* file;
        // In both masks bit 1 stands for video and bit 2 for audio. A bit missing from decodeMask
        // makes that kind pass-through whether or not it is enabled: masks 1/0 expect audio
        // disabled and yet passed through, while 0/3 expect nothing enabled and nothing passed
        // through.
        int streamMask, decodeMask;
        // The index is the one in the file, not among the enabled streams: with mask 2 on av.mp4
        // the video at 0 is disabled and the audio at 1 becomes the main stream.
        int mainIndex; // -1: none
        bool videoEnabled, audioEnabled, videoPassThrough, audioPassThrough;
    };
    const Case cases[] = {
        {"av.mp4", 3, 3, 0, true, true, false, false},        // file probing
        {"av.mp4", 2, 3, 1, false, true, false, false},       // overlay audio
        {"av.mp4", 3, 2, 0, true, true, true, false},         // GPU video kinds
        {"av.mp4", 1, 0, 0, true, false, true, true},
        {"av.mp4", 0, 3, -1, false, false, false, false},
        {"tone48.wav", 3, 3, 0, false, true, false, false},   // audio only
        {"two_audio.mov", 2, 3, 1, false, true, false, false}, // first of two audio streams
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " masks " + std::to_string(c.streamMask) + "/" +
                     std::to_string(c.decodeMask));
        // Made afresh for each case and before the Media, so that it catches what Open logs and
        // holds no main stream line of an earlier case.
        testmedia::LogCapture log;
        Media m;
        ASSERT_TRUE(m.Open(testmedia::file(c.file), c.streamMask, c.decodeMask));
        EXPECT_TRUE(m.has(Media::opened));
        for (const auto& s : m.streams) {
            // Disabled streams get their object too; only `enabled` tells them apart.
            EXPECT_TRUE(s->is(BaseClass::created));
            EXPECT_EQ(s->enabled, isVideo(s.get()) ? c.videoEnabled : c.audioEnabled);
            EXPECT_EQ(s->pass_through, isVideo(s.get()) ? c.videoPassThrough : c.audioPassThrough);
        }
        const auto mainLines = log.startingWith("tb::ffmpeg::Media : mainStream=");
        if (c.mainIndex < 0) {
            // With no stream enabled, Open still succeeds, but there is no main stream and no line
            // about one. The checks further down read through main_stream, hence the continue.
            EXPECT_EQ(m.main_stream, nullptr);
            EXPECT_TRUE(mainLines.empty());
            continue;
        }
        ASSERT_NE(m.main_stream, nullptr);
        EXPECT_EQ(m.main_stream->index, c.mainIndex);
        char expected[128];
        std::snprintf(expected, sizeof expected, "tb::ffmpeg::Media : mainStream=%p (%d)",
                      static_cast<void*>(m.main_stream), c.mainIndex);
        // Comparing whole lists checks the text and also that the line was logged exactly once.
        EXPECT_EQ(mainLines, std::vector<std::string>{expected});
    }
}

TEST(FfmpegDemux, DisabledStreamPacketsAreReadTimedAndDropped)
{
    const auto path = testmedia::file("av.mp4");
    const auto expected = testmedia::probePacketCounts(path);
    Media m;
    ASSERT_TRUE(m.Open(path, 2, 0));
    m.Start(8);
    int64_t dropped = 0, handed = 0;
    for (;;) {
        // Starting from null would hide a ReadPacket that leaves `out` untouched for a dropped
        // packet.
        BaseClass* out = reinterpret_cast<BaseClass*>(&m); // must be reset
        const int rc = m.ReadPacket(&out);
        if (rc < 0)
            break;
        // Both read results are 0 (av_read_frame's success): only `out` tells.
        EXPECT_EQ(rc, 0);
        if (!out) {
            ++dropped;
        } else {
            EXPECT_FALSE(isVideo(out));
            ++handed;
        }
    }
    // Stream 0 of this clip is the video, which mask 2 disables, and stream 1 the audio. The
    // dropped packets must match the probe's count as well, so none is skipped silently.
    EXPECT_EQ(dropped, expected.at(0));
    EXPECT_EQ(handed, expected.at(1));
    EXPECT_EQ(m.packets_read, uint64_t(dropped + handed));
}

TEST(FfmpegDemux, NothingIsReadOutsideStartAndStop)
{
    Media m;
    ASSERT_TRUE(m.Open(testmedia::file("tone48.wav"), 2, 0));
    BaseClass* out = nullptr;
    // An idle object answers as for a dropped packet, 0 with no taker. A loop that waits for a
    // negative result would therefore never end on a Media that was not started.
    EXPECT_EQ(m.ReadPacket(&out), 0);
    EXPECT_EQ(out, nullptr);
    m.Start(2);
    EXPECT_EQ(m.ReadPacket(&out), 0);
    EXPECT_NE(out, nullptr);
    m.Stop();
    // `out` still holds the stream of the read before, so the null below proves that an idle read
    // resets it as well.
    EXPECT_EQ(m.ReadPacket(&out), 0);
    EXPECT_EQ(out, nullptr);
    // The two idle reads are not counted, and Stop leaves the count as it was.
    EXPECT_EQ(m.packets_read, 1u);
}

TEST(FfmpegDemux, RingSizeIsClampedTo1To1024)
{
    const std::pair<int, size_t> cases[] = {{0, 1}, {-5, 1}, {1, 1}, {30, 30}, {1024, 1024}, {5000, 1024}};
    Media m;
    ASSERT_TRUE(m.Open(testmedia::file("tone48.wav"), 2, 0));
    for (const auto& [asked, used] : cases) {
        SCOPED_TRACE(asked);
        m.Start(asked);
        EXPECT_EQ(m.packets.size(), used);
        // One Media goes through all the sizes, so this also shows that each Start begins again at
        // the first entry. The Stop at the end of each round is needed, as a second Start is
        // refused.
        EXPECT_EQ(m.ring_index, 0u);
        EXPECT_TRUE(m.has(Media::started));
        m.Stop();
        EXPECT_TRUE(m.packets.empty());
    }
}

TEST(FfmpegDemux, LifecycleMisusesAreRefusedAndLogged)
{
    testmedia::LogCapture log;
    {
        // A probe: opened, looked at, closed, never started; and an object
        // that was never opened at all. Neither is anybody's failure.
        Media probe;
        ASSERT_TRUE(probe.Open(testmedia::file("av.mp4"), 3, 3));
        probe.Close();
        Media never;
    }
    EXPECT_EQ(log.count("[ERROR] tb::ffmpeg::Media : Not opened"), 0u);
    EXPECT_EQ(log.count("[ERROR] tb::ffmpeg::Media : Not started"), 0u);
    {
        Media never;
        // Here the explicit Close is the misuse. The count of one below also covers the destructor
        // that follows it, which must add no second line.
        never.Close();
    }
    EXPECT_EQ(log.count("[ERROR] tb::ffmpeg::Media : Not opened"), 1u);

    Media m;
    EXPECT_FALSE(m.Open(testmedia::file("tone48.wav").string() + ".missing", 2, 3));
    EXPECT_FALSE(m.has(Media::opened));
    EXPECT_TRUE(log.has("[ERROR] tb::ffmpeg::Media : avformat_open_input (No such file or directory)"));
    EXPECT_EQ(m.format, nullptr);

    // The same object as in the failed open: a failure must leave it fit for another try.
    ASSERT_TRUE(m.Open(testmedia::file("tone48.wav"), 2, 0));
    EXPECT_FALSE(m.Open(testmedia::file("tone48.wav"), 2, 0));
    EXPECT_TRUE(log.has("[ERROR] tb::ffmpeg::Media : Already opened"));
    // The refused second Open has left the first one in force, so Stop complains of a missing
    // start, and the Start below still works on the open file.
    EXPECT_FALSE(m.Stop());
    EXPECT_TRUE(log.has("[ERROR] tb::ffmpeg::Media : Not started"));
    m.Start(1);
    EXPECT_FALSE(m.Start(1));
    EXPECT_TRUE(log.has("[ERROR] tb::ffmpeg::Media : Already started"));
    // The refused Start logs its opening line before it is turned down, hence two lines for one
    // real start.
    EXPECT_EQ(log.startingWith("[BEGIN] tb::ffmpeg::Media : Start(1)").size(), 2u);

    // Closed while still started, with no Stop before: Close has to end both states by itself.
    m.Close();
    EXPECT_FALSE(m.has(Media::opened) || m.has(Media::started));
    EXPECT_TRUE(m.streams.empty());
    EXPECT_TRUE(m.path.empty());
    EXPECT_EQ(m.format, nullptr);
    // Closed objects open again.
    EXPECT_TRUE(m.Open(testmedia::file("tone.mp3"), 2, 0));
}

// A clip swapped for a FIFO, or for a link to one, after it was added:
// its open fails at once, naming it. Should the open wait after all, a
// writer comes and goes after a while, so that the case fails instead of
// hanging.
TEST(FfmpegDemux, AFileSwappedForAFifoFailsItsOpenAtOnce)
{
    testmedia::LogCapture log;
    const orx::test::TempFolder t("demux-fifo");
    const std::filesystem::path fifo = t / "clip.mov";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, t / "link.mov");
    for (const std::filesystem::path& path : {fifo, t / "link.mov"}) {
        SCOPED_TRACE(path);
        Media m;
        // Opening a FIFO for reading normally blocks until a writer comes, so the open runs on its
        // own thread where the wait can be timed. The future is declared after `m` and is waited
        // for before `m` goes.
        auto opened = std::async(std::launch::async, [&] { return m.Open(path, 3, 3); });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // A non-blocking open for writing succeeds only while a reader has the FIFO open or
            // waits to. Opening and closing it releases a stuck reader, and get() below can then
            // return.
            ADD_FAILURE() << "the open waits on the FIFO";
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
        EXPECT_FALSE(opened.get());
        EXPECT_EQ(m.format, nullptr);
        // The message carries the path that was asked for: for the link its own name, not that of
        // the FIFO behind it.
        EXPECT_TRUE(log.has("[ERROR] tb::ffmpeg::Media : Not a regular file (" + path.string() + ")"));
    }
}

TEST(FfmpegDemux, SeekLandsOnTheKeyFrameAtOrBeforeTheTime)
{
    struct Case {
        const char* file;
        bool video;
        // Bounds in seconds for the first packet after the seek. With key frames every 0.4 s, a
        // seek to 1.75 must land on 1.6, as the next one, at 2.0, is past the time; the audio case
        // allows a packet that starts up to 0.1 s early.
        double to, earliest, latest;
    };
    const Case cases[] = {
        {"av.mp4", true, 1.0, 0.8, 0.8},  // key frames every 0.4 s
        {"av.mp4", true, 1.75, 1.6, 1.6},
        {"av.mp4", true, 0.0, 0.0, 0.0},
        {"tone48.wav", false, 2.5, 2.4, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " to " + std::to_string(c.to));
        Media m;
        ASSERT_TRUE(m.Open(testmedia::file(c.file), 3, 0));
        m.Start(4);
        BaseClass* taker = nullptr;
        // From the end of the file, too.
        while (m.ReadPacket(nullptr) >= 0) {
        }
        EXPECT_TRUE(m.Seek(c.to, true));
        // Packets of the other kind may come first after the seek, so they are passed over rather
        // than judged.
        const AVPacket* pkt = nextPacketOf(m, c.video, &taker);
        ASSERT_NE(pkt, nullptr);
        const double t = seconds(*taker, pkt->pts);
        // The millisecond of slack absorbs the rounding of times to the stream's ticks.
        EXPECT_GE(t, c.earliest - 1e-3);
        EXPECT_LE(t, c.latest + 1e-3);
        if (c.video) {
            EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
        }
    }
}

TEST(FfmpegDemux, FrameSizeAndRateOfTheFirstVideoStreamWithFallBacks)
{
    Media m;
    ASSERT_TRUE(m.Open(testmedia::file("av.mp4"), 3, 3));
    EXPECT_EQ(m.getWidth(), 320u);
    EXPECT_EQ(m.getHeight(), 240u);
    EXPECT_FLOAT_EQ(m.getFrameRate(), 25.0f);

    // The stream belongs to the open Media, so the values written into it below are what
    // getFrameRate reads: the rate is worked out at each call, not kept from Open.
    AVStream* st = m.firstVideo()->stream;
    struct Case {
        AVRational real, average, timeBase;
        float rate;
    };
    // The real rate is tried first, then the average, then the inverse of the time base. A rate
    // with a zero on either side is passed over: 5/0 gives way to 24000/1001 = 23.976, and 0/1
    // twice leaves 1/30, which is 30.
    const Case cases[] = {
        {{30, 1}, {25, 1}, {1, 1000}, 30.0f},
        {{0, 0}, {50, 2}, {1, 1000}, 25.0f},
        {{5, 0}, {24000, 1001}, {1, 1000}, 23.976025f},
        {{0, 0}, {0, 0}, {1, 25}, 25.0f},
        {{0, 1}, {0, 1}, {1, 30}, 30.0f},
    };
    for (const Case& c : cases) {
        st->r_frame_rate = c.real;
        st->avg_frame_rate = c.average;
        st->time_base = c.timeBase;
        EXPECT_FLOAT_EQ(m.getFrameRate(), c.rate);
    }

    Media audioOnly;
    ASSERT_TRUE(audioOnly.Open(testmedia::file("tone.mp3"), 3, 3));
    // A file without video answers zeros rather than failing, so callers have to expect a rate of
    // 0.
    EXPECT_EQ(audioOnly.getWidth(), 0u);
    EXPECT_EQ(audioOnly.getHeight(), 0u);
    EXPECT_EQ(audioOnly.getFrameRate(), 0.0f);
}

TEST(FfmpegDemux, DecodedVideoKeepsItsFrameTimes)
{
    const auto path = testmedia::file("av.mp4");
    const int64_t packets = testmedia::probePacketCounts(path).at(0);
    testmedia::LogCapture log;
    Media m;
    ASSERT_TRUE(m.Open(path, 1, 3));
    EXPECT_EQ(log.startingWith("tb::ffmpeg::Video : Video(avc1,0x31637661,0 (yuv420p),320x240").size(), 1u);
    m.Start(4);
    int taken = 0;
    for (;;) {
        BaseClass* out = nullptr;
        const int rc = m.ReadPacket(&out);
        if (rc < 0)
            break;
        taken += out != nullptr;
    }
    const Video& v = *m.firstVideo();
    // Decoding a stream does not keep its packets back: each one is still handed out, also when no
    // frame came of it.
    EXPECT_EQ(taken, packets);
    // The decoder keeps a few frames back; no flush at the end of the file.
    EXPECT_GT(v.decoded, uint64_t(packets) - 10);
    EXPECT_LE(v.decoded, uint64_t(packets));
    // The timing count grows by one for each packet and by one more for each frame: 50 packets
    // that gave 48 frames would make 98.
    EXPECT_EQ(v.decode_times.count, uint64_t(packets) + v.decoded);
    // A range rather than an exact time, because the number of frames the decoder holds back at
    // the end is not fixed.
    EXPECT_GT(v.last_time.load(), 1.0);
    EXPECT_LT(v.last_time.load(), 2.0);
}
