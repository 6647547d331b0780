// minigdi's text: fonts found by fontconfig, glyphs drawn by FreeType.
#include "minigdi_internal.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <mutex>
#include <string>

namespace plat::gdi {

// A FreeType library is not safe across threads, so every use of it goes
// through one lock.
std::mutex& ftLock()
{
    // Built on first use, so it is ready even for callers that run during static initialisation.
    // It is not recursive: code holding it must not create or destroy a Font.
    static std::mutex m;
    return m;
}

// The shared header only declares this type, which keeps the FreeType headers out of the other
// parts.
struct FontFace {
    FT_Face face = nullptr;
};

namespace {

// Set up once; a failed start is remembered as null and not tried again. makeFont calls it with
// ftLock held.
FT_Library library()
{
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l))
            l = nullptr;
        return l;
    }();
    return lib;
}

// The file of the installed font nearest to the face asked for.
bool matchFont(const char* face, int weight, bool italic, std::string* file, int* index)
{
    FcPattern* pat = FcPatternCreate();
    if (!pat)
        return false;
    // Weights from 600 up ask for bold and lower ones for regular, so 500 is regular.
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(face && *face ? face : "sans-serif"));
    FcPatternAddInteger(pat, FC_WEIGHT, weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Both substitutions must come before the match: they add the configured aliases and the
    // defaults it compares by. A face that is not installed then yields a near one instead of a
    // failure.
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    if (!match)
        return false;
    FcChar8* path = nullptr;
    // The path belongs to the match pattern, so it is copied into *file before that is destroyed.
    // The index picks a face within a collection file.
    bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (ok) {
        *file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch)
            *index = 0;
    }
    FcPatternDestroy(match);
    return ok;
}

Font* makeFont(int height, int weight, bool italic, const char* faceName)
{
    std::string file;
    int index = 0;
    if (!matchFont(faceName, weight, italic, &file, &index))
        return nullptr;
    std::lock_guard lock(ftLock());
    FT_Library lib = library();
    FT_Face face = nullptr;
    if (!lib || FT_New_Face(lib, file.c_str(), index, &face))
        return nullptr;
    // Negative: the em size; positive: the cell (ascent + descent).
    int em = 13;
    // For a cell height of 16 and a face with 2048 units per em, ascender 1900 and descender -500,
    // em is 16 * 2048 / 2400 = 13. Height 0 keeps the preset 13.
    if (height < 0)
        em = -height;
    else if (height > 0 && face->ascender - face->descender > 0)
        em = std::max(1, static_cast<int>(static_cast<int64_t>(height) * face->units_per_EM /
                                          (face->ascender - face->descender)));
    // No Font owns the face yet, so a failure has to close it here.
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::min(em, 2048)))) {
        FT_Done_Face(face);
        return nullptr;
    }
    auto* f = new Font;
    f->face = new FontFace{face};
    // FreeType metrics are in 1/64 pixel and are rounded up so the cell holds the whole glyph: 800
    // is 12.5 pixels and becomes 13. The descender is negative below the baseline, hence the sign
    // change.
    f->ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    f->descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    return f;
}

// Rounds to the nearest pixel: 500/64 is 7.8 and becomes 8. The load target and rounding match
// TextOutA, and a character that fails to load counts 0, as it moves no pen there; measured and
// drawn widths thus agree.
int advance(FT_Face face, unsigned char c)
{
    if (FT_Load_Char(face, c, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO))
        return 0;
    return static_cast<int>((face->glyph->advance.x + 32) >> 6);
}

// The caller must hold ftLock; locking again here would deadlock.
int extentLocked(Font* f, const char* text, int length)
{
    int w = 0;
    for (int i = 0; i < length; ++i)
        w += advance(f->face->face, static_cast<unsigned char>(text[i]));
    return w;
}

} // namespace

