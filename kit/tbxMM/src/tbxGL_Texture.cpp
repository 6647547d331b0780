/*
 * Creates OpenGL textures from raw pixels, image files or embedded resources, and binds, refills
 * and filters them. The file and resource loaders decode into a tightly packed buffer and pass it
 * to Create, which replaces any texture the object held. The size, target and pixel formats are
 * remembered there, and later calls rely on them: FillFromBuffer to read new pixels, Bind and
 * UnBind to know the target. A name of 0 means there is no texture. Calls that reach GL need a
 * current context.
 */
#include "tbxMM/tbxGL_Texture.h"
#include "KitFail.h"
#include "tbxMM/ImageCodec.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/appmsg.h"
#include "tbx_64/stString.h"

#include "plat/memory.h"
#include "plat/resources.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

namespace {

using tbxmm_internal::kFail;

// If the query fails, n stays 0 and decodeImage then refuses every image.
GLint maxTextureSize()
{
    GLint n = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &n);
    return n;
}

// Rows are uploaded tight: a 24-bit row of odd width is not a multiple of
// 4 bytes, and the default alignment would skew every row after the first.
struct TightRows {
    // Works by scope: the object must live across the upload, and its end gives the caller's
    // alignment back. A 24-bit row of 25 pixels is 75 bytes, which alignment 4 would read as 76.
    TightRows() { glGetIntegerv(GL_UNPACK_ALIGNMENT, &old); glPixelStorei(GL_UNPACK_ALIGNMENT, 1); }
    ~TightRows() { glPixelStorei(GL_UNPACK_ALIGNMENT, old); }
    GLint old = 4;
};

// Names the known error codes and prints others as numbers. GL_INVALID_ENUM is named just when the
// prefix is empty, so not for the bind step.
void logGenError(tbx* o, const char* prefix, GLenum err)
{
    const char* what = err == GL_OUT_OF_MEMORY ? " GL_OUT_OF_MEMORY"
                       : err == GL_INVALID_OPERATION ? " GL_INVALID_OPERATION"
                       : err == GL_INVALID_ENUM && !*prefix ? " GL_INVALID_ENUM"
                                                            : "";
    o->log(3, "%sERROR[glGenTextures]=%d (%04X)%s", prefix, err, err, what);
}

// Decodes an image held in memory into tight rows; 0 on failure. The rows
// go into a buffer of large pages: a new picture-sized buffer per file
// would otherwise cost more in page faults than the decoding itself.
int decodeImage(const void* bytes, uint32_t size, const char* format, plat::LargeBuffer& pixels, SIZE& dim)
{
    int bpp = 0;
    // Reads the size and depth first, so that unsuitable images are refused before any pixel
    // memory is taken. dim may be filled in even when the result is 0.
    if (tbx_iProc_FF_GetImageSizeFromBuffer(bytes, size, &dim, format, &bpp) != 1)
        return 0;
    if (bpp != 24 && bpp != 32)
        return 0;
    // Larger than the driver takes: refused before the pixels are allocated.
    const GLint maxSize = maxTextureSize();
    if (dim.cx <= 0 || dim.cy <= 0 || dim.cx > maxSize || dim.cy > maxSize)
        return 0;
    // Multiplied as size_t because the product can pass 32 bits: 32768 x 32768 x 4 is 2 to the
    // power 32.
    if (!pixels.allocate(static_cast<size_t>(dim.cx) * static_cast<size_t>(dim.cy) * static_cast<size_t>(bpp / 8)))
        return 0;
    if (tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(bytes, size, pixels.data(), static_cast<uint32_t>(dim.cx),
                                                            static_cast<uint32_t>(dim.cy), static_cast<uint32_t>(bpp),
                                                            static_cast<uint32_t>(bpp / 8), 8, format) != 1)
        return 0;
    return bpp;
}

} // namespace

CtbxGL_Texture::CtbxGL_Texture() : tbx("CtbxGL_Texture", nullptr)
{
    zeroFields();
    unit = 0;
}

CtbxGL_Texture::CtbxGL_Texture(const char* path) : CtbxGL_Texture()
{
    CreateFromFile(path, nullptr, kGL_TEXTURE_2D);
}

// Forgets the GL name without deleting it, so a live texture has to be deleted first, as Destroy
// does. unit is not touched.
void CtbxGL_Texture::zeroFields()
{
    width = height = 0;
    target = 0;
    internalFormat = pixelFormat = pixelType = 0;
    topDown = 0;
    name = 0;
}

void CtbxGL_Texture::Destroy()
{
    if (name)
        glDeleteTextures(1, &name);
    zeroFields();
}

