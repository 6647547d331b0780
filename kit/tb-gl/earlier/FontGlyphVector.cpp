#include "tb-gl/Font.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tb::gl {
namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();

float snap(float v)
{
    return std::floor(v + 0.5f);
}

} // namespace

// The working state of one Process. Glyphs are addressed by index while
// they are placed; the vector is reserved once, so the pointers the line
// records take stay valid.
struct FontGlyphVector::Layout {
    FontGlyphVector& gv;
    float maxWidth;
    unsigned align;
    float pen = 0;
    float baseline = 0;
    size_t lineStart = kNone;
    size_t wordStart = kNone;
    std::vector<std::pair<size_t, size_t>> words;  // [begin, end) of the current line

    size_t put(int code, float x, float y, float w, float h, e_fontglyph* g, int index)
    {
        gv.glyphs.push_back({code, x, y, w, h, g, index});
        return gv.glyphs.size() - 1;
    }

    void nextLine()
    {
        words.clear();
        lineStart = kNone;
        pen = 0;
        baseline += gv.pixHeight * gv.scaleY + gv.lineSpacing;
    }

    void closeLine(size_t first, size_t last, bool byLineBreak)
    {
        std::vector<e_fontdglyph>& v = gv.glyphs;
        e_fontline line;
        line.first = &v[first];
        line.last = &v[last];
        line.baseline = baseline;
        line.width = first == last ? 0.0f : v[last].x - v[first].x;
        line.firstIndex = v[first].charIndex;
        line.lastIndex = v[last].charIndex;
        line.top = baseline - gv.ascent;
        line.bottom = baseline - gv.descent;
        line.hitTop = baseline - gv.ascent;
        line.hitBottom = baseline - gv.ascent + gv.pixHeight + gv.lineSpacing;
        gv.lines.push_back(line);
        if (first == last)
            return;
        if (align == 1 || align == 2) {
            const float shift = align == 1 ? maxWidth / 2 - line.width / 2 : maxWidth - line.width;
            for (const auto& [b, e] : words)
                for (size_t k = b; k < e; ++k)
                    v[k].x += shift;
        } else if (align == 4 || (align == 3 && !byLineBreak)) {
            justify(first, last);
        }
    }

