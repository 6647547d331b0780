// Word-wrapped text in a box, and the fixed-cell bitmap font.
#include "tbxMM/tbxGL_Font.h"
#include "KitFail.h"
#include "tbxMM/tbxGL_Texture.h"

#include <GL/glew.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using tbxmm_internal::kFail;

// A word ends at a space, a newline or the terminator, so scans with this test cannot run past the
// string.
bool wordChar(char c)
{
    return c && c != ' ' && c != '\n';
}

} // namespace

// Splits text into lines narrower than width and passes each one to the callback as start, end,
// extent and whether it was broken for width. Returns the line count. With characters 10 wide and
// width 60, "aa bb cc" gives "aa bb" (50, wrapped) and then "cc", because the full text would need
// 80.
template <typename F>
int CtbxGL_Font::breakLines(const char* text, float width, F&& line) const
{
    int lines = 0;
    const char* start = text;
    while (*start) {
        // Holds the end of the last word that fitted; null means none has yet.
        const char* end = nullptr;
        bool wrapped = false;
        for (const char* pos = start;;) {
            const char* we = pos;
            while (wordChar(*we))
                ++we;
            // Measures from the line start rather than word by word, so the spaces in between
            // count. A line exactly as wide as the box also breaks.
            if (GetTextExtent(start, static_cast<int>(we - start)) >= width) {
                wrapped = end != nullptr;
                if (!end) {
                    // Not even the first word fits: cut it where it reaches
                    // the width. A box too narrow for one character takes
                    // nothing, which ends the text.
                    end = start;
                    // With characters 10 wide and width 35, "abcdefgh" is cut into "abc", "def"
                    // and "gh".
                    while (wordChar(*end) && GetTextExtent(start, static_cast<int>(end - start + 1)) < width)
                        ++end;
                    wrapped = true;
                }
                break;
            }
            end = we;
            // A newline or the end of the text closes the line with wrapped still false, which
            // keeps justified text from stretching it.
            if (*we != ' ')
                break;
            pos = we + 1;
        }
        // A pass that consumed nothing would repeat forever, so it ends the loop.
        if (end == start)
            break;
        line(start, end, GetTextExtent(start, static_cast<int>(end - start)), wrapped);
        ++lines;
        start = end;
        // Swallows the separator at the break, so the next line does not start with that space or
        // newline.
        if (*start == ' ')
            ++start;
        if (*start == '\n')
            ++start;
    }
    return lines;
}

// Draws the lines from the current origin downwards, with pen positions relative to the box's left
// edge. Align 1 centres, 2 sets right, 3 justifies, and other values set left.
void CtbxGL_Font::writeRectText(float width, double r, double g, double b, double a, int align, float lineGap,
                                const char* text)
{
    if (!glyphs || !text)
        return;
    // Captured by reference below and advanced after each line, so it relies on breakLines
    // reporting the lines from top to bottom.
    float baseline = lineGap + static_cast<float>(header->baseline);
    breakLines(text, width, [&](const char* s, const char* e, float extent, bool wrapped) {
        float pen = 0, extra = 0;
        if (align == 1)
            pen = (width - extent) / 2;
        else if (align == 2)
            pen = width - extent;
        else if (align == 3 && wrapped) {
            int spaces = 0;
            for (const char* c = s; c < e; ++c)
                spaces += *c == ' ';
            // Shares the leftover width among the spaces: width 200, extent 170 and 3 spaces add
            // 10 to each. A cut word has no spaces and stays as it is.
            extra = spaces ? (width - extent) / static_cast<float>(spaces) : 0;
        }
        glColor4d(r, g, b, a);
        glEnable(target);
        glBindTexture(target, atlas);
        glBegin(GL_QUADS);
        for (const char* c = s; c < e; ++c) {
            const etbxGL_FONT_GLYPH* gl = glyph(static_cast<unsigned char>(*c));
            if (!gl)
                continue;
            emitGlyph(*gl, pen, baseline);
            pen += gl->advance + (*c == ' ' ? extra : 0) + glyphSpacing;
        }
        glEnd();
        glDisable(target);
        glBindTexture(target, 0);
        baseline += lineGap + static_cast<float>(header->lineHeight);
    });
}

// Writes at the current origin, using the first text buffer. The unnamed parameter is ignored, so
// text may run on below the box.
void CtbxGL_Font::WriteRect(float width, float, double r, double g, double b, double a, int align, float lineGap,
                            const char* fmt, ...)
{
    if (!text1)
        return;
    va_list ap;
    va_start(ap, fmt);
    if (!fmt || std::vsnprintf(text1, kFONT_TEXT_BUFFER, fmt, ap) < 0)
        text1[0] = 0;
    va_end(ap);
    writeRectText(width, r, g, b, a, align, lineGap, text1);
}

// Same as the other overload but moved to x, y, and using the second text buffer.
void CtbxGL_Font::WriteRect(float x, float y, float width, float, double r, double g, double b, double a, int align,
                            float lineGap, const char* fmt, ...)
{
    if (!text2)
        return;
    va_list ap;
    va_start(ap, fmt);
    if (!fmt || std::vsnprintf(text2, kFONT_TEXT_BUFFER, fmt, ap) < 0)
        text2[0] = 0;
    va_end(ap);
    glPushMatrix();
    glTranslatef(x, y, 0);
    writeRectText(width, r, g, b, a, align, lineGap, text2);
    glPopMatrix();
}

