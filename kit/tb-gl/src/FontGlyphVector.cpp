/*
 * Lays a string out into glyph and line records and answers caret, hit-test and line-jump queries
 * on them. Process takes the font's metrics, runs the shared flowText pass, which calls back
 * closeLine for each finished line, and stores the bounding box. The queries read v, lines and bb
 * as the last Process left them. Character indices are byte offsets into the text, and the last
 * line ends with an extra record at index length, giving the position after the final byte a
 * place.
 */
#include "tb-gl/Font.h"

#include "GlyphFlow.h"
#include "GlyphLines.h"

#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace tb::gl {
namespace {

// Tells the shared templates which members of e_fontline to use. The list is positional, so its
// order has to follow the members of LineFields.
constexpr layout::LineFields<e_fontline> kLineFields{&e_fontline::y, &e_fontline::firstCharIndex,
                                                     &e_fontline::lastCharIndex, &e_fontline::boxTop,
                                                     &e_fontline::boxBottom};

} // namespace

// One Process: the shared pass, and how this interface records and aligns
// a finished line.
struct FontGlyphVector::Layout : layout::Flow<e_fontdglyph> {
    FontGlyphVector& gv;
    float maxWidth;
    unsigned align;

    // Unscaled size; flowText applies the x and y scale itself.
    static std::pair<float, float> glyphSize(const e_fontglyph& g) { return {g.w, g.h}; }

    void closeLine(size_t first, size_t last, bool paragraphEnd)
    {
        // The record comes first because its width, measured before any shift, decides how far
        // alignWords moves the words. Alignment 4 justifies each line, 3 skips lines closed by a
        // line break.
        gv.lines.push_back(
            lineRecord(first, last, kLineFields, {gv.ascentPx, gv.descentPx, gv.pixHeight, gv.lineSpacing}));
        if (!alignWords(align, maxWidth, gv.lines.back().width) && (align == 4 || (align == 3 && !paragraphEnd)))
            justify(first, last);
    }

    void justify(size_t first, size_t last)
    {
        std::vector<e_fontdglyph>& v = gv.v;
        size_t lo = first;
        // Leading blanks shrink to nothing at the left edge and trailing ones at the right, so
        // only blanks between visible glyphs share the spare width. At width 100 with 60 of
        // visible glyphs and one inner blank, that blank becomes 40 wide.
        while (v[lo].code <= 32) {
            v[lo].x = 0;
            v[lo].w = 0;
            if (lo == last)
                return;  // nothing but blanks
            ++lo;
        }
        size_t hi = last;
        while (v[hi].code <= 32) {
            v[hi].x = maxWidth;
            v[hi].w = 0;
            if (hi == first)
                break;
            --hi;
        }
        spreadBlanks(lo, hi, maxWidth);
    }
};

bool FontGlyphVector::Process(Font* font, float maxWidth, float /*height*/, float cs, float ls, float sx, float sy,
                              unsigned align, std::string text)
{
    v.clear();
    lines.clear();
    if (font)
        reset(font);
    charSpacing = cs;
    lineSpacing = ls;
    scaleX = sx;
    scaleY = sy;
    if (maxWidth <= 0 || !font || !font->isOK() || text.empty() || text[0] == 0)
        return false;
    // Layout stops at the first zero byte, even if the string goes on after it.
    const size_t length = std::strlen(text.c_str());
    // Each byte leaves at most one record and the end adds one more, so the vector never
    // reallocates during the pass; the lines keep pointers into it.
    v.reserve(length + 2);
    // The line advance is the scaled height plus the unscaled spacing: height 20, scale 1.5 and
    // spacing 4 give 34.
    Layout L{{v, pixHeight * scaleY + lineSpacing}, *this, maxWidth, align};
    layout::flowText(L, *font, text.c_str(), length, {maxWidth, ascentPx, tabPixSize, cs, sx, sy});
    float box[4];
    calculateBoundindBox(box);
    bb = glm::vec4(box[0], box[1], box[2], box[3]);
    return true;
}

unsigned FontGlyphVector::calculateBoundindBox(float* out)
{
    return layout::boundingBox(lines, out);
}

void FontGlyphVector::getExtent(float* out)
{
    float box[4];
    calculateBoundindBox(box);
    out[0] = box[2] - box[0];
    out[1] = box[3] - box[1];
}

void FontGlyphVector::reset(Font* font)
{
    v.clear();
    lines.clear();
    if (!font)
        return;
    pixHeight = font->getPixHeight();
    ascentPx = font->getPixAscent();
    // lineRecord takes the baseline minus this as the line's bottom, so a descent below the
    // baseline has to be negative.
    descentPx = font->getPixDescent();
    lineGapPx = font->getPixLineGap();
}

e_fontdglyph FontGlyphVector::findByCharIndex(int charIndex) const
{
    return layout::findByChar(v, charIndex);
}

int FontGlyphVector::getLineIndexByCharIndex(int charIndex) const
{
    return layout::lineOfChar(lines, kLineFields, charIndex);
}

int FontGlyphVector::getLineIndexByPixPos(float /*x*/, float y, float /*offX*/, float offY) const
{
    return layout::lineAtY(lines, kLineFields, glm::value_ptr(bb), y - offY);
}

int FontGlyphVector::getCharIndexByPixPos(float x, float y, float offX, float offY, int& out) const
{
    out = 0;
    // Subtracting the offset brings the point into layout coordinates, where the first baseline is
    // 0.
    return layout::charAt(lines, kLineFields, glm::value_ptr(bb), v.size(), x - offX, y - offY, 0);
}

float* FontGlyphVector::getCaretPos(float* out, int charIndex) const
{
    return layout::caretPos(v, lines, kLineFields, out, charIndex);
}

int FontGlyphVector::jumpToLine(int charIndex, int delta) const
{
    return layout::jumpToLine(v, lines, kLineFields, glm::value_ptr(bb), charIndex, delta);
}

int FontGlyphVector::jumpToBeginOfLine(int charIndex) const
{
    return layout::lineEnd(lines, kLineFields, charIndex, false);
}

int FontGlyphVector::jumpToEndOfLine(int charIndex) const
{
    return layout::lineEnd(lines, kLineFields, charIndex, true);
}

} // namespace tb::gl
