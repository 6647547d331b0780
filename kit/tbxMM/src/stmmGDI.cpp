// GDI drawing and colour functions.
#include "tbxMM/stmmGDI.h"

#include "tbxMM/ImageCodec.h"
#include "tbxMM/stgDibSection.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Keeps a channel inside a byte before it reaches the RGB macro, which only keeps the low eight
// bits: an unclamped 300 would come out as 44.
int clamp255(int v)
{
    return std::clamp(v, 0, 255);
}

// Strokes drawn with a 1-pixel pen of the colour; the context's own pen
// comes back afterwards.
class PenScope {
public:
    PenScope(CDC* dc, COLORREF colour) : dc_(dc), pen_(PS_SOLID, 1, colour) { old_ = dc->SelectObject(&pen_); }
    // The destructor body runs before the members are destroyed, so the old pen is back in the
    // context by the time pen_ deletes its handle. GDI does not delete a pen that is still
    // selected.
    ~PenScope() { dc_->SelectObject(old_); }
    PenScope(const PenScope&) = delete;
    PenScope& operator=(const PenScope&) = delete;

private:
    // Borrowed, so the context has to outlive the scope.
    CDC* dc_;
    CPen pen_;
    HGDIOBJ old_;
};

// LineTo stops one pixel short of its end point, so (x2, y2) itself is not painted. Callers that
// need the last pixel pass an end that is one further on.
void stroke(CDC* dc, int x1, int y1, int x2, int y2)
{
    dc->MoveTo(x1, y1);
    dc->LineTo(x2, y2);
}

// Formats into at most room - 1 characters. vsnprintf returns the length the full text would have
// had, so a 600-character result with a room of 512 is cut to 511. A null format or a formatting
// error gives an empty string.
std::string format(size_t room, const char* fmt, va_list ap)
{
    std::string s(room, '\0');
    int n = fmt ? std::vsnprintf(s.data(), room, fmt, ap) : 0;
    s.resize(n < 0 ? 0 : std::min(static_cast<size_t>(n), room - 1));
    return s;
}

// Height of one line of the multi-line texts: an empty line counts as "W".
int lineHeight(CDC* dc, const std::string& line)
{
    return line.empty() ? dc->GetTextExtent("W", 1).cy
                        : dc->GetTextExtent(line.c_str(), static_cast<int>(line.size())).cy;
}

} // namespace

// Changes each channel by a percentage of itself: 200 at -50 gives 100, and 200 at 50 gives 300,
// clamped to 255. A channel of 0 stays 0, so black cannot be lightened this way.
COLORREF gdiBlendColor(COLORREF c, int percent)
{
    auto ch = [percent](int v) { return clamp255(v + v * percent / 100); };
    return RGB(ch(GetRValue(c)), ch(GetGValue(c)), ch(GetBValue(c)));
}

// Linear mix in which 0 gives a and 100 gives b; channels 200 and 100 at 25 give (200 * 75 + 100 *
// 25) / 100 = 175. A percentage outside 0 to 100 extrapolates and is then clamped.
COLORREF gdiBlendColor(COLORREF a, COLORREF b, int percent)
{
    auto ch = [percent](int x, int y) { return clamp255((x * (100 - percent) + y * percent) / 100); };
    return RGB(ch(GetRValue(a), GetRValue(b)), ch(GetGValue(a), GetGValue(b)), ch(GetBValue(a), GetBValue(b)));
}

