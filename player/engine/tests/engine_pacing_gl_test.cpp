// Several outputs on a display whose driver holds each swap until its
// window's next refresh: one output paces the frames and the others show at
// once, so that each output keeps the display's rate however many there are.
#include "EngineHarness.h"

#include "plat/gl_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using enginetest::EngineHarness;

constexpr double kRefreshHz = 60.0;

// A calibration that places `outputs` small outputs side by side.
class RowCal : public enginetest::NullCal {
public:
    int outputs = 0;

    bool OnPlay() override
    {
        for (int i = 0; i < outputs; ++i)
            engine->placeOutput("out" + std::to_string(i), {i * 80, 0, 64, 48}, i);
        playState.exchange(kPlaying);
        return true;
    }
};

class RowCalHandler : public enginetest::NullCalHandler {
public:
    const char* getShortName() const override { return "row"; }
    bool OnGetFileInfo(const std::string& path, orx::CalFileInfo&) override { return path.rfind("row/", 0) == 0; }
    orx::ECal* OnLoadFile(const std::string& uid, const std::string& path) override
    {
        orx::ECal* cal = openCal<RowCal>(uid, path);
        if (cal)
            static_cast<RowCal*>(cal)->outputs = outputs;
        return cal;
    }
    int outputs = 0;
};

class Pacing : public EngineHarness, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        EngineHarness::SetUp();
        if (IsSkipped())
            return;
        plat::simulateRefresh(kRefreshHz);
    }
    void TearDown() override
    {
        EngineHarness::TearDown();
        plat::simulateRefresh(0);
    }
    // How many times each output was drawn and swapped so far.
    std::vector<uint64_t> drawn(int outputs)
    {
        std::vector<uint64_t> counts;
        for (int i = 0; i < outputs; ++i) {
            const orx::EOut* out = engine.frameLoop().outputList().find("out" + std::to_string(i));
            counts.push_back(out ? out->frames.drawn() : 0);
        }
        return counts;
    }
};

TEST_P(Pacing, EachOutputKeepsTheDisplayRate)
{
    const int outputs = GetParam();
    RowCalHandler* cals = engine.frameLoop().calHandlers().install<RowCalHandler>();
    ASSERT_NE(cals, nullptr);
    cals->outputs = outputs;
    // The moving statistics bars change every frame, so that every output
    // is drawn and swapped each frame.
    engine.setShowStats(true);
    engine.showState().setShowMode(true);
    ASSERT_TRUE(start());
    engine.postMsg(orx::LoadCal, "", "row/0.cal", "", 0, 0);
    engine.postMsg(orx::PlayCal, "", "row/0.cal", "", 0, 0);
    ASSERT_TRUE(passesUntil([&] {
        for (uint64_t n : drawn(outputs)) {
            if (n < 30)
                return false;
        }
        return true;
    }));

    // Two seconds of refreshes. Held to a refresh each, n outputs swapped
    // one after another would show a frame every n refreshes: half the rate
    // for two, a third for three. A busy machine misses some refreshes; it
    // does not miss half of them.
    const uint64_t refreshes = 2 * static_cast<uint64_t>(kRefreshHz);
    const std::vector<uint64_t> before = drawn(outputs);
    const uint64_t from = plat::simulatedRefreshes();
    ASSERT_TRUE(passesUntil([&] { return plat::simulatedRefreshes() >= from + refreshes; }));
    const std::vector<uint64_t> after = drawn(outputs);
    const double passed = static_cast<double>(plat::simulatedRefreshes() - from);
    for (int i = 0; i < outputs; ++i) {
        const double rate = static_cast<double>(after[size_t(i)] - before[size_t(i)]) / passed;
        EXPECT_GT(rate, 0.6) << "out" << i << " showed " << rate * kRefreshHz << " frames a second";
        EXPECT_LE(rate, 1.05) << "out" << i << " showed more than a frame a refresh";
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, Pacing, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

} // namespace
