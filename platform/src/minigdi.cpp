// minigdi's bitmaps, contexts and blitter.
#include "minigdi_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace plat::gdi {

// Returns the pixel with blue in the low byte, then green, then red; only 32 bpp carries a stored
// top byte through. There is no bounds check, so callers clip x and y first.
uint32_t Bitmap::read(int x, int y) const
{
    const uint8_t* r = row(y);
    switch (bpp) {
    case 32: {
        uint32_t v;
        std::memcpy(&v, r + x * 4, 4);
        return v;
    }
    case 24: {
        const uint8_t* p = r + x * 3;
        return p[0] | (p[1] << 8) | (p[2] << 16);
    }
    case 16: {
        unsigned v = r[x * 2] | (r[x * 2 + 1] << 8);
        unsigned rr, g, b;
        // The green mask alone picks the layout: 0x07E0 means 5-6-5, anything else is read as
        // 5-5-5.
        if (masks[1] == 0x07E0) {
            rr = (v >> 11) & 31;
            g = (v >> 5) & 63;
            // Each channel is widened by repeating its top bits, so full intensity stays full: 31
            // gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
            b = v & 31;
            return ((rr << 3 | rr >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
        }
        rr = (v >> 10) & 31;
        g = (v >> 5) & 31;
        b = v & 31;
        return ((rr << 3 | rr >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
    }
    case 8: {
        const RGBQUAD& q = table[r[x]];
        return q.rgbBlue | (q.rgbGreen << 8) | (q.rgbRed << 16);
    }
    default: {
        // The leftmost pixel is the highest bit of its byte: x = 10 is bit 5 of byte 1.
        int bit = (r[x >> 3] >> (7 - (x & 7))) & 1;
        const RGBQUAD& q = table[bit];
        return q.rgbBlue | (q.rgbGreen << 8) | (q.rgbRed << 16);
    }
    }
}

// Finds the palette entry with the smallest sum of channel differences; a tie goes to the lower
// index and an exact match ends the search. The last answer is remembered, so runs of one colour
// search once. Code that changes the table must reset lastColour, as SetDIBColorTable does.
int Bitmap::nearestIndex(uint32_t px)
{
    // With the top byte gone, no pixel can equal 0xFFFFFFFF, which therefore serves as the mark of
    // an empty cache.
    px &= 0xFFFFFF;
    if (px == lastColour)
        return lastIndex;
    int n = bpp == 1 ? 2 : 256;
    int best = 0;
    int bestD = 1 << 30;
    for (int i = 0; i < n && bestD; ++i) {
        int d = std::abs(table[i].rgbBlue - static_cast<int>(px & 0xFF)) +
                std::abs(table[i].rgbGreen - static_cast<int>((px >> 8) & 0xFF)) +
                std::abs(table[i].rgbRed - static_cast<int>((px >> 16) & 0xFF));
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    lastColour = px;
    lastIndex = best;
    return best;
}

void Bitmap::write(int x, int y, uint32_t px)
{
    uint8_t* r = row(y);
    switch (bpp) {
    case 32:
        std::memcpy(r + x * 4, &px, 4);
        break;
    case 24:
        r[x * 3] = static_cast<uint8_t>(px);
        r[x * 3 + 1] = static_cast<uint8_t>(px >> 8);
        r[x * 3 + 2] = static_cast<uint8_t>(px >> 16);
        break;
    case 16: {
        // Narrowing keeps the top bits of each channel: 0xFF8000 in 5-6-5 becomes red 31, green
        // 32, blue 0, stored as 0xFC00, low byte first.
        unsigned rr = (px >> 19) & 31, b = (px >> 3) & 31;
        unsigned v = masks[1] == 0x07E0 ? (rr << 11) | (((px >> 10) & 63) << 5) | b
                                        : (rr << 10) | (((px >> 11) & 31) << 5) | b;
        r[x * 2] = static_cast<uint8_t>(v);
        r[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
        break;
    }
    case 8:
        r[x] = static_cast<uint8_t>(nearestIndex(px));
        break;
    default: {
        // Only this pixel's bit changes; its seven neighbours share the byte and must survive.
        uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
        if (nearestIndex(px))
            r[x >> 3] |= m;
        else
            r[x >> 3] &= static_cast<uint8_t>(~m);
    }
    }
}

// Returns a zeroed bitmap that the caller owns, or null when a side is outside 1 to 65536, the
// depth is not one of the five handled, or the pixel memory cannot be had.
Bitmap* makeBitmap(int w, int h, int bpp, bool bottomUp)
{
    if (w <= 0 || h <= 0 || w > 65536 || h > 65536)
        return nullptr;
    if (bpp != 1 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return nullptr;
    auto b = std::make_unique<Bitmap>();
    b->w = w;
    b->h = h;
    b->bpp = bpp;
    b->bottomUp = bottomUp;
    // Rows are padded to whole 32-bit words: 3 pixels at 24 bpp are 72 bits, which round up to 3
    // words, 12 bytes. The 64-bit product keeps the sum from overflowing.
    b->stride = static_cast<int>(((static_cast<int64_t>(w) * bpp + 31) / 32) * 4);
    b->bits = new (std::nothrow) uint8_t[static_cast<size_t>(b->stride) * h]();
    if (!b->bits)
        return nullptr;
    b->header.biSize = 40;
    b->header.biWidth = w;
    // The sign of the height carries the row order: positive for bottom-up, negative for top-down.
    b->header.biHeight = bottomUp ? h : -h;
    b->header.biPlanes = 1;
    b->header.biBitCount = static_cast<WORD>(bpp);
    for (int i = 0; i < 256; ++i)
        b->table[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    // The grey ramp has left entry 0 black; entry 1 must become white, or a two-colour bitmap
    // would hold two near-blacks.
    if (bpp == 1)
        b->table[1] = {255, 255, 255, 0};
    return b.release();
}

// Works out which pixels a drawing call may touch: the bitmap's bounds cut down by the clip
// rectangle, right and bottom excluded. False means there is nothing to draw on; for a screen
// context or a missing bitmap the area is then not written at all.
bool drawArea(const Context* dc, RECT* area)
{
    const Bitmap* b = dc->s.bitmap;
    if (dc->screen || !b)
        return false;
    RECT r{0, 0, b->w, b->h};
    if (dc->s.clipped) {
        r.left = std::max(r.left, dc->s.clip.left);
        r.top = std::max(r.top, dc->s.clip.top);
        r.right = std::min(r.right, dc->s.clip.right);
        r.bottom = std::min(r.bottom, dc->s.clip.bottom);
    }
    *area = r;
    return r.left < r.right && r.top < r.bottom;
}

namespace {

// One pen is made on first use and shared by all contexts; the stock flag makes DeleteObject
// refuse it.
Pen* stockPen()
{
    static Pen* p = [] {
        auto* n = new Pen;
        n->stock = true;
        return n;
    }();
    return p;
}
Brush* stockBrush()
{
    static Brush* b = [] {
        auto* n = new Brush;
        n->stock = true;
        return n;
    }();
    return b;
}

// Must list the same operations as applyRop, whose default is a plain copy: a code missing there
// but accepted here would draw as SRCCOPY.
bool ropSupported(DWORD rop)
{
    switch (rop) {
    case SRCCOPY:
    case SRCPAINT:
    case SRCAND:
    case SRCINVERT:
    case NOTSRCCOPY:
    case BLACKNESS:
    case WHITENESS:
        return true;
    default:
        return false;
    }
}

uint32_t applyRop(DWORD rop, uint32_t s, uint32_t d)
{
    switch (rop) {
    case SRCPAINT:
        return s | d;
    case SRCAND:
        return s & d;
    case SRCINVERT:
        return s ^ d;
    case NOTSRCCOPY:
        // The mask keeps the inverted colour to 24 bits, so the top byte stays zero.
        return ~s & 0xFFFFFF;
    case BLACKNESS:
        return 0;
    case WHITENESS:
        return 0xFFFFFF;
    default:
        return s;
    }
}

// Copies src pixel (sx0 + (dx - x0) · sw / w ...) for every destination
// pixel of the clipped rectangle; w, h may be negative (mirrored).
bool blit(Context* dest, int x, int y, int w, int h, const Bitmap* src, int sx, int sy, int sw, int sh, DWORD rop)
{
    // False is kept for a missing context, an unsupported operation or a missing source. A fully
    // clipped or zero-sized copy counts as success, with nothing drawn.
    if (!dest || !ropSupported(rop))
        return false;
    RECT area;
    if (!drawArea(dest, &area))
        return true;
    bool needSrc = rop != BLACKNESS && rop != WHITENESS;
    if (needSrc && !src)
        return false;
    if (w == 0 || h == 0 || sw == 0 || sh == 0)
        return true;
    // Normalise: mirroring moves into the sampling direction.
    bool flipX = (w < 0) != (sw < 0);
    // Only differing signs mirror the picture; two negative extents cancel out.
    bool flipY = (h < 0) != (sh < 0);
    // A negative extent reaches back from its start: x = 10, w = -4 becomes x = 6, w = 4, covering
    // columns 6 to 9.
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    if (sw < 0) {
        sx += sw;
        sw = -sw;
    }
    if (sh < 0) {
        sy += sh;
        sh = -sh;
    }
    Bitmap* d = dest->s.bitmap;
    // Clipping narrows the loop only. Sampling below still counts from the unclipped x and y, so a
    // clipped draw shows the same pixels in the same places.
    int x0 = std::max<int>(x, area.left), x1 = std::min<int>(x + w, area.right);
    int y0 = std::max<int>(y, area.top), y1 = std::min<int>(y + h, area.bottom);
    // Raw bytes can be copied only when nothing is scaled, mirrored, combined or converted. Depths
    // below 8 are excluded because their pixels do not fill whole bytes.
    bool plain = needSrc && rop == SRCCOPY && sw == w && sh == h && !flipX && !flipY && src->bpp == d->bpp &&
                 src->bpp >= 8 && src->masks[1] == d->masks[1];
    for (int dy = y0; dy < y1; ++dy) {
        int ry = dy - y;
        // Picks the nearest source row: stretching sh = 2 to h = 4 reads rows 0, 0, 1, 1, or 1, 1,
        // 0, 0 when flipped. The product is taken in 64 bits before the division.
        int syy = sy + static_cast<int>(static_cast<int64_t>(flipY ? h - 1 - ry : ry) * sh / h);
        // Where the source has no row, the destination keeps what it had; columns are treated the
        // same way below.
        if (needSrc && (syy < 0 || syy >= src->h))
            continue;
        if (plain) {
            // Same format, no scaling: whole runs of bytes.
            int a = std::max(x0, x - sx), b = std::min(x1, x - sx + src->w);
            // The run is cut to columns that exist in the source: with x = 5, sx = -2 and a source
            // 10 wide it spans 7 up to, not including, 17. It is empty when the two do not meet.
            if (a < b) {
                int bytes = d->bpp / 8;
                // Source and destination may be the same bitmap, and a row's runs can then
                // overlap, which memcpy does not allow.
                std::memmove(d->row(dy) + static_cast<size_t>(a) * bytes,
                             src->row(syy) + static_cast<size_t>(sx + a - x) * bytes,
                             static_cast<size_t>(b - a) * bytes);
            }
            continue;
        }
        for (int dx = x0; dx < x1; ++dx) {
            int rx = dx - x;
            int sxx = sx + static_cast<int>(static_cast<int64_t>(flipX ? w - 1 - rx : rx) * sw / w);
            uint32_t s = 0;
            if (needSrc) {
                if (sxx < 0 || sxx >= src->w)
                    continue;
                s = src->read(sxx, syy);
            }
            uint32_t old = d->read(dx, dy);
            uint32_t v = applyRop(rop, s, old);
            // Combining operations act on the colour alone and keep the destination's top byte; a
            // plain copy brings the source's top byte along.
            if (rop != SRCCOPY)
                v = (v & 0xFFFFFF) | (old & 0xFF000000);
            d->write(dx, dy, v);
        }
    }
    return true;
}

// A read-only bitmap view of a caller's packed DIB.
struct DibView {
    Bitmap b;
    DibView() = default;
    DibView(const DibView&) = delete;
    // The pixels belong to the caller, so the pointer is cleared before the member bitmap is
    // destroyed.
    ~DibView() { b.bits = nullptr; }
    // Checks the header and then points the view at the caller's pixels without copying them, so
    // they must outlive the view. Masks and palette are copied. On false the view must not be
    // used.
    bool open(const void* bits, const BITMAPINFO* bmi)
    {
        if (!bits || !bmi)
            return false;
        const BITMAPINFOHEADER& h = bmi->bmiHeader;
        int bpp = h.biBitCount;
        // The lower bound on the height matters for the negation below: the smallest integer has
        // no positive counterpart.
        if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 65536 || h.biHeight < -65536 || h.biHeight > 65536)
            return false;
        if (bpp != 1 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            return false;
        if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32)))
            return false;
        b.w = h.biWidth;
        b.h = h.biHeight < 0 ? -h.biHeight : h.biHeight;
        b.bpp = bpp;
        b.bottomUp = h.biHeight > 0;
        b.stride = static_cast<int>(((static_cast<int64_t>(b.w) * bpp + 31) / 32) * 4);
        b.bits = const_cast<uint8_t*>(static_cast<const uint8_t*>(bits));
        // Masks or palette follow the header directly. They never compete for the place, since
        // BI_BITFIELDS is accepted only at 16 and 32 bpp and a palette is read only up to 8.
        const auto* after = reinterpret_cast<const uint8_t*>(bmi) + h.biSize;
        if (h.biCompression == BI_BITFIELDS)
            std::memcpy(b.masks, after, sizeof b.masks);
        if (bpp <= 8) {
            // A count of zero, or one too large, means the full table: 2 entries at 1 bpp, 256 at
            // 8 bpp.
            int n = h.biClrUsed && h.biClrUsed < (1u << bpp) ? static_cast<int>(h.biClrUsed) : 1 << bpp;
            std::memcpy(b.table, after, sizeof(RGBQUAD) * n);
        }
        return true;
    }
};

} // namespace

} // namespace plat::gdi

using namespace plat::gdi;

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* bmi, UINT, void** bits, void*, DWORD)
{
    // Cleared first, so that a failing call leaves no stale pointer with the caller. On success it
    // receives the bitmap's own pixel memory, and writes through it show up in later draws.
    if (bits)
        *bits = nullptr;
    if (!bmi)
        return nullptr;
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (h.biCompression != BI_RGB &&
        !(h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32)))
        return nullptr;
    // Tested before the height is negated below; makeBitmap turns away heights that are zero or
    // too large.
    if (h.biHeight < -65536)
        return nullptr;
    Bitmap* b = makeBitmap(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, h.biBitCount, h.biHeight > 0);
    if (!b)
        return nullptr;
    b->dib = true;
    b->header = h;
    const auto* after = reinterpret_cast<const uint8_t*>(bmi) + 40;
    if (h.biCompression == BI_BITFIELDS)
        std::memcpy(b->masks, after, sizeof b->masks);
    if (b->bpp <= 8) {
        int n = h.biClrUsed && h.biClrUsed < 256u ? static_cast<int>(h.biClrUsed) : 256;
        // The table holds no more than the depth can index. A shorter one, say 16 colours at 8
        // bpp, leaves the grey ramp in entries 16 to 255.
        std::memcpy(b->table, after, sizeof(RGBQUAD) * std::min(n, 1 << b->bpp));
    }
    if (bits)
        *bits = b->bits;
    return b;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height)
{
    return makeBitmap(width, height, 32, false);
}

// Copies rows from y = 0 on, padding included, and may stop inside a row: with a stride of 12 and
// a count of 20 it copies 12 bytes, then 8. Returns the bytes copied.
long GetBitmapBits(HBITMAP bitmap, long count, void* bits)
{
    if (!bitmap || bitmap->kind != Kind::Bitmap || !bits || count <= 0)
        return 0;
    auto* b = static_cast<Bitmap*>(bitmap);
    long done = 0;
    for (int y = 0; y < b->h && done < count; ++y) {
        long n = std::min<long>(b->stride, count - done);
        std::memcpy(static_cast<uint8_t*>(bits) + done, b->row(y), static_cast<size_t>(n));
        done += n;
    }
    return done;
}

// The answer depends on the room given: a DIB with enough space yields a DIBSECTION, otherwise a
// plain BITMAP is written. The return value is the size written, 0 for anything but a bitmap.
// Pixel memory is revealed only for DIBs.
int GetObject(HGDIOBJ object, int size, void* out)
{
    if (!object || object->kind != Kind::Bitmap || !out || size < static_cast<int>(sizeof(BITMAP)))
        return 0;
    auto* b = static_cast<Bitmap*>(object);
    BITMAP bm{0, b->w, b->h, b->stride, 1, static_cast<WORD>(b->bpp), b->dib ? b->bits : nullptr};
    if (b->dib && size >= static_cast<int>(sizeof(DIBSECTION))) {
        DIBSECTION ds{};
        ds.dsBm = bm;
        ds.dsBmih = b->header;
        std::memcpy(ds.dsBitfields, b->masks, sizeof ds.dsBitfields);
        std::memcpy(out, &ds, sizeof ds);
        return sizeof(DIBSECTION);
    }
    std::memcpy(out, &bm, sizeof bm);
    return sizeof(BITMAP);
}

UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colours)
{
    if (!hdc || !colours || !hdc->s.bitmap || hdc->s.bitmap->bpp > 8 || start >= 256)
        return 0;
    Bitmap* b = hdc->s.bitmap;
    // The range is cut at the table's end: start 250 with count 20 changes 6 entries.
    count = std::min(count, 256 - start);
    std::memcpy(b->table + start, colours, sizeof(RGBQUAD) * count);
    // The remembered nearest match was found in the old colours and may no longer hold.
    b->lastColour = 0xFFFFFFFF;
    return count;
}

UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colours)
{
    if (!hdc || !colours || !hdc->s.bitmap || hdc->s.bitmap->bpp > 8 || start >= 256)
        return 0;
    count = std::min(count, 256 - start);
    std::memcpy(colours, hdc->s.bitmap->table + start, sizeof(RGBQUAD) * count);
    return count;
}

