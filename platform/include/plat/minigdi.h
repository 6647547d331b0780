// minigdi: the small part of GDI that the kit's imaging code speaks, drawn
// by our own blitter into memory bitmaps.
//
// Bitmaps are device-independent: 1, 8, 16, 24 or 32 bits per pixel,
// top-down or bottom-up, rows padded to 4 bytes, with a 256-entry colour
// table for 1 and 8 bits. A device context draws into the bitmap selected
// into it; a "DISPLAY" context reads the X screen (XGetImage) and draws
// nothing. Names, records and results are the Win32 ones, so code carried
// over from the Windows build reads unchanged; only what the kit uses is
// here. Coordinates follow GDI: right and bottom edges exclusive, a line
// leaves out its end point. Text comes from FreeType through fontconfig,
// rendered without anti-aliasing as GDI does on memory bitmaps.
//
// Objects belong to one thread at a time; nothing is locked.
#pragma once
#include "plat/export.h"
#include "plat/wincompat.h"

#include <cstddef>
#include <cstdint>

namespace plat::gdi {
struct Object;
struct Context;
} // namespace plat::gdi

using BOOL = int;
using UINT = unsigned int;
using BYTE = uint8_t;
using WORD = uint16_t;
using COLORREF = DWORD;
using HGDIOBJ = plat::gdi::Object*;
using HBITMAP = plat::gdi::Object*;
using HPEN = plat::gdi::Object*;
using HBRUSH = plat::gdi::Object*;
using HFONT = plat::gdi::Object*;
using HRGN = plat::gdi::Object*;
using HDC = plat::gdi::Context*;
// Movable memory blocks are plain heap blocks here (GlobalFree frees them).
using HGLOBAL = void*;

inline constexpr COLORREF RGB(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c); }
inline constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>(c >> 8); }
inline constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>(c >> 16); }

// The Win32 SIZE record under a name of its own (the kit's codec header
// already has one called SIZE).
struct SIZE_ {
    LONG cx;
    LONG cy;
};

struct POINT {
    LONG x;
    LONG y;
};

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    void* dshSection;
    DWORD dsOffset;
};

static_assert(sizeof(BITMAPFILEHEADER) == 14);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(RGBQUAD) == 4);

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr UINT DIB_RGB_COLORS = 0;

// Raster operations: the ones the kit uses. Others are refused.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;

// Stretch modes are kept and reported; every mode samples the nearest pixel
// except HALFTONE, whose shrinking copies average the source pixels each
// destination pixel covers.
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr int PS_SOLID = 0;
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr int RGN_COPY = 5;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int GDI_ERROR_INT = -1;

// Bitmaps.
// A DIB section: header as given (height < 0: top-down), zeroed pixels;
// *bits receives the pixel memory, owned by the bitmap. The colour table of
// the info block is copied for 1 and 8 bits (256 entries read, or
// biClrUsed when that is smaller and not 0). Null for sizes of 0, depths
// other than 1, 8, 16, 24, 32 or compressions other than BI_RGB (or
// BI_BITFIELDS at 16 and 32 bits).
PLAT_API HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* bmi, UINT usage, void** bits, void* section,
                                  DWORD offset);
// A bitmap like the screen's: 32 bits, top-down. Null for sizes ≤ 0.
PLAT_API HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// Loads a bitmap resource (type "BITMAP": a packed DIB or a whole BMP
// file) as a bitmap like the screen's. Null module: the main program.
PLAT_API HBITMAP LoadBitmapResource(void* module, unsigned int id);
// Copies up to `count` bytes of the bitmap's rows, top row first, each row
// of the bitmap's own padded length. Returns the bytes copied.
PLAT_API long GetBitmapBits(HBITMAP bitmap, long count, void* bits);
// Fills a BITMAP (size ≥ sizeof(BITMAP)) or a DIBSECTION (for a DIB
// section). Returns the bytes written, 0 for anything else.
PLAT_API int GetObject(HGDIOBJ object, int size, void* out);
PLAT_API UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colours);
PLAT_API UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colours);
PLAT_API BOOL DeleteObject(HGDIOBJ object);

// Pens, brushes, regions and fonts.
PLAT_API HPEN CreatePen(int style, int width, COLORREF colour);
PLAT_API HBRUSH CreateSolidBrush(COLORREF colour);
PLAT_API HRGN CreateRectRgn(int left, int top, int right, int bottom);
// Height < 0: character height (the em size) in pixels; > 0: cell height;
// 0: a default size. The face goes through fontconfig, so a missing face
// gets the nearest one installed. Null only when no font file is found.
PLAT_API HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                           DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                           DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, const char* face);

