// A still's overlay audio played through a JACK server on the dummy driver,
// which consumes samples in real time; the test command starts the server
// and names it in JACK_DEFAULT_SERVER.
#include "StillTestSupport.h"

#include "media/OverlayAudioFfmpeg.h"
#include "tb/ffmpeg/AudioStream.h"

#include <gtest/gtest.h>

using namespace stilltest;
using orx::EMedia;
using orx::OverlayAudio;
using tb::ffmpeg::Media;

namespace {

class StillAudio : public ::testing::Test, public StillEngine {
protected:
    StillAudio() { orx::installOverlayAudio(engine.mediaManager); }
};

bool playing(const Media& a)
{
    return a.has(Media::started) && a.has(Media::decode) && a.has(Media::audible);
}

} // namespace

TEST_F(StillAudio, TheOverlayAudioStartsWithThePictureAndFallsSilentAtItsEnd)
{
    // Without the GL side started the picture is taken with no texture.
    mh::Still_EMedia* m = load(file("grey.png"), file("tone.wav").string());
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->audio_open);
    auto* overlay = dynamic_cast<orx::OverlayAudioFfmpeg*>(m->audio.get());
    ASSERT_NE(overlay, nullptr);
    const Media& a = overlay->media;
    EXPECT_FALSE(a.has(Media::started)) << "nothing plays before the picture";

    m->SetDuration(1.0);
    ASSERT_TRUE(m->Play(0));
    std::vector<Event> events;
    ASSERT_TRUE(waitUntil([&] {
        m->OnGLUpdate(nullptr);
        for (const Event& e : takeEvents())
            events.push_back(e);
        return !events.empty();
    }));
    EXPECT_EQ(events[0], (Event{1000, "s1", 0}));
    EXPECT_TRUE(playing(a)) << "the audio plays once the start is reported";

    // The server takes samples from the first ring while the picture shows.
    const tb::ffmpeg::stream::Audio* stream = a.firstAudio();
    ASSERT_NE(stream, nullptr);
    ASSERT_FALSE(stream->rings.empty());
    const uint64_t read0 = stream->rings[0]->read_index.load();
    EXPECT_TRUE(waitUntil([&] { return stream->rings[0]->read_index.load() != read0; }));

    ASSERT_TRUE(waitUntil([&] { return m->play_state == EMedia::kEnded; }));
    EXPECT_FALSE(a.has(Media::decode));
    EXPECT_FALSE(a.has(Media::audible));
    EXPECT_GT(stream->last_time.load(), 0.0) << "the audio clock moved while the picture showed";
    for (const Event& e : takeEvents())
        events.push_back(e);
    EXPECT_EQ(events.back(), (Event{1001, "s1", 2}));
}

// The output opens, silent, while the picture is on its way, so that the
// sound can start with it; a play stopped before its picture lets it go.
TEST_F(StillAudio, ItsOutputOpensWhileThePictureComesAndGoesWithAPlayThatNeverStarted)
{
    mh::Still_EMedia* m = load(file("grey.png"), file("tone.wav").string());
    ASSERT_NE(m, nullptr);
    auto* overlay = dynamic_cast<orx::OverlayAudioFfmpeg*>(m->audio.get());
    ASSERT_NE(overlay, nullptr);
    const Media& a = overlay->media;

    // No GL update: the picture never comes up.
    ASSERT_TRUE(m->Play(0));
    EXPECT_TRUE(waitUntil([&] { return a.has(Media::started); })) << "the output opens before the picture";
    EXPECT_FALSE(a.has(Media::audible));
    EXPECT_EQ(m->play_state, EMedia::kStarting);

    EXPECT_TRUE(m->Stop(nullptr));
    ASSERT_TRUE(waitUntil([&] { return m->play_state == EMedia::kEnded && !m->workerAlive(); }));
    EXPECT_FALSE(a.has(Media::started)) << "the output stays open after the play";
    EXPECT_TRUE(takeEvents().empty()) << "a play that never started reports nothing";
}

TEST(OverlayAudioFfmpeg, ReadsAFileToItsEndAndWantsPacketsOfAFileWithoutSound)
{
    orx::OverlayAudioFfmpeg missing;
    EXPECT_FALSE(missing.Open(folder() / "missing.wav"));
    EXPECT_TRUE(missing.openPath().empty());

    orx::OverlayAudioFfmpeg tone;
    const auto path = file("tone.wav");
    ASSERT_TRUE(tone.Open(path));
    EXPECT_EQ(tone.openPath(), path);
    EXPECT_EQ(tone.ReadPacket(), OverlayAudio::Read::nothing) << "before Start";
    ASSERT_TRUE(tone.Start(10));
    EXPECT_TRUE(tone.isStarted());
    EXPECT_TRUE(tone.wantsPacket()) << "the rings start empty";
    // Without decode the packets are read and dropped, so the end comes
    // without a consumer.
    OverlayAudio::Read r = OverlayAudio::Read::packet;
    for (int i = 0; i < 100000 && r == OverlayAudio::Read::packet; ++i)
        r = tone.ReadPacket();
    EXPECT_EQ(r, OverlayAudio::Read::endOfFile);
    EXPECT_TRUE(tone.Seek(0, true));
    EXPECT_EQ(tone.ReadPacket(), OverlayAudio::Read::packet) << "a seek to 0 reads again";
    tone.Close();
    EXPECT_FALSE(tone.isStarted());
    EXPECT_TRUE(tone.openPath().empty());

    orx::OverlayAudioFfmpeg picture;
    ASSERT_TRUE(picture.Open(file("small.JPG")));
    ASSERT_TRUE(picture.Start(10));
    EXPECT_TRUE(picture.wantsPacket()) << "no audio stream: its packets are drained";
}
