// Fonts of the earlier interface: a TrueType font baked at one pixel height
// into a single-channel atlas of the codes 32..255, text layout over it, and
// a list that finds fonts again by name and height. Included by
// tb-gl/Font.h in the earlier build.
//
// Baking and drawing make GL calls on the calling thread, whose context must
// be current with the library started there. Layout coordinates are pixels,
// x to the right, y down, the first line's baseline at 0.
#pragma once
#include "tb-gl/api.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tb::glsl {
class Program;
}

namespace tb::gl {

class Font;

struct e_fontglyph {
    int code = 0;
    uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // atlas rectangle, x1 and y1 exclusive
    float xoff = 0, yoff = 0;                 // bitmap's top-left from the pen on the baseline
    float ybottom = 0;                        // bitmap box's bottom from the baseline
    float xadvance = 0;
    float tpos[2] = {0, 0};   // (x0, y0)
    float tsize[2] = {0, 0};  // (x1 - x0, y1 - y0)
};

// One laid-out byte; tabs, line breaks and the end marker have no glyph.
struct e_fontdglyph {
    int code = 0;
    float x = 0, y = 0, w = 0, h = 0;
    e_fontglyph* glyph = nullptr;
    int charIndex = 0;
};

struct e_fontline {
    e_fontdglyph* first = nullptr;
    e_fontdglyph* last = nullptr;  // inclusive: the glyph that ends the line
    float baseline = 0;
    float width = 0;               // last.x - first.x before alignment
    int firstIndex = 0, lastIndex = 0;
    float top = 0, bottom = 0;
    float hitTop = 0, hitBottom = 0;  // the band a point must be in to hit the line
};

// A run of glyphs that moves as one when a line is centred or right aligned.
struct e_fontword {
    e_fontdglyph* begin = nullptr;
    e_fontdglyph* end = nullptr;  // exclusive
    float unused[4] = {0, 0, 0, 0};
};

class TBGL_API FontGlyphVector {
public:
    FontGlyphVector() = default;
    ~FontGlyphVector() = default;
    // Line records are re-pointed into the copy's own glyphs.
    FontGlyphVector(const FontGlyphVector& other);
    FontGlyphVector& operator=(const FontGlyphVector& other);
    FontGlyphVector(FontGlyphVector&&) noexcept = default;
    FontGlyphVector& operator=(FontGlyphVector&&) noexcept = default;

    // `align`: 0 left, 1 centre, 2 right, 3 justify all but lines ended by
    // a line break, 4 justify every line. False, with nothing laid out, for
    // maxWidth <= 0, no font or one without glyphs, or an empty text; a NUL
    // byte ends the text. `maxHeight` is not used.
    bool Process(Font* font, float maxWidth, float maxHeight, float charSpacing, float lineSpacing, float scaleX,
                 float scaleY, unsigned int align, std::string text);
    void reset(Font* font);
    // (x0, y0, x1, y1) over the lines; the number of lines.
    unsigned int calculateBoundindBox(float* box);
    void getExtent(float* wh);

    size_t size() const { return glyphs.size(); }
    e_fontdglyph& operator[](size_t i) { return glyphs[i]; }
    void setTabPixSize(float size) { tabWidth = size; }

    e_fontdglyph findByCharIndex(int index) const;
    int getLineIndexByCharIndex(int index) const;
    // -1 above the text (or between lines), -2 below it.
    int getLineIndexByPixPos(float x, float y, float offX, float offY) const;
    int getCharIndexByPixPos(float x, float y, float offX, float offY, int& out) const;
    float* getCaretPos(float* out, int index) const;
    int jumpToLine(int index, int delta) const;
    int jumpToBeginOfLine(int index) const;
    int jumpToEndOfLine(int index) const;

