#include "plat/minigdi_mfc.h"

#include <gtest/gtest.h>
#include <png.h>

// After gtest: Xlib's macros (None, Bool...) clash with its names.
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// fontconfig keeps a block of its configuration for the life of the
// process, unreachable by the time LeakSanitizer looks.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

// A 32-bit top-down memory picture with its own context.
struct Canvas {
    CDC dc;
    CBitmap bm;
    void* bits = nullptr;
    int w, h;
    Canvas(int w_, int h_, COLORREF fill = RGB(255, 255, 255)) : w(w_), h(h_)
    {
        BITMAPINFO bmi{};
        bmi.bmiHeader = {40, w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        bm.Attach(CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0));
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&bm);
        dc.FillSolidRect(0, 0, w, h, fill);
    }
    ~Canvas() { dc.DeleteDC(); }
    uint32_t at(int x, int y) const { return static_cast<const uint32_t*>(bits)[y * w + x] & 0xFFFFFF; }
};

constexpr uint32_t rgb(int r, int g, int b)
{
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// The picture the shapes test draws, worked out without the drawing code:
// every pixel the rectangles, blits and clip decide. The lines are judged
// apart (expectLines), so their pixels stay white here.
std::vector<uint32_t> shapesReference(int w, int h)
{
    std::vector<uint32_t> p(static_cast<size_t>(w * h), rgb(255, 255, 255));
    const auto set = [&](int x, int y, uint32_t v) { p[static_cast<size_t>(y * w + x)] = v; };
    const auto fill = [&](int x0, int y0, int x1, int y1, uint32_t v) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                set(x, y, v);
    };
    const auto src = [](int sx, int sy) {
        const int i = sy * 4 + sx;
        return rgb(i * 20, 255 - i * 20, (i * 70) & 0xFF);
    };
    fill(2, 2, 12, 8, rgb(200, 30, 30));
    for (int x = 14; x < 30; ++x)
        for (int y = 2; y < 12; ++y)
            if (x == 14 || x == 29 || y == 2 || y == 11)
                set(x, y, rgb(20, 40, 220));
    for (int sy = 0; sy < 3; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
            set(2 + sx, 26 + sy, src(sx, sy));
            set(24 + sx, 36 + sy, src(sx, sy) ^ 0xFFFFFF); // inverted over white
        }
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            set(8 + x, 26 + y, src(x / 3, y / 3)); // three times as big
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            set(31 - x, 26 + y, src(x / 2, y / 2)); // twice as big, mirrored into [24, 32)
    fill(40, 30, 50, 40, rgb(250, 200, 0));       // the clip region only
    fill(52, 42, 56, 46, rgb(90, 90, 90));
    return p;
}

// Lines from (47, 12): at every step along the longer axis one pixel within
// half a pixel of the ideal line, the end point left out, and no green
// pixel that no line accounts for. The other pixels match the reference.
void expectShapesDrawing(const Canvas& c)
{
    const int ends[][2] = {{50, 2}, {60, 8}, {60, 16}, {50, 22}, {40, 22}, {34, 16}, {34, 8}, {40, 2}};
    const uint32_t green = rgb(0, 150, 0);
    std::vector<bool> onALine(static_cast<size_t>(c.w * c.h), false);
    for (const auto& e : ends) {
        const int dx = e[0] - 47, dy = e[1] - 12, n = std::max(std::abs(dx), std::abs(dy));
        for (int k = 0; k < n; ++k) {
            const double x = 47 + double(dx) * k / n, y = 12 + double(dy) * k / n;
            int drawn = 0;
            for (int py = static_cast<int>(std::floor(y)); py <= static_cast<int>(std::ceil(y)); ++py)
                for (int px = static_cast<int>(std::floor(x)); px <= static_cast<int>(std::ceil(x)); ++px) {
                    if (std::abs(px - x) > 0.5 || std::abs(py - y) > 0.5)
                        continue;
                    onALine[static_cast<size_t>(py * c.w + px)] = true;
                    drawn += c.at(px, py) == green;
                }
            EXPECT_GE(drawn, 1) << "line to " << e[0] << "," << e[1] << " step " << k;
        }
        EXPECT_NE(c.at(e[0], e[1]), green) << "end point " << e[0] << "," << e[1];
    }
    const std::vector<uint32_t> want = shapesReference(c.w, c.h);
    int faults = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const uint32_t got = c.at(x, y);
            const size_t i = static_cast<size_t>(y * c.w + x);
            const bool ok = got == green ? onALine[i] : got == want[i];
            if (!ok && faults++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << std::hex << got << " wanted " << want[i];
        }
    EXPECT_EQ(faults, 0);
}

