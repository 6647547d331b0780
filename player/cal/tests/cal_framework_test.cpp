// Calibration handlers and calibrations: installing, opening by the first
// accepting handler, uids, the frame step with its GL starts, closing and
// reaping, and the engine's list lookups.
#include "TestCal.h"

#include "cal/ECalList.h"
#include "tb/syo/Stopwatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using caltest::BrokenHandler;
using caltest::FirstHandler;
using caltest::journal;
using caltest::SecondHandler;
using caltest::TestCal;
using Journal = std::vector<std::string>;

// Tests load calibrations through the manager and call gl_stepHandlers by hand, one call standing
// for one frame, so each GL start, step and reaping happens at a known point. What happened is
// then read from the journal and the module log.
class CalFramework : public ::testing::Test {
protected:
    CalFramework() { engine.calManager.setHost(&engine); }

    // Installs First (accepting "a:" and "ab:") and then Second ("b:",
    // "ab:"), both started on the first frame.
    void installBoth()
    {
        // Install order is the order in which handlers are offered a path. Both accept "ab:", so a
        // path with that prefix shows which one was asked first.
        first = engine.calManager.install<FirstHandler>();
        second = engine.calManager.install<SecondHandler>();
        ASSERT_TRUE(first && second);
        first->prefixes = {"a:", "ab:"};
        second->prefixes = {"b:", "ab:"};
        second->refusal = "Second refused";
    }
    // Gives the uids in the order the handler holds its calibrations, so a comparison checks the
    // order as well as the membership.
    std::vector<std::string> uidsOf(const orx::ECalHandler* handler) const
    {
        std::vector<std::string> uids;
        for (const orx::ECal* cal : handler->cals)
            uids.push_back(cal->uid);
        return uids;
    }

    // Declared before the engine, so it is built first, emptying the journal, and destroyed last,
    // after the engine's handlers and calibrations have noted their ends.
    caltest::LogLines logLines;
    caltest::CalTestHost engine;
    FirstHandler* first = nullptr;
    SecondHandler* second = nullptr;
};

TEST_F(CalFramework, InstallKeepsOnlyHandlersThatAreCreatedWithAnEngine)
{
    // The "~Broken" note shows that install itself deletes a handler whose OnCreate fails.
    EXPECT_EQ(engine.calManager.install<BrokenHandler>(), nullptr);
    EXPECT_TRUE(engine.calManager.installed().empty());
    EXPECT_EQ(journal(), Journal{"~Broken"});

    // FirstHandler's OnCreate succeeds, so the null here comes from the missing host alone.
    orx::ECalManager orphan; // no engine link
    EXPECT_EQ(orphan.install<FirstHandler>(), nullptr);
    EXPECT_TRUE(orphan.installed().empty());

    installBoth();
    ASSERT_EQ(engine.calManager.installed(), (std::vector<orx::ECalHandler*>{first, second}));
    // Installing does no GL work; the handler waits in this state until a gl_stepHandlers call
    // carries out its OnGLStart.
    EXPECT_EQ(first->state.load(), orx::ECalHandler::kGLStartPending);
    EXPECT_EQ(first->manager, &engine.calManager);
    EXPECT_EQ(first->engine, &engine);
}

TEST_F(CalFramework, FirstAcceptingHandlerOpensAndEveryOpenTakesAUid)
{
    installBoth();
    // First's prefix "a:" does not match, since the path's second character is "b"; its "ab:"
    // does. Second would accept the path too but comes later.
    orx::ECal* both = engine.calManager.LoadFile("ab:one.hzx");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->handler, first);
    EXPECT_EQ(both->uid, "m1");
    EXPECT_TRUE(logLines.has("[OK] ECalManager : CalHandler is First"));

    // The uid is used up before any handler accepts, so the next load gets m3 although only one
    // calibration is open.
    EXPECT_EQ(engine.calManager.LoadFile("zz:nobody"), nullptr); // takes m2
    EXPECT_TRUE(logLines.has("[ERROR] TestHandler : Second refused"));

    orx::ECal* onlySecond = engine.calManager.LoadFile("b:two");
    ASSERT_NE(onlySecond, nullptr);
    EXPECT_EQ(onlySecond->handler, second);
    EXPECT_EQ(onlySecond->uid, "m3");
    EXPECT_EQ(onlySecond->engine, &engine);
    EXPECT_EQ(onlySecond->flags.load(), orx::ECal::kLoaded);
    EXPECT_EQ(uidsOf(first), (std::vector<std::string>{"m1"}));
    EXPECT_EQ(uidsOf(second), (std::vector<std::string>{"m3"}));
}

