// minigdi's links to the outside: the screen (read through XGetImage) and
// bitmap resources.
#include "minigdi_internal.h"
#include "plat/resources.h"
#include "x11_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <strings.h>

namespace plat::gdi {

// The bitmap sits in a unique_ptr until the end, so the early returns free it; after release() the
// caller owns it. A failed XGetImage still returns the bitmap, just without screen pixels in it.
Bitmap* grabScreen(int x, int y, int w, int h)
{
    std::unique_ptr<Bitmap> out(makeBitmap(w, h, 32, false));
    if (!out)
        return nullptr;
    Display* d = x11::openDisplay();
    if (!d)
        return nullptr;
    Window root = DefaultRootWindow(d);
    int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    // The server refuses rectangles reaching off the screen: read the part
    // on it, the rest stays black.
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // With x = -10 and w = 100 on a wider screen, x0 is 0 and x1 is 90: 90 columns are read, and
    // they land from column x0 - x = 10 of the bitmap on.
    int x1 = std::min(x + w, sw), y1 = std::min(y + h, sh);
    if (x0 < x1 && y0 < y1) {
        // Xlib's default handler ends the program on a protocol error, so the trap must stand
        // before the request. Its scope closes before XCloseDisplay.
        x11::ErrorTrap trap;
        XImage* img = XGetImage(d, root, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                                AllPlanes, ZPixmap);
        XSync(d, False);
        if (img) {
            // Only this layout matches the bitmap's B, G, R, A bytes, so that whole rows can be
            // copied.
            bool direct = img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 &&
                          img->blue_mask == 0xFF && img->byte_order == LSBFirst;
            for (int yy = 0; yy < y1 - y0; ++yy) {
                uint8_t* dst = out->row(y0 - y + yy) + static_cast<size_t>(x0 - x) * 4;
                if (direct) {
                    std::memcpy(dst, img->data + static_cast<size_t>(yy) * img->bytes_per_line,
                                static_cast<size_t>(x1 - x0) * 4);
                    // The fourth byte is padding the server may fill with anything; zero matches
                    // what the pixel-by-pixel path writes.
                    for (int xx = 0; xx < x1 - x0; ++xx)
                        dst[xx * 4 + 3] = 0;
                    continue;
                }
                for (int xx = 0; xx < x1 - x0; ++xx) {
                    unsigned long p = XGetPixel(img, xx, yy);
                    // Scales a channel of any width to 0..255. A 5-bit red with mask 0xF800 and p
                    // = 0x8000 gives shift 11, v = 16, max = 31, so 16 * 255 / 31 = 131. A zero
                    // mask leaves first, as it has no lowest bit and would make max a zero
                    // divisor.
                    auto chan = [p](unsigned long mask) {
                        if (!mask)
                            return 0u;
                        int shift = __builtin_ctzl(mask);
                        unsigned long v = (p & mask) >> shift, max = mask >> shift;
                        return static_cast<unsigned>(v * 255 / max);
                    };
                    uint32_t px = chan(img->blue_mask) | (chan(img->green_mask) << 8) | (chan(img->red_mask) << 16);
                    std::memcpy(dst + xx * 4, &px, 4);
                }
            }
            XDestroyImage(img);
        }
    }
    XCloseDisplay(d);
    return out.release();
}

} // namespace plat::gdi

using namespace plat::gdi;

HDC CreateDCA(const char* driver, const char*, const char*, const void*)
{
    if (!driver || strcasecmp(driver, "DISPLAY") != 0)
        return nullptr;
    // Opened only to learn whether there is a display; the context keeps no connection.
    Display* d = plat::x11::openDisplay();
    if (!d)
        return nullptr;
    XCloseDisplay(d);
    HDC dc = CreateCompatibleDC(nullptr);
    dc->screen = true;
    return dc;
}

HBITMAP LoadBitmapResource(void* module, unsigned int id)
{
    plat::Resource r = plat::findResource(static_cast<plat::Module>(module), id, "BITMAP");
    if (!r.data || r.size < sizeof(BITMAPINFOHEADER))
        return nullptr;
    const uint8_t* p = r.data;
    size_t size = r.size;
    if (size >= 14 + 40 && p[0] == 'B' && p[1] == 'M') {
        // A whole BMP file: the info header follows the file header.
        p += 14;
        size -= 14;
    }
    BITMAPINFOHEADER h;
    // Copied out because p need not be aligned for the struct, least of all 14 bytes into a file.
    std::memcpy(&h, p, sizeof h);
    if (h.biSize < 40 || h.biSize > size || h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 65536 ||
        h.biHeight > 65536 || h.biHeight < -65536)
        return nullptr;
    size_t colours = 0;
    // A missing or too large biClrUsed means a full table: 8 bits with 16 used gives 16, with 0
    // gives 256. The count never passes 256, which is the room the info block below has.
    if (h.biBitCount <= 8)
        colours = h.biClrUsed && h.biClrUsed < (1u << h.biBitCount) ? h.biClrUsed : (1u << h.biBitCount);
    size_t masks = h.biCompression == BI_BITFIELDS ? 12 : 0;
    size_t offset = h.biSize + masks + colours * 4;
    int64_t rows = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    // Rows are padded to 32 bits: 10 pixels of 24 bits are 240 bits, rounded up to 8 words or 32
    // bytes.
    size_t need = static_cast<size_t>(((static_cast<int64_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4 * rows);
    // The order matters: size - offset is unsigned and would wrap if offset were the larger.
    if (offset > size || size - offset < need)
        return nullptr;
    // The info block as GDI reads it: header, then masks or colours.
    std::unique_ptr<uint8_t[]> info(new uint8_t[40 + 12 + 256 * 4]());
    std::memcpy(info.get(), &h, 40);
    // A longer header is cut to its first 40 bytes, so its size must say 40 for the masks or
    // colours to be found right behind it.
    reinterpret_cast<BITMAPINFOHEADER*>(info.get())->biSize = 40;
    std::memcpy(info.get() + 40, p + h.biSize, masks + colours * 4);
    HBITMAP bm = CreateCompatibleBitmap(nullptr, h.biWidth, static_cast<int>(rows));
    if (!bm)
        return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bm);
    int drawn = SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(h.biWidth), static_cast<DWORD>(rows), 0, 0, 0,
                                  static_cast<UINT>(rows), p + offset,
                                  reinterpret_cast<const BITMAPINFO*>(info.get()), DIB_RGB_COLORS);
    // The context goes first: GDI does not delete a bitmap that is still selected into one.
    DeleteDC(dc);
    if (!drawn) {
        DeleteObject(bm);
        return nullptr;
    }
    return bm;
}
