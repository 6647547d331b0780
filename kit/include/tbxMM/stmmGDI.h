// Stateless drawing on a device context and colour arithmetic. Every
// drawing function leaves the context as it found it (pen, text colour and
// font are set only for the call); lines are 1 pixel wide and leave out
// their end point. Colours are 0x00BBGGRR; texts are 8-bit.
#pragma once
#include "plat/minigdi_mfc.h"
#include "tbxMM/tbxMM_api.h"

class CstgDibSection;

TBXMM_API COLORREF gdiBlendColor(COLORREF c, int percent);
TBXMM_API COLORREF gdiBlendColor(COLORREF a, COLORREF b, int percent);
// Index of the entry nearest to (red p3, blue p4, green p5); 0 for none.
TBXMM_API int gdiGetNearestColor(const RGBQUAD* table, int count, int p3, int p4, int p5);
TBXMM_API unsigned char stmmGetRGBIntensity(unsigned char r, unsigned char g, unsigned char b);
TBXMM_API void stmmRGBtoHSV(float r, float g, float b, float* h, float* s, float* v);
TBXMM_API void gdiRGBtoHSV(float r, float g, float b, float* h, float* s, float* v);
// Hues that are not finite numbers or lie beyond ±1e6 turns take the last
// rule with no fraction.
TBXMM_API void stmmHSVtoRGB(float* r, float* g, float* b, float h, float s, float v);
TBXMM_API void gdiHSVtoRGB(float* r, float* g, float* b, float h, float s, float v);
TBXMM_API void tbxFillColor4f(float* c, float r, float g, float b, float a);
TBXMM_API void tbxFillColor4d(double* c, double r, double g, double b, double a);

// Formatted texts longer than their buffers (1023, 511, 511 and 4095
// characters) are cut.
TBXMM_API void gdiWriteString(CDC* dc, int x, int y, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
TBXMM_API void gdiWriteText(CDC* dc, int x, int y, COLORREF colour, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
TBXMM_API void gdiWriteOutlineText(CDC* dc, int x, int y, COLORREF outline, COLORREF text, const char* fmt, ...)
    __attribute__((format(printf, 6, 7)));
TBXMM_API int gdiWriteRectTextExtentScreen(CDC* dc, int x, int y, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Measures multi-line text; the text is only read.
TBXMM_API int gdiGetRectTextExtentScreen(const char* text, CSize& size, CFont* font);
// The caller owns and deletes the font.
TBXMM_API CFont* gdiCreateFont(const char* face, double size, int bold, int italic, double angle, double scale1,
                               double scale2);

TBXMM_API void gdiDrawLine(CDC* dc, int x1, int y1, int x2, int y2, COLORREF colour);
TBXMM_API void gdiDrawRect(CDC* dc, int l, int t, int r, int b, COLORREF colour);
TBXMM_API void gdiDrawRectangle(CDC* dc, int l, int t, int r, int b, COLORREF colour);
TBXMM_API void gdiDraw3DRect(CDC* dc, int l, int t, int r, int b, int thickness, COLORREF light, COLORREF dark);
TBXMM_API void gdiDrawArrow(CDC* dc, int x1, int y1, int x2, int y2, int head, COLORREF colour);
TBXMM_API void gdiDrawCross(CDC* dc, int x, int y, COLORREF colour, int size);
TBXMM_API void gdiDrawCross(CDC* dc, int x, int y, int size);
TBXMM_API void gdiDrawSearchRectangle(CDC* dc, int l, int t, int r, int b, COLORREF colour, int n);

// 12-bit samples to an 8-bit section, at most as many as the section holds.
TBXMM_API int stmmConvertRasterRawBufferToDibSection(CstgDibSection* section, const unsigned char* src, int count,
                                                     int channels, int bits);
TBXMM_API int stmmCalculateHSV(unsigned char* dst, int dstRow, const unsigned char* src, int width, int height,
                               int srcRow, int bits);
TBXMM_API int stqImg_EncodeEntireImageFromBuffer(const void* src, void* dest, unsigned long* size, uint32_t width,
                                                 uint32_t height, uint32_t bitsPerPixel, uint32_t bytesPerPixel,
                                                 uint32_t bitsPerChannel, const char* format);