    // Blanks at both ends shrink to nothing; the blanks between share what
    // the visible glyphs leave of the width.
    void justify(size_t first, size_t last)
    {
        std::vector<e_fontdglyph>& v = gv.glyphs;
        size_t lo = first;
        while (v[lo].code < 33) {
            if (lo == last)
                return;
            v[lo].x = 0;
            v[lo].w = 0;
            ++lo;
        }
        if (lo >= last)
            return;
        size_t hi = last;
        while (v[hi].code < 33) {
            if (hi == first)
                return;
            v[hi].w = 0;
            v[hi].x = maxWidth;
            --hi;
        }
        if (hi <= first || hi < lo)
            return;
        int blanks = 0;
        float visible = 0;
        for (size_t k = lo; k <= hi; ++k) {
            if (v[k].code < 33)
                ++blanks;
            else
                visible += v[k].w;
        }
        if (blanks == 0)
            return;
        const float gap = (maxWidth - visible) / float(blanks);
        float x = 0;
        for (size_t k = lo; k <= hi; ++k) {
            v[k].x = x;
            if (v[k].code < 33)
                v[k].w = gap;
            x += v[k].w;
        }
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
    if (maxWidth <= 0 || !font || !font->isOK() || text.empty() || text[0] == 0)
        return false;
    const size_t length = std::strlen(text.c_str());
    glyphs.reserve(length + 2);

    Layout L{*this, maxWidth, align, 0, 0, kNone, kNone, {}};
    const float A = ascent;
    unsigned prev = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned c = static_cast<unsigned char>(text[i]);
        const int index = int(i);
        if (c == 9) {
            const float advance = tabWidth > 0 ? tabWidth - std::fmod(L.pen, tabWidth) : 0.0f;
            const size_t r = L.put(9, snap(L.pen), snap(L.baseline - A), advance, A * sy, nullptr, index);
            if (L.wordStart == kNone)
                L.wordStart = r;
            if (L.lineStart == kNone)
                L.lineStart = r;
            L.pen += advance;
        } else if (c == 10 || c == 13) {
            const size_t r = L.put(int(c), snap(L.pen), snap(L.baseline - A), 0, A * sy, nullptr, index);
            L.words.emplace_back(L.wordStart != kNone ? L.wordStart : r, r + 1);
            L.closeLine(L.lineStart != kNone ? L.lineStart : r, r, true);
            L.nextLine();
            L.wordStart = kNone;
        } else if (c == 32) {
            if (L.wordStart == kNone)
                L.wordStart = glyphs.size();
            if (L.lineStart == kNone)
                L.lineStart = glyphs.size();
            if (e_fontglyph* g = font->getGlyph(32)) {
                L.put(32, snap(L.pen + g->xoff), snap(L.baseline - A), sx * g->xadvance, A * sy, g, index);
                L.pen += cs + g->xadvance;
            }
        } else if (c > 32) {
            if (L.lineStart == kNone)
                L.lineStart = glyphs.size();
            if (prev < 33) {
                if (L.wordStart != kNone)
                    L.words.emplace_back(L.wordStart, glyphs.size());
                L.wordStart = glyphs.size();
            }
            e_fontglyph* g = font->getGlyph(int(c));
            if (!g) {
                prev = c;
                continue;
            }
            const size_t r = L.put(int(c), snap(sx * g->xoff + L.pen), snap(sy * g->yoff + L.baseline),
                                   sx * g->tsize[0], sy * g->tsize[1], g, index);
            if (L.pen + glyphs[r].w < maxWidth) {
                L.pen += sx * g->xadvance + cs;
            } else if (L.words.empty() || L.wordStart == kNone || L.wordStart <= L.lineStart) {
                // A word longer than the line is broken after the glyph that
                // overflows; that glyph ends the line and moves with it. The
                // word list goes with the line, and the rest of the word
                // starts the next line's first word.
                L.words.emplace_back(L.lineStart, r + 1);
                L.closeLine(L.lineStart, r, false);
                L.nextLine();
                L.wordStart = glyphs.size();
            } else {
                // Word wrap: the line ends before the current word, which is
                // laid out again from its first character on the next line.
                const size_t start = L.wordStart;
                L.closeLine(L.lineStart, start - 1, false);
                L.nextLine();
                i = size_t(glyphs[start].charIndex) - 1;
                glyphs.resize(start);
                // Its first character continues the word: prev stays visible.
            }
        }
        prev = c;
    }
    if (L.lineStart != kNone) {
        const size_t r = L.put(static_cast<unsigned char>(text[length - 1]), snap(L.pen), snap(L.baseline - A), 0,
                               A * sy, nullptr, int(length));
        L.words.emplace_back(L.wordStart != kNone ? L.wordStart : r, r);
        L.closeLine(L.lineStart, r, false);
    }
    // No shrink_to_fit: a new allocation would leave the lines pointing
    // into the old one.
    calculateBoundindBox(box);
    return true;
}

unsigned int FontGlyphVector::calculateBoundindBox(float* out)
{
    if (lines.empty()) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return 0;
    }
    float x0 = std::numeric_limits<float>::max();
    float y0 = x0;
    float x1 = -x0;
    float y1 = -x0;
    for (const e_fontline& l : lines) {
        x0 = std::min(x0, l.first->x);
        y0 = std::min(y0, l.top);
        x1 = std::max(x1, l.first->x + l.width);
        y1 = std::max(y1, l.bottom);
    }
    out[0] = x0;
    out[1] = y0;
    out[2] = x1;
    out[3] = y1;
    return unsigned(lines.size());
}

void FontGlyphVector::getExtent(float* wh)
{
    float b[4];
    calculateBoundindBox(b);
    wh[0] = b[2] - b[0];
    wh[1] = b[3] - b[1];
}

