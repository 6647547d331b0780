// The engine's calibration messages: load, play, stop and close, and the
// opening of calibrations for a project, through the tests' own kind.
#include "cal/tests/TestCal.h"

#include "engine/Engine.h"
#include "engine/EngineCalMsg.h"
#include "engine/EngineMsg.h"

#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

#include <string>
#include <vector>

namespace {

using caltest::FirstHandler;
using caltest::journal;
using Journal = std::vector<std::string>;

orx::EngineMsg message(int code, std::string uid, std::string path, int index = 0)
{
    orx::EngineMsg m;
    m.code = code;
    m.uid = std::move(uid);
    m.path = std::move(path);
    m.iPar[0] = index;
    return m;
}

class CalMessages : public ::testing::Test {
protected:
    CalMessages()
    {
        engine.frameLoop().calHandlers().setHost(&engine.calHost());
        engine.frameLoop().outputList().engine = &engine.calHost();
        handler = engine.frameLoop().calHandlers().install<FirstHandler>();
        handler->prefixes = {"cal/", "cal\\"};
    }
    void load(const std::string& path)
    {
        const orx::ShowLock held(engine.showState());
        orx::msgLoadCal(engine, engine.frameLoop(), held, message(orx::LoadCal, "", path));
    }

    caltest::LogLines logLines;
    orx::Engine engine;
    FirstHandler* handler = nullptr;
};

TEST_F(CalMessages, LoadRefusesAPathAlreadyLoadedUnderAnySeparator)
{
    load("cal/wall.hzx");
    ASSERT_EQ(engine.frameLoop().calibrations().size(), 1u);
    EXPECT_TRUE(logLines.has("Engine : LoadCal(cal/wall.hzx)"));

    load("cal\\wall.hzx");
    EXPECT_TRUE(logLines.has("[ERROR] Engine : Already loaded"));
    load("elsewhere/wall.hzx");
    EXPECT_TRUE(logLines.has("[ERROR] Engine : Cannot open calibration"));
    EXPECT_EQ(engine.frameLoop().calibrations().size(), 1u);
    EXPECT_EQ(handler->cals.size(), 1u);
}

TEST_F(CalMessages, OpenCalibrationReturnsTheLoadedOneOrOpensAndListsIt)
{
    const orx::ShowLock held(engine.showState());
    EXPECT_EQ(orx::openCalibration(engine, engine.frameLoop(), held, ""), nullptr);
    orx::ECal* cal = orx::openCalibration(engine, engine.frameLoop(), held, "cal/a");
    ASSERT_NE(cal, nullptr);
    EXPECT_TRUE(logLines.has("[OK] Engine : Calibration opened (cal/a)"));
    EXPECT_EQ(orx::openCalibration(engine, engine.frameLoop(), held, "cal\\a"), cal);
    EXPECT_EQ(orx::openCalibration(engine, engine.frameLoop(), held, "other"), nullptr);
    EXPECT_EQ(engine.frameLoop().calibrations().size(), 1u);
    EXPECT_EQ(engine.frameLoop().calHandlers().uidsTaken(), 2u); // the refused path took a uid, the loaded one did not
}

TEST_F(CalMessages, PlayMakesTheCalibrationTheOneOutputsDrawThrough)
{
    handler->placements = {{"out0", 10, 20, 640, 480, 0}};
    load("cal/one");
    load("cal/two");

    orx::msgPlayCal(engine, engine.frameLoop(), nullptr, message(orx::PlayCal, "m9", ""));
    EXPECT_TRUE(logLines.has("[ERROR] Engine : Cal not found"));

    orx::msgPlayCal(engine, engine.frameLoop(), nullptr, message(orx::PlayCal, "", "", 1)); // by index
    orx::ECal* two = engine.frameLoop().calibrations().at(1);
    EXPECT_EQ(engine.frameLoop().playingCalibrationPath(), "cal/two");
    EXPECT_EQ(two->playState.load(), orx::ECal::kPlaying);
    EXPECT_GT(two->playStart, 0.0);
    ASSERT_EQ(engine.frameLoop().outputList().size(), 1u);
    EXPECT_EQ(engine.frameLoop().outputList().at(0)->w, 640);

    handler->playResult = false;
    orx::msgPlayCal(engine, engine.frameLoop(), nullptr, message(orx::PlayCal, "", "cal/one"));
    EXPECT_TRUE(logLines.has("[ERROR] Engine : Cannot play cal (cal/one)"));
    // Its cue shows on no output, not in the one cal/two placed.
    EXPECT_EQ(engine.frameLoop().playingCalibrationPath(), "");
    EXPECT_TRUE(engine.frameLoop().outputList().empty());

    // Stop only marks the state; the kind's OnStop is not asked.
    orx::msgStopCal(engine, engine.frameLoop(), message(orx::StopCal, "m2", ""));
    EXPECT_EQ(two->playState.load(), orx::ECal::kStopped);
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "m2:OnStop"), 0);
    logLines.clear();
    orx::msgStopCal(engine, engine.frameLoop(), message(orx::StopCal, "m7", ""));
    EXPECT_TRUE(logLines.has("[ERROR] Engine : Cal not found"));
}

