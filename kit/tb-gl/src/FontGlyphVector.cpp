#include "tb-gl/Font.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tb::gl {
namespace {

constexpr size_t kUnset = std::numeric_limits<size_t>::max();

float snap(float v)
{
    return std::floor(v + 0.5f);
}

} // namespace

// The working state of one Process. Records are addressed by index while
// they are placed; v is reserved once, so the pointers the lines keep stay
// valid.
struct FontGlyphVector::Layout {
    FontGlyphVector& gv;
    Font& font;
    float maxWidth;
    unsigned align;
    float pen = 0;
    float baseline = 0;
    size_t lineStart = kUnset;
    size_t wordStart = kUnset;
    std::vector<std::pair<size_t, size_t>> words;  // [first, end)

    size_t append(int code, float x, float y, float w, float h, e_fontglyph* g, int index)
    {
        gv.v.push_back({code, x, y, w, h, g, index});
        return gv.v.size() - 1;
    }
    void addWord(size_t first, size_t end) { words.emplace_back(first, end); }
    void newLine()
    {
        words.clear();
        lineStart = kUnset;
        pen = 0;
        baseline += gv.pixHeight * gv.scaleY + gv.lineSpacing;
    }

    void makeLine(size_t first, size_t last, bool paragraphEnd)
    {
        std::vector<e_fontdglyph>& v = gv.v;
        e_fontline line;
        line.first = &v[first];
        line.last = &v[last];
        line.y = baseline;
        line.width = first == last ? 0.0f : v[last].x - v[first].x;
        line.firstCharIndex = v[first].charIndex;
        line.lastCharIndex = v[last].charIndex;
        line.top = baseline - gv.ascentPx;
        line.bottom = baseline - gv.descentPx;
        line.boxTop = baseline - gv.ascentPx;
        line.boxBottom = baseline - gv.ascentPx + gv.pixHeight + gv.lineSpacing;
        gv.lines.push_back(line);
        if (align == 1 || align == 2) {
            const float shift = align == 1 ? maxWidth * 0.5f - line.width * 0.5f : maxWidth - line.width;
            for (const auto& [a, b] : words)
                for (size_t k = a; k < b; ++k)
                    v[k].x += shift;
        } else if (align == 4 || (align == 3 && !paragraphEnd)) {
            justify(first, last);
        }
    }

    void justify(size_t first, size_t last)
    {
        std::vector<e_fontdglyph>& v = gv.v;
        size_t lo = first;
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
        float total = 0;
        int blanks = 0;
        for (size_t k = lo; k <= hi; ++k) {
            if (v[k].code > 32)
                total += v[k].w;
            else
                ++blanks;
        }
        if (blanks == 0)
            return;
        const float gap = (maxWidth - total) / float(blanks);
        float s = 0;
        for (size_t k = lo; k <= hi; ++k) {
            v[k].x = s;
            if (v[k].code <= 32)
                v[k].w = gap;
            s += v[k].w;
        }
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
    const size_t length = std::strlen(text.c_str());
    v.reserve(length + 2);

    Layout L{*this, *font, maxWidth, align, 0, 0, kUnset, kUnset, {}};
    const float A = ascentPx;
    unsigned prev = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned c = static_cast<unsigned char>(text[i]);
        const int index = int(i);
        if (c == 9) {
            const float adv = tabPixSize > 0 ? tabPixSize - std::fmod(L.pen, tabPixSize) : 0.0f;
            const size_t r = L.append(9, snap(L.pen), snap(L.baseline - A), adv, A * sy, nullptr, index);
            if (L.lineStart == kUnset)
                L.lineStart = r;
            if (L.wordStart == kUnset)
                L.wordStart = r;
            L.pen += adv;
        } else if (c == 10 || c == 13) {
            const size_t r = L.append(int(c), snap(L.pen), snap(L.baseline - A), 0, A * sy, nullptr, index);
            L.addWord(L.wordStart != kUnset ? L.wordStart : r, r + 1);
            L.makeLine(L.lineStart != kUnset ? L.lineStart : r, r, true);
            L.wordStart = kUnset;
            L.newLine();
        } else if (c == 32) {
            if (L.lineStart == kUnset)
                L.lineStart = v.size();
            if (L.wordStart == kUnset)
                L.wordStart = v.size();
            if (e_fontglyph* g = font->getGlyph(32)) {
                L.append(32, snap(L.pen + g->xoff), snap(L.baseline - A), sx * g->xadvance, A * sy, g, index);
                L.pen += cs + g->xadvance;
            }
        } else if (c > 32) {
            if (L.lineStart == kUnset)
                L.lineStart = v.size();
            if (prev <= 32) {
                if (L.wordStart != kUnset)
                    L.addWord(L.wordStart, v.size());
                L.wordStart = v.size();
            }
            e_fontglyph* g = font->getGlyph(int(c));
            if (!g) {
                prev = c;
                continue;
            }
            const size_t r = L.append(int(c), snap(sx * g->xoff + L.pen), snap(sy * g->yoff + L.baseline),
                                      sx * g->w, sy * g->h, g, index);
            if (L.pen + v[r].w < maxWidth) {
                L.pen += sx * g->xadvance + cs;
            } else if (L.words.empty() || L.wordStart == kUnset || L.wordStart <= L.lineStart) {
                // No whole word on the line: break inside this one. The
                // glyph past the limit ends its line and moves with it; the
                // rest of the word starts the next.
                L.addWord(L.lineStart, r + 1);
                L.makeLine(L.lineStart, r, false);
                L.newLine();
                L.wordStart = v.size();
            } else {
                // Break before the word and lay it out again on the next line.
                const size_t start = L.wordStart;
                L.makeLine(L.lineStart, start - 1, false);
                L.newLine();
                i = size_t(v[start].charIndex) - 1;
                v.resize(start);
            }
        }
        prev = c;
    }
    if (L.lineStart != kUnset) {
        const size_t r = L.append(static_cast<unsigned char>(text[length - 1]), snap(L.pen), snap(L.baseline - A),
                                  0, A * sy, nullptr, int(length));
        L.addWord(L.wordStart != kUnset ? L.wordStart : r, r);
        L.makeLine(L.lineStart, r, false);
    }
    float box[4];
    calculateBoundindBox(box);
    bb = glm::vec4(box[0], box[1], box[2], box[3]);
    return true;
}