// The old texture goes first, so a failed call leaves the object empty instead of keeping the
// former picture. data may be null, which reserves storage with undefined contents.
int CtbxGL_Texture::Create(int w, int h, uint32_t tgt, int internalFmt, int pixelFmt, int pixelType_,
                           const void* data, int topDownFlag)
{
    Destroy();
    if (w <= 0 || h <= 0)
        return kFail;
    width = w;
    height = h;
    target = tgt;
    internalFormat = internalFmt;
    pixelFormat = pixelFmt;
    pixelType = pixelType_;
    topDown = topDownFlag;
    glBindTexture(target, 0);
    glDisable(target);
    // Clears an error left by earlier calls, so it is not blamed on the steps below.
    glGetError();
    glEnable(target);
    glGenTextures(1, &name);
    // An error here or after the bind is just logged. What ends the call is a zero name or a
    // failed upload.
    if (GLenum err = glGetError()) {
        log(3, "texID=%X size=%dx%d", name, width, height);
        logGenError(this, "", err);
    }
    if (!name) {
        log(3, "CtbxGL_Texture::Create(%d,%d) [ERROR] : Cannot allocate texture", w, h);
        zeroFields();
        return kFail;
    }
    unit = 0;
    glActiveTexture(GL_TEXTURE0);
    glEnable(target);
    glBindTexture(target, name);
    if (GLenum err = glGetError()) {
        log(3, "BIND> texID=%X size=%dx%d", name, width, height);
        logGenError(this, "BIND> ", err);
    }
    {
        TightRows tight;
        glTexImage2D(target, 0, internalFormat, width, height, 0, static_cast<GLenum>(pixelFormat),
                     static_cast<GLenum>(pixelType), data);
    }
    GLenum err = glGetError();
    if (!err) {
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // GL's initial minifying filter expects mipmaps, and with level 0 alone the texture would
        // count as incomplete.
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        // Rectangle textures start out clamped to the edge, while other targets start out
        // repeating.
        if (target != GL_TEXTURE_RECTANGLE) {
            glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP);
            glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP);
        }
        glBindTexture(target, 0);
        glDisable(target);
        return 0;
    }
    if (err == GL_OUT_OF_MEMORY)
        log(3, "ERROR2=%d (%04X) GL_OUT_OF_MEMORY", err, err);
    else
        log(3, "ERROR2=%d (%04X)", err, err);
    // Destroy zeroes target, so it is saved for the unbinding that follows.
    const uint32_t tgtWas = target;
    Destroy();
    glBindTexture(tgtWas, 0);
    glDisable(tgtWas);
    return kFail;
}

// A null formatName means the format is taken from the file extension. Failures before Create,
// such as a missing file or a bad image, leave the present texture as it was.
int CtbxGL_Texture::CreateFromFile(const char* path, const char* formatName, uint32_t tgt)
{
    if (!path)
        return kFail;
    CstFile file;
    if (file.OpenReadOnly(path) != 0)
        return kFail;
    const uint64_t size = file.GetSize();
    // The decoder takes a 32-bit size, so larger files are refused instead of being cut off by the
    // cast.
    if (size == 0 || size > 0xFFFFFFFFu)
        return kFail;
    std::vector<unsigned char> bytes(size);
    if (file.Read(bytes.data(), size) != size)
        return kFail;
    file.Close();
    char ext[32];
    const char* format = formatName ? formatName : stGetFileExtension(ext, path);
    plat::LargeBuffer pixels;
    SIZE dim{};
    const int bpp = decodeImage(bytes.data(), static_cast<uint32_t>(size), format, pixels, dim);
    if (bpp == 24)
        return Create(dim.cx, dim.cy, tgt, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, pixels.data(), 1);
    if (bpp == 32)
        return Create(dim.cx, dim.cy, tgt, GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data(), 1);
    return kFail;
}

// The caller owns the result and gets an object even if loading fails; name is then 0.
CtbxGL_Texture* CtbxGL_Texture::wCreate(const char* path, uint32_t tgt)
{
    auto* t = new CtbxGL_Texture;
    t->CreateFromFile(path, nullptr, tgt);
    return t;
}

