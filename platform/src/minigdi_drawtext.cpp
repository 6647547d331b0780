// minigdi's text layout in rectangles, the text alignment, and the
// averaging shrink of the HALFTONE stretch mode.
#include "minigdi_internal.h"

#include <algorithm>
#include <utility>
#include <string>
#include <vector>

namespace plat::gdi {

// Shrinks by averaging the source pixels under each destination pixel. False means the case is not
// one for averaging (another mode or operation, mirroring, enlarging, equal size) and StretchBlt
// goes on to blit. True also covers a draw that is clipped away.
bool halftoneShrink(Context* dest, int x, int y, int w, int h, const Bitmap* src, int sx, int sy, int sw, int sh,
                    DWORD rop)
{
    if (!dest || !src || dest->s.stretchMode != HALFTONE || rop != SRCCOPY || w <= 0 || h <= 0 || sw < w
        || sh < h || (sw == w && sh == h))
        return false;
    Bitmap* d = dest->s.bitmap;
    RECT area;
    if (!d || !drawArea(dest, &area))
        return true;
    for (int dy = std::max<int>(y, area.top); dy < std::min<int>(y + h, area.bottom); ++dy) {
        // The source rows and columns this pixel covers, within the source.
        const int y0 = sy + (dy - y) * sh / h, y1 = std::max(y0 + 1, sy + (dy - y + 1) * sh / h);
        for (int dx = std::max<int>(x, area.left); dx < std::min<int>(x + w, area.right); ++dx) {
            // Neighbouring spans meet without gap or overlap: shrinking 10 columns to 4 gives
            // spans of 2, 3, 2 and 3 columns. The maximum guarantees at least one column.
            const int x0 = sx + (dx - x) * sw / w, x1 = std::max(x0 + 1, sx + (dx - x + 1) * sw / w);
            unsigned sum[3] = {0, 0, 0}, n = 0;
            for (int yy = std::max(y0, 0); yy < std::min(y1, src->h); ++yy)
                for (int xx = std::max(x0, 0); xx < std::min(x1, src->w); ++xx) {
                    const uint32_t p = src->read(xx, yy);
                    sum[0] += p & 0xFF, sum[1] += (p >> 8) & 0xFF, sum[2] += (p >> 16) & 0xFF;
                    ++n;
                }
            // Adding n / 2 rounds to nearest instead of down. Where the span lies wholly outside
            // the source, n is 0 and the pixel is left alone.
            if (n)
                d->write(dx, dy, (sum[0] + n / 2) / n | ((sum[1] + n / 2) / n) << 8 | ((sum[2] + n / 2) / n) << 16);
        }
    }
    return true;
}

} // namespace plat::gdi

using namespace plat::gdi;

UINT SetTextAlign(HDC hdc, UINT align)
{
    return hdc ? std::exchange(hdc->s.textAlign, align) : 0;
}

UINT GetTextAlign(HDC hdc)
{
    return hdc ? hdc->s.textAlign : 0;
}

namespace {

int widthOf(HDC hdc, const std::string& s)
{
    SIZE_ size {};
    GetTextExtentPoint32A(hdc, s.c_str(), static_cast<int>(s.size()), &size);
    return size.cx;
}

// The lines of one paragraph broken at blanks before they pass `room`.
void breakParagraph(HDC hdc, const std::string& para, int room, bool wordBreak, std::vector<std::string>& lines)
{
    if (!wordBreak) {
        lines.push_back(para);
        return;
    }
    std::string line;
    size_t i = 0;
    // The <= lets an empty paragraph, or the empty word after a trailing blank, run through once.
    while (i <= para.size()) {
        size_t end = para.find(' ', i);
        if (end == std::string::npos)
            end = para.size();
        std::string word = para.substr(i, end - i);
        std::string candidate = line.empty() ? word : line + " " + word;
        // A first word wider than the room stays whole on its own line, since an empty line is
        // never pushed out.
        if (!line.empty() && widthOf(hdc, candidate) > room) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
        i = end + 1;
    }
    lines.push_back(line);
}

} // namespace

int DrawTextA(HDC hdc, const char* text, int length, RECT* rect, UINT format)
{
    if (!hdc || !rect || (!text && length != 0) || !hdc->s.font)
        return 0;
    // A negative length means the text ends at its null character.
    std::string all = text ? (length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length))) : "";
    const int room = static_cast<int>(rect->right - rect->left);
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t nl = all.find('\n', start);
        std::string para = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        // Drops the return of a CR LF pair, which would otherwise be measured and drawn.
        if (!para.empty() && para.back() == '\r')
            para.pop_back();
        breakParagraph(hdc, para, room, format & DT_WORDBREAK, lines);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    SIZE_ cell {};
    GetTextExtentPoint32A(hdc, "", 0, &cell);
    const int lineHeight = static_cast<int>(cell.cy);
    const int height = lineHeight * static_cast<int>(lines.size());
    // Measures without drawing. With word breaking the width was the given limit, so only the
    // bottom moves; otherwise the right edge fits the widest line.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const std::string& l : lines)
            widest = std::max(widest, widthOf(hdc, l));
        if (!(format & DT_WORDBREAK))
            rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
    }
    // The x worked out below is a left edge, so the caller's alignment is set aside and restored
    // after the last line.
    const UINT saved = SetTextAlign(hdc, TA_LEFT);
    int y = static_cast<int>(rect->top);
    for (const std::string& l : lines) {
        // Each line is placed by its own width: 40 in a room of 100 is centred 30 from the left. A
        // line wider than the room sticks out.
        const int w = widthOf(hdc, l);
        int x = static_cast<int>(rect->left);
        if (format & DT_CENTER)
            x += (room - w) / 2;
        else if (format & DT_RIGHT)
            x = static_cast<int>(rect->right) - w;
        TextOutA(hdc, x, y, l.c_str(), static_cast<int>(l.size()));
        y += lineHeight;
    }
    SetTextAlign(hdc, saved);
    return height;
}