TEST_F(CalMessages, PlayOfACalibrationThatCannotPlayNamesTheFileAndWhy)
{
    handler->why = "not a valid calibration file";
    load("cal/good");
    load("damaged.hzx");
    handler->why.clear();
    load("unsaid.hzx");
    const struct {
        orx::EngineMsg msg;
        std::string told;
    } cases[] = {
        {message(orx::PlayCal, "", "cal/good"), ""},
        {message(orx::PlayCal, "", "damaged.hzx"), "Cannot open calibration (damaged.hzx): not a valid calibration file"},
        {message(orx::PlayCal, "", "unsaid.hzx"), "Cannot open calibration (unsaid.hzx): no calibration kind accepts it"},
        // Never opened, or asked for by uid or index: nothing is known to
        // tell the operator.
        {message(orx::PlayCal, "", "never/asked.hzx"), ""},
        {message(orx::PlayCal, "m9", ""), ""},
    };
    handler->placements = {{"out0", 10, 20, 640, 480, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg.path);
        // The cue before played in out0.
        ASSERT_EQ(orx::msgPlayCal(engine, engine.frameLoop(), nullptr, message(orx::PlayCal, "", "cal/good")), "");
        ASSERT_EQ(engine.frameLoop().outputList().size(), 1u);
        EXPECT_EQ(orx::msgPlayCal(engine, engine.frameLoop(), nullptr, c.msg), c.told);
        // A target that was refused shows its cue nowhere, not in out0.
        EXPECT_EQ(engine.frameLoop().outputList().empty(), !c.told.empty());
    }
    handler->playResult = false;
    EXPECT_EQ(orx::msgPlayCal(engine, engine.frameLoop(), nullptr, message(orx::PlayCal, "", "cal/good")),
              "Cannot play calibration (cal/good)");
    EXPECT_TRUE(engine.frameLoop().outputList().empty());
    // What the kind says of its failure is passed on.
    engine.frameLoop().calibrations().findByPath("cal/good")->problem = "the display DISPLAY2 is not there";
    EXPECT_EQ(orx::msgPlayCal(engine, engine.frameLoop(), nullptr, message(orx::PlayCal, "", "cal/good")),
              "Cannot play calibration (cal/good): the display DISPLAY2 is not there");
}

// A calibration whose cue fades out beside the playing one's (a crossfade
// from "cal/out" in the left box into "cal/in" in the right one) is asked
// where it places its outputs once the displays change: its output stays,
// moves with it, goes over to the output already at its new place, or
// closes when it cannot play, which is told. One that does not place by
// the displays is not asked.
TEST_F(CalMessages, ACalibrationFadingOutFollowsAChangeOfTheDisplays)
{
    const caltest::Placement leftBox{"out0", 0, 0, 64, 64, 0};
    const caltest::Placement rightBox{"out0", 100, 0, 64, 64, 0};
    const struct {
        const char* what;
        bool follows;
        bool plays;
        caltest::Placement now;
        std::vector<int> outputsAtX; // of the outputs after the change
        std::string told;
    } cases[] = {
        {"in place", true, true, leftBox, {0, 100}, ""},
        {"moved", true, true, {"out0", 0, 200, 64, 64, 0}, {0, 100}, ""},
        {"to the playing one's place", true, true, rightBox, {100}, ""},
        {"cannot play", true, false, leftBox, {100}, "Cannot play calibration (cal/out): the display is gone"},
        {"not by the displays", false, false, leftBox, {0, 100}, ""},
    };
    load("cal/out");
    load("cal/in");
    orx::EOutList& outputs = engine.frameLoop().outputList();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        handler->playResult = true;
        handler->followsDisplays = c.follows;
        handler->placements = {leftBox};
        ASSERT_EQ(orx::msgPlayCal(engine, engine.frameLoop(), nullptr, message(orx::PlayCal, "", "cal/out")), "");
        handler->placements = {rightBox};
        ASSERT_EQ(orx::msgPlayCal(engine, engine.frameLoop(), nullptr, message(orx::PlayCal, "", "cal/in"), true),
                  "");
        ASSERT_EQ(outputs.size(), 2u);

        handler->placements = {c.now};
        handler->playResult = c.plays;
        engine.frameLoop().calibrations().findByPath("cal/out")->problem = "the display is gone";
        const std::vector<orx::CalShownNowhere> nowhere =
            orx::followDisplaysBefore(engine, engine.frameLoop(), nullptr);
        std::vector<int> atX;
        for (const std::unique_ptr<orx::EOut>& out : outputs)
            atX.push_back(out->x);
        EXPECT_EQ(atX, c.outputsAtX);
        ASSERT_EQ(nowhere.size(), c.told.empty() ? 0u : 1u);
        if (!c.told.empty()) {
            EXPECT_EQ(nowhere[0].message, c.told);
        }
        // The fading calibration's channel is on the outputs that show it.
        const orx::ECal* out = engine.frameLoop().calibrations().findByPath("cal/out");
        size_t channels = 0;
        for (const std::unique_ptr<orx::EOut>& o : outputs)
            channels += std::count_if(o->earlier.begin(), o->earlier.end(),
                                      [out](const orx::EOut::Channel& ch) { return ch.calibration == out; });
        EXPECT_EQ(channels, c.told.empty() ? 1u : 0u);
        if (std::string(c.what) == "moved") {
            EXPECT_EQ(outputs.at(0)->y, 200);
        }
    }
}

