// The output list: adding and re-placing outputs, closing them with the
// render handshake, and reading the names from another thread.
#include "cal/tests/CalTestHost.h"
#include "orx/test/LogLines.h"
#include "output/EOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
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
