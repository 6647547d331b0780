// The result the core library's calls give when they cannot do what was
// asked.
#pragma once

namespace tbx64_internal {
inline constexpr int kFail = 0x10000000;
}
