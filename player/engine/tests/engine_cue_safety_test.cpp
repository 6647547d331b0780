// Playing cues as an operator would meet them: show mode's "prepare only"
// with a jump as the first cue, the hand-over from media still starting,
// changes of mind during a crossfade, and the messages about cues that
// cannot show anything.
#include "EngineTestSupport.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using enginetest::EngineTest;
using orx::EMedia;
using orx::PlayListItem;

// How many lines contain `part`.
size_t linesWith(const enginetest::LogLines& lines, const std::string& part)
{
    const std::vector<std::string> all = lines.lines();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// A jump to cue 2 first, then two media cues with targets of their own.
class JumpFirst : public EngineTest {
protected:
    void SetUp() override
    {
        {
            const orx::ShowLock lk(engine.showState());
            jump = lk.project().playlists[0]->addJump("2", false, -1);
            jump->subtype = "cue";
        }
        a = addCue(0, "10", "cal/a.cal");
        b = addCue(0, "10", "cal/b.cal");
        ma = load(a);
        mb = load(b);
        ASSERT_NE(ma, nullptr);
        ASSERT_NE(mb, nullptr);
    }
    // Messages and a few frames, so that whatever a message started has
    // had its chance to chain on.
    void settle()
    {
        runMessages();
        int frames = 0;
        framesUntil([&] { return ++frames >= 10; });
    }
    std::vector<EMedia*> running() const
    {
        std::vector<EMedia*> out;
        for (EMedia* m : {ma, mb})
            if (m->play_state.load() == EMedia::kStarting || m->play_state.load() == EMedia::kPlaying)
                out.push_back(m);
        return out;
    }

    PlayListItem* jump = nullptr;
    PlayListItem* a = nullptr;
    PlayListItem* b = nullptr;
    EMedia* ma = nullptr;
    EMedia* mb = nullptr;
};

TEST_F(JumpFirst, ShowModeStartsNothingAndPreparesTheCueTheJumpLeadsTo)
{
    engine.setShowMode(true);
    EXPECT_EQ(posted(), (std::vector<enginetest::Posted>{{orx::PlayCal, "", "cal/a.cal", 0, 0}}))
        << "only the target of the cue the jump leads to plays";
    EXPECT_EQ(status().uid, a->uid);
    settle();
    EXPECT_TRUE(running().empty());

    // Played, the cue starts; only then.
    ASSERT_TRUE(engine.playItem(a, 1, false));
    settle();
    EXPECT_EQ(running(), std::vector<EMedia*>{ma});
}

TEST_F(JumpFirst, PlayingACueWithShowModeOffRunsOnlyThatCue)
{
    engine.showState().setShowMode(false);
    ASSERT_TRUE(engine.playItem(b, 1, false));
    settle();
    EXPECT_EQ(running(), std::vector<EMedia*>{mb}) << "one cue chain, the one asked for";
    EXPECT_EQ(status().uid, b->uid);
}

// A media that stays in its starting state once played, as file media do
// until their worker delivered the first frame.
class StartingMedia : public EMedia {
public:
    explicit StartingMedia(const std::string& id) { uid = id; }
    const char* logObjName() const override { return "StartingMedia"; }
    bool OnPlay() override
    {
        play_state = kStarting;
        return true;
    }
    bool OnStop() override
    {
        play_state = kEnded;
        return true;
    }
};

// Media of the test's own in the engine's list while it lives, so that a
// failed assertion leaves none behind.
class Listed {
public:
    Listed(orx::Engine& engine, std::vector<EMedia*> media) : engine(engine), media(std::move(media))
    {
        const orx::ShowLock lk(engine.showState());
        for (EMedia* m : this->media)
            engine.media().items().add(m);
    }
    ~Listed()
    {
        const orx::ShowLock lk(engine.showState());
        for (EMedia* m : media)
            engine.media().items().remove(m);
    }

private:
    orx::Engine& engine;
    std::vector<EMedia*> media;
};

TEST_F(EngineTest, AHandOverAlsoStopsAMediaThatIsStillStarting)
{
    StartingMedia first("first");
    StartingMedia second("second");
    const Listed listed(engine, {&first, &second});
    // The first is still starting when the second play comes.
    post(orx::PlayMedia, "first", "", "", 0, 1);
    runMessages();
    ASSERT_TRUE(first.isRunning());
    post(orx::PlayMedia, "second", "", "", 0, 1);
    lines.clear();
    runMessages();
    EXPECT_EQ(linesWith(lines, "[BEGIN] StartingMedia : Stop()"), 1u)
        << "the media started earlier is asked to hand over";
    EXPECT_FALSE(first.isRunning());
    second.play_state = orx::EMedia::kIdle;
    first.play_state = orx::EMedia::kIdle;

    // Both plays reach the GL thread in one drain: the earlier one, which
    // would only be started to be stopped, is left out.
    post(orx::PlayMedia, "first", "", "", 0, 1);
    post(orx::PlayMedia, "second", "", "", 0, 1);
    runMessages();
    EXPECT_FALSE(first.isRunning());
    EXPECT_TRUE(second.isRunning());
}

// A media whose stop fails: its worker did not answer within the stop's
// wait (left asked to stop), or its kind cannot stop while it starts.
class UnstoppableMedia : public StartingMedia {
public:
    UnstoppableMedia(const std::string& id, uint8_t afterStop) : StartingMedia(id), afterStop(afterStop) {}
    bool OnStop() override
    {
        play_state = afterStop;
        return false;
    }
    uint8_t afterStop;
};

TEST_F(EngineTest, TheCueAskedForPlaysThoughTheOneBeforeCannotBeStopped)
{
    for (const uint8_t afterStop : {EMedia::kStopAsked, EMedia::kStarting}) {
        SCOPED_TRACE(static_cast<int>(afterStop));
        UnstoppableMedia first("first", afterStop);
        StartingMedia second("second");
        const Listed listed(engine, {&first, &second});
        post(orx::PlayMedia, "first", "", "", 0, 1);
        runMessages();
        ASSERT_TRUE(first.isRunning());
        post(orx::PlayMedia, "second", "", "", 0, 1);
        runMessages();
        EXPECT_TRUE(second.isRunning()) << "the play asked for is not lost";
        first.play_state = EMedia::kIdle;
        second.play_state = EMedia::kIdle;
    }
}

// A media that plays at once and whose stop always fails, leaving it
// playing: a kind that cannot stop, or a worker that did not answer.
class PlayingUnstoppable : public EMedia {
public:
    explicit PlayingUnstoppable(const std::string& id) { uid = id; }
    const char* logObjName() const override { return "PlayingUnstoppable"; }
    bool OnPlay() override
    {
        play_state = kPlaying;
        return true;
    }
    bool OnStop() override { return false; }
};

const orx::CueOptions kCrossfade{"", "crossfade", "0", "2"};

TEST_F(EngineTest, ACueAskedAgainThatCannotStartOverNeverFadesOutIntoItself)
{
    EMedia* beside = load(addCue(0, "600"));
    ASSERT_NE(beside, nullptr);
    PlayingUnstoppable again("again");
    again.setCueOptions(kCrossfade);
    again.duration = 600;
    const Listed listed(engine, {&again});
    for (const bool besideIt : {false, true}) {
        SCOPED_TRACE(besideIt ? "beside another" : "alone");
        ASSERT_TRUE(again.Play(0));
        if (besideIt) {
            ASSERT_TRUE(beside->Play(0));
        }
        post(orx::PlayMedia, "again", "", "", 0, 1);
        runMessages();
        EXPECT_TRUE(again.isRunning());
        EXPECT_EQ(again.fading_out, 0) << "it fades out, into itself or into nothing";
        EXPECT_FALSE(beside->isRunning()) << "what plays beside it gives way to it";
        again.play_state = EMedia::kIdle;
        beside->stopNow();
    }
}

// Quick nexts: the cue asked for while the one before it is still making
// its first picture. That one was skipped over before it showed: it is not
// started at all, and the cue on screen crossfades on into the new one,
// holding its level until that one's picture is up.
TEST_F(EngineTest, ACueSkippedOverBeforeItsPictureIsUpIsNeverStarted)
{
    EMedia* shown = load(addCue(0, "600"));
    ASSERT_NE(shown, nullptr);
    StartingMedia skipped("skipped");
    StartingMedia asked("asked");
    for (EMedia* m : {shown, static_cast<EMedia*>(&skipped), static_cast<EMedia*>(&asked)}) {
        m->setCueOptions(kCrossfade);
        m->duration = 600;
    }
    const Listed listed(engine, {&skipped, &asked});
    post(orx::PlayMedia, shown->uid, "", "", 0, 1);
    runMessages();
    post(orx::PlayMedia, "skipped", "", "", 0, 1);
    runMessages();
    ASSERT_EQ(shown->crossfadeInto(), &skipped);

    post(orx::PlayMedia, "asked", "", "", 0, 1);
    runMessages();
    EXPECT_FALSE(skipped.isRunning()) << "the cue skipped over goes on starting";
    EXPECT_EQ(skipped.fading_out, 0);
    EXPECT_TRUE(asked.isRunning());
    EXPECT_EQ(shown->crossfadeInto(), &asked);
    EXPECT_DOUBLE_EQ(shown->fadeValue(1), 1.0);
    asked.play_state = EMedia::kIdle;
    skipped.play_state = EMedia::kIdle;
    shown->stopNow();
}

// A previous during a crossfade: the cue going out, asked for again, comes
// back from the level it shows, as the cue coming in crossfades back into
// it. Their levels add up to the whole picture all
// along, so the picture neither jumps nor dims.
TEST_F(EngineTest, ACueAskedBackDuringItsCrossfadeComesBackFromItsLevel)
{
    EMedia* back = load(addCue(0, "600"));
    EMedia* next = load(addCue(0, "600"));
    ASSERT_TRUE(back && next);
    for (EMedia* m : {back, next})
        m->setCueOptions(kCrossfade);
    for (const double after : {0.1, 1.0}) {
        SCOPED_TRACE(after);
        post(orx::PlayMedia, back->uid, "", "", 0, 1);
        runMessages();
        post(orx::PlayMedia, next->uid, "", "", 0, 1);
        runMessages();
        ASSERT_EQ(back->crossfadeInto(), next);
        const double asked = tb::syo::clockSeconds();
        framesUntil([&] { return tb::syo::clockSeconds() - asked >= after; });
        const double level = back->fadeValue(1);

        post(orx::PlayMedia, back->uid, "", "", 0, 1);
        runMessages();
        EXPECT_EQ(back->play_state.load(), EMedia::kPlaying);
        EXPECT_EQ(back->fading_out, 0);
        EXPECT_EQ(next->crossfadeInto(), back);
        EXPECT_NEAR(back->fadeValue(1), level, 0.05) << "it starts over from nothing";
        double most = 0; // the farthest the two levels were from the whole picture
        EXPECT_TRUE(framesUntil([&] {
            most = std::max(most, std::abs(back->fadeValue(1) + next->fadeValue(1) - 1.0));
            return !next->isRunning();
        }, 10));
        EXPECT_LT(most, 0.05);
        EXPECT_TRUE(back->isRunning());
        EXPECT_DOUBLE_EQ(back->fadeValue(1), 1.0);
        back->stopNow();
        if (HasFailure())
            break;
    }
}

// Played again while the cue it came back from still fades out beside it:
// it starts over on screen at once, and the one leaving hands it nothing
// (no crossfade in from nothing).
TEST_F(EngineTest, ACuePlayedAgainBesideOnlyCuesLeavingStartsOverOnScreen)
{
    EMedia* back = load(addCue(0, "600"));
    EMedia* next = load(addCue(0, "600"));
    ASSERT_TRUE(back && next);
    for (EMedia* m : {back, next})
        m->setCueOptions(kCrossfade);
    for (EMedia* m : {back, next, back}) {
        post(orx::PlayMedia, m->uid, "", "", 0, 1);
        runMessages();
    }
    ASSERT_EQ(next->crossfadeInto(), back);
    post(orx::PlayMedia, back->uid, "", "", 0, 1);
    runMessages();
    EXPECT_TRUE(back->isRunning());
    EXPECT_EQ(back->fading_out, 0);
    EXPECT_DOUBLE_EQ(back->fadeValue(1), 1.0);
    EXPECT_EQ(next->fading_out, 1) << "it goes on leaving";
    back->stopNow();
    next->stopNow();
}

TEST_F(EngineTest, ACueWithoutATargetSaysWhichAndHowToGiveOne)
{
    PlayListItem* cue = addCue(0, "10", "");
    ASSERT_NE(load(cue), nullptr);
    // Show mode off: the first cue, this one, is prepared and then played.
    engine.showState().setShowMode(false);
    lines.clear();
    ASSERT_TRUE(engine.playItem(cue, 1, false));
    runMessages();
    int frames = 0;
    framesUntil([&] { return ++frames >= 20; });

    const std::string said = "Cue 1 of playlist 1 (uid " + cue->uid + ") has no target";
    EXPECT_EQ(linesWith(lines, said), 1u) << "once per play, not per frame";
    for (const char* form : {"$[kalx]/[display]/DISPLAY1", "$[kalx]/[custom]/x,y,w,h", "$[custom_target]/"})
        EXPECT_EQ(linesWith(lines, form), 1u) << form;
    EXPECT_EQ(linesWith(lines, "Cal not found"), 0u) << "no calibration is guessed for it";

    // The project's target serves a cue that names none.
    {
        const orx::ShowLock lk(engine.showState());
        lk.project().target_path = "cal/project.cal";
    }
    lines.clear();
    ASSERT_TRUE(engine.playItem(cue, 1, true));
    EXPECT_EQ(posted(), (std::vector<enginetest::Posted>{{orx::PlayCal, "", "cal/project.cal", 0, 0}}));
    EXPECT_EQ(linesWith(lines, "has no target"), 0u);
}

TEST_F(EngineTest, ACueWhoseMediaCouldNotBeLoadedSaysSoWhenPlayed)
{
    PlayListItem* cue = addCue(0, "10", "cal/a.cal");
    {
        const orx::ShowLock lk(engine.showState());
        cue->media_path = "/shows/missing/clip.mp4";
        cue->media_name = "clip.mp4";
    }
    infoClients.take();
    engine.showState().setShowMode(true);
    lines.clear();

    EXPECT_FALSE(engine.playItem(cue, 1, false));
    int frames = 0;
    framesUntil([&] { return ++frames >= 20; });

    EXPECT_EQ(linesWith(lines, "(/shows/missing/clip.mp4) is not loaded"), 1u);
    const std::vector<std::string> told = infoClients.take();
    ASSERT_EQ(told.size(), 1u) << "once per play, not per frame";
    EXPECT_NE(told[0].find("clip.mp4"), std::string::npos) << told[0];
    {
        const orx::ShowLock lk(engine.showState());
        EXPECT_EQ(lk.sysMessage(), told[0]);
    }
    EXPECT_TRUE(posted().empty());

    // Prepared only (show mode), it is not played: nothing is said yet.
    EXPECT_FALSE(engine.playItem(cue, 1, true));
    engine.flushSysPosts();
    EXPECT_TRUE(infoClients.take().empty());
}

} // namespace
