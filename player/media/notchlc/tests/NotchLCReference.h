// A plain CPU decoder of checked NotchLC payloads to RGBA8, computing each
// pixel the way the GPU decoder's compute passes do (luma per 4x4 block,
// bilinear chroma between control points, alpha per 4x4 macro block).
// It is the oracle for the encoder and for the GPU decoder's read-back.
#pragma once

#include "orx/notchlc/notchlc.h"

#include <cstdint>
#include <vector>

namespace orx::notchlcref {

// `payload` must have passed mh::notchlc::checkFrame, which filled `layout`.
std::vector<std::uint8_t> decode(const std::uint8_t* payload, const mh::notchlc::Layout& layout);

} // namespace orx::notchlcref
