// The GL thread, two play workers and a network thread on the same media
// objects: plays, pauses, seeks and hand-overs while the cue options, the
// audio path, the level and the loop flag change underneath, then an unload
// with the network thread still at work. Meant for ThreadSanitizer.
#include "MediaTestSupport.h"

#include "media/EMediaList.h"
#include "orx/test/TempFolder.h"

#include <chrono>
#include <fstream>
#include <stop_token>
#include <thread>

using namespace mediatest;
using orx::EMedia;

TEST_F(MediaTest, PlayStopAndUnloadRaceNeitherTheWorkersNorANetworkThread)
{
    const orx::test::TempFolder dir("media_race");
    const std::string wavA = (dir / "a.wav").string();
    const std::string wavB = (dir / "b.wav").string();
    std::ofstream(wavA) << "x";
    std::ofstream(wavB) << "x";
    engine.mediaManager.setOverlayAudio([] { return std::make_unique<FakeAudio>(); });

    FakeMedia* a = load("a", "a.fake", wavA);
    FakeMedia* b = load("b", "b.fake", "");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    engine.mediaList.add(a);
    engine.mediaList.add(b);

    // Stopped and joined however the test leaves.
    std::jthread network([&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested(); ++i) {
            // Network threads reach media only through the list, which keeps
            // them from an object being freed.
            engine.mediaList.forEach([&](EMedia* m) {
                m->setCueOptions({"", i % 3 == 0 ? "crossfade" : "", "0.01", i % 2 ? "0.01" : ""});
                m->setAudioPath(i % 4 < 2 ? wavA : wavB);
                m->SetAudioLevel(i % 100);
                m->SetLoop(i % 5 == 0);
                (void)m->GetTime();
                (void)m->fadeValue();
                (void)m->IsPaused();
                (void)m->near_end.load();
            });
            (void)engine.mediaList.Find("", "b.fake", 0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    auto quiet = [&] { return !a->workerAlive() && !b->workerAlive(); };
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        FakeMedia* cur = round % 2 ? a : b;
        FakeMedia* nxt = round % 2 ? b : a;
        ASSERT_TRUE(framesUntil(quiet));
        ASSERT_TRUE(cur->Play(0));
        ASSERT_TRUE(framesUntil([&] { return cur->play_state == EMedia::kPlaying; }));
        cur->Pause(true);
        engine.mediaManager.glStep(orx::MediaTick{});
        cur->Pause(false);
        cur->Seek(1.0);
        for (int f = 0; f < 3; ++f)
            engine.mediaManager.glStep(orx::MediaTick{});
        ASSERT_TRUE(cur->Stop(nxt));
        ASSERT_TRUE(framesUntil([&] { return cur->fading_out == 0 && nxt->play_state == EMedia::kPlaying; }));
        if (round % 3 == 0)
            nxt->reachEnd = true; // ends by itself, or wraps when looping
        nxt->stopNow();
        cur->stopNow();
        takeEvents();
    }

    ASSERT_TRUE(framesUntil(quiet));
    ASSERT_TRUE(b->Play(0));
    ASSERT_TRUE(framesUntil([&] { return b->play_state == EMedia::kPlaying; }));
    const int deletedBefore = FakeMedia::deleted;
    for (EMedia* m : {static_cast<EMedia*>(a), static_cast<EMedia*>(b)}) {
        ASSERT_TRUE(engine.mediaList.remove(m));
        m->unload_state = EMedia::kUnloadAsked;
    }
    ASSERT_TRUE(framesUntil([&] { return handler->media.empty(); }));
    EXPECT_EQ(FakeMedia::deleted - deletedBefore, 2);
    EXPECT_FALSE(FakeMedia::aliveAtDelete);

    network.request_stop();
    network.join();
}
