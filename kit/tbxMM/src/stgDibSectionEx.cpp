// The alpha-blending section and the cursor image list.
#include "tbxMM/stgDibSection.h"
#include "KitFail.h"

#include <algorithm>
#include <cstring>

namespace {
using tbxmm_internal::kFail;
// These are -1 and -2. kNoDest covers a null destination or a position right of or below it;
// kRefused covers an unsuitable source or a block left of or above the destination. A result of 0
// does not prove that anything was drawn, since a destination of an unsupported depth also gives
// 0.
constexpr int kNoDest = static_cast<int>(0xFFFFFFFF);
constexpr int kRefused = static_cast<int>(0xFFFFFFFE);
} // namespace

// The loader takes the depth from the image, so passing 32 does not convert the file to 32 bits.
int CstgDibSectionEx::CreateFromFile(const char* path, const char* format, int)
{
    return CstgDibSection::CreateFromFile(path, format, 32);
}

namespace {

using BlendKind = int;
// The kinds differ in their weights. kWhole255 uses the pixel's alpha alone; the others scale it
// by opacity. The destination weighs 256 - e in kScaled256 colour rows and 255 minus the source
// weight elsewhere. kMax and kMin store a result only if it passes a comparison with the old
// value.
constexpr BlendKind kWhole255 = 0, kScaled255 = 1, kMax = 2, kMin = 3, kScaled256 = 4;

// One row of n pixels; the mode and the destination's bytes per pixel are
// fixed per call, so the loop body has no branch on them.
template <BlendKind M, int DB>
void blendRow(const unsigned char* s, unsigned char* p, int n, int opacity)
{
    for (int i = 0; i < n; ++i, s += 4, p += DB) {
        const int a = s[3];
        if constexpr (DB == 1) {
            // Only the first source byte is blended into an 8-bit destination. With source 200,
            // destination 100, alpha 255 and opacity 128 in kScaled255, e is 127 and v is (128 *
            // 100 + 200 * 127) >> 8 = 149. Outside kScaled255, opacity 255 leaves alpha unscaled,
            // as scaling would turn 255 into 254.
            const int e = M == kWhole255 || (M != kScaled255 && opacity == 255) ? a : (a * opacity) >> 8;
            const int v = ((255 - e) * p[0] + s[0] * e) >> 8;
            if (M == kMax ? v >= p[0] : M == kMin ? v < p[0] : true)
                p[0] = static_cast<unsigned char>(v);
        } else if constexpr (M == kWhole255) {
            // The weights add up to 255 but the shift divides by 256, so opaque white is stored as
            // 254. The fourth destination byte is left alone.
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<unsigned char>((s[k] * a + p[k] * (255 - a)) >> 8);
        } else if constexpr (M == kScaled255) {
            const int e = (a * opacity) >> 8;
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<unsigned char>((s[k] * e + p[k] * (255 - e)) >> 8);
            // This kind also blends the fourth byte of a 32-bit destination. From 0, with alpha
            // 255 and e 254, it becomes 64770 >> 8 = 253.
            if constexpr (DB == 4)
                p[3] = static_cast<unsigned char>((p[3] * (255 - e) + a * e) >> 8);
        } else if constexpr (M == kMax || M == kMin) {
            const int e = opacity == 255 ? a : (a * opacity) >> 8;
            for (int k = 0; k < 3; ++k) {
                // Each channel is compared on its own, so one pixel can end up with channels from
                // both the blend and the old colour.
                const int v = (e * s[k] + (255 - e) * p[k]) >> 8;
                if (M == kMax ? v >= p[k] : v < p[k])
                    p[k] = static_cast<unsigned char>(v);
            }
        } else {
            // Weights that add up to 256 leave the destination exactly as it was when e is 0. With
            // alpha and opacity both 255, e is 254, so source 200 over 100 gives 51000 >> 8 = 199.
            const int e = (a * opacity) >> 8;
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<unsigned char>((s[k] * e + p[k] * (256 - e)) >> 8);
        }
    }
}

using RowFn = void (*)(const unsigned char*, unsigned char*, int, int);
template <BlendKind M>
RowFn rowFor(int db)
{
    // Anything but 1 or 3 is treated as 4 bytes per pixel, so callers must check the depth first.
    return db == 1 ? blendRow<M, 1> : db == 3 ? blendRow<M, 3> : blendRow<M, 4>;
}

} // namespace

