// Bitmap DCs: off-screen pictures and component grids.
#include "tbxMM/stgBMPDC.h"

#include "ImageCodecFormats.h"
#include "plat/clipboard.h"
#include "tbx_64/CstFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Largest side a BMP file may state; bigger ones are refused before any
// allocation.
constexpr int kMaxSide = 32768;

// On success the caller owns both objects; on failure both pointers are null. Whatever they held
// before is overwritten, so callers release the old picture first.
bool makePicture(CDC*& dc, CBitmap*& bitmap, int width, int height)
{
    dc = new CDC;
    bitmap = new CBitmap;
    if (!dc->CreateCompatibleDC(nullptr) || !bitmap->CreateCompatibleBitmap(dc, width, height)) {
        delete dc;
        delete bitmap;
        dc = nullptr;
        bitmap = nullptr;
        return false;
    }
    dc->SelectObject(bitmap);
    return true;
}

void releasePicture(CDC*& dc, CBitmap*& bitmap)
{
    // The DC goes first, because GDI does not delete a bitmap that is still selected into one. The
    // nulls make a second release do nothing.
    delete dc;
    delete bitmap;
    dc = nullptr;
    bitmap = nullptr;
}

int round4(int v)
{
    // Rounds a positive width up to a multiple of four: 5 becomes 8, and 8 stays.
    return v % 4 ? v + 4 - v % 4 : v;
}

} // namespace

CstgBMPDC::~CstgBMPDC()
{
    Release();
}

CstgBMPDC::CstgBMPDC(const CstgBMPDC& o)
{
    *this = o;
}

CstgBMPDC& CstgBMPDC::operator=(const CstgBMPDC& o)
{
    if (this == &o)
        return *this;
    // Copying an empty object empties this one.
    if (!o.m_dc) {
        Release();
        return *this;
    }
    // The copy gets a DC and bitmap of its own, and only the pixels are transferred. Create also
    // returns 1 for an empty size, hence the extra test of m_dc.
    if (Create(o.m_size.cx, o.m_size.cy) && m_dc)
        m_dc->BitBlt(0, 0, m_size.cx, m_size.cy, o.m_dc, 0, 0, SRCCOPY);
    return *this;
}

bool CstgBMPDC::make(int width, int height)
{
    if (!makePicture(m_dc, m_bitmap, width, height))
        return false;
    // Set only once the picture exists, so that after a failure following Release the size still
    // reads 0 by 0.
    m_size = CSize(width, height);
    return true;
}

int CstgBMPDC::Create(int width, int height)
{
    // A picture of the same size is kept with its contents; it is not cleared.
    if (width == m_size.cx && height == m_size.cy)
        return 1;
    Release();
    // A size of zero or less counts as success and leaves the object empty, so callers that need a
    // picture must test m_dc as well.
    if (width <= 0 || height <= 0)
        return 1;
    return make(width, height) ? 1 : 0;
}

int CstgBMPDC::CreateFromResource(int id)
{
    Release();
    auto* bm = new CBitmap;
    // Resource numbers have 16 bits, so the upper half of id is dropped.
    if (!bm->LoadBitmap(static_cast<unsigned>(id) & 0xFFFF)) {
        delete bm;
        return 0;
    }
    BITMAP info{};
    bm->GetBitmap(&info);
    m_dc = new CDC;
    m_dc->CreateCompatibleDC(nullptr);
    m_bitmap = bm;
    m_dc->SelectObject(bm);
    m_size = CSize(info.bmWidth, info.bmHeight);
    return 1;
}

