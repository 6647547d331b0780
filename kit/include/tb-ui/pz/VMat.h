// The 2D view transform of the pan-and-zoom plane: offset, per-axis scale, a
// rotation about the z axis and the pivot they act about.
#pragma once
#include "tb-ui/api.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tb::util::math {

struct TBUI_API VMat {
    glm::dvec3 offset{0.0};
    glm::dvec3 scale{1.0};
    glm::dvec3 rotation{0.0};  // x: degrees about the z axis; y and z unused
    glm::dvec3 pivot{0.0};     // z unused

    // translate(offset) * scale * rotate(rotation x) * translate(-pivot).
    glm::mat4 matrix() const;
};

} // namespace tb::util::math