// Clips against the destination only. The caller must make sure that d is not null, this image is
// 32-bit and the source block lies inside it.
void CstgDibSectionEx::blend(CstgDibSection* d, Mode mode, int x, int y, int sx, int sy, int w, int h, int opacity)
{
    const int db = d->BytesPerPixel();
    RowFn row = mode == Mode::Whole255     ? rowFor<kWhole255>(db)
                : mode == Mode::Scaled255 ? rowFor<kScaled255>(db)
                : mode == Mode::Max       ? rowFor<kMax>(db)
                : mode == Mode::Min       ? rowFor<kMin>(db)
                                          : rowFor<kScaled256>(db);
    // Destination pixels outside the destination are skipped.
    int i0 = std::max(0, -x), j0 = std::max(0, -y);
    // The range is in block coordinates. With x -5, w 20 and a destination 10 wide, i0 is 5 and i1
    // is 15: source columns 5 to 14 land on columns 0 to 9.
    int i1 = std::min(w, d->m_width - x), j1 = std::min(h, d->m_height - y);
    for (int j = j0; j < j1 && i0 < i1; ++j)
        row(PixelAt(sx + i0, sy + j), d->PixelAt(x + i0, y + j), i1 - i0, opacity);
}

namespace {

bool depthIn(const CstgDibSection* d, int a, int b, int c = 0)
{
    int bpp = d->BitsPerPixel();
    return !d->IsEmpty() && (bpp == a || bpp == b || (c && bpp == c));
}

} // namespace

// Blends by alpha alone into 8 or 32-bit destinations; a 24-bit one is left untouched and still
// gives 0.
int CstgDibSectionEx::PutWithAlpha(CstgDibSection* d, int x, int y)
{
    if (!d)
        return kNoDest;
    if (IsEmpty() || BitsPerPixel() != 32)
        return kRefused;
    if (x >= d->m_width || y >= d->m_height)
        return kNoDest;
    if (x + m_width < 0 || y + m_height < 0)
        return kRefused;
    if (depthIn(d, 8, 32))
        blend(d, Mode::Whole255, x, y, 0, 0, m_width, m_height, 255);
    return 0;
}

// Unlike the overload without opacity, this one also takes 24-bit destinations and, in a 32-bit
// one, updates the fourth byte.
int CstgDibSectionEx::PutWithAlpha(CstgDibSection* d, int x, int y, int opacity)
{
    if (!d)
        return kNoDest;
    if (IsEmpty() || BitsPerPixel() != 32)
        return kRefused;
    if (x >= d->m_width || y >= d->m_height)
        return kNoDest;
    if (x + m_width < 0 || y + m_height < 0)
        return kRefused;
    // An 8-bit destination takes opacities up to 256 (alpha unscaled); more
    // would push the weight of the destination below zero.
    if (depthIn(d, 8, 8))
        blend(d, Mode::Scaled255, x, y, 0, 0, m_width, m_height, std::clamp(opacity, 0, 256));
    else if (depthIn(d, 24, 32))
        blend(d, Mode::Scaled255, x, y, 0, 0, m_width, m_height, std::clamp(opacity, 0, 255));
    return 0;
}

// Shared by the max and min variants. The position is tested before the image, so an empty image
// gives 0 here rather than kRefused. Opacity 255 and 256 give the same result, since both leave
// alpha unscaled.
int CstgDibSectionEx::putExtreme(CstgDibSection* d, Mode mode, int x, int y, int opacity)
{
    if (!d)
        return kNoDest;
    if (x >= d->m_width || y >= d->m_height)
        return kNoDest;
    if (IsEmpty())
        return 0;
    if (BitsPerPixel() != 32)
        return kRefused;
    if (x + m_width < 0 || y + m_height < 0)
        return kRefused;
    if (depthIn(d, 8, 32))
        blend(d, mode, x, y, 0, 0, m_width, m_height, std::clamp(opacity, 0, 256));
    return 0;
}

