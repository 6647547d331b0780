// The queries over a laid-out text that both interfaces' glyph vectors
// answer the same way: its box, which line and glyph a character index or a
// point falls on, the caret, and caret moves. The two interfaces name some
// line fields differently; LineFields says which member is which.
//
// `box` is the layout's (x0, y0, x1, y1); glyph and line records are those
// of the interface (charIndex, x, w; first, last, top, bottom, width).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace tb::gl::layout {

template <class Line>
struct LineFields {
    float Line::*baseline;
    int Line::*firstChar;
    int Line::*lastChar;
    float Line::*hitTop;  // the band a point must be in to hit the line
    float Line::*hitBottom;
};

// (x0, y0, x1, y1) over the lines, zeros without lines; the number of lines.
template <class Line>
unsigned boundingBox(const std::vector<Line>& lines, float* out)
{
    if (lines.empty()) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return 0;
    }
    float x0 = std::numeric_limits<float>::max();
    float y0 = x0;
    float x1 = -x0;
    float y1 = -x0;
    for (const Line& l : lines) {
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

// A copy of the glyph of that character, an empty record when none has it.
template <class Glyph>
Glyph findByChar(const std::vector<Glyph>& glyphs, int index)
{
    for (const Glyph& g : glyphs)
        if (g.charIndex == index)
            return g;
    return {};
}

template <class Line>
int lineOfChar(const std::vector<Line>& lines, const LineFields<Line>& f, int index)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].*f.firstChar <= index && index <= lines[i].*f.lastChar)
            return int(i);
    return -1;
}

// -1 above the text or between lines, -2 below it.
template <class Line>
int lineAtY(const std::vector<Line>& lines, const LineFields<Line>& f, const float* box, float y)
{
    if (y < box[1])
        return -1;
    if (y > box[3])
        return -2;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].*f.hitTop <= y && y < lines[i].*f.hitBottom)
            return int(i);
    return -1;
}

// The character under (x, y): 0 above the text, the glyph count below it,
// -1 on a line without glyphs. The gaps scanned end `tail` glyphs before
// the line's last one; what lies past them is the last glyph's.
template <class Line>
int charAt(const std::vector<Line>& lines, const LineFields<Line>& f, const float* box, size_t glyphCount, float x,
           float y, size_t tail)
{
    if (y < box[1])
        return 0;
    if (y > box[3])
        return int(glyphCount);
    const int li = lineAtY(lines, f, box, y);
    if (li < 0)
        return 0;
    const Line& line = lines[size_t(li)];
    const auto* first = line.first;
    const auto* last = line.last;
    if (!first || !last)
        return -1;
    if (x <= box[0])
        return first->charIndex;
    if (x >= box[2])
        return last->charIndex;
    if (x < first->x)
        return first->charIndex;
    for (const auto* g = first; g + tail < last; ++g)
        if (g->x <= x && x < (g + 1)->x)
            return g->charIndex;
    return last->charIndex;
}

// (x, baseline) of the caret before that character; past the end, after
// the last glyph on the last line; before any, on the first line.
template <class Glyph, class Line>
float* caretPos(const std::vector<Glyph>& glyphs, const std::vector<Line>& lines, const LineFields<Line>& f,
                float* out, int index)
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
        for (const Glyph& g : glyphs)
            if (g.charIndex == index) {
                out[0] = g.x;
                break;
            }
    }
    if (lines.empty())
        return out;
    if (index < 0) {
        out[1] = lines.front().*f.baseline;
    } else if (past) {
        out[1] = lines.back().*f.baseline;
    } else {
        const int li = lineOfChar(lines, f, index);
        out[1] = lines[size_t(li >= 0 ? li : 0)].*f.baseline;
    }
    return out;
}

// The character `delta` lines away nearest the caret's x; the index itself
// when there is no such line.
template <class Glyph, class Line>
int jumpToLine(const std::vector<Glyph>& glyphs, const std::vector<Line>& lines, const LineFields<Line>& f,
               const float* box, int index, int delta)
{
    const int target = lineOfChar(lines, f, index) + delta;
    if (target < 0 || size_t(target) >= lines.size())
        return index;
    const Line& line = lines[size_t(target)];
    const auto* first = line.first;
    const auto* last = line.last;
    if (!first || !last)
        return index;
    float caret[2];
    caretPos(glyphs, lines, f, caret, index);
    const float cx = caret[0];
    if (cx <= box[0])
        return first->charIndex;
    if (cx >= box[2])
        return last->charIndex;
    if (cx < first->x)
        return first->charIndex;
    const auto* best = first;
    for (const auto* g = first; g < last; ++g)
        if (std::fabs(g->x - cx) < std::fabs(best->x - cx))
            best = g;
    return best->charIndex;
}

// The first (or, with `toEnd`, the last) character of the index's line;
// the index itself off the lines.
template <class Line>
int lineEnd(const std::vector<Line>& lines, const LineFields<Line>& f, int index, bool toEnd)
{
    const int li = lineOfChar(lines, f, index);
    if (li < 0)
        return index;
    const auto* g = toEnd ? lines[size_t(li)].last : lines[size_t(li)].first;
    return g ? g->charIndex : index;
}

} // namespace tb::gl::layout
