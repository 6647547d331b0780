/*
 * Loads bitmap fonts and draws text from them as textured quads. Open and OpenFromResource pass
 * the raw bytes to load, which checks the declared sizes, copies the header and glyph table, and
 * has buildAtlas turn the trailing PNG into a texture. The writing methods format into one of two
 * buffers owned by the font, then writeText looks up each byte's glyph, emits its quad and
 * advances the pen. As those buffers are shared between calls, one font object must not be used
 * for writing from two threads at once.
 */
#include "tbxMM/tbxGL_Font.h"
#include "KitFail.h"
#include "tbxMM/tbxGL_Helpers.h"
#include "tbx_64/CstFile.h"

#include "plat/resources.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

using tbxmm_internal::kFail;
// Upper limit for the glyph count a font may declare; a count outside 1 to this value makes load
// keep the font without glyphs.
constexpr int kMaxGlyphs = 4095;
// Deflate cannot shrink data by more than about 1032:1, so a PNG of n bytes
// holds at most that many times n pixels: a larger atlas is a lie.
constexpr uint64_t kMaxInflation = 1032;

// Formats into a buffer that must hold kFONT_TEXT_BUFFER bytes; longer text is cut to fit. A null
// format or a formatting error yields an empty string, so the callers can draw the result
// unconditionally.
void vformat(char* buffer, const char* fmt, va_list ap)
{
    if (!buffer)
        return;
    if (!fmt || std::vsnprintf(buffer, kFONT_TEXT_BUFFER, fmt, ap) < 0)
        buffer[0] = 0;
}

} // namespace

// The header and both text buffers live as long as the object; Close merely resets the header, so
// a font can be opened again and again.
CtbxGL_Font::CtbxGL_Font()
    : tbx("CtbxGL_Font", nullptr), header(new etbxGL_FONT_HEADER{}), glyphs(nullptr), atlas(0), hasAtlas(0),
      normalised(0), atlasWidth(0), atlasHeight(0), target(GL_TEXTURE_2D), pixelFormat(GL_LUMINANCE_ALPHA),
      text1(static_cast<char*>(std::calloc(kFONT_TEXT_BUFFER, 1))),
      text2(static_cast<char*>(std::calloc(kFONT_TEXT_BUFFER, 1))), path(nullptr), resourceId(0), glyphSpacing(0)
{
}

CtbxGL_Font::CtbxGL_Font(const char* p) : CtbxGL_Font()
{
    Open(p);
}

CtbxGL_Font::~CtbxGL_Font()
{
    Close();
    delete header;
    std::free(text1);
    std::free(text2);
}

// Returns to the state without a font but keeps the header allocation, the text buffers and the
// glyph spacing. Deleting the atlas requires the GL context that owns it to be current.
void CtbxGL_Font::Close()
{
    std::free(glyphs);
    glyphs = nullptr;
    if (atlas)
        glDeleteTextures(1, &atlas);
    atlas = 0;
    hasAtlas = normalised = 0;
    atlasWidth = atlasHeight = 0;
    *header = etbxGL_FONT_HEADER{};
    std::free(path);
    path = nullptr;
    resourceId = 0;
}

// Closes the current font first, so after a failure no font is loaded. The path is remembered only
// on success.
int CtbxGL_Font::Open(const char* p)
{
    Close();
    CstFile f;
    if (!p || f.OpenReadOnly(p) != 0)
        return kFail;
    const uint64_t size = f.GetSize();
    // The whole file bounds everything it declares; fonts are small.
    if (size < sizeof(etbxGL_FONT_HEADER) || size > (256u << 20))
        return kFail;
    // A temporary copy of the file; load copies what it keeps, so this may go when Open returns.
    std::vector<uint8_t> bytes(size);
    if (f.Read(bytes.data(), size) != size)
        return kFail;
    f.Close();
    const int r = load(bytes.data(), bytes.size());
    if (r == 0)
        path = strdup(p);
    return r;
}