// Contexts keep plain pointers to what is selected into them, so an object must be selected out
// before it is deleted.
BOOL DeleteObject(HGDIOBJ object)
{
    if (!object || object->stock)
        return 0;
    delete object;
    return 1;
}

// Style and width are ignored: LineTo draws every pen solid and one pixel wide.
HPEN CreatePen(int, int, COLORREF colour)
{
    auto* p = new Pen;
    p->colour = colour & 0xFFFFFF;
    return p;
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    auto* b = new Brush;
    b->colour = colour & 0xFFFFFF;
    return b;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    auto* r = new Region;
    // Corners may come in any order; sorting them keeps left <= right and top <= bottom for the
    // clip tests.
    r->r = {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    return r;
}

HDC CreateCompatibleDC(HDC)
{
    auto* dc = new Context;
    // A fresh context gets a 1 by 1 bitmap to draw on until a real one is selected. The stock flag
    // stops DeleteObject from freeing it when SelectObject hands it out; DeleteDC does that
    // instead.
    dc->initial = makeBitmap(1, 1, 32, false);
    dc->initial->stock = true;
    dc->s.bitmap = dc->initial;
    dc->s.pen = stockPen();
    dc->s.brush = stockBrush();
    dc->s.font = defaultFont();
    return dc;
}

BOOL DeleteDC(HDC hdc)
{
    if (!hdc)
        return 0;
    delete hdc->initial;
    delete hdc;
    return 1;
}

// Swaps the object in and returns the one it replaced, which the caller needs to put back later. A
// region is the exception: its rectangle is copied as the clip, and the result is the region type
// in the guise of a handle.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object)
{
    if (!hdc || !object)
        return nullptr;
    State& s = hdc->s;
    switch (object->kind) {
    case Kind::Pen:
        return std::exchange(s.pen, static_cast<Pen*>(object));
    case Kind::Brush:
        return std::exchange(s.brush, static_cast<Brush*>(object));
    case Kind::Font:
        return std::exchange(s.font, static_cast<Font*>(object));
    case Kind::Bitmap:
        // A screen context has no bitmap of its own to swap.
        if (hdc->screen)
            return nullptr;
        return std::exchange(s.bitmap, static_cast<Bitmap*>(object));
    case Kind::Region:
        return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SelectClipRgn(hdc, object)));
    }
    return nullptr;
}

