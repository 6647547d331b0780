// NotchLC clips of one colour for the process tests, written by the tests'
// own encoder (the ffmpeg tool makes none).
#pragma once

#include "NotchLCMov.h"
#include "NotchLCWriter.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace playertest {

// One frame of `rgb`, opaque but coded with the alpha plane when `alpha`.
inline std::string notchLCSolidFrame(int width, int height, std::array<uint8_t, 3> rgb, bool alpha)
{
    namespace gen = orx::notchlcgen;
    gen::Picture p{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        for (size_t k = 0; k < 3; ++k)
            p.rgba[i + k] = rgb[k];
        p.rgba[i + 3] = 255;
    }
    return gen::encode(p, {gen::lz4, alpha});
}

// `frames` frames of `rgb` at 25 a second, opaque but coded with the alpha
// plane when `alpha`; false with the reason in `error` when it cannot be
// written.
inline bool writeNotchLCClip(const std::string& path, int width, int height, std::array<uint8_t, 3> rgb, int frames,
                             bool alpha, std::string* error)
{
    const std::vector<std::string> packets(size_t(frames), notchLCSolidFrame(width, height, rgb, alpha));
    return orx::notchlcgen::writeMov(path, width, height, packets, 25, error);
}

} // namespace playertest
