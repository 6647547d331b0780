// DIB sections: creation, loading, drawing and the component grid.
#include "tbxMM/stgDibSection.h"

#include "tbxMM/ImageCodec.h"
#include "tbxMM/stmmGeneral.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/stString.h"
#include "KitFail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
using tbxmm_internal::kFail;
constexpr int kCreateFail = static_cast<int>(0xFFFFFFFF);
// BITMAPINFO declares a single colour entry, so the block is sized by hand: 40 + 256 * 4 = 1064
// bytes.
constexpr size_t kHeaderBlock = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
} // namespace

// Starts empty, with a header block that lives until the destructor. Create and Destroy rewrite
// just the header part, so a palette can be set before any bitmap exists.
CstgDibSection::CstgDibSection()
{
    m_bmi = static_cast<BITMAPINFO*>(std::calloc(1, kHeaderBlock));
    if (!m_bmi)
        throw std::bad_alloc();
    // Both point into m_bmi, so palette writes land in the colour table that CreateDIBSection
    // reads; neither is freed on its own.
    m_pal = m_pal2 = m_bmi->bmiColors;
    for (int i = 0; i < 256; ++i)
        m_pal[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
}

CstgDibSection::~CstgDibSection()
{
    Destroy();
    std::free(m_bmi);
}

// operator= copies neither the palette nor the component grid, so both are copied here. The
// palette must go first, because the Create inside the assignment hands it to the new bitmap.
CstgDibSection::CstgDibSection(const CstgDibSection& o) : CstgDibSection()
{
    std::memcpy(m_pal, o.m_pal, 256 * sizeof(RGBQUAD));
    m_compW = o.m_compW;
    m_compH = o.m_compH;
    m_compX = o.m_compX;
    m_compY = o.m_compY;
    *this = o;
}

CstgDibSection& CstgDibSection::operator=(const CstgDibSection& o)
{
    // Create begins with Destroy, so a self-assignment would wipe the pixels before they were
    // copied.
    if (this == &o)
        return *this;
    if (o.IsEmpty()) {
        Destroy();
        return *this;
    }
    Create(o.m_width, o.m_height, o.BitsPerPixel());
    if (m_dc && o.m_dc)
        m_dc->BitBlt(0, 0, m_width, m_height, o.m_dc, 0, 0, SRCCOPY);
    return *this;
}

// Drops the earlier bitmap even when the new size is refused. The width may be rounded up, so
// callers must step through rows with m_width, not with the width they asked for.
int CstgDibSection::Create(int width, int height, int bitsPerPixel)
{
    Destroy();
    if (width <= 0 || height <= 0)
        return kCreateFail;
    // DIB rows are padded to 4 bytes. A width that is a multiple of 4 needs no padding at 8, 24 or
    // 32 bits, so a row is exactly m_width * bytes long. At 24 bits, 13 pixels would take 39 bytes
    // padded to 40; rounded to 16 they take 48.
    if (width % 4)
        width += 4 - width % 4;
    BITMAPINFOHEADER& h = m_bmi->bmiHeader;
    // The negative height makes the bitmap top-down, so row 0 comes first in memory.
    h = {40, width, -height, 1, static_cast<WORD>(bitsPerPixel), BI_RGB, 0, 0, 0, 0, 0};
    m_width = width;
    m_height = height;
    m_dc = new CDC;
    m_dc->CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    // The pixel memory belongs to the bitmap and goes with DeleteObject, so m_bits must not be
    // freed. The colour table is read from m_bmi now; later palette changes need UpdatePalette.
    m_bmp = CreateDIBSection(m_dc->GetSafeHdc(), m_bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!m_bmp) {
        delete m_dc;
        m_dc = nullptr;
        m_bits = nullptr;
        m_width = m_height = m_compW = 0;
        return kCreateFail;
    }
    m_bits = static_cast<unsigned char*>(bits);
    m_prev = m_dc->SelectObject(m_bmp);
    return 0;
}

// May be called repeatedly. The palette survives, since only the header part of m_bmi is cleared,
// and applies to the next Create.
int CstgDibSection::Destroy()
{
    // GDI does not delete a bitmap that is selected into a DC, so the old one is selected back
    // before m_bmp is deleted.
    if (m_dc) {
        if (m_prev)
            m_dc->SelectObject(m_prev);
        delete m_dc;
    }
    if (m_bmp)
        DeleteObject(m_bmp);
    m_dc = nullptr;
    m_bmp = nullptr;
    m_prev = nullptr;
    m_bits = nullptr;
    std::memset(&m_bmi->bmiHeader, 0, sizeof(BITMAPINFOHEADER));
    m_width = m_height = 0;
    return 0;
}

// GDI may batch drawing calls; call this after drawing through m_dc and before touching m_bits
// directly.
int CstgDibSection::Flush()
{
    GdiFlush();
    return 0;
}

void CstgDibSection::Put(CDC* dc, int x, int y)
{
    if (dc && m_dc)
        dc->BitBlt(x, y, m_bmi->bmiHeader.biWidth, std::abs(m_bmi->bmiHeader.biHeight), m_dc, 0, 0, SRCCOPY);
}

void CstgDibSection::Put(CDC* dc, int x, int y, int w, int h)
{
    if (dc && m_dc)
        dc->BitBlt(x, y, w, h, m_dc, 0, 0, SRCCOPY);
}

void CstgDibSection::PutSection(CDC* dc, int x, int y, int w, int h, int sx, int sy, DWORD rop)
{
    if (dc && m_dc)
        dc->BitBlt(x, y, w, h, m_dc, sx, sy, rop);
}

void CstgDibSection::Stretch(CDC* dc, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh, int mode)
{
    if (!dc || !m_dc)
        return;
    int oldMode = dc->SetStretchBltMode(mode);
    // HALFTONE needs the brush origin set again after the mode, hence this order. Both are
    // restored, so the caller's settings survive.
    CPoint oldOrg = dc->SetBrushOrg(0, 0);
    dc->StretchBlt(dx, dy, dw, dh, m_dc, sx, sy, sw, sh, SRCCOPY);
    dc->SetStretchBltMode(oldMode);
    dc->SetBrushOrg(oldOrg);
}

void CstgDibSection::CopyFromDC(CDC* src, int sx, int sy, int w, int h, DWORD rop)
{
    if (src && m_dc)
        m_dc->BitBlt(0, 0, w, h, src, sx, sy, rop);
}

CstgDibSection& CstgDibSection::operator()(COLORREF colour)
{
    if (m_dc)
        m_dc->FillSolidRect(0, 0, m_width, m_height, colour);
    return *this;
}

// GDI keeps its own colour table for the bitmap, so edits to m_pal show after this call. 24 and
// 32-bit pixels hold their colours directly and do not use it.
void CstgDibSection::UpdatePalette()
{
    if (m_dc)
        SetDIBColorTable(m_dc->GetSafeHdc(), 0, 256, m_pal);
}

// Pass 0 for apply while setting many entries and non-zero with the last one, so the table goes to
// GDI once.
void CstgDibSection::SetPaletteIndex(int index, int red, int green, int blue, int apply)
{
    if (index < 0 || index > 255)
        return;
    m_pal[index] = {static_cast<BYTE>(blue), static_cast<BYTE>(green), static_cast<BYTE>(red), 0};
    if (apply && m_dc)
        UpdatePalette();
}

void CstgDibSection::SetPalette(const RGBQUAD* colours, int count, int apply)
{
    // A larger count is cut to 256 entries, which keeps the copy inside m_bmi.
    if (colours && count > 0)
        std::memcpy(m_pal, colours, sizeof(RGBQUAD) * std::min(count, 256));
    if (apply && m_dc)
        UpdatePalette();
}

int CstgDibSection::SetComponentSize(int width, int height)
{
    m_compW = width;
    m_compH = height;
    return 0;
}

// Repeats one source cell from the top left of the area and crops the last column and row. With cw
// 16 and w 40, the pieces start at 0, 16 and 32 and are 16, 16 and 8 wide.
void CstgDibSection::tile(CDC* dc, int sx, int sy, int cw, int ch, int x, int y, int w, int h)
{
    // A cell of no size would never fill the area.
    if (!dc || !m_dc || cw <= 0 || ch <= 0)
        return;
    for (int ty = 0; ty < h; ty += ch)
        for (int tx = 0; tx < w; tx += cw)
            dc->BitBlt(x + tx, y + ty, std::min(cw, w - tx), std::min(ch, h - ty), m_dc, sx, sy, SRCCOPY);
}

// The grid starts at pixel (0, 0); m_compX and m_compY play no part. A negative w or h means one
// cell, a larger one repeats it.
int CstgDibSection::PutComp(CDC* dc, int column, int row, int x, int y, int w, int h)
{
    tile(dc, column * m_compW, row * m_compH, m_compW, m_compH, x, y, w < 0 ? m_compW : w, h < 0 ? m_compH : h);
    return 0;
}

int CstgDibSection::PutIComp(CDC* dc, int gx, int gy, int cw, int ch, int column, int row, int x, int y, int w,
                             int h)
{
    tile(dc, gx + column * cw, gy + row * ch, cw, ch, x, y, w < 0 ? cw : w, h < 0 ? ch : h);
    return 0;
}

// Builds a frame from 3 by 3 cells at (gx, gy): corners once, edges and centre repeated. With w
// 100 and cw 16 the inner width is 68, filled by four whole cells and a 4-pixel piece.
int CstgDibSection::PutRectComp(CDC* dc, int gx, int gy, int cw, int ch, int x, int y, int w, int h)
{
    if (!dc || !m_dc || cw <= 0 || ch <= 0)
        return 0;
    PutIComp(dc, gx, gy, cw, ch, 0, 0, x, y);
    PutIComp(dc, gx, gy, cw, ch, 2, 0, x + w - cw, y);
    PutIComp(dc, gx, gy, cw, ch, 0, 2, x, y + h - ch);
    PutIComp(dc, gx, gy, cw, ch, 2, 2, x + w - cw, y + h - ch);
    int iw = std::max(0, w - 2 * cw), ih = std::max(0, h - 2 * ch);
    // Zero sizes mean "nothing" here, not "one cell".
    if (iw > 0) {
        PutIComp(dc, gx, gy, cw, ch, 1, 0, x + cw, y, iw, ch);
        PutIComp(dc, gx, gy, cw, ch, 1, 2, x + cw, y + h - ch, iw, ch);
    }
    if (ih > 0) {
        PutIComp(dc, gx, gy, cw, ch, 0, 1, x, y + ch, cw, ih);
        PutIComp(dc, gx, gy, cw, ch, 2, 1, x + w - cw, y + ch, cw, ih);
    }
    if (iw > 0 && ih > 0)
        PutIComp(dc, gx, gy, cw, ch, 1, 1, x + cw, y + ch, iw, ih);
    return 0;
}

// Negative cell or origin arguments fall back to the stored grid. A cell size that is still not
// positive gives kFail, while a null dc or missing bitmap gives 0.
int CstgDibSection::compPut(CDC* dc, int x, int y, int column, int row, int cw, int ch, int ox, int oy)
{
    cw = cw < 0 ? m_compW : cw;
    ch = ch < 0 ? m_compH : ch;
    ox = ox < 0 ? m_compX : ox;
    oy = oy < 0 ? m_compY : oy;
    if (cw <= 0 || ch <= 0)
        return kFail;
    if (dc && m_dc)
        dc->BitBlt(x, y, cw, ch, m_dc, ox + column * cw, oy + row * ch, SRCCOPY);
    return 0;
}

int CstgDibSection::compPutRect(CDC* dc, const CRect& r, int column, int row, int cw, int ch, int ox, int oy)
{
    cw = cw < 0 ? m_compW : cw;
    ch = ch < 0 ? m_compH : ch;
    ox = ox < 0 ? m_compX : ox;
    oy = oy < 0 ? m_compY : oy;
    if (cw <= 0 || ch <= 0)
        return kFail;
    tile(dc, ox + column * cw, oy + row * ch, cw, ch, r.left, r.top, r.Width(), r.Height());
    return 0;
}

int CstgDibSection::compFillFrame(CDC* dc, int x, int y, int w, int h, int sx, int sy, int cw, int ch)
{
    return PutRectComp(dc, sx, sy, cw, ch, x, y, w, h);
}

// Uses three cells in a row: left end, repeated middle, right end. The unnamed height is ignored,
// so the bar is ch high.
int CstgDibSection::compFillHorzFrame(CDC* dc, int x, int y, int w, int, int sx, int sy, int cw, int ch)
{
    if (!dc || !m_dc || cw <= 0 || ch <= 0)
        return 0;
    tile(dc, sx, sy, cw, ch, x, y, cw, ch);
    tile(dc, sx + 2 * cw, sy, cw, ch, x + w - cw, y, cw, ch);
    tile(dc, sx + cw, sy, cw, ch, x + cw, y, w - 2 * cw, ch);
    return 0;
}

// The depth comes from the image, and the last argument is ignored. The old picture is dropped
// first, so it is gone even if the load fails.
int CstgDibSection::CreateFromEncodedBuffer(const unsigned char* data, unsigned long length, const char* format,
                                            int)
{
    Destroy();
    if (!data || !length || !format || length > 0xFFFFFFFFul)
        return kFail;
    SIZE size{0, 0};
    int bpp = 0;
    if (!tbx_iProc_FF_GetImageSizeFromBuffer(data, static_cast<uint32_t>(length), &size, format, &bpp) ||
        size.cx <= 0 || size.cy <= 0)
        return kFail;
    // A section holds 8, 24 or 32 bits; grey with alpha or 16-bit samples
    // would be read as another layout.
    if (bpp != 8 && bpp != 24 && bpp != 32)
        return kFail;
    if (Create(size.cx, size.cy, bpp) != 0)
        return kFail;
    const size_t bytes = static_cast<size_t>(bpp / 8);
    const size_t packedRow = static_cast<size_t>(size.cx) * bytes;
    bool ok;
    // The decoder is asked for rows of size.cx pixels, so it can write straight into m_bits when
    // Create did not widen the section.
    if (m_width == size.cx) {
        ok = tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(data, static_cast<uint32_t>(length), m_bits,
                                                                 size.cx, size.cy, bpp, bpp / 8, 8, format);
    } else {
        // Otherwise the rows are decoded tightly packed and spread out one by one. A 13-pixel row
        // at 24 bits is 39 bytes, copied to the start of a 48-byte row; the last three columns are
        // not written.
        std::unique_ptr<unsigned char[]> packed(new (std::nothrow) unsigned char[packedRow * size.cy]);
        ok = packed && tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(
                           data, static_cast<uint32_t>(length), packed.get(), size.cx, size.cy, bpp, bpp / 8, 8,
                           format);
        for (int r = 0; ok && r < size.cy; ++r)
            std::memcpy(m_bits + r * m_width * bytes, packed.get() + r * packedRow, packedRow);
    }
    if (!ok) {
        Destroy();
        return kFail;
    }
    return 0;
}

int CstgDibSection::CreateFromFile(const char* path, const char* format, int depth)
{
    Destroy();
    if (!path)
        return kFail;
    // Declared outside the block because format may point at it until the decoder has run.
    char ext[32];
    if (!format) {
        char narrow[4096];
        if (std::strlen(path) >= sizeof narrow)
            return kFail;
        stGetFileExtension(ext, stConvertTCHARtoCHAR(narrow, path));
        format = ext;
    }
    CstFile file;
    if (file.OpenReadOnly(path) != 0)
        return kFail;
    uint64_t size = file.GetSize();
    if (!size || size > 0xFFFFFFFFull)
        return kFail;
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[size + 16]);
    if (!buf || file.Read(buf.get(), size) != size)
        return kFail;
    return CreateFromEncodedBuffer(buf.get(), static_cast<unsigned long>(size), format, depth);
}