HGDIOBJ GetCurrentObject(HDC hdc, int kind)
{
    if (!hdc)
        return nullptr;
    switch (kind) {
    case OBJ_PEN:
        return hdc->s.pen;
    case OBJ_BRUSH:
        return hdc->s.brush;
    case OBJ_FONT:
        return hdc->s.font;
    case OBJ_BITMAP:
        return hdc->s.bitmap;
    default:
        return nullptr;
    }
}

int SaveDC(HDC hdc)
{
    if (!hdc)
        return 0;
    hdc->saved.push_back(hdc->s);
    return static_cast<int>(hdc->saved.size());
}

// Positive numbers are the levels SaveDC returned, negative ones count back from the newest: with
// 3 saved, -1 means level 3 and -3 level 1. The restored level and all above it are dropped, so it
// cannot be restored twice.
BOOL RestoreDC(HDC hdc, int saved)
{
    if (!hdc)
        return 0;
    int n = static_cast<int>(hdc->saved.size());
    int level = saved < 0 ? n + 1 + saved : saved;
    if (level < 1 || level > n)
        return 0;
    hdc->s = hdc->saved[static_cast<size_t>(level - 1)];
    hdc->saved.resize(static_cast<size_t>(level - 1));
    return 1;
}

// Null, or an object that is not a region, lifts the clipping. An empty region is kept as the
// clip, and drawArea then lets nothing be drawn.
int SelectClipRgn(HDC hdc, HRGN region)
{
    if (!hdc)
        return 0;
    if (!region || region->kind != Kind::Region) {
        hdc->s.clipped = false;
        return SIMPLEREGION;
    }
    hdc->s.clipped = true;
    hdc->s.clip = static_cast<Region*>(region)->r;
    return hdc->s.clip.left < hdc->s.clip.right && hdc->s.clip.top < hdc->s.clip.bottom ? SIMPLEREGION : NULLREGION;
}

