// The composition's size as the outputs show it.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using enginetest::EngineTest;
using enginetest::SizedMedia;

TEST_F(EngineTest, TheCompositionIsNoLargerThanTheLargestOutputShowsIt)
{
    struct Out {
        int w, h;
    };
    struct Case {
        const char* name;
        std::vector<Out> outputs;
        int mediaW, mediaH;
        orx::FrameLoop::SpaceSize expected;
    };
    engine.frameLoop().pixelMaxSpaceSize = {8192, 8192};
    const std::vector<Case> cases = {
        {"4K on a 1080p output", {{1920, 1080}}, 3840, 2160, {1920, 1080}},
        {"a smaller picture keeps its size", {{1920, 1080}}, 1280, 720, {1280, 720}},
        {"each side by the largest output's", {{1920, 1080}, {1080, 1920}}, 3840, 3840, {1920, 1920}},
        {"no picture: the default, cut as well", {{640, 480}}, 0, 0, {640, 480}},
        {"an output without a size cuts nothing", {{0, 0}}, 3840, 2160, {3840, 2160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.outputs.size(); ++i)
            ASSERT_NE(engine.frameLoop().outputs.Add("out" + std::to_string(i), 0, 0, c.outputs[i].w, c.outputs[i].h,
                                         static_cast<int32_t>(i)),
                      nullptr);
        SizedMedia picture("p", c.mediaW, c.mediaH, true);
        engine.media().list.add(&picture);
        EXPECT_EQ(engine.compositionSize(), c.expected);
        engine.media().list.remove(&picture);
        for (size_t i = 0; i < c.outputs.size(); ++i)
            engine.frameLoop().outputs.Close("out" + std::to_string(i));
    }
}

} // namespace
