#include "tb-ui/core/Canvas.h"

#include <GL/glew.h>

#include <algorithm>

namespace tbui {

void Canvas::ApplyScissorsStack()
{
    glEnable(GL_SCISSOR_TEST);
    int left = viewportX, top = viewportY;
    int right = viewportX + viewportWidth, bottom = viewportY + viewportHeight;
    for (const Scissor& s : scissorStack) {
        left = std::max(left, s.x);
        top = std::max(top, s.y);
        right = std::min(right, s.x + s.width);
        bottom = std::min(bottom, s.y + s.height);
    }
    if (right <= left || bottom <= top)
        left = top = right = bottom = 0;
    glScissor(left, top, right - left, bottom - top);
}

} // namespace tbui
