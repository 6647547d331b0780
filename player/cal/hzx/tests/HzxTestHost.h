// The engine as the HZX calibration sees it, with the configuration's
// global offset, and calibration files written for a test.
#pragma once
#include "cal/hzx/HZX_ECal.h"
#include "cal/tests/CalTestHost.h"
#include "orx/test/LogLines.h"
#include "orx/test/TempFolder.h"

#include <string>

namespace hzxtest {

class Host : public caltest::CalTestHost {
public:
    orx::CalRect globalOffset() override { return offset; }
    orx::CalRect offset;
};

// A file of `count` channels, 640 × 480 each, side by side from `x`.
inline std::string channels(int count, const std::string& x = "0")
{
    std::string text = "hzx 1\n";
    for (int i = 0; i < count; ++i)
        text += "channel ch" + std::to_string(i) + "\nrect " + (i ? std::to_string(640 * i) : x) +
                " 0 640 480\ngrid 2 2\npoint 0 0\npoint 1 0\npoint 0 1\npoint 1 1\nend\n";
    return text;
}

inline const std::string kData = HZX_TEST_DATA;

} // namespace hzxtest