// What the text must cover, whatever the font's shapes: the opaque line
// fills its cell with the background, black ink blended over it (red and
// green stay equal); the transparent line blends red over white (green and
// blue stay equal) and leaves the rest white; nothing is drawn away from
// the cells (a glyph may overhang its cell by a pixel or two).
void expectTextCells(const Canvas& c, const CRect& opaque, const CRect& clear)
{
    const uint32_t yellow = rgb(255, 255, 160), white = rgb(255, 255, 255);
    const auto inside = [](const CRect& r, int x, int y, int grow) {
        return x >= r.left - grow && x < r.right + grow && y >= r.top - grow && y < r.bottom + grow;
    };
    int ink = 0, redInk = 0, faults = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const uint32_t p = c.at(x, y);
            const int r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
            bool ok = true;
            if (inside(opaque, x, y, 0)) {
                ok = r == g && p != white;
                ink += r < 128;
            } else if (inside(clear, x, y, 2)) {
                ok = g == b && r >= g;
                redInk += g < 128;
            } else if (!inside(opaque, x, y, 2)) {
                ok = p == white;
            }
            if (!ok && faults++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << std::hex << p;
        }
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(c.at(opaque.left, opaque.top), yellow);
    EXPECT_EQ(c.at(opaque.right - 1, opaque.top), yellow);
    EXPECT_GT(ink, 20) << "the opaque line shows its glyphs";
    EXPECT_GT(redInk, 10) << "the transparent line shows its glyphs";
}

std::string golden(const char* name)
{
    return std::string(MINIGDI_GOLDEN) + "/" + name + ".png";
}

// Compares the canvas with its golden picture; MINIGDI_WRITE_GOLDEN=1
// writes the picture instead (to be looked at before it is committed); the
// drawing has met the checks worked out apart from it by then.
void expectGolden(const Canvas& c, const char* name)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(c.w);
    img.height = static_cast<png_uint_32>(c.h);
    img.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> opaque(static_cast<const uint32_t*>(c.bits), static_cast<const uint32_t*>(c.bits) + c.w * c.h);
    for (uint32_t& p : opaque)
        p |= 0xFF000000;
    if (std::getenv("MINIGDI_WRITE_GOLDEN")) {
        ASSERT_TRUE(png_image_write_to_file(&img, golden(name).c_str(), 0, opaque.data(), 0, nullptr));
        return;
    }
    png_image in{};
    in.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&in, golden(name).c_str())) << golden(name);
    in.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> want(in.width * in.height);
    ASSERT_TRUE(png_image_finish_read(&in, nullptr, want.data(), 0, nullptr));
    ASSERT_EQ(in.width, img.width);
    ASSERT_EQ(in.height, img.height);
    int diffs = 0;
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != opaque[i] && diffs++ < 5)
            ADD_FAILURE() << name << ": pixel (" << i % c.w << ", " << i / c.w << ") " << std::hex << opaque[i]
                          << " wanted " << want[i];
    EXPECT_EQ(diffs, 0) << name;
}

} // namespace