int SetStretchBltMode(HDC hdc, int mode)
{
    return hdc ? std::exchange(hdc->s.stretchMode, mode) : 0;
}
int GetStretchBltMode(HDC hdc)
{
    return hdc ? hdc->s.stretchMode : 0;
}
BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* previous)
{
    if (!hdc)
        return 0;
    if (previous)
        *previous = hdc->s.brushOrg;
    hdc->s.brushOrg = {x, y};
    return 1;
}
COLORREF SetTextColor(HDC hdc, COLORREF colour)
{
    // Stored colours are cut to 24 bits, so the failure value cannot be mistaken for a previous
    // colour.
    return hdc ? std::exchange(hdc->s.text, colour & 0xFFFFFF) : 0xFFFFFFFF;
}
COLORREF GetTextColor(HDC hdc)
{
    return hdc ? hdc->s.text : 0;
}
COLORREF SetBkColor(HDC hdc, COLORREF colour)
{
    return hdc ? std::exchange(hdc->s.bk, colour & 0xFFFFFF) : 0xFFFFFFFF;
}
int SetBkMode(HDC hdc, int mode)
{
    return hdc ? std::exchange(hdc->s.bkMode, mode) : 0;
}
BOOL GdiFlush()
{
    return 1;
}

BOOL BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop)
{
    return StretchBlt(dest, x, y, w, h, src, sx, sy, w, h, rop);
}

