/*
 * Bakes the glyphs of a TrueType font into one square single-channel texture and draws text from
 * it. Create fills the glyph table, the texture and the metrics, and needs a current GL context.
 * The write calls lay a text out in a FontGlyphVector and pass it to drawDGlyphs, which fetches
 * the program and vertex array of the current context from textProgram. Those are shared by all
 * fonts and kept in a map under a lock, while the glyphs and the texture belong to the font.
 */
#include "tb-gl/Font.h"

#include "DrawSteps.h"

#include "tb-gl/Lib.h"
#include "tb-gl/Program.h"
#include "tbx_64/appmsg.h"
#include "plat/gl_context.h"

#include <GL/glew.h>

#include <stb_truetype.h>

#include "FontBytes.h"
#include "FontDraw.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

namespace tb::gl {
namespace {

// In bytes with the closing zero, so a formatted text holds at most 4095 characters.
constexpr size_t kFormatBuffer = 4096;

// Every UI window draws in a context of its own, which shares no objects
// with the others (and vertex arrays are never shared), so the text
// program and its vertex array are made once per context.
struct TextObjects {
    tb::glsl::Program* program = nullptr;
    unsigned int vao = 0;
};

std::mutex textMutex;                                  // guards textObjects
std::map<const void*, TextObjects>* textObjects = nullptr;  // never freed: no context is left at exit

// Drops a record left by a destroyed context whose identity a new context
// made outside the platform layer took over: its GL objects went with that
// context, so only memory is freed here, without a GL call that could hit
// the new context's objects.
void forgetStale(TextObjects& t)
{
    tb::gl::util::releaseShaderRecords(*t.program);
    // Zeroed before the delete, so that the destructor does not see a number that may by now name
    // an object of the new context.
    t.program->handle = 0;
    delete t.program;
    t = TextObjects{};
}

} // namespace

// Gives the program and, through `vao`, the vertex array of the current context, making both on
// its first call there. The program is returned even when linking failed, so callers test
// isLinked.
tb::glsl::Program* Font::textProgram(unsigned int& vao)
{
    std::lock_guard lock(textMutex);
    if (!textObjects)
        textObjects = new std::map<const void*, TextObjects>();
    // A context seen for the first time gets an empty record here.
    TextObjects& t = (*textObjects)[plat::GLContext::currentIdentity()];
    // A handle of 0 is not taken as stale, so a program that got none is kept and not built again
    // at every draw. The vertex array is tested in either case.
    if (t.program && ((t.program->handle && !glIsProgram(t.program->handle)) || !glIsVertexArray(t.vao)))
        forgetStale(t);
    if (!t.program) {
        // The bind below also matters to the stale test above: glIsVertexArray denies a name that
        // was never bound, and the record would be dropped on the next call.
        glGenVertexArrays(1, &t.vao);
        // A vertex array exists only once bound.
        glBindVertexArray(t.vao);
        glBindVertexArray(0);
        t.program = new tb::glsl::Program;
        t.program->AddText(tb::gl::util::kTextVert, tb::glsl::ShaderType::Vertex);
        t.program->AddText(tb::gl::util::kTextFrag, tb::glsl::ShaderType::Fragment);
        t.program->Link(true);
    }
    vao = t.vao;
    return t.program;
}

// Only notes the name and height; the write calls draw nothing until a Create has filled the
// glyphs.
Font::Font(std::string fontName, int height) : pixelHeight(height), name(std::move(fontName)) {}

// A constructor cannot return Create's result; Create sets `ok` when it succeeds.
Font::Font(std::vector<unsigned char>& ttf, std::string fontName, int height)
{
    Create(ttf, std::move(fontName), height);
}

// The path also becomes the font's name.
bool Font::Create(std::string path, int height)
{
    std::vector<uint8_t> bytes;
    if (!readFileBytes(bytes, path))
        return false;
    return Create(bytes, path, height);
}

// Bakes into ever larger squares, 128, 256 and so on up to 4096, and keeps the first that holds
// every glyph. Members are touched only after a bake has succeeded, so a false return leaves the
// font as it was. Nothing that is kept points into `ttf`.
bool Font::Create(std::vector<unsigned char>& ttf, std::string fontName, int height)
{
    if (height < 1 || ttf.empty())
        return false;
    stbtt_fontinfo info;
    // Collections are not taken here: the first font must start the file.
    if (tb::gl::util::checkedFontOffset(ttf) != 0 || !stbtt_InitFont(&info, ttf.data(), 0))
        return false;
    // Both ends count: codes 32 to 126, for example, would make 95 glyphs.
    const int n = lastCode - firstCode + 1;
    const float s = stbtt_ScaleForPixelHeight(&info, float(height));
    std::vector<stbtt_bakedchar> baked(static_cast<size_t>(n));
    for (int side = 128; side <= 4096; side *= 2) {
        std::vector<unsigned char> bitmap(size_t(side) * size_t(side));
        // The result is positive only when all glyphs fitted; 0 or a negative count means that
        // some did not, and the next size is tried.
        if (stbtt_BakeFontBitmap(ttf.data(), 0, float(height), bitmap.data(), side, side, firstCode, n,
                                 baked.data()) <= 0)
            continue;
        // Glyphs are stored in code order from firstCode on, which is what lets getGlyph find one
        // by subtraction.
        for (int i = 0; i < n; ++i) {
            const stbtt_bakedchar& b = baked[size_t(i)];
            int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
            // Boxes are measured from the baseline with y pointing down, so by1 is positive for a
            // letter that reaches below the line. The scale is the one the bake uses for this
            // height.
            stbtt_GetCodepointBitmapBox(&info, firstCode + i, s, s, &bx0, &by0, &bx1, &by1);
            e_fontglyph g;
            g.code = firstCode + i;
            g.x0 = b.x0;
            g.y0 = b.y0;
            g.x1 = b.x1;
            g.y1 = b.y1;
            g.xoff = b.xoff;
            g.yoff = b.yoff;
            g.ybottom = float(by1);
            g.xadvance = b.xadvance;
            g.tpos[0] = float(b.x0);
            g.tpos[1] = float(b.y0);
            g.tsize[0] = float(b.x1 - b.x0);
            g.tsize[1] = float(b.y1 - b.y0);
            glyphs.push_back(g);
        }
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8, side, side);
        // Rows of one byte a pixel are not 4-byte aligned in general.
        GLint unpack = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, GL_RED, GL_UNSIGNED_BYTE, bitmap.data());
        // The alignment is state of the context, so the former value is put back for whatever
        // uploads next.
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        atlasWidth = atlasHeight = side;
        pixelHeight = height;
        scale = s;
        // These three come in the font's own units; multiplied by `scale` they are pixels.
        stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
        ok = true;
        name = std::move(fontName);
        return true;
    }
    appmsg("[ERROR] NO SUITABLE SIZE FOR FONT");
    return false;
}

