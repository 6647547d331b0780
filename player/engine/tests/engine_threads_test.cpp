// Network-like threads play cues, edit the show and read the status while a
// GL-like thread runs the frames' show part (handler steps, messages,
// playlist pass). Under ThreadSanitizer this shows that nothing the engine
// shares is read or written without its lock.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using enginetest::EngineTest;

TEST_F(EngineTest, PlayingEditingAndReportingWhileFramesRun)
{
    // Cues of 0.2 s are short enough to run out while the threads are at work, so the playlist
    // pass has ends to handle as well as the posted messages.
    for (int i = 0; i < 6; ++i)
        load(addCue(0, "0.2"));
    {
        const orx::ShowLock lk(engine.showState());
        orx::PlayList* list = lk.project().playlists[0].get();
        list->addJump("1", false, -1)->subtype = "cue";
    }

    // Both are atomic so that the test's own signals between threads are no data race for
    // ThreadSanitizer to report.
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> frames{0};
    std::thread gl([&] {
        while (!stop) {
            engine.frameStep(tb::syo::clockSeconds());
            ++frames;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    std::vector<std::thread> network;
    for (int t = 0; t < 3; ++t) {
        network.emplace_back([&, t] {
            // The edits begin once frames run, however busy the machine.
            while (frames.load() == 0)
                std::this_thread::yield();
            // Each thread has its own generator, seeded 1, 2 or 3: the choices share no state, and
            // their random numbers repeat from run to run, though the interleaving does not.
            std::mt19937 rng(static_cast<unsigned>(t) + 1);
            for (int i = 0; i < 400; ++i) {
                std::string uid;
                {
                    // The lock covers only the pick. By the time the uid is used below, another
                    // thread may have removed its item, so every call has to cope with a uid that
                    // is gone.
                    const orx::ShowLock lk(engine.showState());
                    const auto& items = lk.project().playlists[0]->items;
                    if (!items.empty())
                        uid = items[rng() % items.size()]->uid;
                }
                switch (rng() % 8) {
                case 0:
                    engine.playItemByUID(uid);
                    break;
                case 1:
                    engine.postMsg(orx::PauseMedia, uid, "", "", 0, 0);
                    break;
                case 2:
                    engine.postMsg(orx::SeekMedia, uid, "", ">0.05", 0, 0);
                    break;
                case 3:
                    engine.setShowMode(rng() % 2 == 0);
                    break;
                case 4: {
                    const nlohmann::json status = engine.getStatusJson();
                    EXPECT_TRUE(status.contains("playlist"));
                    break;
                }
                case 5: {
                    // Selection and removal happen under one lock, so the selected uid may name an
                    // item that has just left the list. Removing only above four items keeps at
                    // least four to pick from: from seven, three removals at most.
                    const orx::ShowLock lk(engine.showState());
                    lk.cueSelUid() = uid;
                    orx::PlayList* list = lk.project().playlists[0].get();
                    if (list->items.size() > 4)
                        list->removeItemByUID(uid);
                    break;
                }
                case 6:
                    engine.setSysMessage("message %d", i);
                    engine.showState().setMasterAudioLevel(static_cast<double>(rng() % 100));
                    break;
                default:
                    engine.postMsg(orx::StopMedia, uid, "", "", 0, 0);
                    break;
                }
            }
        });
    }
    // The network threads are joined first, so frames run beside every one of their edits; only
    // then is the frame thread told to stop.
    for (auto& t : network)
        t.join();
    stop = true;
    gl.join();
    EXPECT_GT(frames.load(), 0u);
}

// A playing media whose stop takes as long as the test says, as a worker
// slow to leave on a loaded machine does.
class SlowStop : public orx::EMedia {
public:
    explicit SlowStop(const std::string& id)
    {
        uid = id;
        play_state = kPlaying;
    }
    // Holds the thread that stops this media until the test calls release, and lets the test wait
    // until the stop has been entered.
    bool OnStop() override
    {
        gate.pass();
        return true;
    }
    enginetest::Gate gate;
};

TEST_F(EngineTest, TheStatusIsAnsweredWhileAStoppingMediaTakesItsTime)
{
    struct Case {
        const char* name;
        int code;
        int option;
    };
    // Both messages must end in OnStop of "slow": the first names it, the second plays "next" and
    // has to stop "slow" on the way.
    const Case cases[] = {
        {"a stop", orx::StopMedia, 0},
        {"a change of cue", orx::PlayMedia, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlowStop playing("slow");
        SlowStop next("next");
        // The constructor marks every SlowStop as playing; "next" must be idle so that "slow" is
        // the one to be stopped.
        next.play_state = orx::EMedia::kIdle;
        engine.media().items().add(&playing);
        engine.media().items().add(&next);
        post(c.code, c.code == orx::StopMedia ? "slow" : "next", "", "", 0, c.option);
        // Needs a thread of its own, as the call does not return before the gate is released.
        std::thread gl([this] { runMessages(); });
        ASSERT_TRUE(playing.gate.waitEntered());
        // Asked for only once the stop is under way. The async policy forces a real thread; a
        // deferred call would never become ready in wait_for.
        auto report = std::async(std::launch::async, [this] { return engine.getStatusJson(); });
        // Kept and checked later, so that the gate is released and the thread joined even when the
        // status did not come within 10 s.
        const bool answered = report.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        playing.gate.release();
        gl.join();
        EXPECT_TRUE(answered) << "the status waited for the stop";
        // The report must be finished before the media leave the list, and they must leave it
        // before this round's stack objects die.
        report.wait();
        engine.media().items().remove(&next);
        engine.media().items().remove(&playing);
    }
}

} // namespace
