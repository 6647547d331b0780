/*
 * Lays out text as positioned glyphs grouped into lines, then answers caret, hit-test and extent
 * questions from that result. Process clears the old glyphs and lines, runs the shared flow with
 * Layout, and measures the bounding box last, because the box comes from the finished lines. The
 * position queries read the stored glyphs, lines and box, so they reflect the last Process call.
 * Lines hold pointers into the glyph vector besides their indexes, so anything that copies or
 * reallocates that vector must also repoint the lines.
 */
#include "tb-gl/Font.h"

#include "GlyphFlow.h"
#include "GlyphLines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tb::gl {
namespace {

// Member pointers let the shared layout templates read and write this interface's line record
// without knowing its type.
constexpr layout::LineFields<e_fontline> kLineFields{&e_fontline::baseline, &e_fontline::firstIndex,
                                                     &e_fontline::lastIndex, &e_fontline::hitTop,
                                                     &e_fontline::hitBottom};

} // namespace

// One Process: the shared pass, and how this interface records and aligns
// a finished line.
struct FontGlyphVector::Layout : layout::Flow<e_fontdglyph> {
    FontGlyphVector& gv;
    float maxWidth;
    unsigned align;

    static std::pair<float, float> glyphSize(const e_fontglyph& g) { return {g.tsize[0], g.tsize[1]}; }

    void closeLine(size_t first, size_t last, bool byLineBreak)
    {
        gv.lines.push_back(lineRecord(first, last, kLineFields, {gv.ascent, gv.descent, gv.pixHeight, gv.lineSpacing}));
        // With equal indexes there is nothing to distribute, so the line is recorded but not
        // aligned.
        if (first == last)
            return;
        // Justifying is tried only when alignWords reports false. Mode 4 then stretches every such
        // line, while mode 3 leaves a line ended by a line break at its natural width.
        if (!alignWords(align, maxWidth, gv.lines.back().width) && (align == 4 || (align == 3 && !byLineBreak)))
            justify(first, last);
    }

    // Blanks at both ends shrink to nothing; the blanks between share what
    // the visible glyphs leave of the width.
    void justify(size_t first, size_t last)
    {
        std::vector<e_fontdglyph>& v = gv.glyphs;
        size_t lo = first;
        // Codes below 33 are the space (32) and the control codes, such as tab (9). The end test
        // comes before the step, so a line of blanks alone returns without reading past last.
        while (v[lo].code < 33) {
            if (lo == last)
                return;
            v[lo].x = 0;
            v[lo].w = 0;
            ++lo;
        }
        // When the only visible glyph is the last one, no gap remains to widen.
        if (lo >= last)
            return;
        size_t hi = last;
        while (v[hi].code < 33) {
            if (hi == first)
                return;
            v[hi].w = 0;
            // Trailing blanks are parked at the right edge with no width, so they take no share of
            // the spread.
            v[hi].x = maxWidth;
            --hi;
        }
        if (hi <= first || hi < lo)
            return;
        spreadBlanks(lo, hi, maxWidth);
    }
};

FontGlyphVector::FontGlyphVector(const FontGlyphVector& other)
    : glyphs(other.glyphs), lines(other.lines), ascent(other.ascent), descent(other.descent),
      lineGap(other.lineGap), pixHeight(other.pixHeight), tabWidth(other.tabWidth),
      box{other.box[0], other.box[1], other.box[2], other.box[3]}, charSpacing(other.charSpacing),
      lineSpacing(other.lineSpacing), scaleX(other.scaleX), scaleY(other.scaleY)
{
    repointLines(other);
}

FontGlyphVector& FontGlyphVector::operator=(const FontGlyphVector& other)
{
    if (this == &other)
        return *this;
    glyphs = other.glyphs;
    lines = other.lines;
    ascent = other.ascent;
    descent = other.descent;
    lineGap = other.lineGap;
    pixHeight = other.pixHeight;
    tabWidth = other.tabWidth;
    std::copy(other.box, other.box + 4, box);
    charSpacing = other.charSpacing;
    lineSpacing = other.lineSpacing;
    scaleX = other.scaleX;
    scaleY = other.scaleY;
    repointLines(other);
    return *this;
}

