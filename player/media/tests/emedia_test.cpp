// The media object's state machine: play, pause, stop, fades, hand-over,
// loop and the start and end events, with a fake kind whose play worker is
// a real thread.
#include "MediaTestSupport.h"

#include "media/Fade.h"
#include "tb/syo/Stopwatch.h"

#include <algorithm>

using namespace mediatest;
using orx::EMedia;

namespace {

void expectEvents(const std::vector<Event>& got, const std::vector<Event>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].code, want[i].code);
        EXPECT_EQ(got[i].uid, want[i].uid);
        EXPECT_EQ(got[i].param, want[i].param);
    }
}

bool playing(const EMedia* m) { return m->play_state == EMedia::kPlaying; }

} // namespace

TEST(Fade, ValueFollowsTheRampAndHoldsItsEnd)
{
    struct Case {
        const char* name;
        double from, to, duration, elapsed, power, want;
    };
    const Case cases[] = {
        {"no duration is at its end at once", 0, 1, 0, 0, 1, 1},
        {"a negative duration too", 1, 0, -2, 0, 1, 0},
        {"half way up", 0, 1, 2, 1, 1, 0.5},
        {"half way down", 1, 0, 4, 2, 1, 0.5},
        {"power shapes the ramp", 0, 1, 2, 1, 2, 0.25},
        {"past the end holds the end", 0, 0.8, 1, 3, 1, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orx::Fade f;
        f.Set(c.from, c.to, c.duration);
        f.watch.start = tb::syo::clockSeconds() - c.elapsed;
        EXPECT_NEAR(f.Value(c.power), c.want, 0.01);
    }
}

TEST(Fade, ANewMediaIsInvisibleUntilPlayed)
{
    FakeMedia m;
    EXPECT_EQ(m.fadeValue(), 0.0);
}

using MediaStates = MediaTest;

TEST_F(MediaStates, APlayPosts1000ThenItsNaturalEndPosts1001AskingForTheNextItem)
{
    FakeMedia* m = load("u1");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->Play(0));
    ASSERT_TRUE(waitUntil([&] { return playing(m); }));
    m->reachEnd = true;
    ASSERT_TRUE(waitUntil([&] { return !m->workerAlive(); }));
    EXPECT_EQ(m->play_state, EMedia::kEnded);
    EXPECT_EQ(m->worker_state, EMedia::kNoWorker);
    expectEvents(takeEvents(), {{1000, "u1", 0}, {1001, "u1", 2}});
}

