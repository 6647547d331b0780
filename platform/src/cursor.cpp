/*
 * Turns a Windows cursor file held as a module resource into an X cursor and hands out its id. The
 * bytes are first decoded into a top-down image of 0xAARRGGBB pixels with colours not
 * premultiplied, which both ways of making the cursor take as input. The RENDER way keeps full
 * colour and alpha; when it yields 0, a two-colour core cursor is made instead. Finished cursors
 * belong to the main connection and stay in a map behind a mutex, so asking again for the same
 * resource skips decoding and the server.
 */
#include "plat/cursor.h"
#include "plat/resources.h"

#include "x11_connection.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace plat {

namespace {

// Reads byte by byte, so neither the alignment of the data nor this machine's byte order matters:
// 0x28 0x00 gives 40.
uint32_t le16(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t le32(const unsigned char* p)
{
    return le16(p) | le16(p + 2) << 16;
}

// The largest cursor a cursor file's directory can describe.
constexpr int kMaxSide = 256;

// The offset counts from the start of the file. Both it and the byte count are copied unchecked;
// parseCursorFile tests them before use.
struct Entry {
    int hotX, hotY;
    uint32_t bytes, offset;
};

// The directory entry nearest 32 × 32; false when the directory is cut short.
bool pickEntry(const unsigned char* data, size_t size, Entry* out)
{
    if (size < 6 || le16(data) != 0 || le16(data + 2) != 2)
        return false;
    const uint32_t count = le16(data + 4);
    // Two entries need 6 + 2 * 16 = 38 bytes. After this test the loop can read each entry without
    // further checks.
    if (count == 0 || size < 6 + size_t(count) * 16)
        return false;
    int best = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = data + 6 + size_t(i) * 16;
        // A side is stored in one byte, where 0 stands for 256.
        const int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        const int distance = std::abs(w - 32) + std::abs(h - 32);
        // The strict comparison keeps the first of equally near entries: 16 × 16 and 48 × 48 are
        // both at distance 32, so the earlier one wins.
        if (best < 0 || distance < best) {
            best = distance;
            *out = Entry{int(le16(e + 4)), int(le16(e + 6)), le32(e + 8), le32(e + 12)};
        }
    }
    return true;
}

bool bitSet(const unsigned char* row, int x)
{
    // The leftmost pixel is the high bit: x = 10 tests 0x20 of row[1].
    return row[x / 8] & (0x80 >> (x % 8));
}

} // namespace

