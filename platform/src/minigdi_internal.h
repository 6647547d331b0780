// minigdi's objects, shared by its drawing, text and screen parts.
#pragma once
#include "plat/minigdi.h"

#include <vector>

namespace plat::gdi {

enum class Kind { Pen = OBJ_PEN, Brush = OBJ_BRUSH, Font = OBJ_FONT, Bitmap = OBJ_BITMAP, Region = 8 };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    bool stock = false;
};

// Pixels travel between formats as 0xAARRGGBB words (the byte order of a
// 32-bit DIB pixel in memory: B, G, R, A).
struct Bitmap : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    ~Bitmap() override { delete[] bits; }
    int w = 0;
    int h = 0;
    int bpp = 32;
    bool bottomUp = false;
    bool dib = false;
    int stride = 0;
    uint8_t* bits = nullptr;
    BITMAPINFOHEADER header{};
    uint32_t masks[3] = {0, 0, 0};
    RGBQUAD table[256]{};
    // The last colour matched to a table index, so runs of one colour
    // search once.
    uint32_t lastColour = 0xFFFFFFFF;
    int lastIndex = 0;

    uint8_t* row(int y) const { return bits + static_cast<size_t>(bottomUp ? h - 1 - y : y) * stride; }
    uint32_t read(int x, int y) const;
    void write(int x, int y, uint32_t px);
    int nearestIndex(uint32_t px);
};

struct Pen : Object {
    Pen() : Object(Kind::Pen) {}
    COLORREF colour = 0;
};
struct Brush : Object {
    Brush() : Object(Kind::Brush) {}
    COLORREF colour = 0xFFFFFF;
};
struct Region : Object {
    Region() : Object(Kind::Region) {}
    RECT r{};
};
struct FontFace;
struct Font : Object {
    Font() : Object(Kind::Font) {}
    ~Font() override;
    FontFace* face = nullptr;
    int ascent = 0;
    int descent = 0;
};

struct State {
    Pen* pen = nullptr;
    Brush* brush = nullptr;
    Font* font = nullptr;
    Bitmap* bitmap = nullptr;
    COLORREF text = 0;
    COLORREF bk = 0xFFFFFF;
    int bkMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
    UINT textAlign = TA_LEFT;
    POINT brushOrg{0, 0};
    POINT pos{0, 0};
    bool clipped = false;
    RECT clip{};
};

struct Context {
    bool screen = false;
    State s;
    std::vector<State> saved;
    Bitmap* initial = nullptr;  // the 1 × 1 bitmap a memory context starts with
};

// 0x00BBGGRR to a pixel word and back.
inline uint32_t toPixel(COLORREF c)
{
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF toColour(uint32_t px)
{
    return ((px >> 16) & 0xFF) | (px & 0xFF00) | ((px & 0xFF) << 16);
}

Bitmap* makeBitmap(int w, int h, int bpp, bool bottomUp);
// The drawable area of a context: its bitmap's bounds within its clipping.
bool drawArea(const Context* dc, RECT* area);
Font* defaultFont();
// A HALFTONE shrink of `src` into the destination: each pixel the average
// of the source pixels it covers. False when the copy is not one.
bool halftoneShrink(Context* dest, int x, int y, int w, int h, const Bitmap* src, int sx, int sy, int sw, int sh,
                    DWORD rop);
// Grabs the screen rectangle into a new 32-bit bitmap; null without a display.
Bitmap* grabScreen(int x, int y, int w, int h);

} // namespace plat::gdi