TEST_F(MediaStates, AStoppedPlayEndsWithAnEventThatDoesNotAdvance)
{
    FakeMedia* m = load("u1");
    ASSERT_TRUE(m->Play(0));
    ASSERT_TRUE(waitUntil([&] { return playing(m); }));
    EXPECT_TRUE(m->Stop(nullptr));
    EXPECT_FALSE(m->isRunning());
    ASSERT_TRUE(waitUntil([&] { return !m->workerAlive(); }));
    expectEvents(takeEvents(), {{1000, "u1", 0}, {1001, "u1", 0}});

    // Stopping what does not play changes nothing.
    const uint8_t state = m->play_state;
    EXPECT_FALSE(m->Stop(nullptr));
    EXPECT_EQ(m->play_state, state);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(MediaStates, AStopWhileTheWorkerIsStillStartingEndsItWithoutAnEvent)
{
    struct Case {
        const char* name;
        std::function<void(FakeMedia*)> stop;
    };
    const Case cases[] = {
        {"Stop", [](FakeMedia* m) { EXPECT_TRUE(m->Stop(nullptr)); }},
        {"stopNow", [](FakeMedia* m) { EXPECT_TRUE(m->stopNow()); }},
        {"unload", [this](FakeMedia* m) {
             m->unload_state = EMedia::kUnloadAsked;
             engine.mediaManager.glStep(orx::MediaTick{});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMedia* m = load(c.name);
        m->holdStart = true;
        ASSERT_TRUE(m->Play(0));
        ASSERT_EQ(m->play_state, EMedia::kStarting);
        c.stop(m);
        m->holdStart = false;
        ASSERT_TRUE(waitUntil([&] { return !m->workerAlive(); })) << "the worker plays on";
        EXPECT_NE(m->play_state, EMedia::kPlaying);
        EXPECT_TRUE(takeEvents().empty()) << "a play that never began reports neither a start nor an end";

        const int deletedBefore = FakeMedia::deleted;
        m->unload_state = EMedia::kUnloadAsked;
        ASSERT_TRUE(framesUntil([&] { return FakeMedia::deleted == deletedBefore + 1; }));
        EXPECT_FALSE(FakeMedia::aliveAtDelete);
    }
}

TEST_F(MediaStates, EndingTheWorkersStopsAStartingObjectAndCutsOffOneThatOutlastsTheWait)
{
    FakeMedia* m = load("u1", "u1.fake");
    m->holdStart = true;
    ASSERT_TRUE(m->Play(0));
    EXPECT_FALSE(engine.mediaManager.endWorkers(std::chrono::milliseconds(20)));
    EXPECT_EQ(count(takeLines(), "[ERROR] EMediaManager : Play worker of (u1.fake) did not end; it is cut off from the engine"),
              1);
    m->PostEvent(EMedia::kEventEnded, "u1", "", "", 0);
    EXPECT_TRUE(takeEvents().empty()) << "a worker cut off from the engine posts into nothing";

    // A worker that only starts late sees the stop and ends.
    FakeMedia* late = load("u2", "u2.fake");
    late->holdStart = true;
    ASSERT_TRUE(late->Play(0));
    std::jthread release([&] {
        waitUntil([&] { return late->play_state != EMedia::kStarting; });
        late->holdStart = false;
        m->holdStart = false;
    });
    EXPECT_TRUE(engine.mediaManager.endWorkers(std::chrono::seconds(30)));
    EXPECT_FALSE(late->workerAlive());
    EXPECT_FALSE(m->workerAlive());
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(MediaStates, PlayOnAPlayingObjectOnlyResumesItAndPauseNeedsAPlay)
{
    FakeMedia* m = load("u1");
    EXPECT_FALSE(m->Pause(true));
    EXPECT_EQ(count(takeLines(), "[ERROR] FakeMedia : Not playing"), 1);

    ASSERT_TRUE(m->Play(0));
    ASSERT_TRUE(waitUntil([&] { return playing(m); }));
    EXPECT_FALSE(m->Play(0));
    EXPECT_FALSE(m->IsPaused());

    EXPECT_TRUE(m->Pause(true));
    EXPECT_TRUE(m->IsPaused());
    EXPECT_FALSE(m->Play(0));
    EXPECT_FALSE(m->IsPaused());
    EXPECT_TRUE(playing(m));
    EXPECT_EQ(eventsUntil(1).size(), 1u);
    EXPECT_TRUE(takeEvents().empty()) << "only the first start";
    m->stopNow();
}

TEST_F(MediaStates, APlayAskedWhileTheWorkerOfTheLastPlayLivesStartsOnceItHasGone)
{
    // The worker has given the play up (ended) but its thread has not yet
    // returned: the new play is neither refused nor waited for.
    FakeMedia* m = load("u1");
    m->holdExit = true;
    ASSERT_TRUE(m->Play(0));
    ASSERT_TRUE(waitUntil([&] { return playing(m); }));
    m->reachEnd = true;
    ASSERT_TRUE(waitUntil([&] { return m->play_state == EMedia::kEnded; }));
    takeLines();

    EXPECT_TRUE(m->Play(0));
    EXPECT_TRUE(m->isRunning());
    for (int i = 0; i < 20; ++i)
        engine.mediaManager.glStep(orx::MediaTick{});
    EXPECT_FALSE(playing(m)) << "a second worker beside the first";
    m->holdExit = false;
    ASSERT_TRUE(framesUntil([&] { return playing(m); }));
    EXPECT_EQ(count(takeLines(), "[ERROR] FakeMedia : Play worker still running"), 0);
    m->stopNow();
}

// A worker held up in its work (an open or a read that hangs) does not
// answer its stop: no stop waits for it, the cue asked next starts at once,
// and the cue played again starts once the worker has gone.
TEST_F(MediaStates, AWorkerThatDoesNotAnswerItsStopHoldsUpNoCueChange)
{
    FakeMedia* a = load("a");
    FakeMedia* b = load("b");
    ASSERT_TRUE(a->Play(0));
    ASSERT_TRUE(waitUntil([&] { return playing(a); }));
    a->deaf = true;
    takeLines();
    EXPECT_TRUE(a->Stop(b));
    EXPECT_TRUE(b->isRunning()) << "the next cue did not start";
    EXPECT_TRUE(a->workerAlive());
    // Played again at once, then stopped and played again before it began.
    EXPECT_TRUE(b->Stop(a));
    EXPECT_TRUE(a->isRunning());
    EXPECT_TRUE(a->stopNow());
    EXPECT_FALSE(a->isRunning());
    EXPECT_TRUE(a->Play(0));
    const std::vector<std::string> lines = takeLines();
    EXPECT_EQ(count(lines, "[ERROR] FakeMedia : Cannot stop"), 0);
    EXPECT_EQ(count(lines, "[ERROR] FakeMedia : Play worker still running"), 0);
    a->deaf = false;
    ASSERT_TRUE(framesUntil([&] { return playing(a); }));
    EXPECT_FALSE(b->isRunning());
    a->stopNow();
    b->stopNow();
}

TEST_F(MediaStates, AFloodOfSwitchesBetweenTwoCuesEndsOnTheLastAsked)
{
    // As next and previous sent as fast as a controller can: each play
    // stops the other with a hand-over, both workers barely started.
    FakeMedia* a = load("a");
    FakeMedia* b = load("b");
    ASSERT_TRUE(a->Play(0));
    FakeMedia* current = a;
    for (int i = 0; i < 3000; ++i) {
        FakeMedia* next = current == a ? b : a;
        ASSERT_TRUE(current->Stop(next)) << i;
        ASSERT_TRUE(next->isRunning()) << "switch " << i << " left nothing playing";
        current = next;
    }
    EXPECT_EQ(count(takeLines(), "[ERROR] FakeMedia : Play worker still running"), 0);
    ASSERT_TRUE(framesUntil([&] { return playing(current); }));
    EXPECT_FALSE((current == a ? b : a)->isRunning());
    a->stopNow();
    b->stopNow();
}

TEST_F(MediaStates, TheFadeInComesFromTheArgumentElseFromTheCue)
{
    struct Case {
        double arg;
        const char* fade_in;
        double from, duration;
    };
    const Case cases[] = {
        {0, "", 1, 0},     {0, "0", 1, 0},       {0, "soon", 1, 0},
        {0, "-2", 1, 0},   {0, "2.5", 0, 2.5},   {1.5, "2.5", 0, 1.5},
    };
    FakeMedia* m = load("u1");
    m->threaded = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("fade_in \"") + c.fade_in + "\" arg " + std::to_string(c.arg));
        m->setCueOptions({"", "", c.fade_in, ""});
        ASSERT_TRUE(m->Play(c.arg));
        const orx::Fade f = m->fadeRamp();
        EXPECT_EQ(f.from, c.from);
        EXPECT_EQ(f.to, 1.0);
        EXPECT_EQ(f.duration, c.duration);
        ASSERT_TRUE(m->stopNow());
    }
}

TEST_F(MediaStates, TheFadeOutIsCutToTheTimeLeftUnlessLooping)
{
    struct Case {
        const char* fade_out;
        bool loop;
        double time;
        bool fades;
        double length;
    };
    const Case cases[] = {
        {"3", false, 9, true, 1}, // 1 s left of 10
        {"3", true, 9, true, 3},
        {"3", false, 2, true, 3},
        {"", false, 2, false, 0},
        {"3", false, 10, false, 0}, // nothing left: stops at once
    };
    FakeMedia* m = load("u1");
    m->threaded = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("fade_out \"") + c.fade_out + "\" time " + std::to_string(c.time) +
                     (c.loop ? " looping" : ""));
        m->setCueOptions({"", "", "", c.fade_out});
        m->SetLoop(c.loop);
        ASSERT_TRUE(m->Play(0));
        m->time = c.time;
        ASSERT_TRUE(m->Stop(nullptr));
        EXPECT_EQ(m->fading_out, c.fades ? 1 : 0);
        if (c.fades) {
            EXPECT_TRUE(playing(m)) << "a fade-out plays on";
            const orx::Fade f = m->fadeRamp();
            EXPECT_EQ(f.from, 1.0);
            EXPECT_EQ(f.to, 0.0);
            EXPECT_DOUBLE_EQ(f.duration, c.length);
        } else {
            EXPECT_EQ(m->play_state, EMedia::kIdle);
        }
        ASSERT_TRUE(m->stopNow());
    }
}