// Linear search for the smallest sum of absolute channel differences. An empty or null table
// returns 0, which a caller cannot tell from a match at entry 0.
int gdiGetNearestColor(const RGBQUAD* table, int count, int p3, int p4, int p5)
{
    if (!table || count <= 0)
        return 0;
    int best = 0, bestD = -1;
    for (int i = 0; i < count; ++i) {
        // p3 is compared with red, p4 with blue and p5 with green.
        int d = std::abs(table[i].rgbRed - p3) + std::abs(table[i].rgbBlue - p4) + std::abs(table[i].rgbGreen - p5);
        // A bestD of -1 marks that nothing has been measured yet. The strict comparison keeps the
        // lowest index when two entries are equally near.
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

// Weighted sum of the channels. The weights add up to 1, so the result fits a byte, and the
// fraction is cut off: pure red gives 76.5 and returns 76.
unsigned char stmmGetRGBIntensity(unsigned char r, unsigned char g, unsigned char b)
{
    float v = static_cast<float>(r) * 0.3f;
    v += static_cast<float>(g) * 0.59f;
    v += static_cast<float>(b) * 0.11f;
    return static_cast<unsigned char>(v);
}

// The hue comes out in degrees, the saturation as 0 to 1 for non-negative input, and v in the unit
// of the input. The largest channel picks the base (red 0, green 120, blue 240) and the difference
// of the other two moves the hue from there. For (0, 0.5, 1) blue is largest, so hh = 4 - 0.5 =
// 3.5 and the hue is 210.
void stmmRGBtoHSV(float r, float g, float b, float* h, float* s, float* v)
{
    float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    float delta = mx - mn;
    *v = mx;
    // Black would divide by zero below. Its hue is set to -1, which callers have to expect.
    if (mx == 0) {
        *s = 0;
        *h = -1;
        return;
    }
    *s = delta / mx;
    float hh;
    if (delta <= 0)
        hh = 0;
    else if (r == mx)
        hh = (g - b) / delta;
    else if (g == mx)
        hh = 2 + (b - r) / delta;
    else
        hh = 4 + (r - g) / delta;
    hh *= 60;
    // Only a red maximum with more blue than green gets here: (1, 0, 0.5) gives -30, which becomes
    // 330.
    if (hh < 0)
        hh += 360;
    *h = hh;
}

void gdiRGBtoHSV(float r, float g, float b, float* h, float* s, float* v)
{
    stmmRGBtoHSV(r, g, b, h, s, v);
}

// The outputs come first in the parameter list. A saturation of 0 returns grey without looking at
// the hue, so the -1 that stmmRGBtoHSV gives for black does no harm.
void stmmHSVtoRGB(float* r, float* g, float* b, float h, float s, float v)
{
    if (s == 0) {
        *r = *g = *b = v;
        return;
    }
    // The circle is cut into sectors of 60 degrees: the whole part selects the sector and f is the
    // position inside it.
    float h6 = h / 60;
    float fl = std::floor(h6);
    // floor of a hue that is no number, or too big for an int, has no
    // sector: it takes the last rule.
    int i = 5;
    float f = 0;
    if (std::isfinite(fl) && std::fabs(fl) <= 1e6f) {
        i = static_cast<int>(fl);
        f = h6 - fl;
    }
    // p is the lowest channel, q falls and t rises across the sector. Hue 210 with s and v at 1
    // gives i = 3, f = 0.5 and q = 0.5, so the result is (0, 0.5, 1).
    float p = (1 - s) * v, q = (1 - f * s) * v, t = (1 - (1 - f) * s) * v;
    switch (i) {
    case 0:
        *r = v, *g = t, *b = p;
        break;
    case 1:
        *r = q, *g = v, *b = p;
        break;
    case 2:
        *r = p, *g = v, *b = t;
        break;
    case 3:
        *r = p, *g = q, *b = v;
        break;
    case 4:
        *r = t, *g = p, *b = v;
        break;
    default:
        *r = v, *g = p, *b = q;
    }
}

void gdiHSVtoRGB(float* r, float* g, float* b, float h, float s, float v)
{
    stmmHSVtoRGB(r, g, b, h, s, v);
}

void tbxFillColor4f(float* c, float r, float g, float b, float a)
{
    c[0] = r, c[1] = g, c[2] = b, c[3] = a;
}

void tbxFillColor4d(double* c, double r, double g, double b, double a)
{
    c[0] = r, c[1] = g, c[2] = b, c[3] = a;
}

// Draws in the context's current text colour and cuts the text after 1023 characters.
void gdiWriteString(CDC* dc, int x, int y, const char* fmt, ...)
{
    if (!dc)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::string s = format(1024, fmt, ap);
    va_end(ap);
    dc->TextOut(x, y, s.c_str(), static_cast<int>(s.size()));
}

// Like gdiWriteString, but it cuts after 511 characters and puts the previous text colour back.
void gdiWriteText(CDC* dc, int x, int y, COLORREF colour, const char* fmt, ...)
{
    if (!dc)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::string s = format(512, fmt, ap);
    va_end(ap);
    COLORREF old = dc->SetTextColor(colour);
    dc->TextOut(x, y, s.c_str(), static_cast<int>(s.size()));
    dc->SetTextColor(old);
}

// Draws the text nine times, shifted by -1 to 1 pixel each way, in the outline colour, and then
// once unshifted on top in the text colour. In GDI's opaque background mode each pass would paint
// over the one before, so the outline needs a transparent mode set by the caller.
void gdiWriteOutlineText(CDC* dc, int x, int y, COLORREF outline, COLORREF text, const char* fmt, ...)
{
    if (!dc)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::string s = format(512, fmt, ap);
    va_end(ap);
    const int n = static_cast<int>(s.size());
    COLORREF old = dc->SetTextColor(outline);
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
            dc->TextOut(x + i, y + j, s.c_str(), n);
    dc->SetTextColor(text);
    dc->TextOut(x, y, s.c_str(), n);
    dc->SetTextColor(old);
}

// Draws one line of text per '\n', each below the last by its measured height. The result is 0 in
// every case and carries no extent.
int gdiWriteRectTextExtentScreen(CDC* dc, int x, int y, const char* fmt, ...)
{
    if (!dc)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    std::string raw = format(4096, fmt, ap);
    va_end(ap);
    std::string text;
    for (char c : raw) {
        auto u = static_cast<unsigned char>(c);
        // Tabs, carriage returns and bytes above 0x7F are dropped, so "a\r\nb" draws as the two
        // lines "a" and "b".
        if (u == '\n' || (u >= 0x20 && u <= 0x7F))
            text += c;
    }
    int top = y + 1;
    size_t start = 0;
    // The test for the end comes after the drawing, so the part behind the last '\n' is handled
    // too, even when it is empty.
    while (true) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        dc->TextOut(x + 2, top, line.c_str(), static_cast<int>(line.size()));
        top += lineHeight(dc, line);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return 0;
}

// Puts the widest line and the sum of the line heights into size; the return value is 0 either
// way. The text is measured unfiltered, and the margin of 2 and 1 pixels that
// gdiWriteRectTextExtentScreen draws with is not included.
int gdiGetRectTextExtentScreen(const char* text, CSize& size, CFont* font)
{
    // Cleared first, so a null text or a failed context leaves 0 by 0.
    size = CSize(0, 0);
    if (!text)
        return 0;
    // Measuring needs no screen: a memory context has the same fonts.
    CDC dc;
    if (!dc.CreateCompatibleDC(nullptr))
        return 0;
    if (font)
        dc.SelectObject(font);
    std::string all(text);
    size_t start = 0;
    while (true) {
        size_t nl = all.find('\n', start);
        std::string line = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        CSize e = line.empty() ? dc.GetTextExtent("W", 1) : dc.GetTextExtent(line.c_str(), static_cast<int>(line.size()));
        size.cx = std::max(size.cx, e.cx);
        size.cy += e.cy;
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return 0;
}

// The caller owns the returned font and deletes it; null means that GDI could not create it. The
// angle is in degrees and GDI takes tenths, so 90 is passed as 900.
CFont* gdiCreateFont(const char* face, double size, int bold, int italic, double angle, double scale1, double scale2)
{
    // GDI reads a height of 0 as "use a default", hence the minimum of 1. It is passed negated
    // below, which asks for character height instead of cell height.
    int h = std::max(1, static_cast<int>(size * scale1 * scale2));
    auto* f = new CFont;
    if (!f->CreateFontA(-h, 0, static_cast<int>(angle * 10), 0, bold ? FW_BOLD : FW_NORMAL, italic ? 1 : 0, 0, 0,
                        0, 0, 0, 0, 0, face)) {
        delete f;
        return nullptr;
    }
    return f;
}

void gdiDrawLine(CDC* dc, int x1, int y1, int x2, int y2, COLORREF colour)
{
    if (!dc)
        return;
    PenScope pen(dc, colour);
    stroke(dc, x1, y1, x2, y2);
}

// The outline runs through the coordinates r and b themselves, unlike gdiDrawRectangle: for 0, 0,
// 10, 10 this one paints column 10, while FrameRect stops at column 9.
void gdiDrawRect(CDC* dc, int l, int t, int r, int b, COLORREF colour)
{
    if (!dc)
        return;
    PenScope pen(dc, colour);
    dc->MoveTo(l, t);
    dc->LineTo(r, t);
    dc->LineTo(r, b);
    dc->LineTo(l, b);
    dc->LineTo(l, t);
}

void gdiDrawRectangle(CDC* dc, int l, int t, int r, int b, COLORREF colour)
{
    if (!dc)
        return;
    CBrush brush(colour);
    CRect rect(l, t, r, b);
    dc->FrameRect(&rect, &brush);
}

// Draws one ring per step of thickness, each a pixel further in, with light top and left edges and
// dark right and bottom ones.
void gdiDraw3DRect(CDC* dc, int l, int t, int r, int b, int thickness, COLORREF light, COLORREF dark)
{
    if (!dc)
        return;
    {
        PenScope pen(dc, light);
        for (int i = 0; i < thickness; ++i) {
            stroke(dc, l + i, t + i, r - i, t + i);
            stroke(dc, l + i, t + i, l + i, b - i);
        }
    }
    PenScope pen(dc, dark);
    for (int i = 0; i < thickness; ++i) {
        // The + 1 makes up for the end pixel LineTo leaves out, so the bottom right corner of the
        // ring is painted.
        stroke(dc, r - i, t + i, r - i, b - i + 1);
        stroke(dc, l + i, b - i, r - i + 1, b - i);
    }
}

void gdiDrawArrow(CDC* dc, int x1, int y1, int x2, int y2, int head, COLORREF colour)
{
    if (!dc)
        return;
    PenScope pen(dc, colour);
    stroke(dc, x1, y1, x2, y2);
    int dx = x2 - x1, dy = y2 - y1;
    // The squares are computed in double, since a large int difference would overflow when
    // multiplied.
    float length = static_cast<float>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
    // A shaft of no length has no direction, and the divisions below would be by zero.
    if (length == 0)
        return;
    float ux = static_cast<float>(dx) / length * static_cast<float>(head);
    float uy = static_cast<float>(dy) / length * static_cast<float>(head);
    // The barbs step back along the shaft and sideways by the same amount, so they stand at 45
    // degrees. From (0, 0) to (10, 0) with head 3 they start at (7, 3) and (7, -3).
    stroke(dc, static_cast<int>(x2 - ux - uy), static_cast<int>(y2 - uy + ux), x2, y2);
    stroke(dc, static_cast<int>(x2 - ux + uy), static_cast<int>(y2 - uy - ux), x2, y2);
}

void gdiDrawCross(CDC* dc, int x, int y, COLORREF colour, int size)
{
    if (!dc)
        return;
    PenScope pen(dc, colour);
    gdiDrawCross(dc, x, y, size);
}

// Uses whatever pen is selected and puts the current position back. The + 1 on the far ends keeps
// the arms equal: size 3 covers x - 3 to x + 3.
void gdiDrawCross(CDC* dc, int x, int y, int size)
{
    if (!dc)
        return;
    CPoint old = dc->MoveTo(x - size, y);
    dc->LineTo(x + size + 1, y);
    stroke(dc, x, y - size, x, y + size + 1);
    dc->MoveTo(old.x, old.y);
}

// Marks only the corners: from each one, two strokes of n pixels run along the edges towards the
// inside.
void gdiDrawSearchRectangle(CDC* dc, int l, int t, int r, int b, COLORREF colour, int n)
{
    if (!dc)
        return;
    PenScope pen(dc, colour);
    stroke(dc, l, t, l + n, t);
    stroke(dc, l, t, l, t + n);
    stroke(dc, r, t, r - n, t);
    stroke(dc, r, t, r, t + n);
    stroke(dc, l, b, l + n, b);
    stroke(dc, l, b, l, b - n);
    stroke(dc, r, b, r - n, b);
    stroke(dc, r, b, r, b - n);
}

// Reduces 12-bit samples, stored low byte first in two bytes each, to their upper eight bits: the
// bytes C0 0A make 0x0AC0, which becomes 0xAC. Any other format returns 0 and writes nothing.
int stmmConvertRasterRawBufferToDibSection(CstgDibSection* section, const unsigned char* src, int count,
                                           int channels, int bits)
{
    if (!section || !src || count <= 0 || channels != 1 || bits != 12 || section->IsEmpty() ||
        section->BitsPerPixel() != 8)
        return 0;
    // Never past the section's pixel memory.
    const size_t n = std::min(static_cast<size_t>(count), static_cast<size_t>(section->m_width) * section->m_height);
    for (size_t i = 0; i < n; ++i)
        section->m_bits[i] = static_cast<unsigned char>(((src[2 * i] | (src[2 * i + 1] << 8)) >> 4) & 0xFF);
    return 1;
}

// Writes three bytes per pixel in the order hue, saturation, value. A row size of 0 or less means
// tightly packed rows. Hue is scaled by 255/360 to fit a byte, so 180 degrees is stored as 127.
int stmmCalculateHSV(unsigned char* dst, int dstRow, const unsigned char* src, int width, int height, int srcRow,
                     int bits)
{
    if (!dst || !src || width <= 0 || height <= 0 || (bits != 24 && bits != 32))
        return 0;
    const int bytes = bits / 8;
    if (dstRow <= 0)
        dstRow = width * 3;
    if (srcRow <= 0)
        srcRow = width * bytes;
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = src + static_cast<size_t>(y) * srcRow;
        unsigned char* out = dst + static_cast<size_t>(y) * dstRow;
        for (int x = 0; x < width; ++x, in += bytes, out += 3) {
            float h, s, v;
            // The source bytes lie in the order blue, green, red; a fourth byte in 32-bit pixels
            // is skipped.
            stmmRGBtoHSV(in[2] / 255.0f, in[1] / 255.0f, in[0] / 255.0f, &h, &s, &v);
            // Black has no hue (-1): it is written as 0.
            out[0] = static_cast<unsigned char>(std::max(0.0f, h * 0.7083333f));
            out[1] = static_cast<unsigned char>(s * 255);
            out[2] = static_cast<unsigned char>(v * 255);
        }
    }
    return 1;
}

int stqImg_EncodeEntireImageFromBuffer(const void* src, void* dest, unsigned long* size, uint32_t width,
                                       uint32_t height, uint32_t bitsPerPixel, uint32_t bytesPerPixel,
                                       uint32_t bitsPerChannel, const char* format)
{
    // The last argument is fixed at 90, so callers of this wrapper cannot choose it.
    return tbx_iProc_FF_EncodeEntireImageFromBuffer(src, dest, size, width, height, bitsPerPixel, bytesPerPixel,
                                                    bitsPerChannel, format, 90);
}