int CstgBMPDC::CreateFromFile(const char* path)
{
    if (!path)
        return 0;
    CstFile file;
    if (file.OpenReadOnly(path) != 0)
        return 0;
    const uint64_t length = file.GetSize();
    // 54 bytes are the 14-byte file header and the smallest info header accepted here; a picture
    // needs more than that.
    if (length <= 54 || length > 0x7FFFFFFF)
        return 0;
    std::vector<unsigned char> buf(static_cast<size_t>(length));
    if (file.Read(buf.data(), length) != length)
        return 0;
    BITMAPINFOHEADER h;
    // Copied out because offset 14 is not aligned for the header's 32-bit fields.
    std::memcpy(&h, buf.data() + 14, sizeof h);
    const int bpp = h.biBitCount;
    // Everything the header states must lie inside the file.
    if (h.biSize < 40 || h.biSize > length - 14 || h.biWidth <= 0 || h.biWidth > kMaxSide || h.biHeight == 0 ||
        h.biHeight > kMaxSide || h.biHeight < -kMaxSide || h.biPlanes != 1)
        return 0;
    if (bpp != 1 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return 0;
    // Explicit colour masks are accepted for 16 and 32 bits only; run-length coded files are
    // refused.
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32)))
        return 0;
    size_t colours = 0;
    if (bpp <= 8) {
        // A count of 0 means the full palette, 2 for 1 bit and 256 for 8 bits. Refusing larger
        // counts also keeps the palette copy below within the 256 entries of info.
        colours = h.biClrUsed ? h.biClrUsed : (1u << bpp);
        if (colours > (1u << bpp))
            return 0;
    }
    // Masks follow a 40-byte header, and sit inside any longer one.
    if (h.biCompression == BI_BITFIELDS && h.biSize > 40 && h.biSize < 52)
        return 0;
    // Three 4-byte masks add to the offset only after a 40-byte header; a longer header already
    // counts them in biSize.
    const size_t masks = h.biCompression == BI_BITFIELDS && h.biSize == 40 ? 12 : 0;
    // For an 8-bit file with a 40-byte header and a full palette this is 14 + 40 + 0 + 1024 =
    // 1078.
    const size_t offset = 14 + h.biSize + masks + colours * 4;
    // A negative height means rows stored top first. The sign stays in h for GDI, while sizes and
    // loops need the plain count; the limit checked above keeps abs within range.
    const int rows = std::abs(h.biHeight);
    // Bits per row rounded up to 32-bit units: 33 pixels of 1 bit take two units, or 8 bytes.
    const size_t stride = ((static_cast<size_t>(h.biWidth) * bpp + 31) / 32) * 4;
    // The first test keeps the unsigned subtraction from wrapping. Dividing avoids a product that
    // could overflow, and stride is at least 4 because the width is positive.
    if (offset > length || (length - offset) / stride < static_cast<size_t>(rows))
        return 0;
    // The info block GDI reads: a 40-byte header, then masks or colours
    // (a colour count of 0 stands for all of them).
    std::vector<unsigned char> info(40 + 12 + 256 * 4, 0);
    const unsigned char* after = buf.data() + 14 + h.biSize;
    const size_t extra = h.biCompression == BI_BITFIELDS ? 12 : colours * 4;
    // Masks inside a longer header start 40 bytes into it; otherwise the masks or the palette
    // follow the header. Either way they end up right after the 40 bytes GDI is given. Without
    // masks or palette, extra is 0.
    std::memcpy(info.data() + 40, h.biCompression == BI_BITFIELDS && !masks ? buf.data() + 14 + 40 : after, extra);
    // The header now describes the rebuilt block and no longer the file, so its size and colour
    // count have to match what was copied.
    h.biSize = 40;
    h.biClrUsed = static_cast<DWORD>(colours);
    std::memcpy(info.data(), &h, 40);
    // A picture of the same size is drawn over. Otherwise the old one must be released before make
    // replaces the pointers.
    if (h.biWidth != m_size.cx || rows != m_size.cy) {
        Release();
        if (!make(h.biWidth, rows))
            return 0;
    }
    SetDIBitsToDevice(m_dc->GetSafeHdc(), 0, 0, static_cast<DWORD>(h.biWidth), static_cast<DWORD>(rows), 0, 0, 0,
                      static_cast<UINT>(rows), buf.data() + offset, reinterpret_cast<BITMAPINFO*>(info.data()),
                      DIB_RGB_COLORS);
    return 1;
}

void CstgBMPDC::Release()
{
    releasePicture(m_dc, m_bitmap);
    m_size = CSize(0, 0);
}

void CstgBMPDC::Put(CDC* dc, int x, int y)
{
    if (dc && m_dc)
        dc->BitBlt(x, y, m_size.cx, m_size.cy, m_dc, 0, 0, SRCCOPY);
}

void CstgBMPDC::Put(CDC* dc, int x, int y, int sx, int sy, int w, int h)
{
    if (dc && m_dc)
        dc->BitBlt(x, y, w, h, m_dc, sx, sy, SRCCOPY);
}