// Null for a code outside the baked range, and for any code while nothing is baked. The pointer
// goes into the glyph table and lasts only as long as that is not changed.
e_fontglyph* Font::getGlyph(int code)
{
    if (code < firstCode || code > lastCode)
        return nullptr;
    const size_t i = size_t(code - firstCode);
    return i < glyphs.size() ? &glyphs[i] : nullptr;
}

// Offsets place the layout's origin, and the mask is given as a corner and a size. The result is 0
// whether or not anything was drawn.
int Font::drawDGlyphs(FontGlyphVector& layout, float* mvp, float* color, float offX, float offY, float maskX,
                      float maskY, float maskW, float maskH)
{
    if (glyphs.empty())
        return 0;
    unsigned int vao = 0;
    tb::glsl::Program* program = textProgram(vao);
    if (!program || !program->isLinked())
        return 0;
    // Tells drawGlyphs where a glyph lies in the texture, in texels: one baked from x 10 to 18
    // gives position 10 and width 8.
    const auto atlasRect = [](const e_fontglyph& g) {
        return std::array<float, 4>{g.tpos[0], g.tpos[1], g.tsize[0], g.tsize[1]};
    };
    util::drawGlyphs(*program, texture, vao, layout.glyphs, {mvp, color, offX, offY, maskX, maskY, maskW, maskH},
                     atlasRect);
    return 0;
}

// `y` is the top of the line: the ascent is added to reach the baseline, so 100 with an ascent of
// 12 draws at 112. The mask runs from -1e10 to 1e10 both ways, so it cuts nothing in practice.
void Font::write(float* mvp, float* color, float x, float y, std::string text)
{
    if (glyphs.empty())
        return;
    FontGlyphVector layout;
    layout.Process(this, 1e10f, 0, 0, 0, 1, 1, 0, std::move(text));
    drawDGlyphs(layout, mvp, color, x, y + getPixAscent(), -1e10f, -1e10f, 2e10f, 2e10f);
}

void Font::write(float* mvp, float* color, float x, float y, int alignX, int alignY, int /*extra*/,
                 std::string text)
{
    if (glyphs.empty())
        return;
    FontGlyphVector layout;
    layout.Process(this, 1e10f, 0, 0, 0, 1, 1, 0, std::move(text));
    float box[4];
    layout.calculateBoundindBox(box);
    // Moves x and y by the measured box of the text, before the ascent is added.
    util::alignText(box, alignX, alignY, x, y);
    drawDGlyphs(layout, mvp, color, x, y + getPixAscent(), -1e10f, -1e10f, 2e10f, 2e10f);
}

// Longer results are cut to the buffer.
void Font::writeFormat(float* mvp, float* color, float x, float y, const char* format, ...)
{
    char text[kFormatBuffer];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // After a negative result the buffer's content cannot be relied on, so an empty text is
    // written instead.
    write(mvp, color, x, y, n < 0 ? std::string() : std::string(text));
}

// Formats for itself, because a variadic function cannot pass its arguments on to another one.
// Alignment is measured on the text after any cut.
void Font::writeFormat(float* mvp, float* color, float x, float y, int alignX, int alignY, int extra,
                       const char* format, ...)
{
    char text[kFormatBuffer];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    write(mvp, color, x, y, alignX, alignY, extra, n < 0 ? std::string() : std::string(text));
}

} // namespace tb::gl