int CstgDibSectionEx::PutWithAlphaAsMax(CstgDibSection* d, int x, int y, int opacity)
{
    return putExtreme(d, Mode::Max, x, y, opacity);
}

int CstgDibSectionEx::PutWithAlphaAsMin(CstgDibSection* d, int x, int y, int opacity)
{
    return putExtreme(d, Mode::Min, x, y, opacity);
}

// The cell grid starts at pixel (0, 0) of this image. A w or h larger than the cell reads on into
// the neighbouring cells; it does not repeat the cell as PutComp does.
int CstgDibSectionEx::PutCompWithAlpha(CstgDibSection* d, int x, int y, int column, int row, int opacity, int cw,
                                       int ch, int w, int h)
{
    if (!d)
        return kNoDest;
    if (x >= d->m_width || y >= d->m_height)
        return kNoDest;
    if (IsEmpty())
        return 0;
    if (BitsPerPixel() != 32)
        return kRefused;
    if (x + m_width < 0 || y + m_height < 0)
        return kRefused;
    cw = cw < 0 ? m_compW : cw;
    ch = ch < 0 ? m_compH : ch;
    w = w < 0 ? cw : w;
    h = h < 0 ? ch : h;
    // The block is cut to this image: no pixel past it is read.
    int sx = column * cw, sy = row * ch;
    if (sx < 0 || sy < 0 || sx >= m_width || sy >= m_height)
        return 0;
    w = std::min(w, m_width - sx);
    h = std::min(h, m_height - sy);
    if (w > 0 && h > 0 && depthIn(d, 24, 32))
        blend(d, Mode::Scaled256, x, y, sx, sy, w, h, std::clamp(opacity, 0, 255));
    return 0;
}

int CstgDibSectionEx::PutWithAlpha(CstgDibSection* d, int x, int y, int sx, int sy, int w, int h, int opacity)
{
    if (!d)
        return kNoDest;
    if (IsEmpty() || BitsPerPixel() != 32)
        return kRefused;
    if (sy < 0) {
        // A start above the image shortens the block and moves the destination by the same amount:
        // sy -4, h 20 and y 10 become sy 0, h 16 and y 14. The x side works alike, and the
        // destination tests come later because they need the moved position.
        h += sy;
        if (h <= 0)
            return kNoDest;
        y -= sy;
        sy = 0;
    }
    if (sy >= m_height)
        return kRefused;
    h = std::min(h, m_height - sy);
    if (h <= 0)
        return kNoDest;
    if (sx < 0) {
        w += sx;
        if (w <= 0)
            return kNoDest;
        x -= sx;
        sx = 0;
    }
    if (sx >= m_width)
        return kRefused;
    w = std::min(w, m_width - sx);
    if (w <= 0)
        return kNoDest;
    if (x >= d->m_width || y >= d->m_height)
        return kNoDest;
    if (x + w < 0 || y + h < 0)
        return kRefused;
    if (depthIn(d, 24, 32))
        blend(d, Mode::Scaled256, x, y, sx, sy, w, h, std::clamp(opacity, 0, 255));
    return 0;
}

