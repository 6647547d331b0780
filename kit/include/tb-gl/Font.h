// TrueType fonts baked at one pixel height into a single-channel atlas of
// the byte codes 32..255, text layout over them, and a list that bakes each
// name and height once.
//
// Every operation that draws or bakes makes GL calls on the calling thread,
// which must have the context current with the library started there.
// Layout coordinates are pixels, x to the right, y down, the first line's
// baseline at 0.
#pragma once
// The earlier interface has classes of the same names (see tb-gl/earlier/).
#ifdef TBGL_EARLIER
#include "tb-gl/earlier/Font.h"
#else
#include "tb-gl/api.h"

#include <glm/vec4.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tb::glsl {
class Program;
}

namespace tb::gl {

class Font;

struct e_fontglyph {
    int32_t code = 0;
    uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // atlas rectangle, x1 and y1 exclusive
    float xoff = 0, yoff = 0;                 // bitmap box from the pen on the baseline
    float ybottom = 0;                        // the box's lower y
    float xadvance = 0;
    float x = 0, y = 0, w = 0, h = 0;  // the atlas rectangle as floats
};

// One laid-out byte. Tabs, line ends and the end mark have no glyph.
struct e_fontdglyph {
    int32_t code = 0;
    float x = 0, y = 0, w = 0, h = 0;
    e_fontglyph* glyph = nullptr;
    int32_t charIndex = 0;
};

struct e_fontline {
    e_fontdglyph* first = nullptr;
    e_fontdglyph* last = nullptr;  // inclusive
    float y = 0;                   // baseline
    float width = 0;               // last.x - first.x before alignment
    int32_t firstCharIndex = 0, lastCharIndex = 0;
    float top = 0, bottom = 0;
    float boxTop = 0, boxBottom = 0;  // the band of hit tests
};

struct e_fontword {
    e_fontdglyph* first = nullptr;
    e_fontdglyph* end = nullptr;  // one past the last
    float f[4] = {0, 0, 0, 0};
};

class TBGL_API FontGlyphVector {
public:
    // `align`: 0 left, 1 centre, 2 right, 3 justify all but paragraph
    // ends, 4 justify all. False, with nothing laid out, for a width <= 0,
    // no font or glyphs, or an empty text; a 0 byte ends the text.
    bool Process(Font* font, float maxWidth, float height, float charSpacing, float lineSpacing, float scaleX,
                 float scaleY, unsigned align, std::string text);
    // (x0, y0, x1, y1) over the lines; the number of lines.
    unsigned calculateBoundindBox(float* out);
    void getExtent(float* out);
    glm::vec4 getBB() const { return bb; }
    size_t size() const { return v.size(); }
    e_fontdglyph& operator[](size_t i) { return v[i]; }
    std::vector<e_fontdglyph>& getV() { return v; }
    void setTabPixSize(float size) { tabPixSize = size; }
    void reset(Font* font);

    e_fontdglyph findByCharIndex(int charIndex) const;
    int getLineIndexByCharIndex(int charIndex) const;
    int getLineIndexByPixPos(float x, float y, float offX, float offY) const;
    int getCharIndexByPixPos(float x, float y, float offX, float offY, int& out) const;
    float* getCaretPos(float* out, int charIndex) const;
    int jumpToLine(int charIndex, int delta) const;
    int jumpToBeginOfLine(int charIndex) const;
    int jumpToEndOfLine(int charIndex) const;

    float ascentPx = 0, descentPx = 0, lineGapPx = 0, pixHeight = 0;
    float tabPixSize = 100;
    glm::vec4 bb{0};
    float charSpacing = 0, lineSpacing = 0;
    float scaleX = 1, scaleY = 1;
    std::vector<e_fontdglyph> v;
    std::vector<e_fontline> lines;  // point into v

private:
    struct Layout;
};

class TBGL_API Font {
public:
    Font();
    // Names the font only; nothing is baked.
    Font(const std::string& name, int pixHeight);
    Font(std::vector<uint8_t>& bytes, const std::string& name, int pixHeight);
    // Frees memory only; the atlas, the vertex array and the shared text
    // program stay with the context.
    ~Font() = default;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    bool Create(const std::string& path, int pixHeight);
    // The name and height are kept even when the bake fails, so that a
    // list finds the failed font instead of baking it again.
    bool Create(std::vector<uint8_t>& bytes, const std::string& name, int pixHeight);
    bool isOK() const { return !glyphs.empty(); }
    e_fontglyph* getGlyph(int code);
    float getPixHeight() const { return float(pixHeight); }
    float getPixAscent() const { return float(ascent) * scale; }
    float getPixDescent() const { return float(descent) * scale; }
    float getPixLineGap() const { return float(lineGap) * scale; }
    float getScale() const { return scale; }
    FontGlyphVector& getGV() { return gv; }
    void setFontType(const std::string& type) { fontType = type; }
    bool isFontType(const std::string& type, int height) const { return fontType == type && pixHeight == height; }

    int drawDGlyphs(FontGlyphVector& layout, float* mvp, float* color, float offX, float offY, float maskX,
                    float maskY, float maskW, float maskH);
    // The text's top-left corner at (x, y), on one line per line end.
    void write(float* mvp, float* color, float x, float y, std::string text);
    // hAlign/vAlign 1 centre the text on (x, y), 2 put its far side there.
    void write(float* mvp, float* color, float x, float y, int hAlign, int vAlign, int reserved, std::string text);
    void writeFormat(float* mvp, float* color, float x, float y, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    void writeFormat(float* mvp, float* color, float x, float y, int hAlign, int vAlign, int reserved,
                     const char* format, ...) __attribute__((format(printf, 9, 10)));

    std::vector<e_fontglyph> glyphs;
    unsigned tex = 0;
    float scale = 0;
    int32_t ascent = 0, descent = 0, lineGap = 0;
    int firstChar = 32;
    int lastChar = 255;
    int atlasWidth = 0, atlasHeight = 0;
    int32_t pixHeight = 0;
    std::string fontType;
    int ok = 0;
    FontGlyphVector gv;
    tb::glsl::Program* program = nullptr;
    unsigned vao = 0;

    // The text program of each GL context, made on first use there. Made
    // with the first font and never destroyed, not even at exit, when no
    // context is left to delete the programs.
    static std::unordered_map<void*, tb::glsl::Program*>* m_GLProg;

private:
    static tb::glsl::Program* textProgram();
};

// Does not delete its fonts.
class TBGL_API FontList {
public:
    Font* find(const std::string& name, int pixHeight);
    // A font that failed to bake is kept and found again by its name.
    Font* add(std::vector<uint8_t>& bytes, const std::string& name, int pixHeight);
    Font* addFromFilePath(const std::string& path, int pixHeight);
    Font* add(const std::string& name, int pixHeight);
    Font* get(const std::string& name, int pixHeight) { return add(name, pixHeight); }
    int getCount() const { return int(fonts.size()); }
    Font* get(int i) { return i >= 0 && i < getCount() ? fonts[size_t(i)] : nullptr; }

    std::vector<Font*> fonts;
};

} // namespace tb::gl
#endif // TBGL_EARLIER