// Chooses among three ways: a screen source is grabbed into a temporary bitmap, a HALFTONE shrink
// is averaged, and the rest goes to blit, which takes the nearest pixel.
BOOL StretchBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop)
{
    if (src && src->screen) {
        // The screen is read once, as a picture of the source rectangle.
        int gx = sw < 0 ? sx + sw : sx, gy = sh < 0 ? sy + sh : sy;
        std::unique_ptr<Bitmap> grab(grabScreen(gx, gy, std::abs(sw), std::abs(sh)));
        if (!grab)
            return 0;
        // The source start is made relative to the grab while keeping its direction: sx = 100 with
        // sw = -20 grabs from 80 and passes 20, so blit still sees a mirrored source.
        return blit(dest, x, y, w, h, grab.get(), sx - gx, sy - gy, sw, sh, rop);
    }
    if (src && halftoneShrink(dest, x, y, w, h, src->s.bitmap, sx, sy, sw, sh, rop))
        return 1;
    return blit(dest, x, y, w, h, src ? src->s.bitmap : nullptr, sx, sy, sw, sh, rop);
}

// Draws from a DIB of which only some scan lines are supplied, and returns how many of them were
// used, 0 on failure.
int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT startScan, UINT scanLines,
                      const void* bits, const BITMAPINFO* bmi, UINT)
{
    DibView v;
    if (!hdc || !v.open(bits, bmi) || w > 65536 || h > 65536)
        return 0;
    // Only the scan lines handed over exist; they count from the DIB's
    // first stored row.
    int first = static_cast<int>(std::min<UINT>(startScan, static_cast<UINT>(v.b.h)));
    int lines = static_cast<int>(std::min<UINT>(scanLines, static_cast<UINT>(v.b.h - first)));
    if (lines <= 0)
        return 0;
    // Picture row of DIB coordinate sy: bottom-up DIBs count from the bottom.
    int top = v.b.bottomUp ? v.b.h - sy - static_cast<int>(h) : sy;
    // A second view holds just the supplied lines, with the bits starting at the first of them.
    // Blit's row check then leaves out the lines that were not supplied.
    Bitmap part;
    part.w = v.b.w;
    part.h = lines;
    part.bpp = v.b.bpp;
    part.bottomUp = v.b.bottomUp;
    part.stride = v.b.stride;
    part.bits = v.b.bits;
    std::memcpy(part.masks, v.b.masks, sizeof part.masks);
    std::memcpy(part.table, v.b.table, sizeof part.table);
    // First picture row of the supplied lines: for a bottom-up DIB of height 100, the first 10
    // lines are rows 90 to 99, so this is 90. Subtracting it turns picture rows into rows of the
    // part.
    int partTop = v.b.bottomUp ? v.b.h - first - lines : first;
    BOOL ok = blit(hdc, x, y, static_cast<int>(w), static_cast<int>(h), &part, sx, top - partTop,
                   static_cast<int>(w), static_cast<int>(h), SRCCOPY);
    // The pixels are borrowed, so they are let go before the bitmap is destroyed.
    part.bits = nullptr;
    return ok ? lines : 0;
}

