/*
 * Bakes a range of characters from a font into one single-channel atlas texture and draws text
 * from it. Create checks the bytes, packs the glyphs, uploads the atlas and fetches the text
 * program; write then has a FontGlyphVector lay the string out and passes the result to
 * drawDGlyphs. Fonts share one text program per OpenGL context, so Create and drawing need a
 * current context. Layouts hold pointers into glyphs, so baking a font again invalidates those
 * made from it before.
 */
#include "tb-gl/Font.h"

#include "tb-gl/ImageShader.h"
#include "tb-gl/Lib.h"
#include "tb-gl/Program.h"
#include "tbx_64/appmsg.h"
#include "plat/gl_context.h"

#include <GL/glew.h>

#include <stb_truetype.h>

#include "FontBytes.h"
#include "FontDraw.h"

#include <cstdarg>
#include <cstdio>

namespace tb::gl {
namespace {

// The rendering context current on this thread.
void* currentContext()
{
    // The pointer serves only as a map key here, so dropping const lets nothing be written through
    // it.
    return const_cast<void*>(plat::GLContext::currentIdentity());
}

// Rows from (1, 1), one pixel between glyphs, a new row below the tallest
// glyph of the last; false when the glyphs do not fit. Each record keeps
// the bottom of its bitmap box as well, which the library's own baking
// does not give.
bool bake(const stbtt_fontinfo& info, float scale, int first, int count, uint8_t* pixels, int side,
          std::vector<e_fontglyph>& out)
{
    int x = 1;
    int y = 1;
    int bottom = 1;
    out.clear();
    for (int i = 0; i < count; ++i) {
        // A code the font lacks yields glyph 0, its missing-glyph shape. Each code therefore gets
        // a record, which lets getGlyph index by code minus firstChar.
        const int glyph = stbtt_FindGlyphIndex(&info, first + i);
        int advance = 0;
        int lsb = 0;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphHMetrics(&info, glyph, &advance, &lsb);
        stbtt_GetGlyphBitmapBox(&info, glyph, scale, scale, &x0, &y0, &x1, &y1);
        const int gw = x1 - x0;
        const int gh = y1 - y0;
        // With side 128, a glyph 27 wide at x = 100 reaches 128 and moves to a new row, while one
        // 26 wide stays and fills columns 100 to 125.
        if (x + gw + 1 >= side) {
            y = bottom;
            x = 1;
        }
        if (y + gh + 1 >= side)
            return false;
        // The stride is the atlas side, so the rows land in place. Only the glyph's own box is
        // written; the gaps rely on the caller passing a zeroed buffer.
        stbtt_MakeGlyphBitmap(&info, pixels + x + y * side, gw, gh, side, scale, scale, glyph);
        e_fontglyph g;
        g.code = first + i;
        g.x0 = uint16_t(x);
        g.y0 = uint16_t(y);
        g.x1 = uint16_t(x + gw);
        g.y1 = uint16_t(y + gh);
        // These offsets run from the pen and the baseline with y pointing down, so yoff is
        // negative for a glyph that rises above the baseline.
        g.xoff = float(x0);
        g.yoff = float(y0);
        g.ybottom = float(y1);
        g.xadvance = scale * float(advance);
        // The same atlas rectangle again as floats, the form drawDGlyphs and the layout read.
        g.x = float(g.x0);
        g.y = float(g.y0);
        g.w = float(gw);
        g.h = float(gh);
        out.push_back(g);
        x += gw + 1;
        if (y + gh + 1 > bottom)
            bottom = y + gh + 1;
    }
    return true;
}

} // namespace

// A context made outside the platform layer where a destroyed one was may
// get its identity: a program this context does not know is one of the old
// context's, and is replaced (its record freed; its GL objects went with
// their context).
tb::glsl::Program* Font::textProgram()
{
    if (!m_GLProg)
        m_GLProg = new std::unordered_map<void*, tb::glsl::Program*>();
    auto& programs = *m_GLProg;
    void* context = currentContext();
    auto found = programs.find(context);
    // A record whose handle is 0 is kept instead of rebuilt, and drawDGlyphs refuses to draw with
    // it.
    if (found != programs.end() && found->second->getHandle() && !glIsProgram(found->second->getHandle())) {
        util::releaseShaderRecords(*found->second);
        delete found->second;
        programs.erase(found);
        found = programs.end();
    }
    if (found == programs.end())
        found =
            programs.emplace(context, tb::glsl::Program::CreateFromVertFragText(util::kTextVert, util::kTextFrag))
                .first;
    return found->second;
}

std::unordered_map<void*, tb::glsl::Program*>* Font::m_GLProg = nullptr;

Font::Font() = default;

// Only the name and height are stored. With no glyphs baked, write returns at once.
Font::Font(const std::string& name, int height) : pixHeight(height), fontType(name) {}

Font::Font(std::vector<uint8_t>& bytes, const std::string& name, int height)
{
    Create(bytes, name, height);
}

bool Font::Create(const std::string& path, int height)
{
    std::vector<uint8_t> bytes;
    if (!readFileBytes(bytes, path))
        return false;
    return Create(bytes, path, height);
}

bool Font::Create(std::vector<uint8_t>& bytes, const std::string& name, int height)
{
    fontType = name;
    pixHeight = height;
    if (height <= 0 || bytes.empty())
        return false;
    // A font baked again replaces its glyphs and atlas.
    glyphs.clear();
    if (tex)
        glDeleteTextures(1, &tex);
    tex = 0;
    ok = 0;

    bool result = false;
    stbtt_fontinfo info;
    const int offset = tb::gl::util::checkedFontOffset(bytes);
    if (offset >= 0 && stbtt_InitFont(&info, bytes.data(), offset)) {
        const float s = stbtt_ScaleForPixelHeight(&info, float(height));
        const int count = lastChar - firstChar + 1;
        std::vector<e_fontglyph> baked;
        std::vector<uint8_t> bitmap;
        int side = 0;
        // Tries square atlases from 128 to 4096 pixels a side and keeps the first that fits. 1 <<
        // (2 * n) is side times side, 16384 bytes for n = 7, and assign also wipes what a failed
        // attempt left behind.
        for (int n = 7; n <= 12 && !side; ++n) {
            bitmap.assign(size_t(1) << (2 * n), 0);
            if (bake(info, s, firstChar, count, bitmap.data(), 1 << n, baked))
                side = 1 << n;
        }
        if (!side) {
            appmsg("[ERROR] NO SUITABLE SIZE FOR FONT");
        } else {
            glyphs = std::move(baked);
            glGenTextures(1, &tex);
            glBindTexture(GL_TEXTURE_2D, tex);
            // Storage made this way cannot be resized, which is why baking again needs a new
            // texture name.
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8, side, side);
            // Rows are tightly packed. Sides are powers of two from 128 up, so they also meet GL's
            // default row alignment of 4.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, GL_RED, GL_UNSIGNED_BYTE, bitmap.data());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glBindTexture(GL_TEXTURE_2D, 0);
            atlasWidth = atlasHeight = side;
            scale = s;
            int a = 0, d = 0, g = 0;
            stbtt_GetFontVMetrics(&info, &a, &d, &g);
            ascent = a;
            descent = d;
            lineGap = g;
            ok = 1;
            result = true;
        }
    }