// Closing a face changes the shared library object, so it takes the lock too.
Font::~Font()
{
    if (face) {
        std::lock_guard lock(ftLock());
        FT_Done_Face(face->face);
        delete face;
    }
}

// Made on the first call and shared from then on; if that attempt fails, later calls return null
// as well. Must not be called with ftLock held, since makeFont takes it.
Font* defaultFont()
{
    static Font* f = [] {
        Font* n = makeFont(-13, FW_NORMAL, false, "DejaVu Sans");
        if (n)
            n->stock = true;
        return n;
    }();
    return f;
}

} // namespace plat::gdi

using namespace plat::gdi;

HFONT CreateFontA(int height, int, int, int, int weight, DWORD italic, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                  DWORD, const char* face)
{
    return makeFont(height, weight, italic != 0, face);
}

BOOL GetTextExtentPoint32A(HDC hdc, const char* text, int length, SIZE_* size)
{
    if (!hdc || !size || (!text && length > 0) || length < 0)
        return 0;
    Font* f = hdc->s.font;
    if (!f)
        return 0;
    std::lock_guard lock(ftLock());
    size->cx = extentLocked(f, text, length);
    // The height is the font's, not the text's, so an empty text still measures one line.
    size->cy = f->ascent + f->descent;
    return 1;
}

BOOL TextOutA(HDC hdc, int x, int y, const char* text, int length)
{
    if (!hdc || (!text && length > 0) || length < 0)
        return 0;
    Font* f = hdc->s.font;
    RECT area;
    // Having nowhere to draw counts as success; only a missing font fails.
    if (!f || !drawArea(hdc, &area))
        return f != nullptr;
    Bitmap* b = hdc->s.bitmap;
    std::lock_guard lock(ftLock());
    FT_Face face = f->face->face;
    // TA_CENTER's bits include TA_RIGHT's, so the masked value is compared whole rather than bit
    // by bit. A text 41 wide centred on 100 starts at 100 - 20 = 80.
    if ((hdc->s.textAlign & TA_CENTER) == TA_RIGHT)
        x -= extentLocked(f, text, length);
    else if ((hdc->s.textAlign & TA_CENTER) == TA_CENTER)
        x -= extentLocked(f, text, length) / 2;
    // The whole background goes down before the first glyph, so it cannot cover ink that reaches
    // into a neighbour's cell.
    if (hdc->s.bkMode == OPAQUE) {
        int w = extentLocked(f, text, length);
        uint32_t bk = toPixel(hdc->s.bk);
        for (int yy = std::max<int>(y, area.top); yy < std::min<int>(y + f->ascent + f->descent, area.bottom); ++yy)
            for (int xx = std::max<int>(x, area.left); xx < std::min<int>(x + w, area.right); ++xx)
                b->write(xx, yy, bk);
    }
    uint32_t ink = toPixel(hdc->s.text);
    int pen = x;
    // y is the top of the cell, while glyph positions count from the baseline.
    int baseline = y + f->ascent;
    for (int i = 0; i < length; ++i) {
        // 8-bit texts: each byte is its Latin-1 code point.
        if (FT_Load_Char(face, static_cast<unsigned char>(text[i]),
                         FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME))
            continue;
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
            for (unsigned r = 0; r < bm.rows; ++r) {
                const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
                int yy = baseline - g->bitmap_top + static_cast<int>(r);
                if (yy < area.top || yy >= area.bottom)
                    continue;
                for (unsigned c = 0; c < bm.width; ++c) {
                    int xx = pen + g->bitmap_left + static_cast<int>(c);
                    // Eight pixels to a byte, the leftmost in the top bit: column 10 is byte 1,
                    // mask 0x80 >> 2 = 0x20.
                    if (xx >= area.left && xx < area.right && (src[c >> 3] & (0x80 >> (c & 7))))
                        b->write(xx, yy, ink);
                }
            }
        }
        pen += static_cast<int>((g->advance.x + 32) >> 6);
    }
    return 1;
}
