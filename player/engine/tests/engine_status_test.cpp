// The status report, compared whole with what a client must receive.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using enginetest::EngineTest;
using nlohmann::json;

// The report with its clock values taken out: only their presence and
// type are fixed.
json withoutClocks(json status, double* cueTime = nullptr)
{
    // The report is taken by value, so the erasures here leave the caller's copy whole. A missing
    // key is added as null by operator[] and so fails the type check instead of throwing.
    EXPECT_TRUE(status["time"].is_number_float());
    status.erase("time");
    json& cue = status["playlist"];
    EXPECT_TRUE(cue["cue_time"].is_number());
    // Must be read before the erase below takes the value away.
    if (cueTime)
        *cueTime = cue["cue_time"].get<double>();
    cue.erase("cue_time");
    return status;
}

// An empty uid stands for no cue and also blanks cue_type and cue_text_3. With a uid, cue_text_3
// is the bare file name of cal/targets/wall.cal, so a test that expects a cue has to add it with
// that path.
json expectedStatus(const std::string& status, const std::string& uid, const std::string& text1,
                    const std::string& text2, double length, bool showMode)
{
    return json{{"playlist_index", 0},
                {"sys_message", ""},
                {"server_info", "Orvanta 1.2.3"},
                {"show_mode", showMode},
                {"show_stats", false},
                {"playlist",
                 {{"status", status},
                  {"cue_uid", uid},
                  {"cue_type", uid.empty() ? "" : "media"},
                  {"cue_frameindex", 0},
                  {"cue_length", length},
                  {"audio_level", 100.0},
                  {"cue_text_1", text1},
                  {"cue_text_2", text2},
                  {"cue_text_3", uid.empty() ? "" : "wall.cal"},
                  {"cue_text_4", ""},
                  {"cue_sel_uid", ""},
                  {"cue_onhold_uid", ""}}}};
}

class Status : public EngineTest {
protected:
    // Fixes server_info to a known text before each test, since the reports are compared whole.
    Status()
    {
        const orx::ShowLock lk(engine.showState());
        lk.serverInfo() = "Orvanta 1.2.3";
    }
};

TEST_F(Status, AFreshEngineReportsNothingPlaying)
{
    // Starts at a value the report must not give, so the 0.0 below can only have come from the
    // report.
    double cueTime = -1;
    EXPECT_EQ(withoutClocks(engine.getStatusJson(), &cueTime),
              expectedStatus("stop", "", "", "0x0 @ 0.0 fps", 0.0, false));
    EXPECT_EQ(cueTime, 0.0);
    // Two separate reads, cue_time included, can be equal here because no cue's clock runs between
    // them.
    EXPECT_EQ(engine.getCueStatusJson(), engine.getStatusJson()["playlist"]);
}

TEST_F(Status, APlayingAPausedAndAStoppedCue)
{
    orx::PlayListItem* cue = addCue(0, "12.5", "cal/targets/wall.cal");
    orx::EMedia* m = load(cue);
    ASSERT_TRUE(engine.playItem(cue, 1, false));
    ASSERT_TRUE(framesUntil([&] { return m->GetTime() > 0.05; }));
    // Show mode is expected on once a cue has been played, and still on after the stop at the end;
    // selecting a cue alone leaves it off.
    const json playing = expectedStatus("play", cue->uid, "blank", "640x480 @ 60.0 fps", 12.5, true);
    double played = 0;
    EXPECT_EQ(withoutClocks(engine.getStatusJson(), &played), playing);
    EXPECT_GT(played, 0.0);

    engine.postMsg(orx::PauseMedia, cue->uid, "", "", 0, 0);
    framesUntil([] { return true; });
    double pausedAt = 0, later = 0;
    // Copied from the playing report with one field changed, so anything else that a pause alters
    // fails the comparison.
    json paused = playing;
    paused["playlist"]["status"] = "pause";
    EXPECT_EQ(withoutClocks(engine.getStatusJson(), &pausedAt), paused);
    // The condition never holds, so frames run for the full 0.05 s, in which a clock still running
    // would move the time.
    framesUntil([] { return false; }, 0.05);
    withoutClocks(engine.getStatusJson(), &later);
    EXPECT_EQ(later, pausedAt) << "a paused cue's time stands still";

    engine.postMsg(orx::StopMedia, cue->uid, "", "", 0, 0);
    framesUntil([] { return true; });
    EXPECT_EQ(withoutClocks(engine.getStatusJson()), expectedStatus("stop", "", "", "0x0 @ 0.0 fps", 0.0, true));
}

TEST_F(Status, TheSelectedCueIsReportedWhileNothingPlays)
{
    orx::PlayListItem* cue = addCue(0, "3", "cal/targets/wall.cal");
    load(cue);
    {
        const orx::ShowLock lk(engine.showState());
        lk.cueSelUid() = cue->uid;
    }
    engine.frameStep(0);
    // Selection alone fills the uid, texts and length while the status stays at stop.
    // expectedStatus leaves cue_sel_uid empty, so it is set on top.
    json expected = expectedStatus("stop", cue->uid, "blank", "640x480 @ 60.0 fps", 3.0, false);
    expected["playlist"]["cue_sel_uid"] = cue->uid;
    EXPECT_EQ(withoutClocks(engine.getStatusJson()), expected);
}

// A stored show may hold a length no route takes: one beyond what a float
// holds is no length of its own, rather than a status that says null.
TEST_F(Status, ALengthBeyondAFloatIsReportedAsNone)
{
    // 1e39 fits a double but lies beyond the largest float, about 3.4e38. JSON has no infinity,
    // and nlohmann writes one as null.
    orx::PlayListItem* cue = addCue(0, "1e39", "cal/targets/wall.cal");
    load(cue);
    ASSERT_TRUE(engine.playItem(cue, 1, false));
    engine.frameStep(0);
    const json status = engine.getStatusJson();
    EXPECT_EQ(status["playlist"]["cue_length"], 0.0) << status;
}

} // namespace
