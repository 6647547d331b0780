// Procedural media: which paths are claimed, and the clock that a pause cue
// plays for its length.
#include "MediaTestSupport.h"

#include "media/proc/Proc_EMediaHandler.h"
#include "tb/syo/Stopwatch.h"

#include <filesystem>

using namespace mediatest;
using orx::EMedia;

namespace {

// An engine with the procedural handler installed first, as at start-up.
class ProcTest : public ::testing::Test {
protected:
    ProcTest()
    {
        engine.initMsgRing();
        // The downcast is unchecked: it relies on install handing back the handler it was given.
        proc = static_cast<mh::Proc_EMediaHandler*>(engine.mediaManager.install(new mh::Proc_EMediaHandler));
        // The lines of setting up are not the test's.
        logLines.clear();
    }

    // This cast is unchecked too, so the path has to be one the procedural handler claims. A null
    // from LoadFile stays null through it, which the refusal of clip.mov is tested by.
    mh::Proc_EMedia* load(const std::string& path)
    {
        return static_cast<mh::Proc_EMedia*>(engine.mediaManager.LoadFile("p1", path, ""));
    }
    // The tick holds only default values; tests move a media's time by shifting its origin with
    // playedFor, so none has to wait.
    void frame() { engine.mediaManager.glStep(orx::MediaTick{}); }
    // Puts the media `seconds` of media time past its start.
    static void playedFor(EMedia* m, double seconds) { m->play_origin = tb::syo::clockSeconds() - seconds; }
    // Draining empties the ring, so each call returns only what was posted since the one before. A
    // test that counts events must first take those it does not mean to count.
    std::vector<Event> takeEvents()
    {
        std::vector<Event> out;
        engine.drainMsgRing([&](Posted& m) { out.push_back({m.code, m.uid, m.iPar[0]}); });
        return out;
    }

    FakeMediaEngine engine;
    mh::Proc_EMediaHandler* proc = nullptr;
    // After the engine: the log closes before the engine goes.
    orx::test::LogLines logLines;
};

} // namespace

// The root counts only as the whole first component of the path: "$[proc]x" merely begins with it,
// and a root after "a/" or a leading slash is not first. The handler is asked directly, so nothing
// is loaded.
TEST_F(ProcTest, OnlyPathsUnderTheProceduralRootAreClaimed)
{
    ASSERT_NE(proc, nullptr);
    struct Case {
        const char* path;
        bool claimed;
    };
    const Case cases[] = {
        {"$[proc]/blank", true},   {"$[proc]", true},        {"$[proc]/blank/more", true},
        {"$[proc]x/blank", false}, {"a/$[proc]/blank", false}, {"/$[proc]/blank", false},
        {"clip.mov", false},       {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh record for each case: a width of 0 after a refusal then shows that nothing was
        // written, not that an earlier case left it so.
        orx::MediaFileInfo info;
        EXPECT_EQ(proc->OnGetFileInfo(c.path, info), c.claimed);
        if (c.claimed) {
            EXPECT_EQ(info.width, 640);
            EXPECT_EQ(info.height, 480);
            EXPECT_EQ(info.duration, 10.0);
            EXPECT_EQ(info.fps, 60.0);
            EXPECT_EQ(info.decoder, "Proc");
        } else {
            EXPECT_EQ(info.width, 0) << "a refusal leaves the record as it was";
        }
    }
}

TEST_F(ProcTest, LoadingNamesTheProcedureAndTheHandler)
{
    mh::Proc_EMedia* blank = load("$[proc]/blank");
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->proc_name, "blank");
    EXPECT_EQ(blank->GetDuration(), 10.0);
    mh::Proc_EMedia* bare = load("$[proc]");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->proc_name, "");
    EXPECT_EQ(load("clip.mov"), nullptr);

    // The padding and the number of decimals are part of the expected text, so a change of log
    // format fails here.
    EXPECT_TRUE(logLines.has("Proc_EMedia :        PROC NAME = (blank)"));
    EXPECT_TRUE(logLines.has("Proc_EMediaHandler : 640x480 10.0000 [s] 60.00 FPS"));
    EXPECT_TRUE(logLines.has("EMediaManager : MediaHandler is Proc"));
}

// The procedure's name and the file name's parts are read off the path's
// text; they must come out as splitting the path and a file-system path do.
TEST_F(ProcTest, TheProcedureAndFileNameComeOutAsThePathSplitGivesThem)
{
    struct Case {
        const char* path;
        const char* procName;
    };
    // The name is the component right after the root: "$[proc]//blank" gives "" because an empty
    // one lies between the slashes. Quotes group, so "a/b" in quotes is one component, slash
    // included, and the quotes themselves are dropped.
    const Case cases[] = {
        {"$[proc]/blank", "blank"},   {"$[proc]/blank/more.x", "blank"}, {"$[proc]/", ""},
        {"$[proc]//blank", ""},       {"$[proc]/bl.ank", "bl.ank"},      {"$[proc]/.hidden", ".hidden"},
        {"$[proc]/..", ".."},         {"$[proc]/a.b/c.d.e", "a.b"},      {"$[proc]/\"a/b\"/c", "a/b"},
        {"\"$[proc]\"/blank", "blank"}, {"$[proc]/blank.", "blank."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        mh::Proc_EMedia* m = load(c.path);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->proc_name, c.procName);
        // The standard library sets the expected values, edge cases included: ".hidden" is all
        // stem with no extension, while "blank." splits into "blank" and ".".
        const std::filesystem::path asPath(c.path);
        EXPECT_EQ(m->fname, asPath.stem().string());
        EXPECT_EQ(m->ext, asPath.extension().string());
    }
}