// Writes `out` only on success; a false result leaves it as it was.
bool parseCursorFile(const unsigned char* data, size_t size, CursorImage* out)
{
    Entry entry{};
    if (!data || !out || !pickEntry(data, size, &entry))
        return false;
    // The offset is tested first so that the subtraction cannot wrap. The minimum of 40 bytes
    // covers the fixed header fields read below.
    if (entry.offset > size || entry.bytes > size - entry.offset || entry.bytes < 40)
        return false;
    const unsigned char* dib = data + entry.offset;
    const uint32_t headerSize = le32(dib);
    const auto width = static_cast<int32_t>(le32(dib + 4));
    const auto doubled = static_cast<int32_t>(le32(dib + 8));
    const uint32_t bits = le16(dib + 14);
    const uint32_t compression = le32(dib + 16);
    uint32_t paletteSize = le32(dib + 32);
    // The height counts the colour rows and the mask's; rows run bottom-up.
    const int32_t height = doubled / 2;
    // A negative height, which marks top-down rows in a DIB, fails here through height < 1. The
    // limits on the sides also keep the size sums below small.
    if (headerSize < 40 || headerSize > entry.bytes || le16(dib + 12) != 1 || compression != 0 || width < 1 ||
        width > kMaxSide || height < 1 || height > kMaxSide || doubled % 2 != 0)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return false;
    if (bits <= 8) {
        // A count of 0 means the full palette, 256 colours at 8 bits.
        if (paletteSize == 0 || paletteSize > (1u << bits))
            paletteSize = 1u << bits;
    } else {
        paletteSize = 0;
    }
    // Rows are padded to 4 bytes. At 32 × 32 and 4 bits a colour row takes 16 bytes and a mask row
    // 4, so a 40-byte header, 16 colours and the rows need 40 + 64 + 640 = 744 bytes.
    const size_t colourStride = ((size_t(width) * bits + 31) / 32) * 4;
    const size_t maskStride = ((size_t(width) + 31) / 32) * 4;
    const size_t needed = headerSize + size_t(paletteSize) * 4 + (colourStride + maskStride) * size_t(height);
    // This bounds every palette, colour and mask read that follows, and keeps the hotspot inside
    // the image.
    if (needed > entry.bytes || entry.hotX >= width || entry.hotY >= height)
        return false;
    const unsigned char* palette = dib + headerSize;
    const unsigned char* colours = palette + size_t(paletteSize) * 4;
    const unsigned char* mask = colours + colourStride * size_t(height);

    CursorImage img;
    img.width = width, img.height = height, img.hotX = entry.hotX, img.hotY = entry.hotY;
    img.argb.resize(size_t(width) * size_t(height));
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = colours + colourStride * size_t(height - 1 - y);
        const unsigned char* maskRow = mask + maskStride * size_t(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            uint32_t b, g, r, a = bitSet(maskRow, x) ? 0 : 255;
            if (bits >= 24) {
                const unsigned char* p = row + size_t(x) * (bits / 8);
                b = p[0], g = p[1], r = p[2];
                if (bits == 32 && p[3]) {
                    anyAlpha = true;
                }
            } else {
                // At 4 bits the left pixel is the high half of the byte: 0xA3 gives 10, then 3.
                const uint32_t index = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF
                                                                      : (bitSet(row, x) ? 1 : 0);
                // A palette may be shorter than the bit depth allows; an index past its end would
                // read colour rows as palette entries.
                if (index >= paletteSize)
                    return false;
                const unsigned char* p = palette + size_t(index) * 4;
                b = p[0], g = p[1], r = p[2];
            }
            img.argb[size_t(y) * width + x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    // A 32-bit image with alpha of its own takes it from there, not the mask.
    if (anyAlpha) {
        // Reading a fourth byte per pixel is valid because anyAlpha is set only for 32-bit images.
        for (int y = 0; y < height; ++y) {
            const unsigned char* row = colours + colourStride * size_t(height - 1 - y);
            for (int x = 0; x < width; ++x) {
                uint32_t& px = img.argb[size_t(y) * width + x];
                px = (px & 0x00FFFFFFu) | uint32_t(row[size_t(x) * 4 + 3]) << 24;
            }
        }
    }
    *out = std::move(img);
    return true;
}

namespace {

// An ARGB cursor through RENDER (0.5 and later); 0 where the server lacks it.
Cursor argbCursor(Display* d, const CursorImage& img)
{
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XRenderQueryExtension(d, &event, &error) || !XRenderQueryVersion(d, &major, &minor) ||
        (major == 0 && minor < 5))
        return 0;
    XRenderPictFormat* format = XRenderFindStandardFormat(d, PictStandardARGB32);
    if (!format)
        return 0;
    // RENDER blends with premultiplied colours.
    std::vector<uint32_t> pre(img.argb.size());
    for (size_t i = 0; i < pre.size(); ++i) {
        const uint32_t px = img.argb[i], a = px >> 24;
        // Adding 127 rounds to nearest: 200 at alpha 128 becomes 100, and opaque colours stay
        // unchanged.
        auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
        pre[i] = a << 24 | scale((px >> 16) & 0xFF) << 16 | scale((px >> 8) & 0xFF) << 8 | scale(px & 0xFF);
    }
    x11::ErrorTrap trap;
    const Pixmap pixmap = XCreatePixmap(d, DefaultRootWindow(d), unsigned(img.width), unsigned(img.height), 32);
    XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 32, ZPixmap, 0,
                                 reinterpret_cast<char*>(pre.data()), unsigned(img.width), unsigned(img.height), 32,
                                 img.width * 4);
    Cursor cursor = 0;
    if (image) {
        // The words are in this machine's order; Xlib swaps them for the server.
        const uint32_t one = 1;
        image->byte_order = *reinterpret_cast<const unsigned char*>(&one) ? LSBFirst : MSBFirst;
        const GC gc = XCreateGC(d, pixmap, 0, nullptr);
        XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, unsigned(img.width), unsigned(img.height));
        XFreeGC(d, gc);
        image->data = nullptr;  // ours, not Xlib's to free
        XDestroyImage(image);
        const Picture picture = XRenderCreatePicture(d, pixmap, format, 0, nullptr);
        cursor = XRenderCreateCursor(d, picture, unsigned(img.hotX), unsigned(img.hotY));
        XRenderFreePicture(d, picture);
    }
    XFreePixmap(d, pixmap);
    XSync(d, False);
    // Xlib picks the cursor id on the client side, so a non-zero id proves nothing. The XSync
    // above makes the server answer first, so that errors are known here.
    return trap.errors() ? 0 : cursor;
}

