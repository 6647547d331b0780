// Pure layout rules of the controls, shared by their drawing and their tests.
#pragma once
#include "tb-ui/controls/Static.h"

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <string>

class CmcLineParSet;

namespace tbui {

// The "!align" and "!from" options of a legacy font text, from parameter
// `from` on.
TBUI_API void parseLegacyAlign(Align& align, const CmcLineParSet& pars, int from);
// Where a legacy font text starts in a w x h content area.
TBUI_API glm::ivec2 legacyAnchor(const Align& align, int w, int h);
// Top-left of the styled text whose laid-out box is (x0, y0, x1, y1).
TBUI_API glm::vec2 styleTextPosition(const glm::vec4& box, int w, int h, const int32_t fontAlign[2],
                                     bool wordWrap);
// The "icon-flags" items: exact words only.
TBUI_API int iconFlagsOf(const std::string& value);

} // namespace tbui
