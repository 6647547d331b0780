// The overlay audio's upkeep as the play worker drives it: start, volume,
// feeding, seeks, and following a changed path. The test thread plays the
// worker's part, sending the worker events itself.
#include "MediaTestSupport.h"

#include "orx/test/TempFolder.h"

#include <fstream>

using namespace mediatest;
using orx::EMedia;

namespace {

// Drives a media object's overlay audio by hand and checks what reaches a fake audio object. The
// fixture fills a temporary folder with small files and gives the media manager a factory that
// records each fake it makes. A test loads a media, turns its thread off, then sends the worker
// events itself in the worker's order: the start, the audio start, ticks, the end. Path changes,
// seeks and end-of-file rewinds are looked for after ticks, so a test sets a value, ticks, then
// reads the fake and the log.
class OverlayAudioTest : public MediaTest {
protected:
    OverlayAudioTest()
    {
        // Only these names exist on disk when a test begins; "none.wav" and "late.wav" are missing
        // because they are not listed. The folder members are declared further down but are built
        // before this body runs.
        for (const char* name : {"a.wav", "b.wav", "broken.wav"})
            touch(name);
        // Set before a test loads anything, because a load with an existing file already asks for
        // an audio object.
        engine.mediaManager.setOverlayAudio([this] {
            auto a = std::make_unique<FakeAudio>();
            // The caller takes ownership of the fake; the list keeps a bare pointer, usable only
            // while the media holds that audio.
            made.push_back(a.get());
            return a;
        });
    }
    std::string file(const char* name) const { return (dir / name).string(); }
    void touch(const char* name) const { std::ofstream(dir / name) << "x"; }

    // A playing media with its worker's start sent and the log emptied.
    FakeMedia* playingWithAudio(const std::string& audio)
    {
        FakeMedia* m = load("u1", "clip.fake", audio);
        // Without a thread of its own, the media gets its worker events from the test alone, so
        // each tick count is exact.
        m->threaded = false;
        EXPECT_TRUE(m->Play(0));
        m->OnWorkerEvent(EMedia::kWorkerStarted);
        m->OnWorkerEvent(EMedia::kWorkerStartAudio);
        takeLines();
        return m;
    }
    void ticks(EMedia* m, int n)
    {
        for (int i = 0; i < n; ++i)
            m->OnWorkerEvent(EMedia::kWorkerTick);
    }

    orx::test::TempFolder folder{"media_audio"};
    // Refers into the folder object, so it has to stay declared after it.
    const std::filesystem::path& dir = folder.path();
    std::vector<FakeAudio*> made;
};

} // namespace

TEST_F(OverlayAudioTest, AnExistingFileOpensAtCreationAndAMissingOneDoesNot)
{
    FakeMedia* m = load("u1", "clip.fake", file("a.wav"));
    EXPECT_TRUE(m->audio_open);
    EXPECT_EQ(count(takeLines(), "FakeMedia : Opening overlay audio file (" + file("a.wav") + ")..."), 1);

    FakeMedia* missing = load("u2", "clip.fake", file("none.wav"));
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->audio_open);
    // The one entry is the fake made for a.wav.
    EXPECT_EQ(made.size(), 1u) << "nothing is made for a file that is not there";

    FakeMedia* broken = load("u3", "clip.fake", file("broken.wav"));
    ASSERT_NE(broken, nullptr) << "a failing overlay never fails the media";
    EXPECT_FALSE(broken->audio_open);
    EXPECT_EQ(count(takeLines(), "[ERROR] FakeMedia : Cannot open overlay audio file"), 1);
}

// Most cues have no overlay file: theirs holds no audio object at rest,
// and one is made when a path is given while it plays.
TEST_F(OverlayAudioTest, AMediaWithoutAnOverlayFileHoldsNoAudioUntilOneIsGiven)
{
    FakeMedia* m = playingWithAudio("");
    EXPECT_EQ(m->audio, nullptr);
    EXPECT_TRUE(made.empty());
    ticks(m, 5);
    EXPECT_TRUE(made.empty());

    m->setAudioPath(file("b.wav"));
    // The new path is picked up by ticks; setting it is not what the test relies on to open the
    // file.
    ticks(m, 5);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(m->audio_open);
    EXPECT_EQ(made.back()->opened, file("b.wav"));
    EXPECT_TRUE(made.back()->audible);
}