int StretchDIBits(HDC hdc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                  const BITMAPINFO* bmi, UINT, DWORD rop)
{
    DibView v;
    if (!hdc || !v.open(bits, bmi))
        return 0;
    // In a bottom-up DIB sy counts from the bottom edge: height 100, sy = 10 and sh = 20 start at
    // picture row 70.
    int top = v.b.bottomUp ? v.b.h - sy - sh : sy;
    return blit(hdc, x, y, w, h, &v.b, sx, top, sw, sh, rop) ? v.b.h : 0;
}

namespace {
// Fills the part of the rectangle inside the drawable area, right and bottom excluded; an empty or
// reversed rectangle paints nothing.
void fill(HDC hdc, const RECT& r, COLORREF colour)
{
    RECT area;
    if (!hdc || !drawArea(hdc, &area))
        return;
    int x0 = std::max(r.left, area.left), x1 = std::min(r.right, area.right);
    int y0 = std::max(r.top, area.top), y1 = std::min(r.bottom, area.bottom);
    uint32_t px = toPixel(colour);
    Bitmap* b = hdc->s.bitmap;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            b->write(x, y, px);
}

// The area must come from drawArea for this context: it is what keeps the unchecked write within
// the bitmap.
void plot(HDC hdc, const RECT& area, int x, int y, uint32_t px)
{
    if (x >= area.left && x < area.right && y >= area.top && y < area.bottom)
        hdc->s.bitmap->write(x, y, px);
}
} // namespace