// Fills r by repeating a tw by th tile that starts at (sx, sy), using the same weights as
// kScaled256. Parts of the tile outside this image leave the destination untouched.
int CstgDibSectionEx::PutWithAlpha(CstgDibSection* d, const CRect& r, int sx, int sy, int tw, int th, int opacity)
{
    if (!d || IsEmpty() || BitsPerPixel() != 32 || tw <= 0 || th <= 0 || !depthIn(d, 24, 32))
        return 0;
    opacity = std::clamp(opacity, 0, 255);
    const int db = d->BytesPerPixel();
    // The rectangle is cut to the destination and the tile to this image.
    int x0 = std::max<int>(r.left, 0), x1 = std::min<int>(r.right, d->m_width);
    int y0 = std::max<int>(r.top, 0), y1 = std::min<int>(r.bottom, d->m_height);
    for (int y = y0; y < y1; ++y) {
        // The tile is counted from r.top, not from the clipped start, so clipping does not shift
        // the pattern: with r.top -5 and th 16, destination row 0 shows tile row 5. y is at least
        // r.top, so the remainder is not negative.
        int syy = sy + (y - r.top) % th;
        if (syy < 0 || syy >= m_height)
            continue;
        for (int x = x0; x < x1; ++x) {
            int sxx = sx + (x - r.left) % tw;
            if (sxx < 0 || sxx >= m_width)
                continue;
            const unsigned char* s = PixelAt(sxx, syy);
            unsigned char* p = d->PixelAt(x, y);
            int e = (s[3] * opacity) >> 8;
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<unsigned char>((s[k] * e + p[k] * (256 - e)) >> 8);
            (void)db;
        }
    }
    return 0;
}

int CstgDibSectionEx::PutWithAlphaColor(CstgDibSection* d, int, int, int, COLORREF)
{
    if (!d)
        return kNoDest;
    return IsEmpty() ? kRefused : 0;
}

// Blending needs direct access to pixels, which a DC does not give, so the CDC overloads copy the
// background into m_work, blend there and copy the result back. Returns 1 on success and 0 on
// failure, the reverse of the Create convention.
int CstgDibSectionEx::composite(CDC* dc, int x, int y, int w, int h, int copyW)
{
    if (m_work.Create(w, h) != 0)
        return 0;
    m_work.m_dc->BitBlt(0, 0, copyW, h, dc, x, y, SRCCOPY);
    return 1;
}

int CstgDibSectionEx::PutWithAlpha(CDC* dc, int x, int y)
{
    if (!dc)
        return kFail;
    if (IsEmpty())
        return kRefused;
    return PutWithAlpha(dc, x, y, 256);
}

int CstgDibSectionEx::PutWithAlpha(CDC* dc, int x, int y, int opacity)
{
    if (!dc)
        return kFail;
    if (IsEmpty())
        return kRefused;
    if (!composite(dc, x, y, m_width, m_height, m_width))
        return 0;
    // The result is not checked: if the blend is refused, the unchanged background is copied back
    // and dc looks the same.
    PutWithAlpha(&m_work, 0, 0, opacity);
    dc->BitBlt(x, y, m_width, m_height, m_work.m_dc, 0, 0, SRCCOPY);
    return 0;
}

int CstgDibSectionEx::PutCompWithAlpha(CDC* dc, int x, int y, int column, int row, int opacity, int cw, int ch,
                                       int w, int h)
{
    if (!dc)
        return kFail;
    int cwv = cw < 0 ? m_compW : cw, chv = ch < 0 ? m_compH : ch;
    // Rounded up the way Create rounds, so the work section is exactly rw wide. A 13-pixel cell
    // uses 16 columns; with the default w, the last three are background that goes back unchanged.
    int rw = cwv % 4 ? cwv + 4 - cwv % 4 : cwv;
    if (rw <= 0 || chv <= 0 || !composite(dc, x, y, rw, chv, rw))
        return 0;
    PutCompWithAlpha(&m_work, 0, 0, column, row, opacity, cw, ch, w, h);
    dc->BitBlt(x, y, rw, chv, m_work.m_dc, 0, 0, SRCCOPY);
    return 0;
}

int CstgDibSectionEx::PutWithAlpha(CDC* dc, int x, int y, int sx, int sy, int w, int h, int opacity)
{
    if (!dc)
        return kFail;
    if (w <= 0 || h <= 0 || !composite(dc, x, y, w, h, w))
        return 0;
    PutWithAlpha(&m_work, 0, 0, sx, sy, w, h, opacity);
    dc->BitBlt(x, y, w, h, m_work.m_dc, 0, 0, SRCCOPY);
    return 0;
}