// Asked to play during its fade-out (the cue going out asked for again),
// an object takes the fade-out back: it starts over without stopping, the
// cue it was to hand over to is not started by it, and it fades up from
// the level it shows over the time asked, else its fade-in, else its
// fade-out.
TEST_F(MediaStates, APlayDuringItsFadeOutBringsItBackFromItsLevel)
{
    struct Case {
        const char* fade_in;
        double asked;
        double seconds;
    };
    const Case cases[] = {{"", 0, 2}, {"0.5", 0, 0.5}, {"0.5", 1.5, 1.5}};
    FakeMedia* m = load("a");
    FakeMedia* next = load("b");
    m->threaded = false;
    next->threaded = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("fade_in \"") + c.fade_in + "\" asked " + std::to_string(c.asked));
        m->setCueOptions({"", "", c.fade_in, "2"});
        ASSERT_TRUE(m->Play(0));
        m->time = 5;
        ASSERT_TRUE(m->Stop(next));
        ASSERT_EQ(m->fading_out, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double level = m->fadeValue(1);

        EXPECT_TRUE(m->Play(c.asked));
        EXPECT_EQ(m->fading_out, 0);
        EXPECT_EQ(m->handover, nullptr);
        EXPECT_EQ(m->end_param.load(), 2) << "its end leads on again";
        EXPECT_EQ(m->time.load(), 0) << "its time does not start over";
        const orx::Fade f = m->fadeRamp();
        EXPECT_NEAR(f.from, level, 0.02);
        EXPECT_LT(f.from, 1.0);
        EXPECT_EQ(f.to, 1.0);
        EXPECT_DOUBLE_EQ(f.duration, c.seconds);
        EXPECT_EQ(next->play_state, EMedia::kIdle);
        ASSERT_TRUE(m->stopNow());
    }
}

