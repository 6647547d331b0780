// Font files come from anywhere, and the font parser trusts their table
// directory, reading wherever it points: bytes whose directory or tables
// would lie outside them are refused before the parser sees them.
#pragma once
#include <stb_truetype.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tb::gl::util {

// The offset of the first font's table directory, or -1 for bytes the
// parser must not be given.
inline int checkedFontOffset(const std::vector<unsigned char>& ttf)
{
    // A collection's header and a font's directory both fit in 16 bytes.
    if (ttf.size() < 16)
        return -1;
    const int offset = stbtt_GetFontOffsetForIndex(ttf.data(), 0);
    if (offset < 0 || size_t(offset) + 12 > ttf.size())
        return -1;
    const auto be32 = [](const unsigned char* p) {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    };
    const unsigned char* dir = ttf.data() + offset;
    const size_t tables = size_t(dir[4]) << 8 | dir[5];
    if (size_t(offset) + 12 + tables * 16 > ttf.size())
        return -1;
    for (size_t i = 0; i < tables; ++i) {
        const unsigned char* entry = dir + 12 + i * 16;
        if (uint64_t(be32(entry + 8)) + be32(entry + 12) > ttf.size())
            return -1;
    }
    return offset;
}

} // namespace tb::gl::util