TEST_F(ProcTest, APauseCuePlaysForItsLengthThenPosts1001)
{
    mh::Proc_EMedia* m = load("$[proc]/blank");
    ASSERT_TRUE(m->SetDuration(3));
    EXPECT_EQ(m->GetDuration(), 3.0);
    ASSERT_TRUE(m->Play(0));
    frame();
    auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 1000);
    EXPECT_EQ(events[0].uid, "p1");
    EXPECT_EQ(events[0].param, 0);

    // At 2.9 of 3 seconds the frame must post nothing; at 3.1 the next check expects the end. The
    // start event was taken above, so an empty list here means no early end.
    playedFor(m, 2.9);
    frame();
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(m->play_state, EMedia::kPlaying);

    playedFor(m, 3.1);
    frame();
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 1001);
    EXPECT_EQ(events[0].param, 2) << "asks for the next item";
    EXPECT_EQ(m->play_state, EMedia::kEnded);

    // Looping does not hold a procedural media.
    m->SetLoop(true);
    // Playing an ended media starts it over, so the same 3.1 seconds must end it a second time,
    // now with looping on.
    ASSERT_TRUE(m->Play(0));
    playedFor(m, 3.1);
    frame();
    EXPECT_EQ(m->play_state, EMedia::kEnded);
}

TEST_F(ProcTest, SeekMovesTheClockAndASeekPastTheEndEndsOnTheNextFrame)
{
    mh::Proc_EMedia* m = load("$[proc]/blank");
    ASSERT_TRUE(m->Play(0));
    frame();
    m->Seek(2);
    frame();
    // A range, not an exact value, since the clock runs on between the seek and the reading.
    EXPECT_GE(m->GetTime(), 2.0);
    EXPECT_LT(m->GetTime(), 3.0);

    // No length was set, so the default of 10 seconds holds and 11 lies past the end.
    m->Seek(11);
    frame();
    EXPECT_EQ(m->play_state, EMedia::kEnded);
}

TEST_F(ProcTest, PauseHoldsTheTimeAndResumeGoesOnFromIt)
{
    mh::Proc_EMedia* m = load("$[proc]/blank");
    ASSERT_TRUE(m->Play(0));
    playedFor(m, 5);
    frame();
    ASSERT_TRUE(m->Pause(true));
    EXPECT_TRUE(m->IsPaused());
    // Compared for exact equality below: a paused time must not follow the clock at all, even when
    // the origin is moved.
    const double held = m->GetTime();
    playedFor(m, 9); // the clock moves on; the media does not
    frame();
    EXPECT_EQ(m->GetTime(), held);

    m->Seek(7); // a seek while paused is where the resume starts
    ASSERT_TRUE(m->Pause(false));
    frame();
    // Resuming from the held 5 seconds, or from the 9 the origin was moved to, would fall outside
    // this range; only the seek's 7 fits.
    EXPECT_GE(m->GetTime(), 7.0);
    EXPECT_LT(m->GetTime(), 7.5);
}

// The pause at 2 seconds must not survive the stop, whichever way the cue was stopped; otherwise
// the replay would start paused or at the wrong time.
TEST_F(ProcTest, APauseCueStoppedWhilePausedPlaysFromItsStartAndEndsWhenPlayedAgain)
{
    mh::Proc_EMedia* m = load("$[proc]/blank");
    mh::Proc_EMedia* next = load("$[proc]/blank");
    ASSERT_TRUE(m->SetDuration(3));
    // Stopped on its own, and left for the next cue.
    for (EMedia* successor : {static_cast<EMedia*>(nullptr), static_cast<EMedia*>(next)}) {
        SCOPED_TRACE(successor ? "left for the next cue" : "stopped");
        ASSERT_TRUE(m->Play(0));
        playedFor(m, 2);
        frame();
        ASSERT_TRUE(m->Pause(true));
        ASSERT_TRUE(m->Stop(successor));
        // The successor is stopped before the events are drained, so whatever the first play and
        // both stops posted is gone and the two events counted below belong to the replay.
        next->stopNow();
        takeEvents();

        ASSERT_TRUE(m->Play(0));
        EXPECT_FALSE(m->IsPaused());
        frame();
        EXPECT_LT(m->GetTime(), 1.0) << "from its start, not from the pause";
        playedFor(m, 3.1);
        frame();
        EXPECT_EQ(m->play_state, EMedia::kEnded);
        const auto events = takeEvents();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].code, 1001);
        EXPECT_EQ(events[1].param, 2) << "ends normally, asking for the next item";
    }
}

TEST_F(ProcTest, TheLevelStaysAtFullAndUnloadingFreesTheObject)
{
    mh::Proc_EMedia* m = load("$[proc]/blank");
    // The call reports success although the level does not change: callers setting a level on a
    // procedural media get no error.
    EXPECT_TRUE(m->SetAudioLevel(30));
    EXPECT_EQ(m->GetAudioLevel(), 100);

    m->setCueOptions({"", "", "", "5"});
    ASSERT_TRUE(m->Play(0));
    frame();
    // Unloading is asked for through the state and carried out by the next frame. After that frame
    // `m` points to a freed object, so the checks read the handler's count and the events, not the
    // media.
    m->unload_state = EMedia::kUnloadAsked;
    frame();
    EXPECT_EQ(proc->GetMediaCount(), 0u);
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u) << "an unloaded pause ends without an end event";
    EXPECT_EQ(events[0].code, 1000);
}