e_fontdglyph FontGlyphVector::findByCharIndex(int index) const
{
    for (const e_fontdglyph& g : glyphs)
        if (g.charIndex == index)
            return g;
    return {};
}

int FontGlyphVector::getLineIndexByCharIndex(int index) const
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].firstIndex <= index && index <= lines[i].lastIndex)
            return int(i);
    return -1;
}

int FontGlyphVector::getLineIndexByPixPos(float /*x*/, float y, float /*offX*/, float offY) const
{
    const float yy = y - offY;
    if (yy < box[1])
        return -1;
    if (yy > box[3])
        return -2;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].hitTop <= yy && yy < lines[i].hitBottom)
            return int(i);
    return -1;
}

int FontGlyphVector::getCharIndexByPixPos(float x, float y, float offX, float offY, int& out) const
{
    out = 0;
    const float yy = y - offY;
    if (yy < box[1])
        return 0;
    if (yy > box[3])
        return int(glyphs.size());
    const int li = getLineIndexByPixPos(x, y, offX, offY);
    if (li < 0)
        return 0;
    const e_fontline& line = lines[size_t(li)];
    const e_fontdglyph* F = line.first;
    const e_fontdglyph* E = line.last;
    if (!F || !E)
        return -1;
    const float xx = x - offX;
    if (xx <= box[0])
        return F->charIndex;
    if (xx >= box[2])
        return E->charIndex;
    if (xx < F->x)
        return F->charIndex;
    for (const e_fontdglyph* g = F; g + 1 < E; ++g)
        if (g->x <= xx && xx < (g + 1)->x)
            return g->charIndex;
    return E->charIndex;
}

float* FontGlyphVector::getCaretPos(float* out, int index) const
{
    if (!out)
        return nullptr;
    out[0] = out[1] = 0;
    if (glyphs.empty())
        return out;
    const bool past = index >= 0 && size_t(index) >= glyphs.size();
    if (past) {
        out[0] = glyphs.back().x + glyphs.back().w;
    } else {
        for (const e_fontdglyph& g : glyphs)
            if (g.charIndex == index) {
                out[0] = g.x;
                break;
            }
    }
    if (lines.empty())
        return out;
    if (index < 0) {
        out[1] = lines.front().baseline;
    } else if (past) {
        out[1] = lines.back().baseline;
    } else {
        const int li = getLineIndexByCharIndex(index);
        out[1] = lines[size_t(li >= 0 ? li : 0)].baseline;
    }
    return out;
}

int FontGlyphVector::jumpToLine(int index, int delta) const
{
    const int target = getLineIndexByCharIndex(index) + delta;
    if (target < 0 || size_t(target) >= lines.size())
        return index;
    const e_fontline& line = lines[size_t(target)];
    const e_fontdglyph* F = line.first;
    const e_fontdglyph* E = line.last;
    if (!F || !E)
        return index;
    float caret[2];
    getCaretPos(caret, index);
    const float cx = caret[0];
    if (cx <= box[0])
        return F->charIndex;
    if (cx >= box[2])
        return E->charIndex;
    if (F->x > cx || F >= E)
        return F->charIndex;
    const e_fontdglyph* best = F;
    for (const e_fontdglyph* g = F; g < E; ++g)
        if (std::fabs(g->x - cx) < std::fabs(best->x - cx))
            best = g;
    return best->charIndex;
}

int FontGlyphVector::jumpToBeginOfLine(int index) const
{
    const int li = getLineIndexByCharIndex(index);
    if (li < 0 || !lines[size_t(li)].first)
        return index;
    return lines[size_t(li)].first->charIndex;
}

int FontGlyphVector::jumpToEndOfLine(int index) const
{
    const int li = getLineIndexByCharIndex(index);
    if (li < 0 || !lines[size_t(li)].last)
        return index;
    return lines[size_t(li)].last->charIndex;
}

} // namespace tb::gl
