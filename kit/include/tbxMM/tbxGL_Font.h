// Texture fonts: a glyph atlas with a table of glyph rectangles and
// metrics, drawn as immediate-mode quads; and fixed-cell bitmap fonts cut
// from a texture. Used on the thread whose GL context is current.
#pragma once
#include "tbx.h"
#include "tbxMM/tbxMM_api.h"

#include <cstddef>
#include <cstdint>

// Only pointers to the texture appear here, so a declaration is enough; code that calls its
// methods must include tbxGL_Texture.h.
class CtbxGL_Texture;

struct etbxGL_FONT_HEADER {
    uint8_t magic[4];
    int32_t glyphCount;   // 1..4095, else the font has no glyphs
    uint32_t atlasBytes;  // PNG bytes behind the glyph table
    int32_t atlasWidth;
    int32_t atlasHeight;
    uint8_t reserved20[4];
    double baseline;
    double lineHeight;
    uint8_t reserved40[8];
};
// Six 4-byte fields fill bytes 0 to 23, two doubles reach 40 and the last reserve ends at 48.
// reserved20 keeps baseline on an 8-byte boundary without hidden padding.
static_assert(sizeof(etbxGL_FONT_HEADER) == 48);
static_assert(offsetof(etbxGL_FONT_HEADER, baseline) == 24);

struct etbxGL_FONT_GLYPH {
    float x, y, width, height;  // rectangle in the atlas, texels
    float xOffset;              // pen to the quad's left edge
    float yOffset;              // baseline up to the quad's top edge
    float advance;
};
// Seven 4-byte floats without padding, so a table of 256 glyphs takes 7168 bytes and the largest
// allowed, 4095, takes 114660.
static_assert(sizeof(etbxGL_FONT_GLYPH) == 28);

// 1048576 bytes, the terminating zero included wherever a buffer of this size holds a C string.
inline constexpr size_t kFONT_TEXT_BUFFER = 0x100000;

class TBXMM_API CtbxGL_Font : public tbx {
public:
    CtbxGL_Font();
    explicit CtbxGL_Font(const char* path);
    ~CtbxGL_Font();
    // The raw pointers and the atlas name would be shared by a copy, leaving two objects in charge
    // of the same memory and GL texture.
    CtbxGL_Font(const CtbxGL_Font&) = delete;
    CtbxGL_Font& operator=(const CtbxGL_Font&) = delete;

    int Open(const char* path);
    int OpenFromResource(uint32_t id, const char* resourceType, void* module);
    void Close();
    void Bind();
    int BeginDraw();
    int EndDraw();
    void DrawRaw(float x0, float y0, float z0, float x1, float y1, float z1, float x2, float y2, float z2, float x3,
                 float y3, float z3, float r, float g, float b, float a);
    void QuickDraw(float x, float y, float z, float r, float g, float b, float a);
    void DrawPortion2D(double sx0, double sy0, double sx1, double sy1, double dx0, double dy0, double dx1, double dy1,
                       double r, double g, double b, double a);

    // The attribute counts the hidden this as argument 1, so fmt is number 8 and its values start
    // at 9. Adding a parameter before fmt means raising both numbers.
    void Write(float x, float y, double r, double g, double b, double a, const char* fmt, ...)
        __attribute__((format(printf, 8, 9)));
    void Write(float x, float y, const float rgba[4], const char* fmt, ...) __attribute__((format(printf, 5, 6)));
    void WriteSc(float x, float y, float scale, double r, double g, double b, double a, const char* fmt, ...)
        __attribute__((format(printf, 9, 10)));
    // The place of the format string separates the two overloads: ninth argument here, eleventh in
    // the one that also takes x and y.
    void WriteRect(float width, float height, double r, double g, double b, double a, int align, float lineGap,
                   const char* fmt, ...) __attribute__((format(printf, 10, 11)));
    void WriteRect(float x, float y, float width, float height, double r, double g, double b, double a, int align,
                   float lineGap, const char* fmt, ...) __attribute__((format(printf, 12, 13)));
    // The colour is four doubles here but four floats in the array form of Write, so one array
    // cannot serve both.
    void WriteEx(float x, float y, float scale, int align, int extraPasses, const double rgba[4], const char* fmt, ...)
        __attribute__((format(printf, 8, 9)));
    float GetTextExtent(const char* text, int length) const;
    int GetTextExtent(double out[2], float width, float height, float lineGap, const char* fmt, ...)
        __attribute__((format(printf, 6, 7)));