void CstgBMPDC::Put(CDC* dc, const CRect& r, int sx, int sy, int tw, int th)
{
    // A tile size of zero or less would keep the loops below from advancing.
    if (!dc || !m_dc || tw <= 0 || th <= 0)
        return;
    // Saves the caller's clip region, which RestoreDC(-1) brings back.
    dc->SaveDC();
    CRgn clip;
    clip.CreateRectRgn(r.left, r.top, r.right, r.bottom);
    dc->SelectClipRgn(&clip);
    // Whole tiles are drawn and the clip region cuts the overhang: a width of 100 with tiles of 30
    // takes four columns, the last showing 10 pixels.
    for (int y = r.top; y < r.bottom; y += th)
        for (int x = r.left; x < r.right; x += tw)
            dc->BitBlt(x, y, tw, th, m_dc, sx, sy, SRCCOPY);
    dc->RestoreDC(-1);
}

int CstgBMPDC::Stretch(CDC* dc, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh, int mode)
{
    if (!dc || !m_dc)
        return 0;
    int oldMode = dc->SetStretchBltMode(mode);
    // The brush origin is set after the mode because GDI asks for that with HALFTONE stretching.
    // Both are put back afterwards, so the caller's DC keeps its settings.
    CPoint oldOrg = dc->SetBrushOrg(0, 0);
    dc->StretchBlt(dx, dy, dw, dh, m_dc, sx, sy, sw, sh, SRCCOPY);
    dc->SetStretchBltMode(oldMode);
    dc->SetBrushOrg(oldOrg);
    return 0;
}

int CstgBMPDC::CopyDisplayRect(int left, int top, int right, int bottom)
{
    CDC display;
    if (!display.CreateDC("DISPLAY", nullptr, nullptr, nullptr))
        return 0;
    // Right and bottom are inclusive: 0 to 99 is 100 pixels.
    Create(right - left + 1, bottom - top + 1);
    // Create's result would not tell an empty rectangle from a picture, so the DC itself is
    // tested.
    if (!m_dc)
        return 0;
    return m_dc->BitBlt(0, 0, m_size.cx, m_size.cy, &display, left, top, SRCCOPY) ? 1 : 0;
}

int CstgBMPDC::CopyToClipboard()
{
    if (!m_dc || m_size.cx <= 0 || m_size.cy <= 0)
        return plat::setClipboard({}) ? 1 : 0;
    // The encoders take rows top first, without padding.
    const int w = m_size.cx, h = m_size.cy, rw = round4(w);
    // rows24 needs room for the rounded width: a picture 5 pixels wide takes 8 * 3 = 24 bytes a
    // row.
    std::vector<unsigned char> bottomUp(static_cast<size_t>(h) * rw * 3);
    rows24(bottomUp.data());
    std::vector<uint8_t> topDown(static_cast<size_t>(h) * w * 3);
    // Turns the rows over and drops the padding, so for that width 15 of the 24 bytes are kept.
    for (int y = 0; y < h; ++y)
        std::memcpy(topDown.data() + static_cast<size_t>(y) * w * 3,
                    bottomUp.data() + static_cast<size_t>(h - 1 - y) * rw * 3, static_cast<size_t>(w) * 3);
    const imgcodec::Raster raster{topDown.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h), 24};
    // A picture PNG cannot shrink grows by its filter bytes and blocks.
    std::vector<uint8_t> png(topDown.size() * 2 + 4096);
    size_t pngSize = 0;
    std::vector<uint8_t> bmp;
    if (!imgcodec::pngEncode(raster, png.data(), png.size(), &pngSize) || !imgcodec::bmpEncode(raster, &bmp))
        return 0;
    // Cuts the generous buffer to the bytes the encoder wrote.
    png.resize(pngSize);
    return plat::setClipboard({{"image/png", std::move(png)}, {"image/bmp", std::move(bmp)}}) ? 1 : 0;
}

