// The element's arrange script: text levels, separator lines, images and
// child placements at a running cursor, run at every draw.
#include "core/Util.h"
#include "tb-ui/core/Div.h"
#include "tb-ui/res/Instance.h"

#include "tb-gl/Font.h"
#include "tbxMM/tbxGL_Helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tbui {

namespace {

// Interprets the arrange script line by line, with comma-separated fields after a command. A
// cursor (cx, cy) starts at the offset (ox, oy) and moves on by the size of what was placed plus
// the spacing (sx, sy). Text, lines and images are drawn immediately, while a child only has its
// requested position and size changed, which the next geometry pass turns into matrices. Fonts and
// colours come from the element's style path when resources are present.
const std::string& item(const std::vector<std::string>& items, size_t i)
{
    static const std::string none;
    return i < items.size() ? items[i] : none;
}

} // namespace

void Div::UIArrange()
{
    if (arrangeScript.empty())
        return;
    // tbxGL_FillRect gets no matrix from its caller, so hline relies on the one loaded here. Text
    // and images are passed getMVP() instead.
    dApplyToGL(false);

    res::Instance* r = resInst();
    tb::gl::Font* fonts[6] = {};
    float* colors[6] = {};
    static float white[4] = {1, 1, 1, 1};
    for (int level = 0; level < 6; ++level) {
        char path[1024];
        std::snprintf(path, sizeof path, "%s.!ui-arrange.h%d-font", stylePath.c_str(), level);
        fonts[level] = r ? r->font(path) : nullptr;
        std::snprintf(path, sizeof path, "%s.!ui-arrange.h%d-color", stylePath.c_str(), level);
        // Without resources the colours fall back to white, but the fonts stay null and text lines
        // are skipped.
        colors[level] = r ? r->color(path) : white;
    }

    int ox = 0, oy = 0, cx = 0, cy = 0, sx = 0, sy = 0;
    std::vector<std::string> lines;
    splitLines(lines, arrangeScript);
    for (const std::string& line : lines) {
        std::vector<std::string> it = splitAtCommas(line);
        const std::string& cmd = item(it, 0);
        // A missing, empty or non-numeric field reads as 0. Commands that must tell an empty field
        // from 0 test the text first.
        auto num = [&](size_t i) { return std::atoi(item(it, i).c_str()); };

        if (cmd == "off") {
            if (!item(it, 1).empty())
                ox = num(1);
            if (!item(it, 2).empty())
                oy = num(2);
            // Returns the cursor to the offset on both axes, even if only one of them was given.
            cx = ox, cy = oy;
        } else if (cmd == "sep") {
            if (!item(it, 1).empty())
                sx = num(1);
            if (!item(it, 2).empty())
                sy = num(2);
        } else if (cmd == "hline") {
            // Without a length the line runs from ox to the right edge: a content width of 200 and
            // ox 10 give 190. The cursor does not move.
            int length = it.size() > 1 ? num(1) : int(contentSize[0]) - ox;
            tbxGL_FillRect(ox, oy, length, 1, 1.0, 1.0, 1.0, 0.6);
        } else if (cmd.compare(0, 3, "x+=") == 0) {
            // Counted from the offset, not from the cursor: with ox 10, "x+=8" sets cx to 18
            // however often it is repeated.
            cx = ox + std::atoi(cmd.c_str() + 3);
        } else if (cmd.compare(0, 3, "y+=") == 0) {
            cy = oy + std::atoi(cmd.c_str() + 3);
        } else if ((cmd.size() == 2 || cmd.size() == 4) && cmd[0] == 'h' && cmd[1] >= '0' && cmd[1] <= '9') {
            // The digit is a level from 0 to 5. "h2,Title" writes at the cursor and moves down one
            // text height plus sy, while "h2xy,5,3,Title" writes 5 right and 3 below and leaves
            // the cursor. The text is a single field, so it ends at its first comma.
            const int level = cmd[1] - '0';
            const bool at = cmd.size() == 4 && cmd.compare(2, 2, "xy") == 0;
            if (level > 5 || !fonts[level])
                continue;
            if (at) {
                fonts[level]->write(getMVP(), colors[level], float(cx + num(1)), float(cy + num(2)), item(it, 3));
            } else {
                fonts[level]->write(getMVP(), colors[level], float(cx), float(cy), item(it, 1));
                cy += int(fonts[level]->getPixHeight()) + sy;
            }
        } else if (cmd == "div" || cmd == "divix" || cmd == "diviy") {
            Div* c = dGetChildByName(item(it, 1));
            if (!c)
                continue;
            // The child's size is the one from its last geometry pass. Empty fields leave its own
            // request untouched, but the cursor is still advanced from these values.
            int x = cx, y = cy, w = int(c->contentSize[0]), h = int(c->contentSize[1]);
            if (!item(it, 2).empty())
                x = cx + num(2), c->dSetX(float(x), 0);
            if (!item(it, 3).empty())
                y = cy + num(3), c->dSetY(float(y), 0);
            if (!item(it, 4).empty()) {
                // "*" fills up to the right edge of the content: a width of 200 with x at 16 gives
                // 184.
                w = item(it, 4)[0] == '*' ? int(contentSize[0]) - x : num(4);
                c->dSetCX(float(w), 0);
            }
            if (!item(it, 5).empty())
                h = num(5), c->dSetCY(float(h), 0);
            // With cx 10, sx 4, a field of 6 and a width of 50, x is 16 and the cursor goes to 70.
            // Plain "div" does not move it.
            if (cmd == "divix")
                cx = sx + w + x;
            else if (cmd == "diviy")
                cy = h + sy + y;
        } else if (cmd == "image" || cmd == "imageix" || cmd == "imageiy") {
            if (!r)
                continue;
            res::Img img = r->image(item(it, 1));
            if (!img.isValid())
                continue;
            int dx = num(2);
            int y = cy + num(3);
            // An empty width or height takes the image's own; an explicit 0 is passed on as 0.
            int w = item(it, 4).empty() ? img.getWidth() : num(4);
            int h = item(it, 5).empty() ? img.getHeight() : num(5);
            float color[4] = {1, 1, 1, 1};
            img.draw(getMVP(), float(cx + dx), float(y), float(w), float(h), color, 0, num(6), 1, 1, 1.0f, 0, 0,
                     true);
            if (cmd == "imageix")
                cx = cx + dx + w + sx;
            else if (cmd == "imageiy")
                cy = y + h + sy;
        }
    }
}

} // namespace tbui