// Same path as Open but from a module's embedded resource, remembering the id instead of a path. A
// null resource type ends up as an empty resource and fails.
int CtbxGL_Font::OpenFromResource(uint32_t id, const char* resourceType, void* module)
{
    Close();
    plat::Resource res = resourceType ? plat::findResource(module, id, resourceType) : plat::Resource{};
    if (!res.data || res.size < sizeof(etbxGL_FONT_HEADER))
        return kFail;
    const int r = load(res.data, res.size);
    if (r == 0)
        resourceId = id;
    return r;
}

// Expects the header, then the glyph table, then the atlas PNG, back to back. The size must be at
// least that of the header, which both callers check; the subtraction below would wrap otherwise.
int CtbxGL_Font::load(const uint8_t* bytes, size_t size)
{
    std::memcpy(header, bytes, sizeof *header);
    const int count = header->glyphCount;
    if (count < 1 || count > kMaxGlyphs)
        return 0;  // an open font without glyphs
    const size_t tableBytes = static_cast<size_t>(count) * sizeof(etbxGL_FONT_GLYPH);
    const size_t rest = size - sizeof *header;
    // The table is tested first so that the second subtraction cannot wrap. With 1000 bytes after
    // the header and a table of 800, an atlas of 300 is refused because just 200 remain.
    if (tableBytes > rest || header->atlasBytes > rest - tableBytes) {
        log(3, "Open / glyph table or atlas past the end of the font");
        Close();
        return kFail;
    }
    glyphs = static_cast<etbxGL_FONT_GLYPH*>(std::malloc(tableBytes));
    if (!glyphs) {
        Close();
        return kFail;
    }
    std::memcpy(glyphs, bytes + sizeof *header, tableBytes);
    const int r = buildAtlas(bytes + sizeof *header + tableBytes, header->atlasBytes);
    // Without a decoder the glyph table alone still serves (untextured).
    if (r != 0 && tbxGLMediaMan.callback) {
        Close();
        return kFail;
    }
    return 0;
}

// Decodes the PNG to grey and uploads it as a luminance and alpha texture with mipmaps. Needs a
// registered decoder and a current GL context; the caller closes the font if this fails while a
// decoder exists.
int CtbxGL_Font::buildAtlas(const uint8_t* png, uint32_t count)
{
    if (!tbxGLMediaMan.callback)
        return kFail;
    if (atlas)
        glDeleteTextures(1, &atlas);
    atlas = 0;
    const int w = header->atlasWidth, h = header->atlasHeight;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Tests the declared size before any memory is reserved for it. An atlas of 512 by 512 has
    // 262144 pixels, so a PNG of 254 bytes (at most 262128) is refused and one of 255 passes.
    if (w <= 0 || h <= 0 || w > maxSize || h > maxSize ||
        static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxInflation * count) {
        log(3, "Open / atlas %dx%d does not fit", w, h);
        return kFail;
    }
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<uint8_t> grey, pairs;
    try {
        grey.assign(pixels * 2, 0);
        pairs.resize(pixels * 2);
    } catch (const std::bad_alloc&) {
        return kFail;
    }
    if (png && count)
        tbxGLMediaMan.DecodeBuffer(grey.data(), png, count, w, h, 8, 1, 8, "PNG");
    // Grey serves as both brightness and opacity: a value of 200 becomes the pair 200, 200, so
    // black areas of the atlas turn transparent under blending.
    for (size_t i = 0; i < pixels; ++i)
        pairs[2 * i] = pairs[2 * i + 1] = grey[i];
    glGenTextures(1, &atlas);
    hasAtlas = normalised = 1;
    atlasWidth = w, atlasHeight = h;
    target = GL_TEXTURE_2D;
    pixelFormat = GL_LUMINANCE_ALPHA;
    // Rows are 2 × w bytes without padding. With w 5 that is 10 bytes, where an alignment of 4
    // would make GL step 12 and skew the image; the old setting is restored afterwards.
    GLint align = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, atlas);
    GLfloat aniso = 0;
    // The value stays 0 when the extension is missing, which skips the setting; the glGetError
    // below then clears the error from the query.
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &aniso);
    if (aniso > 0)
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, aniso);
    glGetError();
    // This filter samples smaller levels, so the texture is unusable until the mipmaps below
    // exist.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gluBuild2DMipmaps(GL_TEXTURE_2D, 4, w, h, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, pairs.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, align);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 0;
}