TEST_F(OverlayAudioTest, TheWorkerStartsTheAudioAndKeepsItAtTheFadeTimesTheLevel)
{
    FakeMedia* m = load("u1", "clip.fake", file("a.wav"));
    m->threaded = false;
    ASSERT_TRUE(m->Play(0));
    FakeAudio* a = made.back();
    m->SetAudioLevel(50);

    m->OnWorkerEvent(EMedia::kWorkerStarted);
    ticks(m, 3);
    // -1 is the fake's volume before anyone sets it, so the three ticks never reached it.
    EXPECT_EQ(a->volume, -1) << "ticks before event 10 do nothing";
    EXPECT_FALSE(a->started);

    m->OnWorkerEvent(EMedia::kWorkerStartAudio);
    EXPECT_TRUE(a->started);
    EXPECT_TRUE(a->decode);
    EXPECT_TRUE(a->audible);
    ASSERT_EQ(a->seeks.size(), 1u);
    EXPECT_EQ(a->seeks[0].seconds, 0.0);
    EXPECT_TRUE(a->seeks[0].flush);

    ticks(m, 1);
    // With no fade-in the fade stands at 1, and level 50 counts as a half: 1 x 0.5 = 0.5.
    EXPECT_DOUBLE_EQ(a->volume, 0.5);

    EXPECT_TRUE(m->Pause(true));
    EXPECT_FALSE(a->audible);
    EXPECT_TRUE(m->Pause(false));
    EXPECT_TRUE(a->audible);

    m->OnWorkerEvent(EMedia::kWorkerEnded);
    EXPECT_FALSE(a->audible);
    EXPECT_FALSE(a->decode);
    EXPECT_EQ(m->worker_state, EMedia::kNoWorker);
}

TEST_F(OverlayAudioTest, TheAudioLoopsAtItsEndAndFollowsSeeksUnlessToldNotTo)
{
    FakeMedia* m = playingWithAudio(file("a.wav"));
    FakeAudio* a = made.back();
    // Starting the audio already recorded a seek to 0, which would spoil the counts below.
    a->seeks.clear();

    a->atEnd = true;
    ticks(m, 1);
    EXPECT_TRUE(a->seeks.empty()) << "no loop, no rewind";
    m->SetLoop(true);
    ticks(m, 1);
    ASSERT_EQ(a->seeks.size(), 1u);
    EXPECT_EQ(a->seeks[0].seconds, 0.0);
    // The rewind of a loop comes without a flush, while the start and an asked seek come with one.
    EXPECT_FALSE(a->seeks[0].flush);
    // Looping is still on, so an end left set would add a rewind to the seeks counted next.
    a->atEnd = false;
    a->seeks.clear();

    m->Seek(4);
    ticks(m, 1);
    ASSERT_EQ(a->seeks.size(), 1u);
    EXPECT_EQ(a->seeks[0].seconds, 4.0);
    EXPECT_TRUE(a->seeks[0].flush);

    a->seeks.clear();
    m->seek_skip_audio = true;
    m->Seek(6);
    ticks(m, 1);
    EXPECT_TRUE(a->seeks.empty());
    // The skip holds for one seek: the tick that passes over it also clears the flag.
    EXPECT_FALSE(m->seek_skip_audio);
}

TEST_F(OverlayAudioTest, AMissingFileIsReportedOnceAndOpenedWhenItAppears)
{
    FakeMedia* m = playingWithAudio(file("a.wav"));
    FakeAudio* a = made.back();

    m->setAudioPath(file("late.wav"));
    // Many ticks on a missing file, to show that the change and the erasing are logged once and
    // not at each look.
    ticks(m, 50);
    const auto lines = takeLines();
    EXPECT_EQ(count(lines, "FakeMedia : Audio has changed to (" + file("late.wav") + ")"), 1);
    EXPECT_EQ(count(lines, "FakeMedia : Erasing audio...."), 1);
    EXPECT_FALSE(m->audio_open);
    EXPECT_TRUE(a->opened.empty());

    touch("late.wav");
    ticks(m, 5);
    const auto later = takeLines();
    EXPECT_EQ(count(later, "FakeMedia : Opening Audio file (" + file("late.wav") + ")..."), 1);
    EXPECT_EQ(count(later, "[OK] FakeMedia : Got audio file"), 1);
    EXPECT_TRUE(m->audio_open);
    // The same fake is opened again after the erasing, so the pointer taken before the change
    // still serves.
    EXPECT_EQ(a->opened, file("late.wav"));
    EXPECT_TRUE(a->audible);
}