    // This runs after a failed bake too. Vertex arrays are not shared between contexts, so vao
    // belongs to the context current here and is kept when the font is baked again.
    program = textProgram();
    if (!vao)
        glGenVertexArrays(1, &vao);
    return result;
}

e_fontglyph* Font::getGlyph(int code)
{
    if (code < firstChar || code > lastChar)
        return nullptr;
    // The size check is still needed for a code within range, since glyphs is empty until a bake
    // succeeds.
    const size_t i = size_t(code - firstChar);
    return i < glyphs.size() ? &glyphs[i] : nullptr;
}

int Font::drawDGlyphs(FontGlyphVector& layout, float* mvp, float* color, float offX, float offY, float maskX,
                      float maskY, float maskW, float maskH)
{
    if (glyphs.empty() || !program || !program->getHandle())
        return 0;
    util::drawGlyphs(*program, tex, vao, layout.v, {mvp, color, offX, offY, maskX, maskY, maskW, maskH},
                     [](const e_fontglyph& g) { return std::array<float, 4>{g.x, g.y, g.w, g.h}; });
    return 0;
}

void Font::write(float* mvp, float* color, float x, float y, std::string text)
{
    write(mvp, color, x, y, 0, 0, 0, std::move(text));
}

void Font::write(float* mvp, float* color, float x, float y, int hAlign, int vAlign, int /*reserved*/,
                 std::string text)
{
    if (glyphs.empty())
        return;
    // The huge width keeps lines from wrapping, so only line breaks in the text start new ones.
    // Alignment 0 leaves the lines at the left; hAlign and vAlign move the block as a whole.
    gv.Process(this, 1e10f, 1e10f, 0, 0, 1, 1, 0, std::move(text));
    float box[4];
    gv.calculateBoundindBox(box);
    // x and y are changed in place: for a box 80 wide and x = 200, hAlign 1 gives 160 and hAlign 2
    // gives 120.
    util::alignText(box, hAlign, vAlign, x, y);
    // The layout puts its first baseline at 0, so adding the ascent, scaled from font units to
    // pixels, makes y the top of the text. The mask is wide enough to cut nothing in practice.
    drawDGlyphs(gv, mvp, color, x, y + float(ascent) * scale, -1e10f, -1e10f, 2e10f, 2e10f);
}

void Font::writeFormat(float* mvp, float* color, float x, float y, const char* format, ...)
{
    char buf[4096];
    va_list args;
    va_start(args, format);
    // Longer output is cut to 4095 bytes and still terminated.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    write(mvp, color, x, y, buf);
}

void Font::writeFormat(float* mvp, float* color, float x, float y, int hAlign, int vAlign, int reserved,
                       const char* format, ...)
{
    char buf[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    write(mvp, color, x, y, hAlign, vAlign, reserved, buf);
}

} // namespace tb::gl