    std::vector<e_fontdglyph> glyphs;
    std::vector<e_fontline> lines;  // point into glyphs
    float ascent = 0, descent = 0, lineGap = 0, pixHeight = 0;
    float tabWidth = 100;
    float box[4] = {0, 0, 0, 0};
    float charSpacing = 0, lineSpacing = 0;
    float scaleX = 1, scaleY = 1;

private:
    struct Layout;
    void repointLines(const FontGlyphVector& from);
};

class TBGL_API Font {
public:
    Font() = default;
    // Names the font only; nothing is baked.
    Font(std::string name, int pixelHeight);
    // Bakes; see isOK.
    Font(std::vector<unsigned char>& ttf, std::string name, int pixelHeight);
    // Frees memory only: the atlas stays with its context.
    ~Font() = default;
    Font(const Font&) = default;
    Font& operator=(const Font&) = default;
    Font(Font&&) = default;
    Font& operator=(Font&&) = default;

    // Meant for a font without glyphs. The name and height are set only by
    // a successful bake.
    bool Create(std::vector<unsigned char>& ttf, std::string name, int pixelHeight);
    // The font's name is the path.
    bool Create(std::string path, int pixelHeight);
    bool isOK() const { return !glyphs.empty(); }
    // Null outside the baked codes, and on a font without glyphs.
    e_fontglyph* getGlyph(int code);
    void setFontType(const std::string& type) { name = type; }
    bool isFontType(const std::string& type, int height) const { return name == type && pixelHeight == height; }

    float getPixAscent() const { return float(ascent) * scale; }
    float getPixDescent() const { return float(descent) * scale; }
    float getPixLineGap() const { return float(lineGap) * scale; }
    float getPixHeight() const { return float(pixelHeight); }
    float getScale() const { return scale; }

    // `mvp`: 16 floats in column order; `color`: RGBA, null for white. The
    // text's top-left corner lands at (x, y); lines break at line breaks.
    void write(float* mvp, float* color, float x, float y, std::string text);
    void writeFormat(float* mvp, float* color, float x, float y, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    // alignX/alignY 1 centre the text on (x, y), 2 put its far side there.
    void write(float* mvp, float* color, float x, float y, int alignX, int alignY, int extra, std::string text);
    void writeFormat(float* mvp, float* color, float x, float y, int alignX, int alignY, int extra,
                     const char* format, ...) __attribute__((format(printf, 9, 10)));
    // Draws the glyphs of a layout with their records, shifted by (offX,
    // offY) and cut to the mask rectangle. Always 0.
    int drawDGlyphs(FontGlyphVector& glyphs, float* mvp, float* color, float offX, float offY, float maskX,
                    float maskY, float maskW, float maskH);

    std::vector<e_fontglyph> glyphs;
    unsigned int texture = 0;
    float scale = 0;
    int ascent = 0, descent = 0, lineGap = 0;  // font units
    int firstCode = 32;
    int lastCode = 255;
    int atlasWidth = 0, atlasHeight = 0;
    int pixelHeight = 0;
    std::string name;
    bool ok = false;

private:
    // The text program and vertex array of the context current on this
    // thread, made there at its first draw; null program when it could not
    // be made.
    static tb::glsl::Program* textProgram(unsigned int& vao);
};

// Does not delete its fonts.
class TBGL_API FontList {
public:
    FontList() = default;
    ~FontList() = default;
    FontList(const FontList&) = default;
    FontList& operator=(const FontList&) = default;
    FontList(FontList&&) = default;
    FontList& operator=(FontList&&) = default;

    Font* find(const std::string& name, int pixelHeight);
    // A font that failed to bake is appended but never found again.
    Font* add(std::vector<unsigned char>& ttf, const std::string& name, int pixelHeight);
    // Null, adding nothing, for a missing, unreadable or empty file.
    Font* addFromFilePath(const std::string& path, int pixelHeight);
    // A font without glyphs under that name and height, when none is there.
    Font* add(const std::string& name, int pixelHeight);
    Font* get(const std::string& name, int pixelHeight) { return add(name, pixelHeight); }
    int getCount() const { return int(fonts.size()); }
    Font* get(int index) { return index >= 0 && index < getCount() ? fonts[size_t(index)] : nullptr; }

    std::vector<Font*> fonts;
};

} // namespace tb::gl
