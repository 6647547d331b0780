// A calibration kind of the tests' own: handlers that accept paths by
// prefix, calibrations whose GL start and creation can be made to fail, and
// one journal of every call in the order it happened. Also the module log's
// lines, for the tests that check what was logged.
#pragma once

#include "cal/ECal.h"
#include "cal/ECalHandler.h"
#include "cal/tests/CalTestHost.h"
#include "orx/test/LogLines.h"
#include "output/EOut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace caltest {

inline std::vector<std::string>& journal()
{
    static std::vector<std::string> lines;
    return lines;
}

inline void note(const std::string& line)
{
    journal().push_back(line);
}

// An output a calibration places when it plays.
struct Placement {
    std::string name;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    int index = 0;
};

class TestHandlerBase : public orx::ECalHandler {
public:
    bool OnCreate() override { return true; }
    bool OnGetFileInfo(const std::string& path, orx::CalFileInfo& info) override
    {
        for (const std::string& prefix : prefixes) {
            if (path.rfind(prefix, 0) == 0) {
                info.outputs = static_cast<int32_t>(placements.size());
                return true;
            }
        }
        refusalReason = why;
        return false;
    }
    bool OnGLStart() override
    {
        note(std::string(getDisplayName()) + ":OnGLStart");
        if (glStartFailures > 0) {
            --glStartFailures;
            return false;
        }
        return true;
    }
    bool step(double t) override
    {
        ++steps;
        return stepCals(t);
    }
    size_t getCalCount() const override { return calCount(); }
    orx::ECal* getCal(size_t i) const override { return calAt(i); }

    std::vector<std::string> prefixes;
    const char* refusal = nullptr; // logged when the handler refuses a path
    std::string why;               // the reason it gives for a refused path
    int glStartFailures = 0;       // OnGLStart fails this many times first
    int steps = 0;
    // What the calibrations it opens do.
    bool calCreates = true;
    int calGLStartFailures = 0;
    bool playResult = true;
    bool followsDisplays = false; // what its calibrations say of themselves
    std::vector<Placement> placements;
};

class TestCal : public orx::ECal {
public:
    const char* logObjName() const override { return "TestCal"; }
    ~TestCal() override { note("~" + uid); }
    bool OnCreate() override
    {
        note(uid + ":OnCreate");
        glStartFailures = config().calGLStartFailures;
        return config().calCreates;
    }
    bool OnDestroy() override
    {
        note(uid + ":OnDestroy");
        playState.exchange(kStopped);
        return true;
    }
    bool OnGLStart() override
    {
        note(uid + ":OnGLStart");
        if (glStartFailures > 0) {
            --glStartFailures;
            return false;
        }
        return true;
    }
    bool step(double t) override
    {
        (void)t;
        ++steps;
        return true;
    }
    bool OnGLFinish() override
    {
        note(uid + ":OnGLFinish");
        return true;
    }
    bool OnPlay() override
    {
        note(uid + ":OnPlay");
        playState.exchange(kStarting);
        for (const Placement& p : config().placements)
            engine->placeOutput(p.name, {p.x, p.y, p.w, p.h}, p.index);
        if (!config().playResult)
            return false;
        playState.exchange(kPlaying);
        return true;
    }
    bool OnStop() override
    {
        note(uid + ":OnStop");
        return true;
    }
    const char* getShortName() const override { return "test"; }
    bool followsDisplays() const override { return config().followsDisplays; }

    TestHandlerBase& config() const { return *static_cast<TestHandlerBase*>(handler); }

    int glStartFailures = 0;
    int steps = 0;
};

// Kinds are told apart by their display name, "First" or "Second".
template <class CalT, int Kind>
class TestHandler : public TestHandlerBase {
public:
    const char* logObjName() const override { return "TestHandler"; }
    ~TestHandler() override { note(std::string("~") + getDisplayName()); }
    const char* getShortName() const override { return Kind == 1 ? "first" : "second"; }
    const char* getDisplayName() const override { return Kind == 1 ? "First" : "Second"; }
    orx::ECal* OnLoadFile(const std::string& uid, const std::string& path) override
    {
        return openCal<CalT>(uid, path, refusal);
    }
};

using FirstHandler = TestHandler<TestCal, 1>;
using SecondHandler = TestHandler<TestCal, 2>;

// A kind whose handler cannot be created.
class BrokenHandler : public orx::ECalHandler {
public:
    ~BrokenHandler() override { note("~Broken"); }
    bool OnCreate() override { return false; }
};

// The module log's lines, and a journal that starts empty.
class LogLines : public orx::test::LogLines {
public:
    LogLines() { journal().clear(); }
};

} // namespace caltest