// Device contexts. A memory context starts with a 1 × 1 bitmap, a black
// pen, a white brush, black text on an opaque white background and the
// default font. The driver name "DISPLAY" gives a context that reads the
// screen; null when there is no X display.
PLAT_API HDC CreateCompatibleDC(HDC hdc);
PLAT_API HDC CreateDCA(const char* driver, const char* device, const char* output, const void* mode);
PLAT_API BOOL DeleteDC(HDC hdc);
// Returns the object of the same kind selected before; null for a null
// context or object. A region sets the clipping (as SelectClipRgn).
PLAT_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
PLAT_API HGDIOBJ GetCurrentObject(HDC hdc, int kind);
inline constexpr int OBJ_PEN = 1;
inline constexpr int OBJ_BRUSH = 2;
inline constexpr int OBJ_FONT = 6;
inline constexpr int OBJ_BITMAP = 7;
PLAT_API int SaveDC(HDC hdc);
// Negative: relative to the last save (-1 the last one).
PLAT_API BOOL RestoreDC(HDC hdc, int saved);
// Null region: no clipping beyond the bitmap.
PLAT_API int SelectClipRgn(HDC hdc, HRGN region);
PLAT_API int SetStretchBltMode(HDC hdc, int mode);
PLAT_API int GetStretchBltMode(HDC hdc);
PLAT_API BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* previous);
PLAT_API COLORREF SetTextColor(HDC hdc, COLORREF colour);
PLAT_API COLORREF GetTextColor(HDC hdc);
PLAT_API COLORREF SetBkColor(HDC hdc, COLORREF colour);
PLAT_API int SetBkMode(HDC hdc, int mode);
PLAT_API BOOL GdiFlush();

// Drawing.
PLAT_API BOOL BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
// Nearest-pixel sampling (a box average for a HALFTONE shrink of positive
// sizes); negative sizes mirror.
PLAT_API BOOL StretchBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                         DWORD rop);
// Source rectangle in the DIB's own coordinates (origin at its first
// stored row's picture corner: bottom-left for bottom-up DIBs). Returns the
// scan lines drawn, 0 on failure.
PLAT_API int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT startScan,
                               UINT scanLines, const void* bits, const BITMAPINFO* bmi, UINT usage);
PLAT_API int StretchDIBits(HDC hdc, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
                           const void* bits, const BITMAPINFO* bmi, UINT usage, DWORD rop);
PLAT_API BOOL FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
PLAT_API BOOL FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
PLAT_API BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous);
PLAT_API BOOL LineTo(HDC hdc, int x, int y);
PLAT_API BOOL TextOutA(HDC hdc, int x, int y, const char* text, int length);
// Width of the advances and the font's cell height.
PLAT_API BOOL GetTextExtentPoint32A(HDC hdc, const char* text, int length, SIZE_* size);
// Where TextOutA's x lies on the text: its left edge (TA_LEFT), its right
// edge (TA_RIGHT) or its middle (TA_CENTER). Returns the previous value.
inline constexpr UINT TA_LEFT = 0;
inline constexpr UINT TA_RIGHT = 2;
inline constexpr UINT TA_CENTER = 6;
PLAT_API UINT SetTextAlign(HDC hdc, UINT align);
PLAT_API UINT GetTextAlign(HDC hdc);
// Text in a rectangle, line by line (the font's cell height apart): left,
// centred or right; with DT_WORDBREAK lines break at blanks before they
// would pass the right edge (a word wider than the rectangle stands alone),
// and always at line feeds. DT_CALCRECT only measures: the rectangle's
// bottom (and, without word breaks, its right) is set. Returns the height
// of the text; 0 on failure.
inline constexpr UINT DT_LEFT = 0x0;
inline constexpr UINT DT_CENTER = 0x1;
inline constexpr UINT DT_RIGHT = 0x2;
inline constexpr UINT DT_WORDBREAK = 0x10;
inline constexpr UINT DT_CALCRECT = 0x400;
PLAT_API int DrawTextA(HDC hdc, const char* text, int length, RECT* rect, UINT format);
PLAT_API COLORREF GetPixel(HDC hdc, int x, int y);
PLAT_API COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour);

// Heap blocks standing in for movable global memory.
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_DDESHARE = 0x2000;
PLAT_API HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
PLAT_API void* GlobalLock(HGLOBAL block);
PLAT_API BOOL GlobalUnlock(HGLOBAL block);
PLAT_API size_t GlobalSize(HGLOBAL block);
PLAT_API HGLOBAL GlobalFree(HGLOBAL block);