// The format name, compared without regard to case, fixes the texture's channels whatever the
// image holds, and the pixels are converted to match. An unknown name returns before Create, so
// the present texture stays.
int CtbxGL_Texture::CreateFromResource(uint32_t id, const char* resourceType, void* module, const char* formatName,
                                       uint32_t tgt)
{
    const char* fmt = formatName ? formatName : "";
    const char* decodeAs = nullptr;
    GLint internalFmt = GL_RGBA;
    GLenum pixelFmt = GL_BGRA;
    if (!::strcasecmp(fmt, "PNG24")) {
        decodeAs = "png", internalFmt = GL_RGB, pixelFmt = GL_BGR;
    } else if (!::strcasecmp(fmt, "PNG32") || !::strcasecmp(fmt, "PNG")) {
        decodeAs = "png";
    } else if (!::strcasecmp(fmt, "JPEG") || !::strcasecmp(fmt, "JPG")) {
        decodeAs = "jpg", internalFmt = GL_RGB, pixelFmt = GL_BGR;
    } else {
        appmsg("CtbxGL_Texture::CreateFromResource > ERROR > NO VALID FORMAT (%s)", fmt);
        return kFail;
    }
    plat::Resource res = resourceType ? plat::findResource(module, id, resourceType) : plat::Resource{};
    plat::LargeBuffer pixels;
    SIZE dim{};
    int bpp = res.data && res.size && res.size <= 0xFFFFFFFFu
                  ? decodeImage(res.data, static_cast<uint32_t>(res.size), decodeAs, pixels, dim)
                  : 0;
    // The texture takes the image's own width: rows are uploaded tight, so
    // no padding to a multiple of 4 is needed and none can skew them.
    const int wantBpp = pixelFmt == GL_BGR ? 24 : 32;
    if (bpp && bpp != wantBpp) {
        plat::LargeBuffer converted;
        const size_t n = static_cast<size_t>(dim.cx) * static_cast<size_t>(dim.cy);
        if (converted.allocate(n * static_cast<size_t>(wantBpp / 8))) {
            for (size_t i = 0; i < n; ++i) {
                // Both sides are tight, so pixel i sits at i times its own pixel size: going from
                // 32 to 24 bits, pixel 2 is read at byte 8 and written at byte 6. Alpha is dropped
                // that way, and set to opaque the other way.
                const unsigned char* s = pixels.data() + i * static_cast<size_t>(bpp / 8);
                unsigned char* d = converted.data() + i * static_cast<size_t>(wantBpp / 8);
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
                if (wantBpp == 32)
                    d[3] = 255;
            }
        } else {
            bpp = 0;
        }
        pixels = std::move(converted);
    }
    if (!bpp)
        dim = SIZE{0, 0};
    return Create(dim.cx, dim.cy, tgt, internalFmt, pixelFmt, GL_UNSIGNED_BYTE, pixels.data(), 1);
}

// data must hold width x height pixels in the format given to Create, without row padding: 3x2 in
// BGR is 18 bytes. The storage is specified anew, so this also works after a compressed upload.
// Filters are kept, and GL errors are not checked.
int CtbxGL_Texture::FillFromBuffer(const void* data)
{
    if (!data || !name)
        return kFail;
    unit = 0;
    glActiveTexture(GL_TEXTURE0);
    glEnable(target);
    glBindTexture(target, name);
    {
        TightRows tight;
        glTexImage2D(target, 0, internalFormat, width, height, 0, static_cast<GLenum>(pixelFormat),
                     static_cast<GLenum>(pixelType), data);
    }
    glBindTexture(target, 0);
    glDisable(target);
    return 0;
}

int CtbxGL_Texture::Bind(int textureUnit)
{
    if (!name)
        return kFail;
    // Remembered for UnBind, which releases the latest unit alone: after Bind(0) and Bind(1), unit
    // 0 stays bound.
    unit = textureUnit;
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + textureUnit));
    glEnable(target);
    glBindTexture(target, name);
    return 0;
}

void CtbxGL_Texture::UnBind()
{
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    glBindTexture(target, 0);
    glDisable(target);
}

namespace {

// The filter is stored in the texture itself, so it lasts after UnBind. An empty object is skipped
// and still returns 0.
int setFilter(CtbxGL_Texture& t, GLint filter)
{
    if (t.name) {
        t.Bind(0);
        glTexParameteri(t.target, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(t.target, GL_TEXTURE_MIN_FILTER, filter);
        t.UnBind();
    }
    return 0;
}

} // namespace

int CtbxGL_Texture::EnableLinearInterpolation()
{
    return setFilter(*this, GL_LINEAR);
}

// Create sets linear filtering again, so repeat this call after loading a new image.
int CtbxGL_Texture::DisableLinearInterpolation()
{
    return setFilter(*this, GL_NEAREST);
}

// Turns pixel positions into texture coordinates. A 2D texture wants fractions, so (64, 32) in
// 256x128 becomes (0.25, 0.25). Other targets get the values unchanged, which suits rectangle
// textures, as they are addressed in pixels.
void CtbxGL_Texture::GetUV(float out[2], float x, float y) const
{
    out[0] = x;
    out[1] = y;
    if (target == GL_TEXTURE_2D && width > 0 && height > 0) {
        out[0] /= static_cast<float>(width);
        out[1] /= static_cast<float>(height);
    }
}
