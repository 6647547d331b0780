// A network thread edits the show through the engine's own edit path while
// a GL-like thread runs the engine's frames. Each edit leaves the playing
// cue torn until a frame has had time to run through; a frame that read the
// torn cue shows it in the cue status it reports, which can only happen
// when the edit and the frame overlapped. Under ThreadSanitizer the same
// run also shows every access of the two paths is ordered by the lock.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class ShowLock : public enginetest::EngineTest {};

TEST_F(ShowLock, EditsAndFrameReadsNeverOverlap)
{
    engine.showState().setShowMode(true);
    orx::PlayListItem* cue = addCue(0, "100");
    ASSERT_NE(load(cue), nullptr);
    ASSERT_TRUE(engine.playItemByUID(cue->uid));
    ASSERT_TRUE(framesUntil([&] { return status().status == "play" && status().uid == cue->uid; }));
    const std::string type = cue->type;

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> frames{0};
    std::atomic<int> tornFrames{0};
    std::thread gl([&] {
        while (!stop) {
            engine.frameStep(tb::syo::clockSeconds());
            if (engine.getCueStatusJson().value("cue_type", "") == "torn")
                ++tornFrames;
            ++frames;
        }
    });

    const auto framesAfter = [&](uint64_t seen, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (frames.load() <= seen + 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return frames.load() > seen + 1;
    };
    int edits = 0;
    for (int i = 0; i < 20; ++i) {
        // A frame runs between two edits, so each edit meets a frame that
        // wants the lock.
        ASSERT_TRUE(framesAfter(frames.load(), std::chrono::seconds(10))) << "the frames stopped";
        engine.editConfig([&](orx::Config&) {
            ++edits;
            cue->type = "torn";
            // Held until two frames went by, or long enough for them to
            // have done so were they not kept out.
            framesAfter(frames.load(), std::chrono::milliseconds(20));
            cue->type = type;
            return false;
        });
    }
    stop = true;
    gl.join();
    EXPECT_EQ(edits, 20);
    EXPECT_EQ(tornFrames.load(), 0) << "a frame read the show while an edit had it half made";
}

} // namespace
