// Run with a build of the warp-blend library that makes one warper and then
// refuses: a calibration whose second channel cannot get its warper is left
// not started, with nothing half made, its references given back, and the
// failure logged once however often the start is retried.
#include "HzxTestHost.h"

#include "cal/hzx/WarpBlendLibrary.h"

#include <gtest/gtest.h>

namespace {

TEST(HzxWarperShortage, HalfOpenedChannelsAreUndone)
{
    orx::test::LogLines log;
    hzxtest::Host host;
    ch::HZX_ECalHandler* handler = host.calManager.install<ch::HZX_ECalHandler>();
    ASSERT_NE(handler, nullptr);
    auto* cal = static_cast<ch::HZX_ECal*>(host.open(hzxtest::kData + "/three_channel.hzx"));
    ASSERT_NE(cal, nullptr);
    const int32_t probeOnly = ch::warpBlendUseCount();
    for (int frame = 0; frame < 4; ++frame)
        handler->step(0.0);
    EXPECT_EQ(log.count("[ERROR] HZX_ECal : Cannot process HZX (" + cal->path +
                        "): DWB_ERROR -7, DWB_CreateA: out of memory"),
              1u);
    EXPECT_FALSE(cal->flags.load() & orx::ECal::kGLStarted);
    EXPECT_TRUE(cal->outputs.empty());
    EXPECT_EQ(cal->channels.begin, nullptr);
    EXPECT_EQ(ch::warpBlendUseCount(), probeOnly);
    ASSERT_TRUE(cal->play());
    EXPECT_TRUE(host.outputs.empty()) << "no output for a calibration that did not start";
}

} // namespace
