// Raw camera conversions.
#include "tbxMM/stxIProc.h"
#include "KitFail.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

using tbxmm_internal::kFail;

// What covers a site: red, blue, or green with red (Gr) or blue (Gb) to its
// left and right.
enum Site { R, Gr, Gb, B };
enum Pattern { GRBG, BGGR, RGGB, GBRG };
// Indexed by pattern, then row & 1, then column & 1: for GRBG, row 2 column 3 is kSites[0][0][1],
// which is R. The Pattern values are the first index, so enum and table must keep the same order.
constexpr Site kSites[4][2][2] = {
    {{Gr, R}, {B, Gb}},  // GRBG
    {{B, Gb}, {Gr, R}},  // BGGR
    {{R, Gr}, {Gb, B}},  // RGGB
    {{Gb, B}, {R, Gr}},  // GBRG
};

// Estimates the two missing colours at p from the 3x3 block around it. Red and blue sites read all
// eight neighbours, so p must not lie on the outer rows or columns. w is the step in bytes between
// rows.
template <Site S>
inline void interpolate(const stxByte* p, ptrdiff_t w, int& r, int& g, int& b)
{
    const int c = p[0];
    // At a red or blue site the four orthogonal neighbours are green and the four diagonal ones
    // carry the opposite colour. The shifts drop the remainder: 10, 11, 12 and 14 sum to 47 and
    // give 11.
    if constexpr (S == R || S == B) {
        int orth = (p[-w] + p[w] + p[-1] + p[1]) >> 2;
        int diag = (p[-w - 1] + p[-w + 1] + p[w - 1] + p[w + 1]) >> 2;
        g = orth;
        r = S == R ? c : diag;
        b = S == R ? diag : c;
    } else {
        int side = (p[-1] + p[1]) >> 1;
        int vert = (p[-w] + p[w]) >> 1;
        g = c;
        r = S == Gr ? side : vert;
        b = S == Gr ? vert : side;
    }
}

// The weights add up to 1, so byte inputs stay in byte range, and the cast drops the fraction: r
// 10, g 20, b 30 give 18.1, stored as 18.
inline stxByte grey(int r, int g, int b)
{
    return static_cast<stxByte>(0.3f * static_cast<float>(r) + 0.59f * static_cast<float>(g) +
                                0.11f * static_cast<float>(b));
}

template <Site S, bool RGB, bool GREY>
inline void site(const stxByte* p, ptrdiff_t w, stxByte* rgb, stxByte* gr)
{
    int r, g, b;
    interpolate<S>(p, w, r, g, b);
    if constexpr (RGB) {
        // Bytes are stored blue first: r 200, g 100, b 50 goes out as 50, 100, 200.
        rgb[0] = static_cast<stxByte>(b);
        rgb[1] = static_cast<stxByte>(g);
        rgb[2] = static_cast<stxByte>(r);
    }
    if constexpr (GREY)
        *gr = grey(r, g, b);
}

// One row inside the frame: pairs of columns share one site pair, so the
// loop body has no branch on the site.
// Four pixels a step (two site pairs), then the rest one at a time.
template <Site A, Site Bs, bool RGB, bool GREY>
void row(const stxByte* src, ptrdiff_t w, int x0, int x1, stxByte* rgb, stxByte* gr)
{
    // Outputs that are not written stay null, and null is never offset.
    auto at = [&](auto s, int x) {
        site<decltype(s)::value, RGB, GREY>(src + x, w, RGB ? rgb + x * 3 : rgb, GREY ? gr + x : gr);
    };
    using SA = std::integral_constant<Site, A>;
    using SB = std::integral_constant<Site, Bs>;
    int x = x0;
    // Each step covers two full site pairs, so x is still on an A column when the loop ends. With
    // x0 1 and x1 7, columns 1 to 4 are done here and 5 and 6 below.
    for (; x + 3 < x1; x += 4) {
        at(SA{}, x);
        at(SB{}, x + 1);
        at(SA{}, x + 2);
        at(SB{}, x + 3);
    }
    for (bool first = true; x < x1; ++x, first = !first) {
        if (first)
            at(SA{}, x);
        else
            at(SB{}, x);
    }
}

using RowFn = void (*)(const stxByte*, ptrdiff_t, int, int, stxByte*, stxByte*);
template <Site A, bool RGB, bool GREY>
constexpr RowFn rowFor(Site b)
{
    return b == R    ? row<A, R, RGB, GREY>
           : b == Gr ? row<A, Gr, RGB, GREY>
           : b == Gb ? row<A, Gb, RGB, GREY>
                     : row<A, B, RGB, GREY>;
}
template <bool RGB, bool GREY>
constexpr RowFn rowFn(Site a, Site b)
{
    return a == R    ? rowFor<R, RGB, GREY>(b)
           : a == Gr ? rowFor<Gr, RGB, GREY>(b)
           : a == Gb ? rowFor<Gb, RGB, GREY>(b)
                     : rowFor<B, RGB, GREY>(b);
}

