// The result the kit's calls give when they cannot do what was asked.
#pragma once

namespace tbxmm_internal {
inline constexpr int kFail = 0x10000000;
}