int CstgDibSectionEx::PutWithAlpha(CDC* dc, const CRect& r, int sx, int sy, int tw, int th, int opacity)
{
    if (!dc)
        return kFail;
    int w = r.Width(), h = r.Height();
    if (w <= 0 || h <= 0 || !composite(dc, r.left, r.top, w, h, w))
        return 0;
    // The rectangle moves to (0, 0) with its top left corner still the start of the tile, so the
    // pattern keeps its phase. Columns added by rounding are not copied back.
    PutWithAlpha(&m_work, CRect(0, 0, m_work.m_width, m_work.m_height), sx, sy, tw, th, opacity);
    dc->BitBlt(r.left, r.top, w, h, m_work.m_dc, 0, 0, SRCCOPY);
    return 0;
}

// A positive scale multiplies and a negative one divides: a width of 100 becomes 200 at scale 2
// and 50 at -2. Both 0 and -1 mean unscaled.
int CstgDibSectionEx::FeedFromBitmap(int x, int y, int scale, const BITMAPINFOHEADER* header, const void* pixels)
{
    if (scale == -1 || scale == 0)
        scale = 1;
    if (!header || !m_dc)
        return 0;
    // Without a separate pointer, the pixels must follow the 40-byte header directly, with no
    // colour table in between.
    if (!pixels)
        pixels = reinterpret_cast<const unsigned char*>(header) + 40;
    int w = std::abs(header->biWidth), h = std::abs(header->biHeight);
    const auto* bmi = reinterpret_cast<const BITMAPINFO*>(header);
    if (scale == 1) {
        SetDIBitsToDevice(m_dc->GetSafeHdc(), x, y, static_cast<DWORD>(header->biWidth),
                          static_cast<DWORD>(std::abs(header->biHeight)), 0, 0, 0, static_cast<UINT>(h), pixels, bmi,
                          DIB_RGB_COLORS);
        return 0;
    }
    int sw = scale > 0 ? w * scale : w / -scale, sh = scale > 0 ? h * scale : h / -scale;
    int oldMode = m_dc->SetStretchBltMode(COLORONCOLOR);
    CPoint oldOrg = m_dc->SetBrushOrg(0, 0);
    StretchDIBits(m_dc->GetSafeHdc(), x, y, sw, sh, 0, 0, w, h, pixels, bmi, DIB_RGB_COLORS, SRCCOPY);
    m_dc->SetStretchBltMode(oldMode);
    m_dc->SetBrushOrg(oldOrg);
    return 0;
}

// Copies all four bytes of each pixel, alpha included, without blending.
int CstgDibSectionEx::CopyRawSection(CstgDibSection* d, int sx, int sy, int dx, int dy, int w, int h)
{
    if (!d || d->IsEmpty() || IsEmpty() || d->BitsPerPixel() != 32 || BitsPerPixel() != 32)
        return 0;
    // Cut the block to both pictures.
    if (sx < 0) { w += sx; dx -= sx; sx = 0; }
    if (sy < 0) { h += sy; dy -= sy; sy = 0; }
    // Each cut moves the other picture's start by the same amount, which keeps the pixels paired:
    // dx -3, w 10 and sx 5 become dx 0, w 7 and sx 8.
    if (dx < 0) { w += dx; sx -= dx; dx = 0; }
    if (dy < 0) { h += dy; sy -= dy; dy = 0; }
    w = std::min({w, m_width - sx, d->m_width - dx});
    h = std::min({h, m_height - sy, d->m_height - dy});
    // w can be negative after the cuts; the test keeps it from becoming a huge size_t.
    for (int r = 0; r < h && w > 0; ++r)
        std::memcpy(d->PixelAt(dx, dy + r), PixelAt(sx, sy + r), static_cast<size_t>(w) * 4);
    return 0;
}

// Returns 0 even if the picture could not be loaded, so the result says nothing about m_image.
int CstmmCursorAlphaImage::LoadFromResource(unsigned int id, int v1, int v2, int resourceId, const char* type,
                                            void* module, const char* format)
{
    m_id = id;
    m_value1 = v1;
    m_value2 = v2;
    m_image.CreateFromResource(resourceId, type, module, format, 0);
    return 0;
}

// The array holds pointers, not images; the images belong to the list and are deleted in Free.
CstmmCursorAlphaImageList::CstmmCursorAlphaImageList() : m_list(sizeof(void*), 0) {}

