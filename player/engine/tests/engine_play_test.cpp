// Playing cues: the messages playItem posts, the playlist pass that
// advances cues with a fade-out, cues that end on their own, jumps, and
// the composition size the playing media ask for.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using enginetest::EngineTest;
using enginetest::Posted;
using enginetest::SizedMedia;
using orx::PlayListItem;

class CuePlayback : public EngineTest {
protected:
    void SetUp() override
    {
        first = addCue(0, "10", "cal/first.cal");
        second = addCue(0, "10", "cal/second.cal");
        {
            const orx::ShowLock lk(engine.showState());
            orx::PlayList* list = lk.project().playlists[0].get();
            jump = list->addJump("2", false, -1);
            jump->subtype = "cue";
            odd = list->addMedia(enginetest::kProc, false, -1);
            odd->type = "Media";
        }
        unloaded = addCue(0);
        load(first);
        load(second);
        lines.clear();
    }

    PlayListItem* first = nullptr;
    PlayListItem* second = nullptr;
    PlayListItem* jump = nullptr;
    PlayListItem* odd = nullptr;
    PlayListItem* unloaded = nullptr;
};

TEST_F(CuePlayback, PlayItemPostsTheMessagesOfTheCueType)
{
    struct Case {
        const char* name;
        bool showMode;
        PlayListItem* cue;
        bool noPlay;
        bool result;
        std::vector<Posted> expected; // "@" stands for the cue's uid
    };
    const std::vector<Case> cases = {
        {"show mode off prepares the first cue's target", false, second, false, true,
         {{301, "", "cal/first.cal", 0, 0}, {301, "", "cal/second.cal", 0, 0}, {201, "@", "", 0, 1}}},
        {"show mode on", true, second, false, true,
         {{301, "", "cal/second.cal", 0, 0}, {201, "@", "", 0, 1}}},
        {"noPlay plays only the target", true, second, true, true,
         {{301, "", "cal/second.cal", 0, 0}}},
        {"a jump reports its start and its end", true, jump, false, true,
         {{1000, "@", "", 0, 0}, {1001, "@", "", 2, 0}}},
        {"a type is compared exactly", true, odd, false, false, {}},
        {"a cue whose media is not loaded", true, unloaded, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.showState().setShowMode(c.showMode);
        PlayListItem* cue = c.cue;
        EXPECT_EQ(engine.playItem(cue, 1, c.noPlay), c.result);
        std::vector<Posted> expected = c.expected;
        for (Posted& p : expected)
            if (p.uid == "@")
                p.uid = cue->uid;
        EXPECT_EQ(posted(), expected);
        EXPECT_TRUE(engine.showState().showMode());
    }
    EXPECT_TRUE(lines.has("Engine : [PLAY][UNKNOWN] item(" + odd->uid + ")"));
}

TEST_F(CuePlayback, PlayItemMakesTheCueCurrent)
{
    engine.showState().setShowMode(true);
    ASSERT_TRUE(engine.playItem(second, 1, true));
    orx::CueStatus s = status();
    EXPECT_EQ(s.uid, second->uid);
    EXPECT_EQ(s.type, "media");
    EXPECT_EQ(s.status, "");
    EXPECT_EQ(s.cueIndex, 1);
    EXPECT_EQ(s.cueCount, 5);
    EXPECT_EQ(s.mediaName, "blank");
    EXPECT_EQ(s.targetPath, "cal/second.cal");
    EXPECT_EQ(s.targetName, "second.cal");
    EXPECT_FLOAT_EQ(s.length, 10.0f);
    EXPECT_EQ(s.width, 640);

    EXPECT_FALSE(engine.playItem(nullptr, 1, false));
    EXPECT_EQ(status().cueIndex, -1);
}

TEST_F(CuePlayback, PlayItemAtChecksBothIndices)
{
    engine.showState().setShowMode(true);
    EXPECT_FALSE(engine.playItemAt(-1, 0, 0, false));
    EXPECT_FALSE(engine.playItemAt(1, 0, 0, false));
    EXPECT_FALSE(engine.playItemAt(0, 5, 0, false));
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(engine.playItemAt(0, 1, 0, false));
    EXPECT_TRUE(engine.playItemByUID(first->uid));
    EXPECT_FALSE(engine.playItemByUID("nobody"));
    EXPECT_EQ(posted(), (std::vector<Posted>{{301, "", "cal/second.cal", 0, 0},
                                             {201, second->uid, "", 0, 1},
                                             {301, "", "cal/first.cal", 0, 0},
                                             {201, first->uid, "", 0, 1}}));
}

TEST_F(CuePlayback, ShowModeOnPreparesTheFirstCueAndOffStopsTheCurrentOne)
{
    engine.setShowMode(true);
    EXPECT_EQ(posted(), (std::vector<Posted>{{301, "", "cal/first.cal", 0, 0}}));
    EXPECT_EQ(status().uid, first->uid);

    engine.setShowMode(false);
    EXPECT_FALSE(engine.showState().showMode());
    EXPECT_EQ(posted(), (std::vector<Posted>{{202, first->uid, "", 0, orx::kStopWholePlaylist}}));
}

TEST_F(CuePlayback, ShowModeWithoutCuesOnlyChangesTheFlag)
{
    {
        const orx::ShowLock lk(engine.showState());
        lk.project().playlists[0]->items.clear();
    }
    engine.setShowMode(true);
    EXPECT_TRUE(engine.showState().showMode());
    EXPECT_TRUE(posted().empty());
    engine.setShowMode(false);
    EXPECT_EQ(posted(), (std::vector<Posted>{{202, "", "", 0, orx::kStopWholePlaylist}}));
}

TEST_F(CuePlayback, ACueThatEndsStartsTheNextOne)
{
    // Procedural media run on the clock: a short cue really ends.
    orx::EMedia* m = engine.media().items().FindByUID(first->uid);
    m->SetDuration(0.3);
    engine.showState().setShowMode(true);
    ASSERT_TRUE(engine.playItem(first, 1, false));
    const std::string endLine = "Engine : msg_cb_media_end(" + first->uid + ") iPar[0]=2";
    ASSERT_TRUE(framesUntil([&] { return status().uid == second->uid && status().status == "play"; }));

    const double started = lines.stampOf("Engine : msg_cb_media_start(" + first->uid + ")");
    const double ended = lines.stampOf(endLine);
    ASSERT_GE(started, 0);
    ASSERT_GE(ended, 0);
    EXPECT_GE(ended - started, 0.3 - 0.02) << "the cue ended before its duration";
    EXPECT_TRUE(lines.has("Engine : Playing Next (" + second->uid + ")"));
    EXPECT_TRUE(lines.has("Engine : msg_cb_media_start(" + second->uid + ")"));
    EXPECT_NE(m->play_state.load(), orx::EMedia::kPlaying);
}

// A cue whose file could not be loaded does not stop the show: it says so
// as it is passed, and the cue after it plays, whether the one before ends
// or fades out.
TEST_F(CuePlayback, TheShowGoesOnPastACueWhoseMediaIsNotLoaded)
{
    for (const bool fadeOut : {false, true}) {
        SCOPED_TRACE(fadeOut ? "fading out" : "ending");
        PlayListItem* before = addCue(1, "10");
        PlayListItem* broken = addCue(1);
        PlayListItem* after = addCue(1, "10");
        orx::EMedia* m = load(before);
        load(after);
        if (fadeOut) {
            const orx::ShowLock lk(engine.showState());
            before->fade_out = "2";
        } else {
            m->SetDuration(0.3);
        }
        engine.showState().setShowMode(true);
        lines.clear();
        ASSERT_TRUE(engine.playItem(before, 1, false));
        runMessages();
        if (fadeOut)
            m->Seek(8.5);
        ASSERT_TRUE(framesUntil([&] { return status().uid == after->uid && status().status == "play"; }));
        std::vector<std::string> passed = lines.startingWith("[ERROR] Engine : Cue ");
        std::erase_if(passed, [](const std::string& l) { return l.find(") cannot play") == std::string::npos; });
        ASSERT_EQ(passed.size(), 1u);
        EXPECT_NE(passed[0].find("(uid " + broken->uid + ") cannot play"), std::string::npos) << passed[0];
        engine.media().items().FindByUID(after->uid)->stopNow();
        m->stopNow();
    }
}

TEST_F(CuePlayback, APlayOfAUidNoCueHasSaysSoUntilACuePlays)
{
    const auto sysMessage = [&] {
        const orx::ShowLock lk(engine.showState());
        return lk.sysMessage();
    };
    EXPECT_FALSE(engine.playItemByUID("gone"));
    EXPECT_EQ(sysMessage(), "Cannot play: no cue has the uid gone");
    EXPECT_EQ(lines.count("[ERROR] Engine : No cue has the uid [gone]"), 1u);
    EXPECT_TRUE(posted().empty()) << "nothing started";
    EXPECT_EQ(status().uid, "");

    // A sender's long text is not repeated whole, nor cut inside a
    // character.
    EXPECT_FALSE(engine.playItemByUID(std::string(5000, 'x')));
    EXPECT_EQ(sysMessage(), "Cannot play: no cue has the uid " + std::string(64, 'x') + "...");
    EXPECT_FALSE(engine.playItemByUID(std::string(63, 'x') + "\xC3\xA9" + std::string(100, 'x')));
    EXPECT_EQ(sysMessage(), "Cannot play: no cue has the uid " + std::string(63, 'x') + "...");

    ASSERT_TRUE(engine.playItemByUID(first->uid));
    EXPECT_EQ(sysMessage(), "") << "a play that finds its cue takes the message back";
}

TEST_F(CuePlayback, ACueWithAFadeOutAdvancesBeforeItsEndOnce)
{
    {
        const orx::ShowLock lk(engine.showState());
        first->fade_out = "2";
    }
    orx::EMedia* a = engine.media().items().FindByUID(first->uid);
    orx::EMedia* b = engine.media().items().FindByUID(second->uid);
    engine.showState().setShowMode(true);
    ASSERT_TRUE(engine.playItem(first, 1, false));
    runMessages();
    a->Seek(8.5);
    ASSERT_TRUE(framesUntil([&] { return b->play_state.load() == orx::EMedia::kPlaying; }));
    // The second cue was asked for once and the first fades out meanwhile.
    EXPECT_EQ(a->near_end.load(), 2);
    EXPECT_EQ(lines.count("Engine : msg_cb_media_start(" + second->uid + ")"), 1u);
    EXPECT_EQ(status().uid, second->uid);
}

// A stop that comes while a cue fades out into the next one (which the
// status already names) or crossfades into it ends both: the status says
// "stop" at once, the cue coming in never plays, and the show does not run on.
TEST_F(CuePlayback, AStopDuringATransitionEndsEveryCueOfIt)
{
    for (const char* fadeType : {"", "crossfade"}) {
        SCOPED_TRACE(std::string("fade type ") + fadeType);
        PlayListItem* a = addCue(1, "10");
        PlayListItem* b = addCue(1, "10");
        PlayListItem* c = addCue(1, "10");
        orx::EMedia* ma = load(a);
        orx::EMedia* mb = load(b);
        orx::EMedia* mc = load(c);
        {
            const orx::ShowLock lk(engine.showState());
            a->fade_out = "1";
            a->fade_type = fadeType;
        }
        engine.showState().setShowMode(true);
        ASSERT_TRUE(engine.playItem(a, 1, false));
        runMessages();
        ma->Seek(9.2);
        ASSERT_TRUE(framesUntil([&] { return ma->fading_out == 1 && status().uid == b->uid; }));
        {
            const orx::ShowLock held(engine.showState());
            ASSERT_TRUE(engine.stopCuesLocked(held));
            EXPECT_EQ(held.cueStatus().status, "stop") << "said at once, in the request";
        }
        EXPECT_EQ(status().status, "stop");
        // The next frames carry the stop out; the fading cue fades out to nothing.
        ASSERT_TRUE(framesUntil([&] { return ma->play_state.load() != orx::EMedia::kPlaying; }));
        for (int i = 0; i < 20; ++i)
            engine.frameStep(tb::syo::clockSeconds());
        EXPECT_EQ(status().status, "stop");
        EXPECT_FALSE(mb->isRunning());
        EXPECT_FALSE(mc->isRunning());
        EXPECT_EQ(ma->handover, nullptr);
    }
}

// A previous during a crossfade plays the cue going out again from its
// start; the one coming in gives way to it.
TEST_F(CuePlayback, ACueFadingOutPlayedAgainStartsOver)
{
    PlayListItem* a = addCue(1, "10");
    PlayListItem* b = addCue(1, "10");
    orx::EMedia* ma = load(a);
    orx::EMedia* mb = load(b);
    {
        const orx::ShowLock lk(engine.showState());
        a->fade_out = "1";
        a->fade_type = "crossfade";
    }
    engine.showState().setShowMode(true);
    ASSERT_TRUE(engine.playItem(a, 1, false));
    runMessages();
    ma->Seek(9.2);
    ASSERT_TRUE(framesUntil([&] { return ma->fading_out == 1 && mb->play_state.load() == orx::EMedia::kPlaying; }));
    ASSERT_TRUE(engine.playItem(a, 1, false));
    ASSERT_TRUE(framesUntil([&] { return status().uid == a->uid && status().status == "play"; }));
    EXPECT_EQ(ma->fading_out, 0);
    EXPECT_LT(ma->GetTime(), 5.0) << "from its start";
    EXPECT_FALSE(mb->isRunning());
    ma->stopNow();
}

// The cue that ends or reaches its fade-out while a stop waits in the ring
// does not lead the show on.
TEST_F(CuePlayback, NoCueGoesOnWhileAStopWaits)
{
    orx::EMedia* a = engine.media().items().FindByUID(first->uid);
    orx::EMedia* b = engine.media().items().FindByUID(second->uid);
    a->SetDuration(0.3);
    engine.showState().setShowMode(true);
    ASSERT_TRUE(engine.playItem(first, 1, false));
    runMessages();
    ASSERT_TRUE(framesUntil([&] { return status().status == "play"; }));
    // The end is posted before the stop reaches the ring.
    post(orx::msg_cb_media_end, first->uid, "", "", 2);
    {
        const orx::ShowLock held(engine.showState());
        ASSERT_TRUE(engine.stopCuesLocked(held));
    }
    for (int i = 0; i < 20; ++i)
        engine.frameStep(tb::syo::clockSeconds());
    EXPECT_FALSE(b->isRunning());
    EXPECT_FALSE(a->isRunning());
    EXPECT_EQ(status().status, "stop");
    EXPECT_FALSE(lines.has("Engine : Playing Next (" + second->uid + ")"));
}

// A jump the show cannot follow ends it, and says why where the operator
// looks (the log and the system message, which the info clients are told).
TEST_F(CuePlayback, AJumpTheShowCannotFollowSaysWhy)
{
    struct Case {
        const char* subtype;
        const char* label;
        std::string said;
    };
    const Case cases[] = {
        {"label", "nowhere", "Cannot jump: no cue has the label nowhere"},
        {"cue", "99", "Cannot jump: its playlist has no cue number 99"},
        {"", "1", ""}, // the jump's uid goes in below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("subtype [") + c.subtype + "]");
        PlayListItem* lost = nullptr;
        {
            const orx::ShowLock lk(engine.showState());
            lost = lk.project().playlists[0]->addJump(c.label, false, -1);
            lost->subtype = c.subtype;
            lk.sysMessage().clear();
        }
        const std::string said = !c.said.empty() ? c.said
                                                 : "Cannot jump: the jump cue with the uid " + lost->uid +
                                                       " has no subtype (\"cue\" or \"label\") that says how to read 1";
        engine.showState().setShowMode(true);
        ASSERT_TRUE(engine.playItem(lost, 1, false));
        runMessages();
        engine.flushSysPosts();
        {
            const orx::ShowLock lk(engine.showState());
            EXPECT_EQ(lk.sysMessage(), said);
        }
        EXPECT_TRUE(lines.has("[ERROR] Engine : " + said));
        const std::vector<std::string> told = infoClients.take();
        EXPECT_NE(std::find(told.begin(), told.end(), said), told.end());
        EXPECT_TRUE(posted().empty()) << "nothing plays";
    }
}

TEST_F(CuePlayback, TheLastCueWithAFadeOutHasNoSuccessor)
{
    PlayListItem* last = addCue(1, "10");
    {
        const orx::ShowLock lk(engine.showState());
        last->fade_out = "2";
    }
    orx::EMedia* m = load(last);
    engine.showState().setShowMode(true);
    ASSERT_TRUE(engine.playItem(last, 1, false));
    runMessages();
    m->Seek(9);
    ASSERT_TRUE(framesUntil([&] { return m->near_end.load() == 2; }));
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(m->play_state.load(), orx::EMedia::kPlaying);
}

TEST_F(CuePlayback, AJumpCuePlaysWhereItLeads)
{
    engine.showState().setShowMode(true);
    ASSERT_TRUE(engine.playItem(jump, 1, false));
    runMessages();
    EXPECT_TRUE(lines.has("Engine : Playing Next (" + second->uid + ")"));
    EXPECT_EQ(engine.media().items().FindByUID(second->uid)->play_state.load(), orx::EMedia::kPlaying);
}

TEST_F(CuePlayback, JumpsInACircleEndWithAnErrorLine)
{
    PlayListItem* there = nullptr;
    PlayListItem* back = nullptr;
    {
        const orx::ShowLock lk(engine.showState());
        orx::PlayList* list = lk.project().playlists[0].get();
        there = list->addJump("7", false, -1); // cue 6 → cue 7
        back = list->addJump("6", false, -1);  // cue 7 → cue 6
        there->subtype = back->subtype = "cue";
    }
    engine.showState().setShowMode(true);
    ASSERT_TRUE(engine.playItem(there, 1, false));
    runMessages(); // returns: the circle is not followed message by message
    EXPECT_TRUE(lines.has("[ERROR] PlayList : Jump from " + back->uid + " reaches no media or pause cue"));
    EXPECT_TRUE(posted().empty());
}

// A media that records what the engine expects of it.
class ExpectedMedia : public orx::EMedia {
public:
    explicit ExpectedMedia(const std::string& id) { uid = id; }
    void prepare(bool ahead) override { calls.push_back(ahead); }
    std::vector<bool> calls;
};

// The cue after one that started is made ready to play, through a jump
// where one leads on; the cue made ready before in that playlist is let go,
// and a cue of another playlist keeps its own.
TEST_F(CuePlayback, ACueThatStartsMakesTheCueAfterItReadyInPlaceOfTheOneBefore)
{
    PlayListItem* a = addCue(1);
    PlayListItem* b = addCue(1);
    PlayListItem* c = addCue(1);
    PlayListItem* leap = nullptr;
    {
        const orx::ShowLock lk(engine.showState());
        leap = lk.project().playlists[1]->addJump("2", false, -1); // back to b
        leap->subtype = "cue";
    }
    ExpectedMedia mb(b->uid);
    ExpectedMedia mc(c->uid);
    engine.media().items().add(&mb);
    engine.media().items().add(&mc);
    struct Unlist {
        orx::EMediaList& list;
        std::vector<orx::EMedia*> media;
        ~Unlist()
        {
            for (orx::EMedia* m : media)
                list.remove(m);
        }
    } unlist{engine.media().items(), {&mb, &mc}};

    struct Step {
        const PlayListItem* started;
        std::vector<bool> b, c;
    };
    const Step steps[] = {
        {a, {true}, {}},
        {b, {true, false}, {true}},
        {first, {true, false}, {true}}, // another playlist
        {c, {true, false, true}, {true, false}}, // leads on through the jump
        {b, {true, false, true, false}, {true, false, true}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("started " + s.started->uid);
        post(orx::msg_cb_media_start, s.started->uid);
        runMessages();
        EXPECT_EQ(mb.calls, s.b);
        EXPECT_EQ(mc.calls, s.c);
    }
}

// A media whose start never ends by itself, as a clip whose worker hangs in
// its file's open or first read: it stays starting, or plays while its first
// picture never comes. As a still, its start is its picture's decode.
class HangingMedia : public orx::EMedia {
public:
    HangingMedia(const std::string& id, uint8_t startsAs, bool isStill) : startState(startsAs), still(isStill)
    {
        uid = id;
        path = "/show/" + id + (still ? ".png" : ".mov");
    }
    bool OnPlay() override
    {
        play_state = startState;
        return true;
    }
    bool OnStop() override { return askWorkerStop(); }
    bool drawsPicture() const override { return false; }
    bool pictureOnItsWay() const override { return isRunning(); }
    bool startNeverGivenUp() const override { return still; }

    uint8_t startState;
    bool still;
};

// A start that has not shown its first picture a while on is given up and
// says why, and the show goes on to the cue after it; a still's decode is
// waited for however long it takes, unless the worker of its last play
// never leaves.
TEST_F(CuePlayback, AStartThatHangsIsGivenUpAndTheShowGoesOn)
{
    using orx::EMedia;
    struct Case {
        const char* name;
        uint8_t startsAs;
        bool still;
        bool lastWorkerStuck; // a worker of an earlier play never leaves
        const char* why;      // empty: never given up
    };
    const Case cases[] = {
        {"a clip whose open hangs", EMedia::kStarting, false, false, "its opening or first reads do not return"},
        {"a clip whose first picture never comes", EMedia::kPlaying, false, false,
         "its opening or first reads do not return"},
        {"a clip played again while its last worker hangs", EMedia::kPlaying, false, true,
         "the worker of its last play has not ended"},
        {"a still played again while its last worker hangs", EMedia::kStarting, true, true,
         "the worker of its last play has not ended"},
        {"a still decoding", EMedia::kStarting, true, false, ""},
    };
    constexpr double kHold = 0.3;
    engine.setFirstPictureHold(kHold);
    engine.showState().setShowMode(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayListItem* hung = addCue(1);
        PlayListItem* after = addCue(1, "10");
        orx::EMedia* next = load(after);
        ASSERT_NE(next, nullptr);
        HangingMedia m(hung->uid, c.startsAs, c.still);
        engine.media().items().add(&m);
        enginetest::Gate leave;
        if (c.lastWorkerStuck) {
            ASSERT_TRUE(m.launchWorker([&leave] { leave.pass(); }));
        }
        lines.clear();
        infoClients.take();

        ASSERT_TRUE(engine.playItem(hung, 1, false));
        const double asked = tb::syo::clockSeconds();
        const std::string why = c.why;
        if (why.empty()) {
            framesUntil([] { return false; }, 4 * kHold);
            EXPECT_EQ(status().uid, hung->uid);
            EXPECT_EQ(status().status, "play");
            EXPECT_TRUE(m.isRunning());
            EXPECT_TRUE(lines.startingWith("[ERROR] Engine : The media file").empty());
        } else {
            ASSERT_TRUE(framesUntil([&] { return status().uid == after->uid && status().status == "play"; }));
            EXPECT_GE(tb::syo::clockSeconds() - asked, kHold) << "given up before its time";
            EXPECT_FALSE(m.isRunning());
            const std::string said =
                "The media file " + m.path + " did not start within 0.3 s (" + why + "): its cue (" + hung->uid + ") is given up";
            EXPECT_TRUE(lines.has("[ERROR] Engine : " + said));
            const std::vector<std::string> told = infoClients.take();
            EXPECT_EQ(std::count_if(told.begin(), told.end(),
                                    [&](const std::string& t) { return t.find(said) != std::string::npos; }),
                      1)
                << "told the desks once";
            const orx::ShowLock lk(engine.showState());
            EXPECT_EQ(lk.sysMessage(), said) << "still said while the next cue plays";
        }
        m.stopNow();
        next->stopNow();
        leave.release();
        ASSERT_TRUE(orx::test::waitUntil([&] { return !m.workerAlive(); }, std::chrono::seconds(10)));
        const orx::ShowLock lk(engine.showState());
        engine.media().items().remove(&m);
    }
}

TEST_F(CuePlayback, AutoplayPlaysTheConfiguredCueAfterTheLoad)
{
    {
        const orx::ShowLock lk(engine.showState());
        lk.config().startupPlaylist = "1";
        lk.config().startupCue = "2";
    }
    ASSERT_TRUE(engine.saveProject());
    {
        const orx::ShowLock lk(engine.showState());
        lk.project().path.clear(); // so that the load is not refused as a reload
    }
    const std::string secondUid = second->uid; // the load replaces the cue objects
    engine.showState().setShowMode(true);
    ASSERT_TRUE(engine.LoadProject(projectFile()));
    // The cue's record gets its uid when the cue is played and its state
    // when the media starts: wait for both.
    ASSERT_TRUE(framesUntil([&] {
        return lines.has("Engine : plindex=1 cueindex=2") && !status().uid.empty() && status().status == "play";
    }));
    EXPECT_EQ(status().uid, secondUid);
    EXPECT_EQ(status().status, "play");
    EXPECT_TRUE(lines.has("Engine : Load auto play PLAYLIST=[1] CUE=[2]"));
}

// A desk that played a cue before the start-up cue's second passed keeps it.
TEST_F(CuePlayback, AutoplayDoesNothingOnceACueWasPlayed)
{
    {
        const orx::ShowLock lk(engine.showState());
        lk.config().startupPlaylist = "1";
        lk.config().startupCue = "2";
    }
    engine.showState().setShowMode(true);
    ASSERT_TRUE(engine.playItem(first, 1, false));
    std::thread autoplay([this] { engine.autoPlay(); });
    ASSERT_TRUE(framesUntil([&] { return lines.has("Engine : Auto play does nothing: a cue was played or stopped "
                                                   "before it"); }));
    autoplay.join();
    runMessages();
    EXPECT_EQ(status().uid, first->uid);
    EXPECT_FALSE(lines.has("Engine : msg_cb_media_start(" + second->uid + ")"));
}

TEST_F(EngineTest, CompositionSizeFollowsThePlayingMedia)
{
    struct Case {
        const char* name;
        std::vector<SizedMedia*> media;
        orx::FrameLoop::SpaceSize expected;
    };
    SizedMedia wide("w", 1920, 1080, true), tall("t", 1080, 1920, true), idle("i", 4000, 4000, false),
        huge("h", 60000, 60000, true), noWidth("z", 0, 500, true);
    engine.frameLoop().setPixelMaxSpaceSize({8192, 8192});
    const std::vector<Case> cases = {
        {"nothing loaded", {}, {1280, 1280}},
        {"nothing playing", {&idle}, {1280, 1280}},
        {"largest width and height apart", {&wide, &tall, &idle}, {1920, 1920}},
        {"a file claiming a huge picture is cut to the limit", {&huge, &wide}, {8192, 8192}},
        {"no width", {&noWidth}, {1280, 1280}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (SizedMedia* m : c.media)
            engine.media().items().add(m);
        EXPECT_EQ(engine.compositionSize(), c.expected);
        for (SizedMedia* m : c.media)
            engine.media().items().remove(m);
    }
}

TEST_F(EngineTest, SysMessageIsCutTo2047Characters)
{
    const std::string longText(5000, 'x');
    EXPECT_EQ(engine.setSysMessage("%s", longText.c_str()).size(), 2047u);
    EXPECT_EQ(engine.setSysMessage("Loading project... %s", "a.mp4"), "Loading project... a.mp4");
    EXPECT_EQ(engine.setSysMessage("%s", ""), "");
}

} // namespace