// Writes B, G, R rows, bottom row first, each round4(width) pixels long. Such a row is a multiple
// of 12 bytes, so it meets the DIB rule of four-byte alignment without further padding. The caller
// must have a bitmap and give out height * round4(width) * 3 bytes.
void CstgBMPDC::rows24(unsigned char* out) const
{
    BITMAP bm{};
    m_bitmap->GetBitmap(&bm);
    const int w = m_size.cx, h = m_size.cy, rw = round4(w);
    std::vector<unsigned char> bits(static_cast<size_t>(bm.bmWidthBytes) * h);
    m_bitmap->GetBitmapBits(static_cast<long>(bits.size()), bits.data());
    const int bytes = bm.bmBitsPixel / 8;
    for (int i = 0; i < h; ++i) {
        // GetBitmapBits delivers the top row first, so reading starts at the last one.
        const unsigned char* in = bits.data() + static_cast<size_t>(h - 1 - i) * bm.bmWidthBytes;
        unsigned char* o = out + static_cast<size_t>(i) * rw * 3;
        for (int x = 0; x < w; ++x, o += 3) {
            if (bytes == 2) {
                // 16-bit pixels are taken as 5 bits red, 6 green and 5 blue. Each part is shifted
                // to the top of its byte and the cast drops the rest: 0xF800 becomes 0, 0, 248,
                // and white becomes 248, 252, 248.
                unsigned v = in[x * 2] | (in[x * 2 + 1] << 8);
                o[0] = static_cast<unsigned char>(v << 3);
                o[1] = static_cast<unsigned char>((v >> 5) << 2);
                o[2] = static_cast<unsigned char>((v >> 11) << 3);
            } else {
                std::memcpy(o, in + x * bytes, 3);
            }
        }
        // o now stands just past the last pixel, so this blackens the padding columns.
        std::memset(o, 0, static_cast<size_t>(rw - w) * 3);
    }
}

HGLOBAL CstgBMPDC::CopyDataToRGB24()
{
    if (!m_dc || m_size.cx <= 0 || m_size.cy <= 0)
        return nullptr;
    const int rw = round4(m_size.cx);
    const size_t size = static_cast<size_t>(m_size.cy) * rw * 3 + 1064;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | 0x40, size);
    auto* p = static_cast<unsigned char*>(GlobalLock(block));
    // GlobalLock gives null for a failed allocation too, so one test covers both.
    if (!p) {
        GlobalFree(block);
        return nullptr;
    }
    // The header states the rounded width, so a picture 5 wide is announced as 8 with black
    // columns at the right. The positive height matches the bottom-up rows of rows24.
    BITMAPINFOHEADER h{40, rw, m_size.cy, 1, 24, BI_RGB, 0, 3782, 3782, 0, 0};
    std::memcpy(p, &h, 40);
    rows24(p + 40);
    GlobalUnlock(block);
    // The block is returned unlocked and becomes the caller's to free.
    return block;
}

HGLOBAL CstgBMPDC::CopyDataToRGB32()
{
    if (!m_dc || m_size.cx <= 0 || m_size.cy <= 0)
        return nullptr;
    const int w = m_size.cx, rw = round4(w), h = m_size.cy;
    const size_t size = static_cast<size_t>(h) * rw * 4 + 1076;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | 0x40, size);
    auto* p = static_cast<unsigned char*>(GlobalLock(block));
    if (!p) {
        GlobalFree(block);
        return nullptr;
    }
    BITMAPINFOHEADER hdr{40, rw, h, 1, 32, BI_BITFIELDS, 0, 1, 1, 0, 0};
    std::memcpy(p, &hdr, 40);
    // With BI_BITFIELDS the red, green and blue masks directly follow the 40-byte header, so
    // pixels begin at 52. These masks mean B, G, R in memory, the order rows24 delivers.
    const DWORD masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    std::memcpy(p + 40, masks, sizeof masks);
    // Every depth is converted, through the 24-bit rows.
    std::vector<unsigned char> rgb(static_cast<size_t>(h) * rw * 3);
    rows24(rgb.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < rw; ++x) {
            unsigned char* o = p + 52 + (static_cast<size_t>(y) * rw + x) * 4;
            const unsigned char* in = rgb.data() + (static_cast<size_t>(y) * rw + x) * 3;
            if (x < w) {
                o[0] = in[0];
                o[1] = in[1];
                o[2] = in[2];
            } else {
                o[0] = 255;
            }
        }
    GlobalUnlock(block);
    return block;
}

int CstgBMPDC::GetBufferRGB24(void* dest)
{
    // dest must hold height * round4(width) * 3 bytes: 48 for a picture of 5 by 2.
    if (!m_dc || m_size.cx <= 0 || m_size.cy <= 0 || !dest)
        return 0;
    rows24(static_cast<unsigned char*>(dest));
    return 1;
}

CstgComponentDC::~CstgComponentDC()
{
    Release();
}