unsigned FontGlyphVector::calculateBoundindBox(float* out)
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
    descentPx = font->getPixDescent();
    lineGapPx = font->getPixLineGap();
}

e_fontdglyph FontGlyphVector::findByCharIndex(int charIndex) const
{
    for (const e_fontdglyph& g : v)
        if (g.charIndex == charIndex)
            return g;
    return {};
}

int FontGlyphVector::getLineIndexByCharIndex(int charIndex) const
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].firstCharIndex <= charIndex && charIndex <= lines[i].lastCharIndex)
            return int(i);
    return -1;
}

int FontGlyphVector::getLineIndexByPixPos(float /*x*/, float y, float /*offX*/, float offY) const
{
    const float yy = y - offY;
    if (yy < bb.y)
        return -1;
    if (yy > bb.w)
        return -2;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].boxTop <= yy && yy < lines[i].boxBottom)
            return int(i);
    return -1;
}

int FontGlyphVector::getCharIndexByPixPos(float x, float y, float offX, float offY, int& out) const
{
    out = 0;
    const float yy = y - offY;
    const float xx = x - offX;
    if (yy < bb.y)
        return 0;
    if (yy > bb.w)
        return int(v.size());
    const e_fontline* line = nullptr;
    for (const e_fontline& l : lines)
        if (l.boxTop <= yy && yy < l.boxBottom) {
            line = &l;
            break;
        }
    if (!line)
        return 0;
    if (!line->first || !line->last)
        return -1;
    if (xx <= bb.x)
        return line->first->charIndex;
    if (xx >= bb.z)
        return line->last->charIndex;
    if (xx < line->first->x)
        return line->first->charIndex;
    for (const e_fontdglyph* q = line->first; q < line->last; ++q)
        if (q->x <= xx && xx < (q + 1)->x)
            return q->charIndex;
    return line->last->charIndex;
}

float* FontGlyphVector::getCaretPos(float* out, int charIndex) const
{
    if (!out)
        return nullptr;
    out[0] = out[1] = 0;
    if (v.empty())
        return out;
    const bool past = charIndex >= 0 && size_t(charIndex) >= v.size();
    if (past) {
        out[0] = v.back().x + v.back().w;
    } else {
        for (const e_fontdglyph& g : v)
            if (g.charIndex == charIndex) {
                out[0] = g.x;
                break;
            }
    }
    if (lines.empty())
        return out;
    if (charIndex < 0) {
        out[1] = lines.front().y;
    } else if (past) {
        out[1] = lines.back().y;
    } else {
        const int li = getLineIndexByCharIndex(charIndex);
        out[1] = lines[size_t(li >= 0 ? li : 0)].y;
    }
    return out;
}

int FontGlyphVector::jumpToLine(int charIndex, int delta) const
{
    const int target = getLineIndexByCharIndex(charIndex) + delta;
    if (target < 0 || size_t(target) >= lines.size())
        return charIndex;
    const e_fontline& line = lines[size_t(target)];
    if (!line.first || !line.last)
        return charIndex;
    float caret[2];
    getCaretPos(caret, charIndex);
    const float cx = caret[0];
    if (cx <= bb.x)
        return line.first->charIndex;
    if (cx >= bb.z)
        return line.last->charIndex;
    if (cx < line.first->x)
        return line.first->charIndex;
    const e_fontdglyph* best = line.first;
    for (const e_fontdglyph* q = line.first; q < line.last; ++q)
        if (std::fabs(q->x - cx) < std::fabs(best->x - cx))
            best = q;
    return best->charIndex;
}

int FontGlyphVector::jumpToBeginOfLine(int charIndex) const
{
    const int li = getLineIndexByCharIndex(charIndex);
    return li < 0 ? charIndex : lines[size_t(li)].first->charIndex;
}

int FontGlyphVector::jumpToEndOfLine(int charIndex) const
{
    const int li = getLineIndexByCharIndex(charIndex);
    return li < 0 ? charIndex : lines[size_t(li)].last->charIndex;
}

} // namespace tb::gl