// A copy's lines must not point into the source's glyphs, which die or
// change with the source.
void FontGlyphVector::repointLines(const FontGlyphVector& from)
{
    // Only the distance from the source's first glyph is used: a pointer to source glyph 5 becomes
    // a pointer to glyph 5 here. The source must therefore still hold the glyphs its lines were
    // built on, and this object's glyphs must already be copied.
    const e_fontdglyph* base = from.glyphs.data();
    for (e_fontline& l : lines) {
        if (l.first)
            l.first = glyphs.data() + (l.first - base);
        if (l.last)
            l.last = glyphs.data() + (l.last - base);
    }
}

void FontGlyphVector::reset(Font* font)
{
    glyphs.clear();
    lines.clear();
    // Without a font the glyphs and lines are still emptied, but the metrics keep their previous
    // values.
    if (!font)
        return;
    pixHeight = font->getPixHeight();
    ascent = font->getPixAscent();
    descent = font->getPixDescent();
    lineGap = font->getPixLineGap();
}

bool FontGlyphVector::Process(Font* font, float maxWidth, float /*maxHeight*/, float cs, float ls, float sx,
                              float sy, unsigned int align, std::string text)
{
    reset(font);
    charSpacing = cs;
    lineSpacing = ls;
    scaleX = sx;
    scaleY = sy;
    // A refused call has already dropped the old glyphs and lines and stored the new spacing and
    // scale; only the box stays as it was.
    if (maxWidth <= 0 || !font || !font->isOK() || text.empty() || text[0] == 0)
        return false;
    // The length stops at the first zero character, so a string holding "ab", a zero and "cd" is
    // laid out as 2 characters.
    const size_t length = std::strlen(text.c_str());
    // Room is set aside before the flow starts, so that adding up to length + 2 glyphs cannot move
    // the vector under the lines' pointers.
    glyphs.reserve(length + 2);
    // The line spacing is added after scaling and is not scaled itself: a height of 20, a scale of
    // 1.5 and a spacing of 4 give 34.
    Layout L{{glyphs, pixHeight * scaleY + lineSpacing}, *this, maxWidth, align};
    layout::flowText(L, *font, text.c_str(), length, {maxWidth, ascent, tabWidth, cs, sx, sy});
    // No shrink_to_fit: a new allocation would leave the lines pointing
    // into the old one.
    calculateBoundindBox(box);
    return true;
}

unsigned int FontGlyphVector::calculateBoundindBox(float* out)
{
    return layout::boundingBox(lines, out);
}

void FontGlyphVector::getExtent(float* wh)
{
    // Measured into a local array, so the stored box stays untouched. Bounds of 10, 5, 110, 45
    // give an extent of 100 by 40.
    float b[4];
    calculateBoundindBox(b);
    wh[0] = b[2] - b[0];
    wh[1] = b[3] - b[1];
}

e_fontdglyph FontGlyphVector::findByCharIndex(int index) const
{
    return layout::findByChar(glyphs, index);
}

int FontGlyphVector::getLineIndexByCharIndex(int index) const
{
    return layout::lineOfChar(lines, kLineFields, index);
}

int FontGlyphVector::getLineIndexByPixPos(float /*x*/, float y, float /*offX*/, float offY) const
{
    // The offset is taken off to get back to layout coordinates: y 50 with offY 20 looks up 30.
    // The horizontal arguments play no part.
    return layout::lineAtY(lines, kLineFields, box, y - offY);
}

// The gap before a line's last glyph is that glyph's, not the one before.
int FontGlyphVector::getCharIndexByPixPos(float x, float y, float offX, float offY, int& out) const
{
    out = 0;
    return layout::charAt(lines, kLineFields, box, glyphs.size(), x - offX, y - offY, 1);
}

float* FontGlyphVector::getCaretPos(float* out, int index) const
{
    return layout::caretPos(glyphs, lines, kLineFields, out, index);
}

int FontGlyphVector::jumpToLine(int index, int delta) const
{
    return layout::jumpToLine(glyphs, lines, kLineFields, box, index, delta);
}

int FontGlyphVector::jumpToBeginOfLine(int index) const
{
    return layout::lineEnd(lines, kLineFields, index, false);
}

int FontGlyphVector::jumpToEndOfLine(int index) const
{
    return layout::lineEnd(lines, kLineFields, index, true);
}

} // namespace tb::gl
