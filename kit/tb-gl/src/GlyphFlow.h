// The pass that both interfaces' glyph vectors lay text out with: tabs,
// line ends, blanks, glyphs, and the wrap at the width. How a finished line
// is recorded and aligned is the interface's own (its closeLine).
#pragma once

#include "GlyphLines.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace tb::gl::layout {

constexpr size_t kUnset = std::numeric_limits<size_t>::max();

inline float snap(float v)
{
    return std::floor(v + 0.5f);
}

struct LineMetrics {
    float ascent, descent, pixHeight, lineSpacing;
};

// The working state of one pass. Records are addressed by index while they
// are placed; the vector is reserved once, so the pointers the lines keep
// stay valid.
template <class DGlyph>
struct Flow {
    Flow(std::vector<DGlyph>& glyphs, float advance) : v(glyphs), lineAdvance(advance) {}

    std::vector<DGlyph>& v;
    float lineAdvance;  // baseline to baseline
    float pen = 0;
    float baseline = 0;
    size_t lineStart = kUnset;
    size_t wordStart = kUnset;
    std::vector<std::pair<size_t, size_t>> words;  // [first, end) of the open line

    using GlyphPtr = decltype(DGlyph::glyph);

    size_t put(int code, float x, float y, float w, float h, GlyphPtr g, int index)
    {
        v.push_back({code, x, y, w, h, g, index});
        return v.size() - 1;
    }

    // Centres (1) or right-aligns (2) the open line's words, of that width;
    // false for any other alignment.
    bool alignWords(unsigned align, float maxWidth, float width)
    {
        if (align != 1 && align != 2)
            return false;
        const float shift = align == 1 ? maxWidth / 2 - width / 2 : maxWidth - width;
        for (const auto& [b, e] : words)
            for (size_t k = b; k < e; ++k)
                v[k].x += shift;
        return true;
    }

    // Justifies the glyphs [lo, hi]: the blanks among them share what the
    // visible glyphs leave of the width; nothing moves without a blank.
    void spreadBlanks(size_t lo, size_t hi, float maxWidth)
    {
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

    // The record of the line of glyphs [first, last] on the current baseline.
    template <class Line>
    Line lineRecord(size_t first, size_t last, const LineFields<Line>& f, const LineMetrics& m) const
    {
        Line line;
        line.first = &v[first];
        line.last = &v[last];
        line.*f.baseline = baseline;
        line.width = first == last ? 0.0f : v[last].x - v[first].x;
        line.*f.firstChar = v[first].charIndex;
        line.*f.lastChar = v[last].charIndex;
        line.top = baseline - m.ascent;
        line.bottom = baseline - m.descent;
        line.*f.hitTop = baseline - m.ascent;
        line.*f.hitBottom = baseline - m.ascent + m.pixHeight + m.lineSpacing;
        return line;
    }

    void nextLine()
    {
        words.clear();
        lineStart = kUnset;
        pen = 0;
        baseline += lineAdvance;
    }
};

struct FlowParams {
    float maxWidth;
    float ascent;
    float tabWidth;
    float charSpacing;
    float scaleX, scaleY;
};

// Lays the first `length` bytes of `text` out through `L`, a Flow with
// closeLine(first, last, byLineBreak) and glyphSize(glyph) -> (w, h).
template <class Layout, class Font>
void flowText(Layout& L, Font& font, const char* text, size_t length, const FlowParams& p)
{
    auto& v = L.v;
    const float A = p.ascent;
    const float sx = p.scaleX;
    const float sy = p.scaleY;
    unsigned prev = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned c = static_cast<unsigned char>(text[i]);
        const int index = int(i);
        if (c == 9) {
            const float advance = p.tabWidth > 0 ? p.tabWidth - std::fmod(L.pen, p.tabWidth) : 0.0f;
            const size_t r = L.put(9, snap(L.pen), snap(L.baseline - A), advance, A * sy, nullptr, index);
            if (L.wordStart == kUnset)
                L.wordStart = r;
            if (L.lineStart == kUnset)
                L.lineStart = r;
            L.pen += advance;
        } else if (c == 10 || c == 13) {
            const size_t r = L.put(int(c), snap(L.pen), snap(L.baseline - A), 0, A * sy, nullptr, index);
            L.words.emplace_back(L.wordStart != kUnset ? L.wordStart : r, r + 1);
            L.closeLine(L.lineStart != kUnset ? L.lineStart : r, r, true);
            L.nextLine();
            L.wordStart = kUnset;
        } else if (c == 32) {
            if (L.wordStart == kUnset)
                L.wordStart = v.size();
            if (L.lineStart == kUnset)
                L.lineStart = v.size();
            if (auto* g = font.getGlyph(32)) {
                L.put(32, snap(L.pen + g->xoff), snap(L.baseline - A), sx * g->xadvance, A * sy, g, index);
                L.pen += p.charSpacing + g->xadvance;
            }
        } else if (c > 32) {
            if (L.lineStart == kUnset)
                L.lineStart = v.size();
            if (prev < 33) {
                if (L.wordStart != kUnset)
                    L.words.emplace_back(L.wordStart, v.size());
                L.wordStart = v.size();
            }
            auto* g = font.getGlyph(int(c));
            if (!g) {
                prev = c;
                continue;
            }
            const auto [w, h] = Layout::glyphSize(*g);
            const size_t r = L.put(int(c), snap(sx * g->xoff + L.pen), snap(sy * g->yoff + L.baseline), sx * w,
                                   sy * h, g, index);
            if (L.pen + v[r].w < p.maxWidth) {
                L.pen += sx * g->xadvance + p.charSpacing;
            } else if (L.words.empty() || L.wordStart == kUnset || L.wordStart <= L.lineStart) {
                // A word longer than the line is broken after the glyph that
                // overflows; that glyph ends the line and moves with it. The
                // word list goes with the line, and the rest of the word
                // starts the next line's first word.
                L.words.emplace_back(L.lineStart, r + 1);
                L.closeLine(L.lineStart, r, false);
                L.nextLine();
                L.wordStart = v.size();
            } else {
                // Word wrap: the line ends before the current word, which is
                // laid out again from its first character on the next line.
                const size_t start = L.wordStart;
                L.closeLine(L.lineStart, start - 1, false);
                L.nextLine();
                i = size_t(v[start].charIndex) - 1;
                v.resize(start);
                // Its first character continues the word: prev stays visible.
            }
        }
        prev = c;
    }
    if (L.lineStart != kUnset) {
        const size_t r = L.put(static_cast<unsigned char>(text[length - 1]), snap(L.pen), snap(L.baseline - A), 0,
                               A * sy, nullptr, int(length));
        L.words.emplace_back(L.wordStart != kUnset ? L.wordStart : r, r);
        L.closeLine(L.lineStart, r, false);
    }
}

} // namespace tb::gl::layout
