// The output list: adding and re-placing outputs, closing them with the
// render handshake, and reading the names from another thread.
#include "cal/tests/CalTestHost.h"
#include "orx/test/LogLines.h"
#include "output/EOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class OutputList : public ::testing::Test {
protected:
    OutputList() = default;

    size_t logged(const std::string& line) const { return log.count(line); }

    caltest::CalTestHost engine;
    orx::EOutList& outputs = engine.outputs;
    orx::test::LogLines log; // after the engine: closed before it goes
};

TEST_F(OutputList, AddingAnExistingNameReplacesItsPlaceAndIndex)
{
    orx::EOutList unlinked;
    EXPECT_EQ(unlinked.Add("out0", 0, 0, 10, 10, 0), nullptr);

    orx::EOut* first = outputs.Add("out0", 0, 0, 1920, 1080, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->engine, &engine);
    outputs.Add("out1", 1920, 0, 1920, 1080, 1);
    EXPECT_EQ(logged("EOutList : Already exist"), 0u);

    orx::EOut* again = outputs.Add("out0", 100, 50, 800, 600, 3);
    EXPECT_EQ(again, first);
    EXPECT_EQ(logged("[BEGIN] EOutList : Add(out0,100,50,800,600)"), 1u);
    EXPECT_EQ(logged("EOutList : Already exist"), 1u);
    EXPECT_EQ((std::vector<int>{again->x, again->y, again->w, again->h, again->index}),
              (std::vector<int>{100, 50, 800, 600, 3}));
    EXPECT_EQ(outputs.names(), (std::vector<std::string>{"out0", "out1"}));
}

TEST_F(OutputList, CloseRemovesOnlyTheNamedOutput)
{
    for (const char* name : {"out0", "out1", "out2"})
        outputs.Add(name, 0, 0, 10, 10, 0);
    EXPECT_FALSE(outputs.Close("out9"));
    EXPECT_EQ(outputs.size(), 3u);

    EXPECT_TRUE(outputs.Close("out1"));
    EXPECT_EQ(outputs.names(), (std::vector<std::string>{"out0", "out2"}));
    EXPECT_EQ(outputs.find("out1"), nullptr);
    EXPECT_FALSE(outputs.Close("out1"));
}

// A calibration of two outputs side by side, then one of a single output at
// the right, then the first again: an output at a place the new one asks
// for stays (the same output, its window with it) and takes the new index;
// one the new calibration leaves stays for the cues of the one before,
// driven by its old channel, until those end; a placement whose name is
// taken by a kept output gets a free one.
TEST_F(OutputList, OutputsAreLaidOutByPlaceAndKeptForTheCalibrationBefore)
{
    const auto* wall = reinterpret_cast<const orx::ECal*>(0x10);
    const auto* right = reinterpret_cast<const orx::ECal*>(0x20);
    const std::vector<orx::EOutList::Placement> wallPlaces = {{"out0", 0, 0, 640, 480, 0},
                                                              {"out1", 640, 0, 640, 480, 1}};
    const std::vector<orx::EOutList::Placement> rightPlaces = {{"out0", 640, 0, 640, 480, 0}};
    const auto channels = [](const orx::EOut* out) {
        std::vector<std::pair<const orx::ECal*, int>> c;
        for (const orx::EOut::Channel& e : out->earlier)
            c.emplace_back(e.calibration, e.index);
        return c;
    };
    using Channels = std::vector<std::pair<const orx::ECal*, int>>;

    outputs.layOut(nullptr, wall, wallPlaces, nullptr);
    ASSERT_EQ(outputs.names(), (std::vector<std::string>{"out0", "out1"}));
    orx::EOut* left = outputs.find("out0");
    orx::EOut* rightOut = outputs.find("out1");

    outputs.layOut(wall, right, rightPlaces, nullptr);
    EXPECT_EQ(outputs.names(), (std::vector<std::string>{"out0", "out1"})) << "no output made or closed";
    EXPECT_TRUE(rightOut->placed);
    EXPECT_EQ(rightOut->index, 0);
    EXPECT_EQ(channels(rightOut), (Channels{{wall, 1}}));
    EXPECT_FALSE(left->placed);
    EXPECT_EQ(channels(left), (Channels{{wall, 0}}));

    // Back to the wall while its cue still fades: its channels come back
    // as the playing ones, the right file's stay as the earlier ones.
    outputs.layOut(right, wall, wallPlaces, nullptr);
    EXPECT_EQ(outputs.find("out0"), left);
    EXPECT_EQ(outputs.find("out1"), rightOut);
    EXPECT_TRUE(left->placed);
    EXPECT_EQ(left->index, 0);
    EXPECT_EQ(channels(left), Channels{});
    EXPECT_EQ(rightOut->index, 1);
    EXPECT_EQ(channels(rightOut), (Channels{{right, 0}}));

    // The right file's cue ended: its channel goes, the outputs stay.
    outputs.dropEarlier([wall](const orx::ECal* c) { return c == wall; }, nullptr);
    EXPECT_EQ(channels(rightOut), Channels{});
    EXPECT_EQ(outputs.size(), 2u);

    // The right file again, and its cue is the only one left: the left
    // output, driven by nothing, is closed.
    outputs.layOut(wall, right, rightPlaces, nullptr);
    outputs.dropEarlier([right](const orx::ECal* c) { return c == right; }, nullptr);
    EXPECT_EQ(outputs.names(), std::vector<std::string>{"out1"});
    EXPECT_EQ(logged("EOutList : Closing output (out0): no calibration drives it any more"), 1u);

    // A placement whose name the kept right output has, at another place,
    // while that one fades: a free name.
    outputs.layOut(right, wall, {{"out1", 0, 0, 640, 480, 0}}, nullptr);
    EXPECT_EQ(outputs.names(), (std::vector<std::string>{"out1", "out0"}));
    EXPECT_EQ(outputs.find("out0")->x, 0);
    EXPECT_FALSE(outputs.find("out1")->placed);

    // The same calibration placed elsewhere (its display moved): the output
    // of that name moves with it, nothing before it is kept.
    outputs.layOut(wall, wall, {{"out0", 100, 0, 640, 480, 0}}, nullptr);
    outputs.dropEarlier([](const orx::ECal*) { return false; }, nullptr);
    EXPECT_EQ(outputs.names(), std::vector<std::string>{"out0"});
    EXPECT_EQ(outputs.find("out0")->x, 100);
}

TEST_F(OutputList, AnotherThreadReadsWholeNameListsWhileOutputsComeAndGo)
{
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            for (const std::string& name : outputs.names()) {
                if (name.size() != 8 || name.rfind("output", 0) != 0)
                    ++torn;
            }
        }
    });
    for (int round = 0; round < 200; ++round) {
        const std::string name = "output" + std::to_string(10 + round % 90);
        outputs.Add(name, 0, 0, 10, 10, 0);
        if (round % 3 == 2)
            outputs.Close(name);
    }
    while (!outputs.empty())
        outputs.Close(outputs.at(0)->name);
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