// An output that drew through the closed calibration forgets it: one opened
// later at the freed one's address must not pass for what it shows.
TEST_F(CalMessages, CloseTakesTheCalibrationOutAndItsHandlerDeletesItNextFrame)
{
    load("cal/one");
    load("cal/two");
    engine.frameLoop().calHandlers().gl_stepHandlers(0.0);
    journal().clear();
    orx::EOutList& outputs = engine.frameLoop().outputList();
    orx::EOut* throughOne = outputs.Add("out0", 0, 0, 64, 64, 0);
    orx::EOut* throughTwo = outputs.Add("out1", 64, 0, 64, 64, 1);
    ASSERT_TRUE(throughOne && throughTwo);
    throughOne->shown = orx::EOut::Shown{.texture = 1, .calibration = engine.frameLoop().calibrations().at(0)};
    throughTwo->shown = orx::EOut::Shown{.texture = 1, .calibration = engine.frameLoop().calibrations().at(1)};

    orx::msgCloseCal(engine, engine.frameLoop(), nullptr, message(orx::CloseCal, "m1", ""));
    EXPECT_TRUE(logLines.has("[BEGIN] Engine : CloseCal(uid=m1,idx=0)"));
    ASSERT_EQ(engine.frameLoop().calibrations().size(), 1u);
    EXPECT_EQ(engine.frameLoop().calibrations().at(0)->uid, "m2");
    ASSERT_EQ(handler->cals.size(), 2u);
    EXPECT_EQ(handler->cals[0]->closeState.load(), orx::ECal::kCloseAsked);
    EXPECT_FALSE(throughOne->shown.has_value());
    EXPECT_TRUE(throughTwo->shown.has_value());

    orx::msgCloseCal(engine, engine.frameLoop(), nullptr, message(orx::CloseCal, "m1", ""));
    EXPECT_TRUE(logLines.has("[ERROR] Engine : Cal not found"));

    engine.frameLoop().calHandlers().gl_stepHandlers(0.1);
    EXPECT_EQ(journal(), (Journal{"m1:OnGLFinish", "m1:OnDestroy", "~m1"}));
    ASSERT_EQ(handler->cals.size(), 1u);
    EXPECT_EQ(handler->cals[0]->uid, "m2");
}

// A request for a calibration that is open already reads its file all the
// same (the requesting thread cannot know): that copy is not what a later
// open of the path reads, since the file may have changed by then.
TEST_F(CalMessages, ACopyReadWhileItsCalibrationIsOpenIsNotReadAtALaterOpen)
{
    struct ReadingHandler : caltest::SecondHandler {
        size_t largestFile() const override { return 64; }
    };
    orx::test::TempFolder d("cal_copy");
    auto* reading = engine.frameLoop().calHandlers().install<ReadingHandler>();
    ASSERT_NE(reading, nullptr);
    reading->prefixes = {d.str()};
    const std::string path = (d / "wall.hzx").string();
    const std::pair<const char*, std::function<void(const std::string&)>> opens[] = {
        {"a load", [this](const std::string& p) { load(p); }},
        {"a project's open",
         [this](const std::string& p) {
             const orx::ShowLock held(engine.showState());
             orx::openCalibration(engine, engine.frameLoop(), held, p);
         }},
    };
    const auto bytesOf = [](const std::shared_ptr<const orx::CalFileCopy>& copy) {
        std::ifstream in(copy->open().path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    orx::ECalManager& manager = engine.frameLoop().calHandlers();
    for (const auto& [what, open] : opens) {
        SCOPED_TRACE(what);
        d.write("wall.hzx", "first");
        manager.readFile(path);
        open(path);
        orx::ECal* cal = engine.frameLoop().calibrations().findByPath(path);
        ASSERT_NE(cal, nullptr);
        ASSERT_NE(cal->file, nullptr);
        EXPECT_EQ(bytesOf(cal->file), "first");

        d.write("wall.hzx", "second");
        manager.readFile(path);
        open(path);
        orx::msgCloseCal(engine, engine.frameLoop(), nullptr, message(orx::CloseCal, cal->uid, ""));
        ASSERT_EQ(engine.frameLoop().calibrations().findByPath(path), nullptr);

        d.write("wall.hzx", "third");
        load(path);
        cal = engine.frameLoop().calibrations().findByPath(path);
        ASSERT_NE(cal, nullptr);
        EXPECT_TRUE(!cal->file || bytesOf(cal->file) == "third") << bytesOf(cal->file);
        orx::msgCloseCal(engine, engine.frameLoop(), nullptr, message(orx::CloseCal, cal->uid, ""));
    }
}

} // namespace