TEST(MiniGdi, ShapesFillsAndBlitsMatchTheirGoldenPicture)
{
    Canvas c(64, 48);
    c.dc.FillSolidRect(2, 2, 10, 6, RGB(200, 30, 30));
    CBrush blue(RGB(20, 40, 220));
    CRect frame(14, 2, 30, 12);
    c.dc.FrameRect(&frame, &blue);
    CPen green(PS_SOLID, 1, RGB(0, 150, 0));
    c.dc.SelectObject(&green);
    // Lines of every octant from one centre, end points left out.
    const int ends[][2] = {{50, 2}, {60, 8}, {60, 16}, {50, 22}, {40, 22}, {34, 16}, {34, 8}, {40, 2}};
    for (auto& e : ends) {
        c.dc.MoveTo(47, 12);
        c.dc.LineTo(e[0], e[1]);
    }
    // A 4 × 3 source with a pixel per colour, blitted and stretched.
    Canvas src(4, 3, RGB(0, 0, 0));
    for (int i = 0; i < 12; ++i)
        src.dc.SetPixel(i % 4, i / 4, RGB(i * 20, 255 - i * 20, (i * 70) & 0xFF));
    c.dc.BitBlt(2, 26, 4, 3, &src.dc, 0, 0, SRCCOPY);
    c.dc.StretchBlt(8, 26, 12, 9, &src.dc, 0, 0, 4, 3, SRCCOPY);
    c.dc.StretchBlt(32, 26, -8, 6, &src.dc, 0, 0, 4, 3, SRCCOPY);  // mirrored
    c.dc.BitBlt(24, 36, 4, 3, &src.dc, 0, 0, SRCINVERT);
    // Clipped: only the inside of the region is touched.
    CRgn clip;
    clip.CreateRectRgn(40, 30, 50, 40);
    c.dc.SaveDC();
    c.dc.SelectClipRgn(&clip);
    c.dc.FillSolidRect(36, 26, 20, 20, RGB(250, 200, 0));
    c.dc.RestoreDC(-1);
    c.dc.FillSolidRect(52, 42, 4, 4, RGB(90, 90, 90));
    expectShapesDrawing(c);
    expectGolden(c, "shapes");
}

TEST(MiniGdi, TextMatchesItsGoldenPicture)
{
    Canvas c(96, 36);
    CFont font;
    ASSERT_TRUE(font.CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"));
    c.dc.SelectObject(&font);
    c.dc.SetBkColor(RGB(255, 255, 160));
    c.dc.TextOut(2, 2, "Orvanta 42", 10);
    c.dc.SetBkMode(TRANSPARENT);
    c.dc.SetTextColor(RGB(200, 0, 0));
    c.dc.TextOut(2, 18, "gj|Wq", 5);
    CSize ext = c.dc.GetTextExtent("Orvanta 42", 10);
    EXPECT_GT(ext.cx, 40);
    EXPECT_GE(ext.cy, 12);
    const CSize ext2 = c.dc.GetTextExtent("gj|Wq", 5);
    expectTextCells(c, CRect(2, 2, 2 + ext.cx, 2 + ext.cy), CRect(2, 18, 2 + ext2.cx, 18 + ext2.cy));
    expectGolden(c, "text");
}

TEST(MiniGdi, LinesLeaveOutTheirEndPoint)
{
    struct Case {
        int x0, y0, x1, y1, count;
    } cases[] = {{0, 0, 5, 0, 5}, {5, 5, 5, 0, 5}, {0, 0, 4, 4, 4}, {3, 3, 3, 3, 0}, {0, 7, 7, 0, 7}};
    for (const Case& k : cases) {
        Canvas c(8, 8);
        c.dc.MoveTo(k.x0, k.y0);
        c.dc.LineTo(k.x1, k.y1);
        int black = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                black += c.at(x, y) == 0;
        EXPECT_EQ(black, k.count) << k.x0 << "," << k.y0 << " to " << k.x1 << "," << k.y1;
        EXPECT_EQ(c.at(k.x1, k.y1), 0xFFFFFFu);
    }
}

TEST(MiniGdi, DibsOfEveryDepthAndOrderArriveUpright)
{
    // 2 × 2 pictures: top row red, green; bottom row blue, white.
    const uint32_t want[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    struct Case {
        const char* name;
        int bpp;
        bool bottomUp;
        std::vector<uint8_t> bits;
        bool bitfields565;
    } cases[] = {
        {"32 top-down", 32, false, {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0}, false},
        {"24 bottom-up", 24, true, {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0}, false},
        {"16 565", 16, false, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF}, true},
        {"16 555", 16, true, {0x1F, 0x00, 0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03}, false},
        {"8 table", 8, false, {1, 2, 0, 0, 3, 4, 0, 0}, false},
        {"1 bit", 1, false, {0x40, 0, 0, 0, 0x80, 0, 0, 0}, false},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> info(40 + 256 * 4);
        BITMAPINFOHEADER h{40, 2, k.bottomUp ? 2 : -2, 1, static_cast<WORD>(k.bpp),
                           k.bitfields565 ? BI_BITFIELDS : BI_RGB, 0, 0, 0, 0, 0};
        std::memcpy(info.data(), &h, 40);
        auto* q = reinterpret_cast<RGBQUAD*>(info.data() + 40);
        if (k.bitfields565) {
            const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
            std::memcpy(q, masks, sizeof masks);
        } else if (k.bpp == 8) {
            q[1] = {0, 0, 255, 0};
            q[2] = {0, 255, 0, 0};
            q[3] = {255, 0, 0, 0};
            q[4] = {255, 255, 255, 0};
        } else if (k.bpp == 1) {
            q[0] = {0, 0, 255, 0};
            q[1] = {0, 255, 0, 0};
        }
        Canvas c(2, 2, RGB(9, 9, 9));
        const auto* bmi = reinterpret_cast<const BITMAPINFO*>(info.data());
        EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 2, 2, 0, 0, 0, 2, k.bits.data(), bmi, DIB_RGB_COLORS), 2) << k.name;
        if (k.bpp == 1) {
            // Two colours from the table: red, then green.
            EXPECT_EQ(c.at(0, 0), want[0]) << k.name;
            EXPECT_EQ(c.at(1, 0), want[1]) << k.name;
            continue;
        }
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.at(i % 2, i / 2), want[i]) << k.name << " pixel " << i;
        // Stretched twice as big, each pixel becomes a 2 × 2 block.
        Canvas big(4, 4);
        EXPECT_EQ(StretchDIBits(big.dc, 0, 0, 4, 4, 0, 0, 2, 2, k.bits.data(), bmi, DIB_RGB_COLORS, SRCCOPY), 2);
        EXPECT_EQ(big.at(1, 1), want[0]) << k.name;
        EXPECT_EQ(big.at(3, 3), want[3]) << k.name;
    }
}