// Two colours and a mask, for a server without RENDER: light pixels white,
// dark ones black, half-transparent ones shown.
Cursor coreCursor(Display* d, const CursorImage& img)
{
    const size_t stride = (size_t(img.width) + 7) / 8;
    std::vector<char> source(stride * size_t(img.height)), mask(source.size());
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint32_t px = img.argb[size_t(y) * img.width + x];
            // Weights of 3, 6 and 1 tenths make pure green 153, hence white, and pure red 76,
            // hence black.
            const uint32_t grey = (((px >> 16) & 0xFF) * 3 + ((px >> 8) & 0xFF) * 6 + (px & 0xFF)) / 10;
            const char bit = static_cast<char>(1 << (x % 8));  // X bitmaps: leftmost pixel in bit 0
            if ((px >> 24) >= 128)
                mask[size_t(y) * stride + size_t(x) / 8] |= bit;
            if (grey >= 128)
                source[size_t(y) * stride + size_t(x) / 8] |= bit;
        }
    const ::Window root = DefaultRootWindow(d);
    const Pixmap s = XCreateBitmapFromData(d, root, source.data(), unsigned(img.width), unsigned(img.height));
    const Pixmap m = XCreateBitmapFromData(d, root, mask.data(), unsigned(img.width), unsigned(img.height));
    XColor white{}, black{};
    white.red = white.green = white.blue = 0xFFFF;
    white.flags = black.flags = DoRed | DoGreen | DoBlue;
    // Set source bits take the first colour, white, and clear ones the second, black; the mask
    // decides which pixels show. The pixmaps can be freed right after.
    const Cursor cursor = XCreatePixmapCursor(d, s, m, &white, &black, unsigned(img.hotX), unsigned(img.hotY));
    XFreePixmap(d, s);
    XFreePixmap(d, m);
    return cursor;
}

std::mutex g_cursorsMutex;
// Made cursors by their resource bytes; guarded by g_cursorsMutex.
std::map<std::tuple<const unsigned char*, size_t, uint32_t>, Cursor> g_cursors;

} // namespace

// Returns 0 when there is no resource, no display or no valid image. Failures are not remembered,
// so a later call tries again.
uintptr_t loadCursor(Module module, uint32_t id)
{
    const Resource res = findResource(module, id, kCursorResourceType);
    if (!res.data)
        return 0;
    Display* d = x11::mainDisplay();
    if (!d)
        return 0;
    // Held until the cursor is stored, so two threads asking for the same one cannot both make it.
    std::lock_guard lock(g_cursorsMutex);
    // The key takes the address of the bytes, not their contents.
    const auto key = std::make_tuple(res.data, res.size, id);
    if (auto it = g_cursors.find(key); it != g_cursors.end())
        return it->second;
    CursorImage img;
    if (!parseCursorFile(res.data, res.size, &img)) {
        x11::reportError("cursor resource %u is not a cursor file", id);
        return 0;
    }
    Cursor cursor = argbCursor(d, img);
    if (!cursor)
        cursor = coreCursor(d, img);
    XFlush(d);
    if (cursor)
        g_cursors[key] = cursor;
    return cursor;
}

} // namespace plat