// A missing type, format or resource returns before Destroy is reached, so the earlier picture is
// kept, unlike in CreateFromFile.
int CstgDibSection::CreateFromResource(int id, const char* type, void* module, const char* format, int depth)
{
    if (!format || !type)
        return kFail;
    int size = 0;
    const unsigned char* data = stmmGeneralGetResourceVector(module, static_cast<unsigned>(id), type, &size);
    if (!data || size <= 0)
        return kFail;
    return CreateFromEncodedBuffer(data, static_cast<unsigned long>(size), format, depth);
}

int CstgDibSection::CreateFromBuffer(const unsigned char* data, unsigned int length, const char* format, int depth)
{
    return CreateFromEncodedBuffer(data, length, format, depth);
}

// An existing bitmap of the same size is reused with its pixels uncleared. The test is against the
// rounded m_width: asking for 16 twice reuses it, asking for 13 rebuilds it.
int CstgDibSection8::Create(int width, int height)
{
    if (width == m_width && height == m_height && BitsPerPixel() == 8)
        return 0;
    return CstgDibSection::Create(width, height, 8);
}

int CstgDibSection24::Create(int width, int height)
{
    if (width == m_width && height == m_height && BitsPerPixel() == 24)
        return 0;
    return CstgDibSection::Create(width, height, 24);
}