void CtbxGL_Font::Bind()
{
    if (atlas) {
        glEnable(target);
        glBindTexture(target, atlas);
    }
}

int CtbxGL_Font::BeginDraw()
{
    glEnable(target);
    if (atlas)
        glBindTexture(target, atlas);
    return 0;
}

int CtbxGL_Font::EndDraw()
{
    glDisable(target);
    glBindTexture(target, 0);
    return 0;
}

// Stretches the whole atlas over four freely placed corners. The caller must have bound the
// texture, as QuickDraw does through Bind.
void CtbxGL_Font::DrawRaw(float x0, float y0, float z0, float x1, float y1, float z1, float x2, float y2, float z2,
                          float x3, float y3, float z3, float r, float g, float b, float a)
{
    // Texture coordinates run from 0 to 1 when normalised, and in texels otherwise.
    const float s = normalised ? 1.0f : static_cast<float>(atlasWidth);
    const float t = normalised ? 1.0f : static_cast<float>(atlasHeight);
    glBegin(GL_QUADS);
    glColor4f(r, g, b, a);
    glNormal3f(0, 0, 1);
    glTexCoord2f(0, 0), glVertex3f(x0, y0, z0);
    glTexCoord2f(s, 0), glVertex3f(x1, y1, z1);
    glTexCoord2f(s, t), glVertex3f(x2, y2, z2);
    glTexCoord2f(0, t), glVertex3f(x3, y3, z3);
    glEnd();
}

void CtbxGL_Font::QuickDraw(float x, float y, float z, float r, float g, float b, float a)
{
    Bind();
    const float w = static_cast<float>(atlasWidth), h = static_cast<float>(atlasHeight);
    DrawRaw(x, y, z, x + w, y, z, x + w, y + h, z, x, y + h, z, r, g, b, a);
    EndDraw();
}

// Draws a source rectangle given in atlas pixels into a destination rectangle. For a normalised
// texture the source is divided by the atlas size: x 128 of 512 becomes 0.25.
void CtbxGL_Font::DrawPortion2D(double sx0, double sy0, double sx1, double sy1, double dx0, double dy0, double dx1,
                                double dy1, double r, double g, double b, double a)
{
    if (normalised && atlasWidth > 0 && atlasHeight > 0) {
        sx0 /= atlasWidth, sx1 /= atlasWidth;
        sy0 /= atlasHeight, sy1 /= atlasHeight;
    }
    glPushMatrix();
    Bind();
    glBegin(GL_QUADS);
    glColor4d(r, g, b, a);
    glNormal3f(0, 0, 1);
    glTexCoord2d(sx0, sy0), glVertex2d(dx0, dy0);
    glTexCoord2d(sx1, sy0), glVertex2d(dx1, dy0);
    glTexCoord2d(sx1, sy1), glVertex2d(dx1, dy1);
    glTexCoord2d(sx0, sy1), glVertex2d(dx0, dy1);
    glEnd();
    EndDraw();
    glPopMatrix();
}

// The character byte is itself the table index, with no mapping in between. Null means no glyphs
// are loaded or the byte lies past the table.
const etbxGL_FONT_GLYPH* CtbxGL_Font::glyph(unsigned char c) const
{
    return glyphs && c < header->glyphCount ? &glyphs[c] : nullptr;
}

// Emits one quad and must be called between glBegin(GL_QUADS) and glEnd. Y grows downwards: with
// baseline 20, yOffset 15 and height 18 the glyph spans y 5 to 23.
void CtbxGL_Font::emitGlyph(const etbxGL_FONT_GLYPH& gl, float pen, float baseline)
{
    // Without an atlas the size is 0, and dividing by 1 keeps the coordinates finite.
    const float W = atlasWidth > 0 ? static_cast<float>(atlasWidth) : 1.0f;
    const float H = atlasHeight > 0 ? static_cast<float>(atlasHeight) : 1.0f;
    const float left = pen + gl.xOffset, right = left + gl.width;
    const float top = baseline - gl.yOffset, bottom = top + gl.height;
    glNormal3f(0, 0, 1);
    glTexCoord2f(gl.x / W, gl.y / H), glVertex3f(left, top, 0);
    glTexCoord2f((gl.x + gl.width) / W, gl.y / H), glVertex3f(right, top, 0);
    glTexCoord2f((gl.x + gl.width) / W, (gl.y + gl.height) / H), glVertex3f(right, bottom, 0);
    glTexCoord2f(gl.x / W, (gl.y + gl.height) / H), glVertex3f(left, bottom, 0);
}