TEST_F(OverlayAudioTest, AFileThatCannotBeOpenedIsReportedOnceUntilThePathChanges)
{
    FakeMedia* m = playingWithAudio(file("a.wav"));
    FakeAudio* a = made.back();
    const int opensBefore = a->opens;

    m->setAudioPath(file("broken.wav"));
    ticks(m, 50);
    EXPECT_EQ(count(takeLines(), "[ERROR] FakeMedia : Cannot open audio file"), 1);
    // An existing file that fails to open gets one try in 50 ticks, unlike a missing one, which is
    // looked for again until it appears.
    EXPECT_EQ(a->opens, opensBefore + 1);
    EXPECT_FALSE(m->audio_open);

    m->setAudioPath(file("b.wav"));
    ticks(m, 5);
    EXPECT_TRUE(m->audio_open);
    EXPECT_EQ(a->opened, file("b.wav"));
}

TEST_F(OverlayAudioTest, TheSameFileSpelledOtherwiseIsNoChangeAndAnEmptyPathErases)
{
    FakeMedia* m = playingWithAudio(file("a.wav"));
    FakeAudio* a = made.back();

    std::string other = file("a.wav");
    // Doubles the last slash, as in "dir/a.wav" to "dir//a.wav": another string for the same file.
    other.insert(other.rfind('/'), "/");
    m->setAudioPath(other);
    ticks(m, 5);
    EXPECT_EQ(count(takeLines(), "FakeMedia : Audio has changed to (" + other + ")"), 0);
    EXPECT_TRUE(m->audio_open);

    m->setAudioPath("");
    ticks(m, 5);
    const auto lines = takeLines();
    EXPECT_EQ(count(lines, "FakeMedia : Audio has changed to ()"), 1);
    EXPECT_EQ(count(lines, "FakeMedia : Erasing audio...."), 1);
    EXPECT_FALSE(m->audio_open);
    EXPECT_FALSE(a->started);
}

// A sound file opened at the load, or for an earlier play, is looked at as
// each play opens its output: one that changed since is opened again, so
// the play sounds the file as it is; an unchanged one is read on.
TEST_F(OverlayAudioTest, APlayOpensTheSoundFileAgainWhenItChangedSinceItWasOpened)
{
    FakeMedia* m = load("u1", "clip.fake", file("a.wav"));
    m->threaded = false;
    FakeAudio* a = made.back();
    ASSERT_EQ(a->opens, 1);
    takeLines();
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        const int opensBefore = a->opens;
        // An empty reason means unchanged; any other text is the reason expected in the log line.
        a->change = changed ? "another file took its name after it was added" : "";
        EXPECT_TRUE(m->Play(0));
        m->OnWorkerEvent(EMedia::kWorkerOpenAudio);
        // The load made the first open, so the unchanged round stays at 1 and the changed round
        // goes to 2.
        EXPECT_EQ(a->opens, opensBefore + (changed ? 1 : 0));
        EXPECT_TRUE(m->audio_open);
        EXPECT_TRUE(a->started);
        EXPECT_EQ(count(takeLines(), "FakeMedia : Audio file (" + file("a.wav") +
                                         ") changed since it was opened (another file took its name after it was "
                                         "added): opening it again"),
                  changed ? 1 : 0);
        m->OnWorkerEvent(EMedia::kWorkerEnded);
        // The play has to be over before the next round, since Play on a playing object only
        // resumes it and returns false.
        ASSERT_TRUE(m->Stop(nullptr));
    }
}