int CstgDibSection32::Create(int width, int height)
{
    if (width == m_width && height == m_height && BitsPerPixel() == 32)
        return 0;
    return CstgDibSection::Create(width, height, 32);
}

namespace {

// Returns 0 whether or not the pixel was written. The depth check matters because a 3-byte write
// into an 8-bit section would spill over neighbouring pixels.
int setPixel(CstgDibSection& s, int bytes, int x, int y, int c0, int c1, int c2)
{
    if (s.IsEmpty() || s.BytesPerPixel() != bytes || x < 0 || y < 0 || x >= s.m_width || y >= s.m_height)
        return 0;
    unsigned char* p = s.PixelAt(x, y);
    p[0] = static_cast<unsigned char>(c0);
    p[1] = static_cast<unsigned char>(c1);
    p[2] = static_cast<unsigned char>(c2);
    if (bytes == 4)
        p[3] = 0;
    return 0;
}

// Copies tightly packed 3-byte pixels. srcRowLength counts pixels, not bytes: with srcRow 2 and
// srcRowLength 10, reading starts at byte 60. Clipping is done per pixel, so source and
// destination stay in step when dx or dy is negative.
int copy24(CstgDibSection& s, int bytes, bool swap, int dx, int dy, const unsigned char* src, int srcRow, int w,
           int h, int srcRowLength)
{
    if (!src || s.IsEmpty() || s.BytesPerPixel() != bytes || srcRow < 0 || srcRowLength < 0)
        return 0;
    const size_t pitch = static_cast<size_t>(srcRowLength) * 3;
    for (int r = 0; r < h; ++r) {
        int y = dy + r;
        if (y < 0 || y >= s.m_height)
            continue;
        const unsigned char* in = src + (static_cast<size_t>(srcRow) + r) * pitch;
        for (int c = 0; c < w; ++c) {
            int x = dx + c;
            if (x < 0 || x >= s.m_width)
                continue;
            unsigned char* p = s.PixelAt(x, y);
            const unsigned char* q = in + c * 3;
            // DIB pixels are stored blue, green, red; swap turns a source that has red first into
            // that order.
            p[0] = swap ? q[2] : q[0];
            p[1] = q[1];
            p[2] = swap ? q[0] : q[2];
            if (bytes == 4)
                p[3] = 0;
        }
    }
    return 0;
}

} // namespace

int CstgDibSection24::SetPixel(int x, int y, int c0, int c1, int c2)
{
    return setPixel(*this, 3, x, y, c0, c1, c2);
}

int CstgDibSection24::CopyFrom24bppBuffer(int dx, int dy, const unsigned char* src, int, int srcRow, int w, int h,
                                          int srcRowLength, int)
{
    return copy24(*this, 3, true, dx, dy, src, srcRow, w, h, srcRowLength);
}

int CstgDibSection32::SetPixel(int x, int y, int c0, int c1, int c2)
{
    return setPixel(*this, 4, x, y, c0, c1, c2);
}

int CstgDibSection32::CopyFrom24bppBuffer(int dx, int dy, const unsigned char* src, int, int srcRow, int w, int h,
                                          int srcRowLength, int)
{
    return copy24(*this, 4, true, dx, dy, src, srcRow, w, h, srcRowLength);
}

// The source is already in the section's byte order, so nothing is swapped.
int CstgDibSection32::CopyFrom24bppBufferBGR(int dx, int dy, const unsigned char* src, int, int srcRow, int w,
                                             int h, int srcRowLength, int)
{
    return copy24(*this, 4, false, dx, dy, src, srcRow, w, h, srcRowLength);
}