// Fills the interior of whichever outputs are non-null; at least one must be. The outer rows and
// columns lack neighbours and are not written, so a frame under 3 pixels either way yields
// nothing. An output must not overlap src, because the row above is read again after its result is
// stored.
void demosaic(Pattern pat, const stxByte* src, int width, int height, stxByte* rgb, stxByte* gr)
{
    // Signed, so that interpolate can step back with -w, and pointer-wide, so that y * w * 3 is
    // not worked out in int.
    const ptrdiff_t w = width;
    for (int y = 1; y < height - 1; ++y) {
        // Column 1 starts the row, so its site comes first in the pair.
        Site a = kSites[pat][y & 1][1], b = kSites[pat][y & 1][0];
        const stxByte* s = src + y * w;
        stxByte* orow = rgb ? rgb + y * w * 3 : nullptr;
        stxByte* grow = gr ? gr + y * w : nullptr;
        // Chosen once per row to keep tests on site and output out of the pixel loop. Row 1 of
        // GRBG has Gb at column 1, then B, so it runs row<Gb, B>.
        RowFn fn = rgb && gr ? rowFn<true, true>(a, b) : rgb ? rowFn<true, false>(a, b) : rowFn<false, true>(a, b);
        fn(s, w, 1, width - 1, orow, grow);
    }
}

// Zeroes the one-pixel border that demosaic leaves unwritten. Needs a height of at least 1,
// because height - 1 would wrap in size_t; callers check with bad first. At width 4 a row is 12
// bytes and its last pixel starts at byte 9.
void blackFrame(stxByte* rgb, int width, int height)
{
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::memset(rgb, 0, rowBytes);
    std::memset(rgb + (static_cast<size_t>(height) - 1) * rowBytes, 0, rowBytes);
    for (int y = 1; y < height - 1; ++y) {
        std::memset(rgb + y * rowBytes, 0, 3);
        std::memset(rgb + y * rowBytes + rowBytes - 3, 0, 3);
    }
}

// Modes 1 and 5 share GRBG, 2 and 3 share BGGR, and no mode yields GBRG. *p stays unset when the
// result is false, so callers must test that before using it.
bool patternOf(int mode, Pattern* p)
{
    switch (mode) {
    case 1:
    case 5:
        *p = GRBG;
        return true;
    case 2:
    case 3:
        *p = BGGR;
        return true;
    case 4:
        *p = RGGB;
        return true;
    default:
        return false;
    }
}

bool bad(const void* a, const void* b, int width, int height)
{
    return !a || !b || width <= 0 || height <= 0;
}

// Reads each sample as two bytes, low byte first. With shift 4, bytes BC 0A make 0x0ABC and give
// 0xAB; bits beyond a byte after the shift are cut off, not clamped. src must hold 2 * width *
// height bytes.
int mono(stxByte* dst, const stxByte* src, int width, int height, int shift)
{
    if (bad(dst, src, width, height))
        return kFail;
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<stxByte>((src[2 * i] | (src[2 * i + 1] << 8)) >> shift);
    return 0;
}

int toGrey(stxByte* dst, const stxByte* src, int width, int height, int mode)
{
    Pattern p;
    if (bad(dst, src, width, height) || !patternOf(mode, &p))
        return kFail;
    demosaic(p, src, width, height, nullptr, dst);
    return 0;
}

// Leaves the border pixels of dst as they were; toRgbBlack and stxIProc_Convert_Bayer8_To_RGB
// clear them first.
int toRgb(stxByte* dst, const stxByte* src, int width, int height, int mode)
{
    Pattern p;
    if (bad(dst, src, width, height) || !patternOf(mode, &p))
        return kFail;
    demosaic(p, src, width, height, dst, nullptr);
    return 0;
}

int toBoth(stxByte* rgb, stxByte* gr, const stxByte* src, int width, int height, int mode)
{
    Pattern p;
    if (bad(rgb, src, width, height) || !gr || !patternOf(mode, &p))
        return kFail;
    demosaic(p, src, width, height, rgb, gr);
    return 0;
}

int toRgbBlack(stxByte* dst, const stxByte* src, int width, int height, Pattern p)
{
    if (bad(dst, src, width, height))
        return kFail;
    blackFrame(dst, width, height);
    demosaic(p, src, width, height, dst, nullptr);
    return 0;
}

} // namespace