TEST_F(CalFramework, FailedCreationIsLoggedAndLeavesNothingBehind)
{
    installBoth();
    // TestCal reads this through its handler in OnCreate, so it has to be set before the load.
    first->calCreates = false;
    EXPECT_EQ(engine.calManager.LoadFile("a:x"), nullptr);
    EXPECT_TRUE(logLines.has("[ERROR] TestCal : OnCreate()"));
    EXPECT_TRUE(logLines.has("[ERROR] TestHandler : Cal not created"));
    EXPECT_TRUE(first->cals.empty());
    // A calibration whose OnCreate failed is deleted without OnDestroy.
    EXPECT_EQ(journal(), (Journal{"m1:OnCreate", "~m1"}));

    // Create is called directly here to reach its own checks: first the handler, then the
    // handler's engine. Either failure leaves the flags at 0.
    TestCal loose;
    EXPECT_FALSE(loose.Create(nullptr, "m9", "a:x", nullptr));
    EXPECT_TRUE(logLines.has("[ERROR] TestCal : Cal Handler is null"));
    SecondHandler detached; // never installed: no engine
    EXPECT_FALSE(loose.Create(&detached, "m9", "a:x", nullptr));
    EXPECT_TRUE(logLines.has("[ERROR] TestCal : Cal Handler's associated engine is null"));
    EXPECT_EQ(loose.flags.load(), 0);
}

// The name starts after the last slash or backslash and the extension at the last dot within it,
// dot included. Thus "dome.v2.hzx" gives "dome.v2" and ".hzx", while the dot in "dir.d" counts for
// nothing. Each part is cut to 255 characters, so a long extension keeps its dot and 254 more.
TEST_F(CalFramework, CreateSplitsTheLastComponentIntoNameAndExtension)
{
    installBoth();
    const std::string longName(300, 'n');
    struct Case {
        std::string path;
        std::string fname;
        std::string ext;
    } cases[] = {
        {"/cal/wall.hzx", "wall", ".hzx"},
        {"C:\\cals\\dome.v2.hzx", "dome.v2", ".hzx"},
        {"mixed\\dir.d/plain", "plain", ""},
        {"$[kalx]/[custom]/10,20,30,40", "10,20,30,40", ""},
        {"folder/.hidden", "", ".hidden"},
        {"trailing/", "", ""},
        {"cut/" + longName + "." + longName, std::string(255, 'n'), "." + std::string(254, 'n')},
    };
    for (const Case& c : cases) {
        TestCal cal;
        orx::CalFileInfo info{3};
        ASSERT_TRUE(cal.Create(first, "m1", c.path, &info)) << c.path;
        EXPECT_EQ(cal.fname, c.fname) << c.path;
        EXPECT_EQ(cal.ext, c.ext) << c.path;
        EXPECT_EQ(cal.path, c.path);
        EXPECT_EQ(cal.outputCount, 3);
    }
}

TEST_F(CalFramework, GLStartsAreRetriedEveryFrameAndStepFollowsInTheSameFrame)
{
    installBoth();
    first->glStartFailures = 1;
    // The calibration copies this count in its OnCreate, so setting it after LoadFile would have
    // no effect on it.
    first->calGLStartFailures = 1;
    orx::ECal* cal = engine.calManager.LoadFile("a:x");
    second->state = orx::ECalHandler::kNotInstalled; // skipped while not installed
    auto* testCal = static_cast<TestCal*>(cal);

    // The handler's only failure is spent here; until its start succeeds, neither it nor its
    // calibrations step.
    engine.calManager.gl_stepHandlers(0.0);
    EXPECT_EQ(first->state.load(), orx::ECalHandler::kGLStartPending);
    EXPECT_EQ(first->steps, 0);

    engine.calManager.gl_stepHandlers(0.1); // handler starts and steps; the calibration's start fails
    EXPECT_EQ(first->state.load(), orx::ECalHandler::kRunning);
    EXPECT_EQ(first->steps, 1);
    EXPECT_FALSE(cal->flags.load() & orx::ECal::kGLStarted);
    EXPECT_EQ(testCal->steps, 0);

    // The calibration's second attempt succeeds and its first step follows in the same call, hence
    // a step count of 1 against the handler's 2.
    engine.calManager.gl_stepHandlers(0.2);
    EXPECT_EQ(cal->flags.load(), orx::ECal::kLoaded | orx::ECal::kGLStarted);
    EXPECT_EQ(testCal->steps, 1);
    EXPECT_EQ(second->steps, 0);
    EXPECT_EQ(journal(), (Journal{"m1:OnCreate", "First:OnGLStart", "First:OnGLStart", "m1:OnGLStart",
                                  "m1:OnGLStart"}));

    // The play clock runs only while the calibration plays.
    cal->playStart = tb::syo::clockSeconds() - 5.0;
    engine.calManager.gl_stepHandlers(0.3);
    EXPECT_EQ(cal->elapsed, 0.0);
    // Elapsed time is taken from playStart, set 5 seconds back, so it is at least 5 at once; the
    // clock has moved on since, so no exact value can be expected.
    cal->playState = orx::ECal::kPlaying;
    engine.calManager.gl_stepHandlers(0.4);
    EXPECT_GE(cal->elapsed, 5.0);
}

