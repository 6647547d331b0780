/*
 * Builds a single 4x4 matrix from offset, scale, rotation and pivot by handing them to
 * placementMatrix in a Placement.
 */
#include "tb-ui/pz/VMat.h"

#include "core/Util.h"

namespace tb::util::math {

glm::mat4 VMat::matrix() const
{
    tbui::Placement p;
    p.tx = offset.x, p.ty = offset.y, p.tz = offset.z;
    p.sx = scale.x, p.sy = scale.y, p.sz = scale.z;
    p.rx = rotation.x, p.ry = rotation.y, p.rz = rotation.z;
    p.px = pivot.x, p.py = pivot.y, p.pz = pivot.z;
    glm::mat4 m;
    return tbui::placementMatrix(p, m);
}

} // namespace tb::util::math