TEST(MiniGdi, SectionsKeepTheirLayoutAndColourTable)
{
    // An 8-bit section reads a whole colour table from the info block.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info{};
    info.header = {40, 3, 2, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    for (int i = 0; i < 256; ++i)
        info.colours[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    const auto* bmi = reinterpret_cast<const BITMAPINFO*>(&info);
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(nullptr, bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(bm && bits);
    DIBSECTION ds{};
    EXPECT_EQ(GetObject(bm, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 4);  // rows padded to 4 bytes
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bm);
    // Bottom-up: picture row 0 is the last row in memory.
    SetPixel(dc, 1, 0, RGB(7, 7, 7));
    EXPECT_EQ(static_cast<uint8_t*>(bits)[4 + 1], 7);
    RGBQUAD red{0, 0, 255, 0};
    EXPECT_EQ(SetDIBColorTable(dc, 7, 1, &red), 1u);
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 0, 0));
    EXPECT_EQ(SetDIBColorTable(dc, 300, 1, &red), 0u);
    // Raster operations the blitter does not know are refused.
    EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, dc, 0, 0, 0x00AA0029));
    DeleteDC(dc);
    DeleteObject(bm);
    BITMAPINFO bad{};
    bad.bmiHeader = {40, 0, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    EXPECT_EQ(CreateDIBSection(nullptr, &bad, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    bad.bmiHeader = {40, 2, 2, 1, 12, BI_RGB, 0, 0, 0, 0, 0};
    EXPECT_EQ(CreateDIBSection(nullptr, &bad, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
}

TEST(MiniGdi, ScreenGrabsReadTheServerAndBlackenWhatLiesOffIt)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        GTEST_SKIP() << "no X display";
    int sw = DisplayWidth(d, DefaultScreen(d));
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0xFF2010;
    Window w = XCreateWindow(d, DefaultRootWindow(d), sw - 6, 0, 6, 6, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, w);
    XSync(d, False);
    CDC screen;
    ASSERT_TRUE(screen.CreateDC("DISPLAY", nullptr, nullptr, nullptr));
    // Waits for the server to show the window (mapping is asynchronous).
    Canvas c(10, 4, RGB(1, 2, 3));
    for (int i = 0; i < 500 && c.at(0, 0) != 0xFF2010; ++i) {
        c.dc.BitBlt(0, 0, 10, 4, &screen, sw - 4, 1, SRCCOPY);
        XSync(d, False);
    }
    EXPECT_EQ(c.at(0, 0), 0xFF2010u);
    EXPECT_EQ(c.at(3, 3), 0xFF2010u);
    EXPECT_EQ(c.at(4, 0), 0u);  // past the screen's right edge
    EXPECT_EQ(c.at(9, 3), 0u);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}
