// Heads of files as a show may hold them, read the way a still's probe and
// its add read them: the PNG's geometry and chunks, the picture format.
#include "media/still/StillHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mh::pngHeadGeometry(data, size);
    mh::otherPictureFormat(data, size);
    mh::pngChunksWhole(size, [&](uint64_t at, uint8_t* out, size_t count) {
        if (at > size || size - at < count)
            return false;
        std::memcpy(out, data + at, count);
        return true;
    });
    for (const char* format : {"png", "jpg"})
        mh::greyChannels(data, size, format, 16);
    return 0;
}