TEST_F(MediaStates, AfterAFadeOutTheSuccessorStartsWithItsOwnFadeIn)
{
    FakeMedia* a = load("a");
    FakeMedia* b = load("b");
    a->setCueOptions({"", "", "", "0.05"});
    b->setCueOptions({"", "", "0.3", ""});
    ASSERT_TRUE(a->Play(0));
    ASSERT_TRUE(waitUntil([&] { return playing(a); }));
    ASSERT_TRUE(a->Stop(b));
    EXPECT_EQ(a->handover, b);
    EXPECT_EQ(b->play_state, EMedia::kIdle);

    ASSERT_TRUE(framesUntil([&] { return playing(b); }));
    EXPECT_FALSE(a->isRunning());
    EXPECT_EQ(a->fading_out, 0);
    EXPECT_EQ(a->handover, nullptr);
    const orx::Fade f = b->fadeRamp();
    EXPECT_EQ(f.from, 0.0);
    EXPECT_EQ(f.duration, 0.3);

    ASSERT_TRUE(waitUntil([&] { return !a->workerAlive(); }));
    // The stop never waits for a's worker: its end may come after b's start.
    std::vector<Event> events = eventsUntil(3);
    std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.uid < y.uid; });
    expectEvents(events, {{1000, "a", 0}, {1001, "a", 0}, {1000, "b", 0}});
    b->stopNow();
}

// A successor whose first picture is still being made past the wait for a
// picture (a full HD clip filling its queue on a busy machine) is waited
// for: the cue going out holds its level rather than fade to the
// background. One that plays and draws nothing is given up on after it.
TEST_F(MediaStates, ACrossfadeWaitsForASlowStartButNotForOneThatNeverDraws)
{
    struct Case {
        const char* name;
        bool starting;
        double levelAfterTheWait;
    };
    const Case cases[] = {{"still starting", true, 1.0}, {"playing, drawing nothing", false, 0.0}};
    std::vector<std::pair<FakeMedia*, FakeMedia*>> pairs;
    const orx::MediaTick tick{};
    for (const Case& c : cases) {
        const std::string n = std::to_string(pairs.size());
        FakeMedia* out = load("out" + n);
        FakeMedia* in = load("in" + n);
        out->setCueOptions({"", "crossfade", "", "0.2"});
        in->holdStart = c.starting;
        in->drawsNothing = !c.starting;
        ASSERT_TRUE(out->Play(0));
        ASSERT_TRUE(waitUntil([&] { return playing(out); }));
        out->GLTick(&tick); // GL start
        in->GLTick(&tick);
        ASSERT_TRUE(out->Stop(in));
        pairs.emplace_back(out, in);
    }
    // Past the wait for a picture, by a margin a busy machine keeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(5600));
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto [out, in] = pairs[i];
        out->GLTick(&tick);
        in->GLTick(&tick);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        out->GLTick(&tick);
        EXPECT_EQ(out->fadeValue(), cases[i].levelAfterTheWait);
        if (cases[i].starting) {
            // Up at last: the mix runs from here over the whole crossfade.
            in->holdStart = false;
            ASSERT_TRUE(waitUntil([&] { return playing(in); }));
            in->GLTick(&tick);
            out->GLTick(&tick);
            const orx::Fade ramp = out->fadeRamp();
            EXPECT_EQ(ramp.from, 1.0);
            EXPECT_EQ(ramp.to, 0.0);
            EXPECT_EQ(ramp.duration, 0.2);
        }
        out->stopNow();
        in->stopNow();
    }
}