BOOL FillRect(HDC hdc, const RECT* rect, HBRUSH brush)
{
    if (!hdc || !rect || !brush || brush->kind != Kind::Brush)
        return 0;
    fill(hdc, *rect, static_cast<Brush*>(brush)->colour);
    return 1;
}

BOOL FrameRect(HDC hdc, const RECT* rect, HBRUSH brush)
{
    if (!hdc || !rect || !brush || brush->kind != Kind::Brush)
        return 0;
    const RECT& r = *rect;
    if (r.right <= r.left || r.bottom <= r.top)
        return 1;
    COLORREF c = static_cast<Brush*>(brush)->colour;
    // Four strips one pixel thick lie inside the rectangle. They overlap at the corners, which
    // does no harm as the colour is the same.
    fill(hdc, {r.left, r.top, r.right, r.top + 1}, c);
    fill(hdc, {r.left, r.bottom - 1, r.right, r.bottom}, c);
    fill(hdc, {r.left, r.top, r.left + 1, r.bottom}, c);
    fill(hdc, {r.right - 1, r.top, r.right, r.bottom}, c);
    return 1;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous)
{
    if (!hdc)
        return 0;
    if (previous)
        *previous = hdc->s.pos;
    hdc->s.pos = {x, y};
    return 1;
}

