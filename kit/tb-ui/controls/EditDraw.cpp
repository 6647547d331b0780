// The text entry's drawing: its image or background, the scrolled text, the
// selection and the blinking caret.
#include "tb-ui/controls/Edit.h"

#include "tbx_64/appmsg.h"
#include "tbxMM/tbxGL_Helpers.h"

#include <GL/glew.h>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>

namespace tbui {

// Keeps the caret within the visible width aw by moving the text as little as possible. With aw
// 100 and a text 150 wide, a caret at 130 sets scroll to -30; moving the caret back to 20 then
// gives -20. A text narrower than aw is put back to 0.
int Edit::updateScroll(int aw)
{
    const int caretX = static_cast<int>(getExtentPos(caret));
    if (aw <= static_cast<int>(getExtentPos(static_cast<int>(glyphs.size())))) {
        if (scroll + caretX < 0)
            scroll = -caretX;
        else if (scroll + caretX > aw)
            scroll = aw - caretX;
    } else {
        scroll = 0;
    }
    return scroll;
}

void Edit::OnDraw(e_draw*)
{
    drawBackground();
    UIArrange();
    const int w = dGetCX(), h = dGetCY();
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(glm::value_ptr(contentMat));
    const bool focused = dHasFocus();
    if (styleImage.isValid()) {
        float white[4] = {1, 1, 1, 1};
        styleImage.draw(glm::value_ptr(contentMVP), 0, 0, float(w), float(h), white, imageFlags, focused ? 1 : 0,
                        imageAlign[0], imageAlign[1], imageScale, 0, 0, true);
    } else {
        tbxGL_FillRect(0, 0, w, h, bkColor);
    }
    if (!styleFont)
        return;
    const int left = margins[0], top = margins[1];
    const int aw = w - margins[2] - margins[0], ah = h - margins[3] - margins[1];
    const int n = static_cast<int>(glyphs.size());
    updateScroll(aw);
    const int caretX = static_cast<int>(getExtentPos(caret));

    if (hasSelection()) {
        const int lo = std::min(selStart, selEnd), hi = std::max(selStart, selEnd);
        // The glyphs date from the last OnIterate, while input may have changed the selection
        // since. Ends beyond the glyph count are not drawn.
        if (n > 0 && lo >= 0 && lo <= n && hi >= 0 && hi <= n) {
            int x1 = static_cast<int>(getExtentPos(lo)) + scroll;
            int x2 = static_cast<int>(getExtentPos(hi)) + scroll;
            if (x2 >= 0 && x1 <= aw) {
                // Clipped to the text area, so a selection running out of view does not paint over
                // the margins.
                x1 = std::max(x1, 0);
                x2 = std::min(x2, aw);
                tbxGL_FillRect(x1 + left, top + 2, x2 - x1, ah - 2, selColor);
            }
        }
    }

    float color[4] = {textColor[0], textColor[1], textColor[2], textColor[3] * (IsDisabled() ? 0.2f : 1.0f)};
    styleFont->drawDGlyphs(glyphs, glm::value_ptr(contentMVP), color, float(scroll + left),
                           styleFont->getPixHeight() + float(top), float(left), float(top), float(aw), float(ah));

    if (focused) {
        const int ch = caretHeight ? caretHeight : ah;
        // Full strength for the first half of each unit of time since the last input, dim for the
        // rest: 1.7 leaves 0.7, which gives 0.2.
        const double alpha = std::fmod(appGetTime() - caretBlinkRefTime(), 1.0) <= 0.5 ? 1.0 : 0.2;
        tbxGL_FillRect(caretX + scroll + left, ah - ch + top, caretWidth, ch, 1.0, 1.0, 1.0, alpha);
    }
}

} // namespace tbui
