/*
 * Creates, fills and binds GL textures and keeps lists of them. Raw pixels, PNG and JPEG data all
 * end in createTex, which deletes the former texture, allocates storage, uploads level 0 and sets
 * the filters. The image functions choose a decoder by file extension or type name and reach
 * createTex only after decoding succeeds, so a bad image leaves the existing texture alone.
 * TexList appends textures from a folder or a common description and answers for ids and sizes.
 * The GL calls need a current context.
 */
#include "tb-gl/Tex.h"

#include "Jpeg.h"
#include "Png.h"
#include "tb-gl/Lib.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>

namespace tb::gl {
namespace {

// The result keeps its dot, so "A.PNG" gives ".png".
std::string lowerExtension(const std::filesystem::path& file)
{
    std::string ext = file.extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Errors left by earlier calls would read as ours.
void clearGLErrors()
{
    // The limit keeps this loop finite if glGetError goes on reporting errors, as it can without a
    // current context.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// The storage a create asks for; false when GL refused it.
bool allocate(int target, int levels, int samples, int internalFormat, int width, int height, bool fixed)
{
    // Emptying the error queue first makes the check at the end speak for this allocation alone.
    clearGLErrors();
    if (target == GL_TEXTURE_1D)
        glTexStorage1D(GLenum(target), levels, GLenum(internalFormat), width);
    else if (target == GL_TEXTURE_2D_MULTISAMPLE)
        glTexStorage2DMultisample(GLenum(target), samples, GLenum(internalFormat), width, height, fixed);
    else
        glTexStorage2D(GLenum(target), levels, GLenum(internalFormat), width, height);
    return glGetError() == GL_NO_ERROR;
}

// Level 0 from `data`, whose rows are `rowLength` pixels apart (0: as wide
// as the texture); the caller's unpack state is left as it was.
void upload(const Tex& t, const void* data, int rowLength)
{
    GLint oldRowLength = 0;
    // A row length of 8 with a texture 5 wide reads 5 pixels and skips 3 in each row.
    // GL_UNPACK_ALIGNMENT is not touched, so rows must also fit the caller's setting: at GL's
    // default of 4, five RGB byte pixels take 16 bytes per row, not 15.
    if (rowLength) {
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &oldRowLength);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    }
    if (t.target == GL_TEXTURE_1D)
        glTexSubImage1D(GLenum(t.target), 0, 0, t.width, GLenum(t.format), GLenum(t.type), data);
    else
        glTexSubImage2D(GLenum(t.target), 0, 0, 0, t.width, t.height, GLenum(t.format), GLenum(t.type), data);
    if (rowLength)
        glPixelStorei(GL_UNPACK_ROW_LENGTH, oldRowLength);
}

// Replaces the texture in `t`. The old one is deleted before the arguments are checked, so a
// failure leaves id 0 and not the former picture. The target is left unbound on the active unit.
bool createTex(Tex& t, int width, int height, int internalFormat, int format, int type, const void* data,
               int rowLength, int target, int minFilter, int magFilter, int levels, bool fixed)
{
    t.destroy();
    // A 1D texture passes height 0; anything else with an empty side is
    // nothing GL can allocate.
    const bool empty = target == GL_TEXTURE_1D ? width <= 0 : (width <= 0 || height <= 0);
    if (empty)
        return false;
    // Storage needs at least one level, so 0 and negative counts become 1.
    t.levels = std::max(levels, 1);
    t.target = target;
    t.internalFormat = internalFormat;
    t.format = format;
    t.type = type;
    t.width = width;
    t.height = height;
    glGenTextures(1, &t.id);
    glBindTexture(GLenum(target), t.id);
    // `levels` is passed a second time as the sample count, which is what it means for a
    // multisample target. The texture must be bound by now, since allocation works on the bound
    // one.
    if (!allocate(target, t.levels, levels, internalFormat, width, height, fixed)) {
        glBindTexture(GLenum(target), 0);
        t.destroy();
        t.width = t.height = 0;
        return false;
    }
    // Without data or a pixel format the storage is only reserved, and its contents stay undefined
    // until something is written.
    if (data && format) {
        upload(t, data, rowLength);
        // The upload covers level 0 only; the smaller levels are derived from it.
        if (t.levels > 1)
            glGenerateMipmap(GLenum(target));
    }
    // A filter of 0 leaves GL's default. GL_LINEAR with 4 levels becomes GL_LINEAR_MIPMAP_LINEAR,
    // since plain GL_LINEAR would sample level 0 only; with 1 level it stays as given.
    if (minFilter)
        glTexParameteri(GLenum(target), GL_TEXTURE_MIN_FILTER,
                        minFilter == GL_LINEAR && t.levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : minFilter);
    if (magFilter)
        glTexParameteri(GLenum(target), GL_TEXTURE_MAG_FILTER, magFilter);
    glBindTexture(GLenum(target), 0);
    return true;
}

} // namespace

// A constructor cannot return the result of create, so check that id is not 0.
Tex::Tex(int width, int height, int internalFormat, int format, int type, void* data, int target, int minFilter,
         int magFilter, int levels, bool fixedSampleLocations)
{
    create(width, height, internalFormat, format, type, data, target, minFilter, magFilter, levels,
           fixedSampleLocations);
}

bool Tex::create(int w, int h, int internal, int fmt, int typ, void* data, int tgt, int minFilter, int magFilter,
                 int lvls, bool fixedSampleLocations)
{
    return createTex(*this, w, h, internal, fmt, typ, data, 0, tgt, minFilter, magFilter, lvls,
                     fixedSampleLocations);
}

// Resetting the id makes a second call harmless. Size, format and target keep their values.
void Tex::destroy()
{
    if (id)
        glDeleteTextures(1, &id);
    id = 0;
}

// A negative unit binds to whichever unit is active. The unit is remembered so that unBind can
// return to it.
bool Tex::bind(int u)
{
    if (!id)
        return false;
    unit = u;
    if (u >= 0)
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
    glBindTexture(GLenum(target), id);
    return true;
}

void Tex::unBind()
{
    if (unit >= 0)
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GLenum(target), 0);
}

// Overwrites the whole of level 0 in the existing storage, so `pixels` must hold width times
// height pixels in the format and type given to create. A texture created without a format is
// refused.
bool Tex::fill(const void* pixels)
{
    if (!id || !pixels || !format)
        return false;
    unit = -1;
    glBindTexture(GLenum(target), id);
    // A 1D texture's row is uploaded as create uploads it.
    upload(*this, pixels, 0);
    // The smaller levels would otherwise still show the old picture.
    if (levels > 1)
        glGenerateMipmap(GLenum(target));
    glBindTexture(GLenum(target), 0);
    return true;
}

// Sets parameters on whatever is bound to the target, so bind this texture first. The same holds
// for setToLinear.
void Tex::setToNearest()
{
    glTexParameteri(GLenum(target), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GLenum(target), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

void Tex::setToLinear()
{
    // Blending between levels needs at least two: levels 1 gives GL_LINEAR, levels 3 gives
    // GL_LINEAR_MIPMAP_LINEAR.
    glTexParameteri(GLenum(target), GL_TEXTURE_MIN_FILTER, levels < 2 ? GL_LINEAR : GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GLenum(target), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

bool Tex::createFromPng(const uint8_t* data, size_t size, int lvls, int minFilter, int magFilter)
{
    PngImage image;
    std::vector<uint8_t> pixels;
    readPng(image, pixels, data, size);
    if (image.error)
        return false;
    // The format is fixed, so the decoded pixels must be RGBA with 8 bits per channel.
    return createTex(*this, int(image.width), int(image.height), GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels.data(), 0, GL_TEXTURE_2D, minFilter, magFilter, lvls, true);
}

bool Tex::createFromJpeg(const uint8_t* data, size_t size, int lvls, int minFilter, int magFilter)
{
    JpegImage image;
    std::vector<uint8_t> pixels;
    readJpeg(image, pixels, data, size);
    if (!image.pixels)
        return false;
    int internal = 0;
    int fmt = 0;
    // The component count picks matching storage and pixel formats. One component goes to the red
    // channel; a count such as 2 is refused before the old texture is touched.
    switch (image.components) {
    case 1:
        internal = GL_R8;
        fmt = GL_RED;
        break;
    case 3:
        internal = GL_RGB8;
        fmt = GL_RGB;
        break;
    case 4:
        internal = GL_RGBA8;
        fmt = GL_RGBA;
        break;
    default:
        return false;
    }
    // The rows keep their 4-aligned length; the texture takes only the
    // image's own columns, so no padding shows at its right edge.
    return createTex(*this, image.imageWidth, int(image.height), internal, fmt, GL_UNSIGNED_BYTE, image.pixels,
                     image.width, GL_TEXTURE_2D, minFilter, magFilter, lvls, true);
}

// The extension alone, in any case, picks the decoder; the contents are not examined for it.
bool Tex::createFromImageFile(const std::filesystem::path& file, int lvls, int minFilter, int magFilter)
{
    const std::string ext = lowerExtension(file);
    std::vector<uint8_t> bytes;
    readFileBytes(bytes, file);
    if (ext == ".png")
        return createFromPng(bytes.data(), bytes.size(), lvls, minFilter, magFilter);
    if (ext == ".jpg" || ext == ".jpeg")
        return createFromJpeg(bytes.data(), bytes.size(), lvls, minFilter, magFilter);
    return false;
}

// The type name is matched exactly, in lower case and without a dot: "png" works, while ".png" and
// "PNG" return false.
bool Tex::createFromImageBuffer(const void* data, size_t size, const std::string& typ, int lvls, int minFilter,
                                int magFilter)
{
    if (!data || !size)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (typ == "png")
        return createFromPng(bytes, size, lvls, minFilter, magFilter);
    if (typ == "jpg" || typ == "jpeg")
        return createFromJpeg(bytes, size, lvls, minFilter, magFilter);
    return false;
}

bool Tex::createFromImageBuffer(const std::vector<uint8_t>& data, const std::string& typ, int lvls, int minFilter,
                                int magFilter)
{
    return createFromImageBuffer(data.data(), data.size(), typ, lvls, minFilter, magFilter);
}

TexList::TexList(const std::filesystem::path& folder)
{
    loadFromFolder(folder);
}

// Appends to the list and returns its total size, not the number added: 2 entries plus a folder of
// 3 images gives 5. A missing folder or a failed listing returns 0 and leaves the list as it was.
size_t TexList::loadFromFolder(const std::filesystem::path& folder)
{
    if (!std::filesystem::exists(folder))
        return 0;
    std::vector<std::filesystem::path> files;
    try {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file())
                continue;
            const std::string ext = lowerExtension(entry.path());
            if (ext == ".png" || ext == ".jpg")
                files.push_back(entry.path());
        }
    } catch (const std::exception&) {
        return 0;
    }
    // Directory order is unspecified; sorting makes the indices repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        list.emplace_back();
        // A file that fails to decode still takes its place, with id 0, so later indices do not
        // shift.
        list.back().createFromImageFile(f, 1, GL_LINEAR, GL_LINEAR);
    }
    return list.size();
}

// Appends `count` separate textures, each filled from the same `data`. One that could not be
// created keeps its place with id 0.
bool TexList::create(size_t count, int w, int h, int internal, int fmt, int typ, void* data, int tgt,
                     int minFilter, int magFilter, int lvls, bool fixedSampleLocations)
{
    for (size_t i = 0; i < count; ++i) {
        list.emplace_back();
        list.back().create(w, h, internal, fmt, typ, data, tgt, minFilter, magFilter, lvls, fixedSampleLocations);
    }
    return true;
}

// With 3 entries, index 7 wraps to 1; without wrapping it gives 0, GL's name for no texture. The
// empty check comes first because the modulo would divide by zero.
unsigned TexList::getID(size_t index, bool wrap) const
{
    if (list.empty())
        return 0;
    if (wrap)
        return list[index % list.size()].id;
    return index < list.size() ? list[index].id : 0;
}

// The size queries here and below report the first entry only; textures loaded from a folder may
// differ in size.
int TexList::getWidth() const
{
    return list.empty() ? 0 : list.front().width;
}

int TexList::getHeight() const
{
    return list.empty() ? 0 : list.front().height;
}

glm::ivec2 TexList::getSize() const
{
    return list.empty() ? glm::ivec2(0) : list.front().getSize();
}

glm::vec2 TexList::getSizef() const
{
    return list.empty() ? glm::vec2(0) : list.front().getSizef();
}

} // namespace tb::gl
