#include "plat/minigdi_mfc.h"

#include <gtest/gtest.h>
#include <png.h>

// After gtest: Xlib's macros (None, Bool...) clash with its names.
#include <X11/Xlib.h>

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

std::string golden(const char* name)
{
    return std::string(MINIGDI_GOLDEN) + "/" + name + ".png";
}

// Compares the canvas with its golden picture; MINIGDI_WRITE_GOLDEN=1
// writes the picture instead (to be looked at before it is committed).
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
