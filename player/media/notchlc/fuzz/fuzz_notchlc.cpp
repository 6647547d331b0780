// Arbitrary bytes as a NotchLC packet: header, decompression into a slot
// the size of a small picture, and the table checks. Besides sanitizer
// reports it checks that an accepted frame keeps every area the GPU reads
// inside the bytes it is given.
#include "orx/notchlc/notchlc.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace n = mh::notchlc;
    static std::vector<std::uint8_t> slot(64 * 64 * 4);
    n::Layout l;
    // Both ways: as the stream's size (checked against the frame) and free.
    for (std::uint32_t side : {0u, 64u}) {
        if (n::readFrame(data, size, slot.data(), slot.size(), side, side, &l) != n::Result::ok)
            continue;
        const std::uint64_t words = l.uploadBytes / 4;
        if (l.uploadBytes > slot.size() || l.lumaDataOffset > words ||
            std::uint64_t(l.chromaDataOffset) + l.chromaWords + l.alphaWords > words)
            std::abort();
    }
    return 0;
}
