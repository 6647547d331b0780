// The projection every 2D pass of the player draws with.
#pragma once
#include <array>

namespace orx {

// The projection for a w × h pixel target with the origin at the top-left
// corner and y growing downwards, column-major as the GL uniform takes it.
std::array<float, 16> topLeftOrtho(float w, float h);

} // namespace orx
