// The signed words of a message parameter, as the pointer messages carry
// their coordinates and the wheel its turn (internal).
#pragma once
#include <cstdint>

namespace tbui::app {

inline int16_t lowWord(int64_t v)
{
    return static_cast<int16_t>(v & 0xFFFF);
}

inline int16_t highWord(int64_t v)
{
    return static_cast<int16_t>((v >> 16) & 0xFFFF);
}

} // namespace tbui::app
