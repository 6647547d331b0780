// What the two pannable planes share (internal).
#pragma once
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

namespace tbui::plane {

// Modifier bits of a pointer event's id.
inline constexpr int kCtrl = 1, kShift = 2;

inline glm::vec2 mapped(const glm::mat4& m, float x, float y)
{
    glm::vec4 p = m * glm::vec4(x, y, 0.0f, 1.0f);
    return {p.x, p.y};
}

} // namespace tbui::plane