void CtbxGL_Font::writeText(float x, float y, double r, double g, double b, double a, const char* text)
{
    if (!glyphs || !text)
        return;
    // The given y is the top of the line; the header's baseline moves down to where the glyphs
    // sit.
    const float baseline = y + static_cast<float>(header->baseline);
    glEnable(target);
    glBindTexture(target, atlas);
    glBegin(GL_QUADS);
    glColor4d(r, g, b, a);
    float pen = x;
    // Read as unsigned so bytes from 128 up index the table rather than turning negative.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        const etbxGL_FONT_GLYPH* gl = glyph(*c);
        // A byte without a glyph is skipped and takes no width, which GetTextExtent mirrors.
        if (!gl)
            continue;
        // A space just moves the pen, so no quad is spent on it.
        if (*c != ' ')
            emitGlyph(*gl, pen, baseline);
        pen += gl->advance + glyphSpacing;
    }
    glEnd();
    glDisable(target);
    glBindTexture(target, 0);
}

void CtbxGL_Font::Write(float x, float y, double r, double g, double b, double a, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vformat(text1, fmt, ap);
    va_end(ap);
    writeText(x, y, r, g, b, a, text1);
}

void CtbxGL_Font::Write(float x, float y, const float rgba[4], const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vformat(text2, fmt, ap);
    va_end(ap);
    writeText(x, y, rgba[0], rgba[1], rgba[2], rgba[3], text2);
}

// Scales about the point x, y: the translation places the origin there, and the text is then
// written at 0, 0 so its position is not scaled too.
void CtbxGL_Font::WriteSc(float x, float y, float scale, double r, double g, double b, double a, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vformat(text2, fmt, ap);
    va_end(ap);
    glPushMatrix();
    glTranslatef(x, y, 0);
    glScalef(scale, scale, scale);
    writeText(0, 0, r, g, b, a, text2);
    glPopMatrix();
}

void CtbxGL_Font::WriteEx(float x, float y, float scale, int align, int extraPasses, const double rgba[4],
                          const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vformat(text2, fmt, ap);
    va_end(ap);
    // The extent is in unscaled font units, so it is scaled before aligning. A text 100 wide at
    // scale 2 covers 200; align 1 then shifts it by -100 to centre it on x, and align 2 by -200 to
    // end there.
    const float extent = GetTextExtent(text2, -1) * scale;
    const float offset = align == 2 ? -extent : align == 1 ? -extent / 2 : 0.0f;
    // Each extra pass redraws the text one unit further right, which thickens the strokes. With 0
    // the text is drawn once.
    for (int i = 0; i <= extraPasses; ++i) {
        glPushMatrix();
        glTranslatef(x + offset + static_cast<float>(i), y, 0);
        glScalef(scale, scale, scale);
        writeText(0, 0, rgba[0], rgba[1], rgba[2], rgba[3], text2);
        glPopMatrix();
    }
}

// Adds up the same advances that writeText applies, including the spacing after the last glyph:
// three glyphs of advance 10 with spacing 1 give 33. A negative length measures up to the
// terminator.
float CtbxGL_Font::GetTextExtent(const char* text, int length) const
{
    if (!text || !glyphs)
        return 0;
    float sum = 0;
    for (int i = 0; text[i] && (length < 0 || i < length); ++i)
        if (const etbxGL_FONT_GLYPH* gl = glyph(static_cast<unsigned char>(text[i])))
            sum += gl->advance + glyphSpacing;
    return sum;
}
