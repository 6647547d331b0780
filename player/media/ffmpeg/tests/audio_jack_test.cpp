// Playback through a JACK server on the dummy driver at 48 kHz: no sound
// card, but the server consumes samples in real time. The test's launcher
// (tests/audio/jack-dummy.sh) starts the server and names it in
// JACK_DEFAULT_SERVER.
#include "TestMedia.h"
#include "orx/test/WaitUntil.h"

#include "tb/ffmpeg/AudioStream.h"
#include "tb/ffmpeg/Media.h"
#include "tb/ffmpeg/audio.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using tb::ffmpeg::Media;
using tb::ffmpeg::stream::Audio;
using Clock = std::chrono::steady_clock;

namespace {

// Opens `file` as the overlay audio does and starts it playing.
void startPlaying(Media& m, const char* file)
{
    ASSERT_TRUE(m.Open(testmedia::file(file), 2, 3));
    ASSERT_TRUE(m.Start(10));
    m.Seek(0.0, true);
    m.flags.fetch_or(Media::decode | Media::audible);
}

// Clears `decode` after `limit` unless cancelled, so a producer that would
// wait for ever is released and the test can fail instead of hanging.
class Watchdog {
public:
    Watchdog(Media& m, std::chrono::milliseconds limit)
        : thread([this, &m, limit] {
              const auto end = Clock::now() + limit;
              while (!cancelled && Clock::now() < end)
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              if (!cancelled) {
                  fired = true;
                  m.flags.fetch_and(~Media::decode);
              }
          })
    {
    }
    ~Watchdog()
    {
        cancelled = true;
        thread.join();
    }
    std::atomic<bool> cancelled{false};
    std::atomic<bool> fired{false};

private:
    std::thread thread;
};

} // namespace

TEST(AudioJack, TheServerIsTheDefaultOutput)
{
    ASSERT_TRUE(audio::Start());
    EXPECT_EQ(audio::getAdapters(), std::vector<std::string>{"system"});
}

namespace {

void playsAtTheServersPace(const char* file)
{
    Media m;
    startPlaying(m, file);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Audio& a = *m.firstAudio();
    ASSERT_TRUE(a.is(Audio::started));
    EXPECT_EQ(a.output.channels, 2);
    // The server's pace is its own frame count: a server starved on a
    // busy machine runs fewer cycles than the seconds that pass, and the
    // playback is to keep up with the cycles it runs.
    jack_client_t* probe = jack_client_open("orx-pace-probe", JackNoStartServer, nullptr);
    ASSERT_NE(probe, nullptr) << "no JACK server named in JACK_DEFAULT_SERVER";

    // The overlay audio's feed: a packet whenever the first ring is at most
    // half full.
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding) {
            if (a.rings[0]->filled.load() <= uint64_t(a.max_samples) / 2) {
                if (m.ReadPacket(nullptr) < 0)
                    break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });

    // Playing, once the callback has taken the first samples.
    EXPECT_TRUE(orx::test::waitUntil([&] { return a.last_time.load() > 0.0; }, std::chrono::seconds(30)));

    // Counts what the callback consumed from ring 0 over two seconds of the
    // server's cycles; ten samples a second of a ring that holds two
    // seconds cannot miss a lap (the bound on real time is a last guard).
    const auto& ring = *a.rings[0];
    const uint64_t len = ring.length();
    const auto t0 = Clock::now();
    const jack_nframes_t frames0 = jack_last_frame_time(probe);
    const double clock0 = a.last_time.load();
    uint64_t previous = ring.read_index.load();
    uint64_t consumed = 0;
    const auto served = [&] { return jack_nframes_t(jack_last_frame_time(probe) - frames0); };
    while (served() < 2 * 48000 && Clock::now() - t0 < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const uint64_t now = ring.read_index.load();
        consumed += (now + len - previous) % len;
        previous = now;
    }
    const double elapsed = double(served()) / 48000.0;
    const double clockAdvance = a.last_time.load() - clock0;
    feeding = false;
    feeder.join();
    jack_client_close(probe);
    ASSERT_GT(elapsed, 1.0) << "the server ran " << elapsed << " s of cycles in a minute";

    const double rate = double(consumed) / elapsed;
    EXPECT_GT(rate, 48000.0 * 0.6);
    EXPECT_LT(rate, 48000.0 * 1.4);
    // The audio clock is the media time of what is being played.
    EXPECT_GT(clockAdvance / elapsed, 0.6);
    EXPECT_LT(clockAdvance / elapsed, 1.4);
    EXPECT_GT(clock0, 0.0);

    m.flags.fetch_and(~(Media::decode | Media::audible));
    EXPECT_TRUE(m.Seek(0.0, true));
    for (const auto& r : a.rings)
        EXPECT_EQ(r->filled.load(), 0u);
    EXPECT_TRUE(m.Stop());
    EXPECT_EQ(a.output.stream, nullptr);
    // Each start opens a fresh output.
    EXPECT_TRUE(m.Start(10));
    EXPECT_NE(a.output.stream, nullptr);
}

} // namespace

// A file of another rate than the server's is converted to the server's:
// it plays at the server's pace all the same.
TEST(AudioJack, AFilePlaysAtTheServersPaceWhateverItsRate)
{
    for (const char* file : {"tone48.wav", "tone48.m4a", "tone44.wav"}) {
        SCOPED_TRACE(file);
        testmedia::LogCapture log;
        playsAtTheServersPace(file);
        EXPECT_FALSE(log.has("Invalid sample rate"));
    }
}

TEST(AudioJack, APacketLongerThanTheRingsGoesThroughInPieces)
{
    Media m;
    startPlaying(m, "long.mkv");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Audio& a = *m.firstAudio();
    ASSERT_TRUE(a.is(Audio::started));
    {
        // Three seconds into rings of two: the rest waits for the output to
        // play the first second.
        Watchdog guard(m, std::chrono::seconds(20));
        EXPECT_EQ(m.ReadPacket(nullptr), 0);
        guard.cancelled = true;
        EXPECT_FALSE(guard.fired);
    }
    EXPECT_EQ(a.decoded, 1u);
    EXPECT_GT(a.rings[0]->filled.load(), 0u);
    EXPECT_LE(a.rings[0]->filled.load(), uint64_t(a.max_samples));
    EXPECT_EQ(a.rings[1]->filled.load(), a.rings[0]->filled.load());

    // Silenced, nothing drains the rings: the producer waits until its
    // owner clears `decode`, then gives up the packet.
    m.flags.fetch_and(~Media::audible);
    Watchdog release(m, std::chrono::milliseconds(300));
    EXPECT_EQ(m.ReadPacket(nullptr), 0);
    EXPECT_TRUE(release.fired);
}

// Outputs opened and closed on several threads at once, as the play workers
// of a cut or of a flood of cue changes do: every open succeeds, and the
// process lives on (the audio library's JACK client does not survive
// concurrent opens and closes of its own).
TEST(AudioJack, OutputsOpenAndCloseOnManyThreadsAtOnce)
{
    ASSERT_TRUE(audio::Start());
    constexpr int kThreads = 4;
    constexpr int kRounds = 12;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Media m;
                if (!m.Open(testmedia::file("tone48.wav"), 2, 3) || !m.Start(10))
                    ++failed;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    // The output still plays.
    Media m;
    startPlaying(m, "tone48.wav");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_TRUE(orx::test::waitUntil(
        [&] { return m.ReadPacket(nullptr) >= 0 && m.firstAudio()->last_time.load() > 0.0; },
        std::chrono::seconds(30)));
}