// The successor starts at once; the two ramps run over the fade-out time
// from the moment its picture draws, the cue going out holding its level
// until then, so that the pictures mix over the whole crossfade.
TEST_F(MediaStates, ACrossfadeStartsTheSuccessorAtOnceAndMixesOnceItDraws)
{
    FakeMedia* a = load("a");
    FakeMedia* b = load("b");
    a->setCueOptions({"", "crossfade", "", "2"});
    b->setCueOptions({"", "", "0.3", ""});
    ASSERT_TRUE(a->Play(0));
    ASSERT_TRUE(waitUntil([&] { return playing(a); }));
    const orx::MediaTick tick{};
    a->GLTick(&tick); // GL start
    b->GLTick(&tick);
    ASSERT_TRUE(a->Stop(b));

    EXPECT_NE(b->play_state, EMedia::kIdle) << "started by Stop";
    EXPECT_EQ(a->handover, nullptr);
    EXPECT_EQ(a->fading_out, 1);
    if (b->play_state.load() == EMedia::kStarting) {
        EXPECT_EQ(b->fadeValue(), 0.0) << "nothing of it shows yet";
        EXPECT_EQ(a->fadeValue(), 1.0) << "held while the picture coming in is on its way";
    }
    ASSERT_TRUE(waitUntil([&] { return playing(b); }));
    b->GLTick(&tick);
    a->GLTick(&tick);
    const orx::Fade in = b->fadeRamp();
    const orx::Fade out = a->fadeRamp();
    EXPECT_EQ(in.from, 0.0);
    EXPECT_EQ(in.to, 1.0);
    EXPECT_EQ(in.duration, 2.0);
    EXPECT_EQ(out.from, 1.0);
    EXPECT_EQ(out.to, 0.0);
    EXPECT_EQ(out.duration, 2.0);
    a->stopNow();
    b->stopNow();
}

TEST_F(MediaStates, LoopingWrapsAndCountsUntilLoopingIsTurnedOff)
{
    FakeMedia* m = load("u1");
    m->SetLoop(true);
    ASSERT_TRUE(m->Play(0));
    ASSERT_TRUE(waitUntil([&] { return playing(m); }));
    for (uint64_t n = 1; n <= 2; ++n) {
        m->reachEnd = true;
        ASSERT_TRUE(waitUntil([&] { return m->loop_count == n; }));
        EXPECT_TRUE(playing(m));
    }
    m->SetLoop(false);
    m->reachEnd = true;
    ASSERT_TRUE(waitUntil([&] { return !m->workerAlive(); }));
    expectEvents(takeEvents(), {{1000, "u1", 0}, {1001, "u1", 2}});

    // A new play counts from 0 again.
    m->threaded = false;
    ASSERT_TRUE(m->Play(0));
    EXPECT_EQ(m->loop_count, 0u);
}

TEST_F(MediaStates, NearEndIsRaisedOncePerPlayWhenTheTimeLeftReachesTheFadeOut)
{
    FakeMedia* m = load("u1");
    m->threaded = false;
    m->setCueOptions({"", "", "", "3"});
    const orx::MediaTick tick;
    m->GLTick(&tick); // GL start
    m->time = 8;
    m->GLTick(&tick);
    EXPECT_EQ(m->near_end, 0) << "not while idle";

    ASSERT_TRUE(m->Play(0));
    m->time = 6;
    m->GLTick(&tick);
    EXPECT_EQ(m->near_end, 0);
    m->time = 7;
    m->GLTick(&tick);
    EXPECT_EQ(m->near_end, 1);
    m->near_end = 2; // the engine acted
    m->time = 8;
    m->GLTick(&tick);
    EXPECT_EQ(m->near_end, 2);

    m->SetLoop(true);
    ASSERT_TRUE(m->stopNow());
    ASSERT_TRUE(m->Play(0));
    EXPECT_EQ(m->near_end, 0);
    m->time = 9;
    m->GLTick(&tick);
    EXPECT_EQ(m->near_end, 0) << "never while looping";

    m->SetLoop(false);
    m->setCueOptions({"", "", "", ""});
    m->GLTick(&tick);
    EXPECT_EQ(m->near_end, 0) << "never without a fade-out";
}