int stxIProc_Convert_Mono12_To_Mono8(stxByte* dst, const stxByte* src, int width, int height)
{
    return mono(dst, src, width, height, 4);
}
int stxIProc_Convert_Mono14_To_Mono8(stxByte* dst, const stxByte* src, int width, int height)
{
    return mono(dst, src, width, height, 6);
}

int stxIProc_Convert_Bayer8_To_GRAY(stxByte* dst, const stxByte* src, int width, int height, int mode)
{
    return toGrey(dst, src, width, height, mode);
}
int stxIProc_Convert_Bayer8_To_GRAY_Mode1(stxByte* d, const stxByte* s, int w, int h) { return toGrey(d, s, w, h, 1); }
int stxIProc_Convert_Bayer8_To_GRAY_Mode2(stxByte* d, const stxByte* s, int w, int h) { return toGrey(d, s, w, h, 2); }
int stxIProc_Convert_Bayer8_To_GRAY_Mode3(stxByte* d, const stxByte* s, int w, int h) { return toGrey(d, s, w, h, 3); }
int stxIProc_Convert_Bayer8_To_GRAY_Mode4(stxByte* d, const stxByte* s, int w, int h) { return toGrey(d, s, w, h, 4); }
int stxIProc_Convert_Bayer8_To_GRAY_Mode5(stxByte* d, const stxByte* s, int w, int h) { return toGrey(d, s, w, h, 5); }

int stxIProc_Convert_Bayer8_To_RGB(stxByte* dst, const stxByte* src, int width, int height, int mode)
{
    // Checked here as well as in toRgb because blackFrame writes before toRgb is reached. An
    // unknown mode is refused only there, after the border has been cleared.
    if (bad(dst, src, width, height))
        return kFail;
    blackFrame(dst, width, height);
    return toRgb(dst, src, width, height, mode);
}
int stxIProc_Convert_Bayer8_To_RGB_Mode1(stxByte* d, const stxByte* s, int w, int h) { return toRgb(d, s, w, h, 1); }
int stxIProc_Convert_Bayer8_To_RGB_Mode2(stxByte* d, const stxByte* s, int w, int h) { return toRgb(d, s, w, h, 2); }
int stxIProc_Convert_Bayer8_To_RGB_Mode3(stxByte* d, const stxByte* s, int w, int h) { return toRgb(d, s, w, h, 3); }
int stxIProc_Convert_Bayer8_To_RGB_Mode4(stxByte* d, const stxByte* s, int w, int h) { return toRgb(d, s, w, h, 4); }
int stxIProc_Convert_Bayer8_To_RGB_Mode5(stxByte* d, const stxByte* s, int w, int h) { return toRgb(d, s, w, h, 5); }

int stxIProc_Convert_Bayer8_To_RGB_and_GRAY(stxByte* rgb, stxByte* grey, const stxByte* src, int width, int height,
                                            int mode)
{
    return toBoth(rgb, grey, src, width, height, mode);
}
int stxIProc_Convert_Bayer8_To_RGB_and_GRAY_Mode1(stxByte* r, stxByte* g, const stxByte* s, int w, int h)
{
    return toBoth(r, g, s, w, h, 1);
}
int stxIProc_Convert_Bayer8_To_RGB_and_GRAY_Mode2(stxByte* r, stxByte* g, const stxByte* s, int w, int h)
{
    return toBoth(r, g, s, w, h, 2);
}
int stxIProc_Convert_Bayer8_To_RGB_and_GRAY_Mode3(stxByte* r, stxByte* g, const stxByte* s, int w, int h)
{
    return toBoth(r, g, s, w, h, 3);
}
int stxIProc_Convert_Bayer8_To_RGB_and_GRAY_Mode4(stxByte* r, stxByte* g, const stxByte* s, int w, int h)
{
    return toBoth(r, g, s, w, h, 4);
}
int stxIProc_Convert_Bayer8_To_RGB_and_GRAY_Mode5(stxByte* r, stxByte* g, const stxByte* s, int w, int h)
{
    return toBoth(r, g, s, w, h, 5);
}

// Takes a fixed pattern instead of a mode, which is how GBRG is reached, and leaves a black
// border.
int tbxIProc_Convert_Bayer8_To_RGB_GBRG(stxByte* dst, const stxByte* src, int width, int height)
{
    return toRgbBlack(dst, src, width, height, GBRG);
}
int tbxIProc_Convert_Bayer8_To_RGB_RGGB(stxByte* dst, const stxByte* src, int width, int height)
{
    return toRgbBlack(dst, src, width, height, RGGB);
}
