// Run with the build of the warp-blend library that lacks one entry point
// found first on the library path: the HZX kind refuses every file with
// the loader's error, holds no reference, and tries the load again on the
// next file rather than calling into an unloaded library.
#include "HzxTestHost.h"

#include "cal/hzx/WarpBlendLibrary.h"

#include <gtest/gtest.h>

namespace {

TEST(HzxMissingEntry, EveryProbeTriesTheLoadAndRefusesTheFile)
{
    orx::test::LogLines log;
    hzxtest::Host host;
    ASSERT_NE(host.calManager.install<ch::HZX_ECalHandler>(), nullptr);
    const std::string line =
        "[ERROR] HZX_ECalHandler : Cannot load DravikWarpBlend64: DWB_ERROR -1, no entry point DWB_getVersion";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(host.open(hzxtest::kData + "/two_channel.hzx"), nullptr);
        EXPECT_EQ(log.count(line), static_cast<size_t>(attempt));
        EXPECT_EQ(log.count("[ERROR] HZX_ECalHandler : HZX has no outputs"), static_cast<size_t>(attempt));
        EXPECT_EQ(host.calManager.refusalOf(hzxtest::kData + "/two_channel.hzx"),
                  "the warp-blend library cannot be loaded (no entry point DWB_getVersion)");
        EXPECT_EQ(ch::warpBlendUseCount(), 0);
        EXPECT_EQ(ch::warpBlend().hzxInfo, nullptr);
    }
}

} // namespace