CstmmCursorAlphaImageList::~CstmmCursorAlphaImageList()
{
    Free();
}

namespace {
// Copies the pointer itself into the new slot. On false the caller still owns img and must delete
// it.
bool append(CstmLinearArray& list, CstmmCursorAlphaImage* img)
{
    void* slot = list.laAdd(1, 0);
    if (!slot)
        return false;
    std::memcpy(slot, &img, sizeof img);
    return true;
}
} // namespace

CstmmCursorAlphaImage* CstmmCursorAlphaImageList::AddFromResource(unsigned int id, int v1, int v2, int resourceId,
                                                                  const char* type, void* module, const char* format)
{
    auto* img = new CstmmCursorAlphaImage;
    img->LoadFromResource(id, v1, v2, resourceId, type, module, format);
    if (!append(m_list, img)) {
        delete img;
        return nullptr;
    }
    return img;
}

// Cuts a horizontal strip into images with consecutive ids from firstId. If an append fails, the
// images added before it stay in the list.
int CstmmCursorAlphaImageList::AddListFromResourceComp(int resourceId, const char* type, void* module,
                                                       const char* format, int cw, int ch, int count, int v1, int v2,
                                                       unsigned int firstId)
{
    CstgDibSectionEx strip;
    strip.CreateFromResource(resourceId, type, module, format, 0);
    if (strip.IsEmpty() || cw <= 0 || ch <= 0)
        return kFail;
    // Only whole cells inside the strip are cut; rows stop at its height.
    int fits = strip.m_width / cw;
    // A count of -1 takes every whole cell: a strip 100 wide with cw 32 gives 3.
    count = count == -1 ? fits : std::min(count, fits);
    int rows = std::min(ch, strip.m_height);
    int bytes = strip.BytesPerPixel();
    for (int i = 0; i < count; ++i) {
        auto* img = new CstmmCursorAlphaImage;
        img->m_id = firstId + static_cast<unsigned>(i);
        img->m_value1 = v1;
        img->m_value2 = v2;
        if (img->m_image.CstgDibSection::Create(cw, ch, 32) == 0) {
            for (int r = 0; r < rows; ++r) {
                unsigned char* out = img->m_image.PixelAt(0, r);
                const unsigned char* in = strip.PixelAt(i * cw, r);
                if (bytes == 4) {
                    std::memcpy(out, in, static_cast<size_t>(cw) * 4);
                    continue;
                }
                for (int c = 0; c < cw; ++c, in += bytes, out += 4) {
                    // A one-byte strip repeats its value in all three channels, as a grey level;
                    // its palette is not consulted.
                    out[0] = in[0];
                    out[1] = in[bytes > 1 ? 1 : 0];
                    out[2] = in[bytes > 1 ? 2 : 0];
                    // Strips without an alpha byte become fully opaque.
                    out[3] = 255;
                }
            }
        }
        if (!append(m_list, img)) {
            delete img;
            return kFail;
        }
    }
    return 0;
}

// Searches from the front, so with duplicate ids the image added first is returned.
CstmmCursorAlphaImage* CstmmCursorAlphaImageList::GetImageByID(unsigned int id) const
{
    for (size_t i = 0; i < m_list.count; ++i) {
        CstmmCursorAlphaImage* img = GetImageByIndex(static_cast<int>(i));
        if (img && img->m_id == id)
            return img;
    }
    return nullptr;
}

CstmmCursorAlphaImage* CstmmCursorAlphaImageList::GetImageByIndex(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_list.count)
        return nullptr;
    CstmmCursorAlphaImage* img = nullptr;
    std::memcpy(&img, m_list.laGetAddress(static_cast<size_t>(index)), sizeof img);
    return img;
}

// Pointers handed out earlier become invalid. The images go first, because the array holds the
// pointers needed to delete them.
int CstmmCursorAlphaImageList::Free()
{
    for (size_t i = 0; i < m_list.count; ++i)
        delete GetImageByIndex(static_cast<int>(i));
    m_list.laDeleteAll();
    return 0;
}