int CstgComponentDC::Create(int resourceId, int cw, int ch, int user)
{
    Release();
    m_user = user;
    // No resource, or one that cannot be loaded, still returns 1 and leaves the grid empty; the
    // Put calls then report it with -1.
    if (!resourceId)
        return 1;
    auto* bm = new CBitmap;
    if (!bm->LoadBitmap(static_cast<unsigned>(resourceId) & 0xFFFF)) {
        delete bm;
        return 1;
    }
    BITMAP info{};
    bm->GetBitmap(&info);
    m_dc = new CDC;
    m_dc->CreateCompatibleDC(nullptr);
    m_bitmap = bm;
    m_dc->SelectObject(bm);
    m_width = info.bmWidth;
    m_height = info.bmHeight;
    m_compW = cw;
    m_compH = ch;
    return 1;
}

int CstgComponentDC::CreateEmpty(int width, int height, int cw, int ch, int user)
{
    Release();
    m_user = user;
    // Without a usable size there is no picture, yet the component size is still recorded and 1
    // returned.
    if (width > 0 && height > 0 && makePicture(m_dc, m_bitmap, width, height)) {
        m_width = width;
        m_height = height;
    }
    m_compW = cw;
    m_compH = ch;
    return 1;
}

int CstgComponentDC::Release()
{
    releasePicture(m_dc, m_bitmap);
    m_width = m_height = 0;
    return 0;
}

int CstgComponentDC::Put(CDC* dc, int x, int y, int column, int row)
{
    if (!m_dc)
        return static_cast<int>(0xFFFFFFFF);
    // Column and row count whole components: with components of 16 by 16, column 2 and row 1 are
    // copied from (32, 16).
    if (dc)
        dc->BitBlt(x, y, m_compW, m_compH, m_dc, column * m_compW, row * m_compH, SRCCOPY);
    return 0;
}

int CstgComponentDC::Put(CDC* dc, const CRect& r, int column, int row)
{
    if (!m_dc || !dc)
        return static_cast<int>(0xFFFFFFFF);
    // The results tell the causes apart: -1 for no grid or target, -2 for an empty width, -3 for
    // an empty height.
    const int W = r.Width(), H = r.Height();
    if (W < 1)
        return static_cast<int>(0xFFFFFFFE);
    if (H < 1)
        return static_cast<int>(0xFFFFFFFD);
    // A component of no size would never fill the rectangle.
    if (m_compW <= 0 || m_compH <= 0)
        return static_cast<int>(0xFFFFFFFF);
    // The last tile of a row or column is drawn smaller, so no clip region is needed: a width of
    // 40 with components of 16 is filled by 16, 16 and 8.
    for (int ty = 0; ty < H; ty += m_compH)
        for (int tx = 0; tx < W; tx += m_compW)
            dc->BitBlt(r.left + tx, r.top + ty, std::min(m_compW, W - tx), std::min(m_compH, H - ty), m_dc,
                       column * m_compW, row * m_compH, SRCCOPY);
    return 0;
}

// Draws a frame from a block of 3 by 3 components whose top left one is (c, j). Edges and centre
// are tiled between the corners: for a rectangle 100 wide and components of 16, the top strip
// covers 68 pixels. When the rectangle is no wider or higher than two components, the strips
// between them are empty and Put refuses them.
void CstgComponentDC::FillRectDC(CDC* dc, const CRect& r, int c, int j)
{
    const int cw = m_compW, ch = m_compH;
    const int l = r.left, t = r.top, rr = r.right, b = r.bottom;
    Put(dc, CRect(l + cw, t, rr - cw, t + ch), c + 1, j);
    Put(dc, CRect(l + cw, b - ch, rr - cw, b), c + 1, j + 2);
    Put(dc, CRect(l, t + ch, l + cw, b - ch), c, j + 1);
    Put(dc, CRect(rr - cw, t + ch, rr, b - ch), c + 2, j + 1);
    Put(dc, CRect(l + cw, t + ch, rr - cw, b - ch), c + 1, j + 1);
    // Corners keep their full size and come last, so in a small rectangle they lie over whatever
    // was drawn before.
    Put(dc, l, t, c, j);
    Put(dc, rr - cw, t, c + 2, j);
    Put(dc, l, b - ch, c, j + 2);
    Put(dc, rr - cw, b - ch, c + 2, j + 2);
}