BOOL LineTo(HDC hdc, int x, int y)
{
    if (!hdc)
        return 0;
    int x0 = hdc->s.pos.x, y0 = hdc->s.pos.y;
    // The position moves even when nothing can be drawn, so a chain of lines continues from the
    // right point.
    hdc->s.pos = {x, y};
    RECT area;
    if (!drawArea(hdc, &area))
        return 1;
    uint32_t px = toPixel(hdc->s.pen->colour);
    // Bresenham; the end point is left out, as GDI does.
    int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
    int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
    // The error term decides when to step each way. From (0,0) to (4,2) it starts at 4 - 2 = 2,
    // and the pixels drawn are (0,0), (1,1), (2,1) and (3,2).
    int err = dx + dy;
    while (x0 != x || y0 != y) {
        plot(hdc, area, x0, y0, px);
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    return 1;
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    RECT area;
    // A pixel outside the clip counts as missing, just like one outside the bitmap.
    if (!hdc || !drawArea(hdc, &area) || x < area.left || x >= area.right || y < area.top || y >= area.bottom)
        return 0xFFFFFFFF;
    return toColour(hdc->s.bitmap->read(x, y));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour)
{
    RECT area;
    if (!hdc || !drawArea(hdc, &area) || x < area.left || x >= area.right || y < area.top || y >= area.bottom)
        return 0xFFFFFFFF;
    hdc->s.bitmap->write(x, y, toPixel(colour));
    return colour & 0xFFFFFF;
}

// The caller gets the address just past the stored size, so the block must be released through
// GlobalFree and not with free. Flag 0x40 asks for zeroed memory.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes)
{
    // The size sits in front of the block, so GlobalSize can answer.
    auto* p = static_cast<size_t*>((flags & 0x40) ? std::calloc(1, bytes + sizeof(size_t))
                                                  : std::malloc(bytes + sizeof(size_t)));
    if (!p)
        return nullptr;
    *p = bytes;
    return p + 1;
}
// The handle is itself the address and the block does not move, so locking has nothing to do.
void* GlobalLock(HGLOBAL block)
{
    return block;
}
BOOL GlobalUnlock(HGLOBAL)
{
    return 1;
}
size_t GlobalSize(HGLOBAL block)
{
    return block ? static_cast<size_t*>(block)[-1] : 0;
}
HGLOBAL GlobalFree(HGLOBAL block)
{
    // Steps back over the stored size to the address the allocator gave out.
    if (block)
        std::free(static_cast<size_t*>(block) - 1);
    return nullptr;
}