TEST_F(CalFramework, ClosedCalibrationsFinishAndAreReapedInTheirHandlersNextStep)
{
    installBoth();
    std::vector<orx::ECal*> cals;
    for (int i = 0; i < 5; ++i)
        cals.push_back(engine.calManager.LoadFile("a:" + std::to_string(i)));
    engine.calManager.gl_stepHandlers(0.0); // all GL-started
    // Loaded after the step, so its GL start is still due when the close is asked; the next step
    // reaps it without starting it.
    orx::ECal* late = engine.calManager.LoadFile("a:late"); // m6, never GL-started
    journal().clear();

    cals[1]->closeState = orx::ECal::kCloseAsked;
    cals[3]->closeState = orx::ECal::kCloseAsked;
    late->closeState = orx::ECal::kCloseAsked;
    // This call deletes m2, m4 and m6, so cals[1], cals[3] and late dangle from here on and must
    // not be read.
    engine.calManager.gl_stepHandlers(0.1);

    // All GL finishes come before the first deletion, and the calibrations left keep their order.
    EXPECT_EQ(uidsOf(first), (std::vector<std::string>{"m1", "m3", "m5"}));
    // Only calibrations whose GL start was done finish their GL work.
    EXPECT_EQ(journal(), (Journal{"m2:OnGLFinish", "m4:OnGLFinish", "m2:OnDestroy", "~m2", "m4:OnDestroy", "~m4",
                                  "m6:OnDestroy", "~m6"}));

    // Deleting the manager deletes the handlers, and each its calibrations.
    journal().clear();
    {
        // A separate host counts uids from m1 again. The inner scope destroys it before the
        // journal is checked.
        caltest::CalTestHost other;
        auto* h = other.calManager.install<FirstHandler>();
        h->prefixes = {"a:"};
        other.calManager.LoadFile("a:kept");
    }
    // "~First" comes before "~m1" because the handler's derived destructor runs before its base
    // lets the calibrations go. This path calls neither OnGLFinish nor OnDestroy.
    EXPECT_EQ(journal(), (Journal{"m1:OnCreate", "~First", "~m1"}));
}

TEST(CalList, FindsByUidElseByPathElseByIndex)
{
    // The calibrations are locals declared before the list, so they outlive it.
    TestCal one;
    TestCal two;
    TestCal three;
    one.uid = "m1";
    one.path = "$[kalx]/[display]/DISPLAY1";
    two.uid = "m2";
    two.path = "C:\\cals\\wall.hzx";
    three.uid = "m3";
    three.path = "/abs/dome.hzx";
    orx::ECalList list;
    for (orx::ECal* cal : {static_cast<orx::ECal*>(&one), static_cast<orx::ECal*>(&two),
                           static_cast<orx::ECal*>(&three)})
        list.add(cal);

    // A uid, when given, decides alone, then a path; the index counts only when both are empty.
    // The failing path rows pass index 0, so falling back to the index would wrongly find the
    // first calibration. In paths, slash and backslash are equal and a run of them counts as one.
    struct Case {
        std::string uid;
        std::string path;
        int index;
        const orx::ECal* found;
    } cases[] = {
        {"m2", "", 0, &two},
        {"m9", one.path, 0, nullptr}, // a uid that is not there: the path is not looked at
        {"", "", 2, &three},
        {"", "", 3, nullptr},
        {"", "", -1, nullptr},
        {"", "C:/cals/wall.hzx", 0, &two},
        {"", "C:\\\\cals//\\wall.hzx", 0, &two},
        {"", "c:\\cals\\wall.hzx", 0, nullptr}, // case counts
        {"", "C:\\cals\\wall.hzx\\", 0, nullptr},
        {"", "abs/dome.hzx", 0, nullptr}, // the root counts
        {"", "\\abs\\dome.hzx", 0, &three},
        {"", "$[kalx]\\[display]\\DISPLAY1", 0, &one},
        {"", "$[kalx]/[display]/DISPLAY", 0, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.find(c.uid, c.path, c.index), c.found) << c.uid << " " << c.path << " " << c.index;

    EXPECT_TRUE(list.remove(&two));
    EXPECT_FALSE(list.remove(&two));
    // Removal closes the gap: the third calibration moves from index 2 to 1.
    EXPECT_EQ(list.find("", "", 1), &three);
}

} // namespace