    bool HasGlyphs() const { return glyphs != nullptr; }

    etbxGL_FONT_HEADER* header;
    etbxGL_FONT_GLYPH* glyphs;
    uint32_t atlas;
    int32_t hasAtlas;
    int32_t normalised;
    int32_t atlasWidth;
    int32_t atlasHeight;
    uint32_t target;
    uint32_t pixelFormat;
    char* text1;  // Write, WriteRect, GetTextExtent
    // A second buffer is needed because the writer called next formats into text1: if its input
    // also lay there, source and destination would overlap, which printf-style functions do not
    // allow.
    char* text2;  // the writers that delegate
    char* path;
    uint32_t resourceId;
    float glyphSpacing;

private:
    int load(const uint8_t* bytes, size_t size);
    int buildAtlas(const uint8_t* png, uint32_t count);
    void writeText(float x, float y, double r, double g, double b, double a, const char* text);
    void writeRectText(float width, double r, double g, double b, double a, int align, float lineGap, const char* text);
    // Lines of `text` for a box `width` wide; calls `line` for each with its
    // start, end, extent and whether it was wrapped. Returns the count.
    template <typename F>
    int breakLines(const char* text, float width, F&& line) const;
    // Taking an unsigned char keeps high bytes positive: 0xE9 arrives as 233, where a signed char
    // would give -23. At most 256 different glyphs can be reached this way, however long the table
    // is.
    const etbxGL_FONT_GLYPH* glyph(unsigned char c) const;
    // With pen 100 and xOffset 2 the quad's left edge lies at 102. The pen comes by value and
    // nothing is returned, so moving it on by the advance is left to the caller.
    void emitGlyph(const etbxGL_FONT_GLYPH& gl, float pen, float baseline);
};

class TBXMM_API CtbxGL_FixedTexFont : public tbx {
public:
    CtbxGL_FixedTexFont();
    ~CtbxGL_FixedTexFont();
    CtbxGL_FixedTexFont(const CtbxGL_FixedTexFont&) = delete;
    CtbxGL_FixedTexFont& operator=(const CtbxGL_FixedTexFont&) = delete;

    int Create(CtbxGL_Texture* tex, int cellW, int cellH, const char* chars);
    void Destroy();
    int SetGlyph(int code, int x, int y, int w, int h);
    int SetGlyphs(const char* chars);
    int Write(double c1, double c2, double c3, double c4, const char* fmt, ...) __attribute__((format(printf, 6, 7)));
    int WriteEx(int x, int y, int spacing, double scale, double c1, double c2, double c3, double c4, const char* fmt,
                ...) __attribute__((format(printf, 10, 11)));
    int WriteEx2(int x, int y, int advance, double size, double c1, double c2, double c3, double c4, const char* fmt,
                 ...) __attribute__((format(printf, 10, 11)));

    CtbxGL_Texture* texture;
    // A pointer to rows of four integers, so cells[65] starts 260 integers, or 1040 bytes, into
    // the block. Without the parentheses this would be an array of four pointers.
    int32_t (*cells)[4];
    int32_t cellWidth;
    int32_t cellHeight;

private:
    // Takes finished text and no variable arguments, so the public writers must expand their
    // format before they call it.
    int writeScaled(int x, int y, int step, bool fixedStep, double scale, double c1, double c2, double c3, double c4,
                    const char* text);
};
