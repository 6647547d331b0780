// A cue whose picture does not change by itself (a still on its textures, a
// pause cue) costs the frame loop nothing while it plays: the loop runs no
// frames until something changes what the outputs show or the status
// reports, and whatever does (the cue's own end, a fade, a stop) is served
// as before: the next cue at once, a fade step every frame, and a status
// time that runs on meanwhile.
#include "EngineHarness.h"

#include "media/still/Still_EMediaHandler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <string>

namespace {

using enginetest::EngineHarness;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class StandingCue : public EngineHarness {
protected:
    void SetUp() override
    {
        EngineHarness::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        still = engine.media().handlers().install(new mh::Still_EMediaHandler);
        engine.showState().setShowMode(true);
        ASSERT_TRUE(start());
        window = addOutput("out0", 1500, 900, 64, 48);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(passesUntil([&] { return window->hwnd.visible(); }));
        output = engine.frameLoop().outputList().at(0);
        ASSERT_NE(output, nullptr);
        picture = folder.path() / "red.jpg";
        int code = -1;
        plat::SpawnOptions wait;
        wait.wait = true;
        wait.exitCode = &code;
        ASSERT_TRUE(plat::spawn({"convert", "-size", "64x48", "xc:red", picture.string()}, wait) != 0 && code == 0)
            << "convert (imagemagick) failed or is missing";
    }

    // The still handler keeps its programs for the life of the process; the
    // test's ends with the engine, whose context took their GL names along.
    void TearDown() override
    {
        EngineHarness::TearDown();
        if (!still)
            return;
        for (auto& [name, program] : still->programs) {
            program->Destroy();
            delete program;
        }
        still->programs.clear();
    }

    // A cue of `path` in the first playlist, loaded, `length` seconds long.
    orx::PlayListItem* addCue(const std::string& path, double length, const std::string& fadeOut = "")
    {
        orx::PlayListItem* cue = nullptr;
        {
            const orx::ShowLock lk(engine.showState());
            orx::MediaFileInfo info;
            info.width = 64;
            info.height = 48;
            info.fps = 60;
            cue = lk.project().playlists[0]->addProbedMedia(path, info, -1);
            cue->length = std::to_string(length);
            cue->fade_out = fadeOut;
        }
        engine.postMsg(orx::LoadMedia, cue->uid, path, "", 0, 0);
        orx::EMedia* m = nullptr;
        EXPECT_TRUE(passesUntil([&] { return (m = engine.media().items().FindByUID(cue->uid)) != nullptr; }));
        if (m)
            m->SetDuration(length);
        return cue;
    }
    // Half a second of main-loop passes with (nearly) no frame among them.
    bool standsStill()
    {
        const uint64_t from = engine.frameLoop().framesRun();
        passesUntil([] { return false; }, 0.5);
        return engine.frameLoop().framesRun() - from <= 2;
    }
    nlohmann::json status() { return engine.getCueStatusJson(); }

    orx::EMediaHandler* still = nullptr;
    std::shared_ptr<orx::Window> window;
    const orx::EOut* output = nullptr;
    fs::path picture;
};

// The loop sleeps through the cue, yet the status time runs with the clock,
// and the cue's end (or, with a fade-out, the moment the next cue may start
// ahead of it) plays the next cue when it comes, not at the loop's next
// look of its own.
TEST_F(StandingCue, AStillOrPauseCueSleepsTheLoopYetItsTimeRunsAndItsEndPlaysTheNextCueAtOnce)
{
    struct Case {
        const char* what;
        bool still;
        const char* fadeOut;
        double changeAt; // media seconds at which the show moves on
    };
    const Case cases[] = {
        {"a still: the next cue plays at its end", true, "", 3.0},
        {"a pause cue: the next cue plays at its end", false, "", 3.0},
        {"a still with a fade-out: it fades as the next cue is asked for", true, "1", 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orx::PlayListItem* first = addCue(c.still ? picture.string() : enginetest::kProc, 3.0, c.fadeOut);
        orx::PlayListItem* next = addCue(enginetest::kProc, 30.0);
        ASSERT_TRUE(engine.playItemByUID(first->uid));
        ASSERT_TRUE(passesUntil([&] { return status().value("status", "") == "play" &&
                                             status().value("cue_uid", "") == first->uid; }, 5.0));
        ASSERT_TRUE(passesUntil([&] { return standsStill(); }, 1.6)) << "the playing cue runs no frames";

        const uint64_t frames = engine.frameLoop().framesRun();
        const double before = status().value("cue_time", -1.0);
        const Clock::time_point read = Clock::now();
        passesUntil([] { return false; }, 0.3);
        const double after = status().value("cue_time", -1.0);
        // Each read lets go of the show lock, which wakes the loop for a frame.
        EXPECT_LE(engine.frameLoop().framesRun() - frames, 2u) << "no frames meanwhile but the reads'";
        EXPECT_NEAR(after - before, secondsSince(read), 0.03) << "the status time runs with the clock";

        // Watched without the show lock, whose every release would wake the
        // loop: only the cue's own clock may.
        const Clock::time_point due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(c.changeAt - after));
        const orx::EMedia* firstMedia = engine.media().items().FindByUID(first->uid);
        const orx::EMedia* nextMedia = engine.media().items().FindByUID(next->uid);
        ASSERT_TRUE(firstMedia && nextMedia);
        ASSERT_TRUE(passesUntil([&] {
            return *c.fadeOut ? firstMedia->fadeValue(1) < 1.0 : nextMedia->play_state.load() == orx::EMedia::kPlaying;
        }, 5.0));
        EXPECT_LT(std::abs(secondsSince(due)), 0.5) << "the show moves on when due";

        // After a fade-out the next cue plays once it has faded.
        ASSERT_TRUE(passesUntil([&] {
            const orx::EMedia* m = engine.media().items().FindByUID(next->uid);
            return m && m->play_state.load() == orx::EMedia::kPlaying;
        }, 3.0));
        engine.postMsg(orx::StopMedia, next->uid, "", "", 0, 0);
        ASSERT_TRUE(passesUntil([&] { return status().value("status", "") == "stop"; }, 3.0));
    }
}

// A fade on a still that stood still steps every frame, and the picture
// stands still again once it has faded.
TEST_F(StandingCue, AFadeOnAStillThatStoodStillStepsEveryFrame)
{
    orx::PlayListItem* cue = addCue(picture.string(), 60.0, "1");
    ASSERT_TRUE(engine.playItemByUID(cue->uid));
    ASSERT_TRUE(passesUntil([&] { return status().value("status", "") == "play"; }, 5.0));
    ASSERT_TRUE(passesUntil([&] { return standsStill(); }, 3.0));

    const uint64_t drawn = output->frames.drawn();
    engine.postMsg(orx::StopMedia, cue->uid, "", "", 0, 0);
    passesUntil([] { return false; }, 0.8);
    // Sixty a second on the display's pace; a loop asleep draws one or two.
    EXPECT_GE(output->frames.drawn() - drawn, 20u) << "the fade is drawn step by step";
    ASSERT_TRUE(passesUntil([&] { return status().value("status", "") == "stop"; }, 3.0));
    EXPECT_TRUE(passesUntil([&] { return standsStill(); }, 3.0));
}

// A show loaded over a large one: the large one's objects are let go of a
// share a frame, and the loop runs frames until the last is freed, though
// nothing plays and nothing wakes it.
TEST_F(StandingCue, AShowLoadedOverALargeOneFreesEveryObjectOfItThoughNothingPlays)
{
    constexpr size_t kCues = 3000;
    const auto writeShow = [&](const fs::path& file, size_t cues) {
        orx::Engine other;
        other.uidCounter().setFolder(folder.path() / "other");
        fs::create_directories(folder.path() / "other");
        orx::MediaFileInfo info;
        info.duration = 5;
        const orx::ShowLock lk(other.showState());
        orx::PlayList* list = lk.project().addPlayList("main");
        for (size_t i = 0; i < cues; ++i)
            list->addProbedMedia(enginetest::kProc, info, -1);
        ASSERT_TRUE(lk.project().SaveToFile(file));
    };
    const fs::path large = folder.path() / "large.kdn";
    const fs::path small = folder.path() / "small.kdn";
    writeShow(large, kCues);
    writeShow(small, 1);
    const std::string destroyed = "[BEGIN] Proc_EMedia : OnDestroy()";

    ASSERT_TRUE(engine.LoadProject(large));
    ASSERT_TRUE(passesUntil([&] { return engine.media().items().size() == kCues; }));
    ASSERT_TRUE(passesUntil([&] { return standsStill(); }, 5.0));
    const size_t before = lines.count(destroyed);
    ASSERT_TRUE(engine.LoadProject(small));
    EXPECT_TRUE(passesUntil([&] { return lines.count(destroyed) - before >= kCues; }, 3.0))
        << "every object of the large show is freed, well before the loop's own look after 5 s";
    EXPECT_EQ(lines.count(destroyed) - before, kCues);
    EXPECT_TRUE(passesUntil([&] { return standsStill(); }, 3.0));
}

} // namespace