// Measures with the same line breaking that WriteRect uses, so the two agree on the line count.
// The text is formatted into the first buffer, replacing what was there.
int CtbxGL_Font::GetTextExtent(double out[2], float width, float, float lineGap, const char* fmt, ...)
{
    if (!glyphs || !out || !text1)
        return kFail;
    va_list ap;
    va_start(ap, fmt);
    if (!fmt || std::vsnprintf(text1, kFONT_TEXT_BUFFER, fmt, ap) < 0)
        text1[0] = 0;
    va_end(ap);
    const int lines = breakLines(text1, width, [](const char*, const char*, float, bool) {});
    // Reports the given box width, not that of the longest line. The height is lines times gap
    // plus line height: 3 lines with gap 2 and line height 16 give 54.
    out[0] = width;
    out[1] = lines * (lineGap + header->lineHeight);
    return 0;
}

CtbxGL_FixedTexFont::CtbxGL_FixedTexFont()
    : tbx("CtbxGL_FixedTexFont", nullptr), texture(nullptr), cells(nullptr), cellWidth(0), cellHeight(0)
{
}

CtbxGL_FixedTexFont::~CtbxGL_FixedTexFont()
{
    Destroy();
}

// Keeps a pointer to the caller's texture, which must outlive its use here; Destroy drops the
// pointer without deleting the texture.
int CtbxGL_FixedTexFont::Create(CtbxGL_Texture* tex, int cellW, int cellH, const char* chars)
{
    Destroy();
    // One entry for each byte value, zeroed: a cell width of 0 marks a character as undefined, and
    // the writing methods skip it.
    cells = static_cast<int32_t(*)[4]>(std::calloc(256, sizeof *cells));
    texture = tex;
    cellWidth = cellW;
    cellHeight = cellH;
    if (chars)
        SetGlyphs(chars);
    return 0;
}

void CtbxGL_FixedTexFont::Destroy()
{
    std::free(cells);
    cells = nullptr;
    texture = nullptr;
}

int CtbxGL_FixedTexFont::SetGlyph(int code, int x, int y, int w, int h)
{
    if (!texture || !cells || code < 0 || code > 255)
        return kFail;
    cells[code][0] = x, cells[code][1] = y, cells[code][2] = w, cells[code][3] = h;
    return 0;
}

// Assumes the texture holds the characters side by side in one row, in the order of the string.
// With cells 8 wide, "ABC" puts C at x 16. A repeated character ends up with its last position.
int CtbxGL_FixedTexFont::SetGlyphs(const char* chars)
{
    if (!chars)
        return kFail;
    for (int i = 0; chars[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(chars[i]);
        // Bytes from 128 up get no glyph but still occupy their place in the row, since the
        // position comes from i.
        if (c < 128)
            SetGlyph(c, i * cellWidth, 0, cellWidth, cellHeight);
    }
    return 0;
}

// Draws one line from the current origin and returns the width used; undefined characters take no
// room. The local buffer limits the text to 255 characters.
int CtbxGL_FixedTexFont::Write(double c1, double c2, double c3, double c4, const char* fmt, ...)
{
    if (!texture || !cells)
        return 0;
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    if (!fmt || std::vsnprintf(text, sizeof text, fmt, ap) < 0)
        text[0] = 0;
    va_end(ap);
    int pen = 0;
    texture->Bind(0);
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        if (*c > 127 || cells[*c][2] <= 0)
            continue;
        const int32_t* cell = cells[*c];
        texture->DrawPortion2D_Simple(cell[0], cell[1], cell[2], cell[3], pen, 0, c1, c3, c2, c4);
        pen += cellWidth;
    }
    texture->UnBind();
    return pen;
}

// Draws each character scaled about its own top left corner and returns the x after the last one.
// The scale is applied within the matrix of that character, so x itself stays in unscaled units.
int CtbxGL_FixedTexFont::writeScaled(int x, int y, int step, bool fixedStep, double scale, double c1, double c2,
                                     double c3, double c4, const char* text)
{
    if (!texture || !cells)
        return x;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        if (*c > 127 || cells[*c][2] <= 0)
            continue;
        const int32_t* cell = cells[*c];
        glPushMatrix();
        glTranslated(x, y, 0);
        glScaled(scale, scale, scale);
        texture->DrawPortion2D_Simple(cell[0], cell[1], cell[2], cell[3], 0, 0, c1, c3, c2, c4);
        glPopMatrix();
        // With a fixed step the cell size is ignored. Otherwise step is added to the scaled cell
        // width, cut to a whole number: cell 8, scale 1.3 and step 2 advance by 10 + 2 = 12.
        x += fixedStep ? step : step + static_cast<int>(cellWidth * scale);
    }
    return x;
}

// Here spacing is the gap between scaled cells, whereas WriteEx2 takes the complete advance.
int CtbxGL_FixedTexFont::WriteEx(int x, int y, int spacing, double scale, double c1, double c2, double c3, double c4,
                                 const char* fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    if (!fmt || std::vsnprintf(text, sizeof text, fmt, ap) < 0)
        text[0] = 0;
    va_end(ap);
    return writeScaled(x, y, spacing, false, scale, c1, c2, c3, c4, text);
}

int CtbxGL_FixedTexFont::WriteEx2(int x, int y, int advance, double size, double c1, double c2, double c3, double c4,
                                  const char* fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    if (!fmt || std::vsnprintf(text, sizeof text, fmt, ap) < 0)
        text[0] = 0;
    va_end(ap);
    // Size is the wanted cell width, so size 24 with cells 8 wide gives scale 3. A cell width of 0
    // gives scale 0 instead of a division by zero.
    return writeScaled(x, y, advance, true, cellWidth > 0 ? size / cellWidth : 0, c1, c2, c3, c4, text);
}
