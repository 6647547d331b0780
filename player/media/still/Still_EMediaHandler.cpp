// The still handler, and the reading and decoding of a still's picture.
#include "media/still/Still_EMediaHandler.h"

#include "media/NormProgram.h"
#include "tbxMM/ImageCodec.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <new>
#include <system_error>

namespace mh {

namespace {

constexpr double kDuration = 10.0;
constexpr double kFrameRate = 60.0;
// The codec refuses pictures of more pixels than this; the still refuses
// them itself too, so that nothing is sized from a larger header.
constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 28;

// The path's extension, lower-cased, without its dot: the codec's format name.
std::string stillExtension(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return ext;
}

// The whole file; false when nothing was read. The codec takes the byte
// count as 32 bits, so a larger file is no still and is not read at all.
bool readStillFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > std::numeric_limits<uint32_t>::max())
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.resize(size_t(size));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    // A file cut short since its size was taken must not decode as zeros.
    bytes.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    return !bytes.empty();
}

struct Geometry {
    int width = 0;
    int height = 0;
    int bits = 0;
};

bool sizeOf(const std::vector<uint8_t>& bytes, const std::string& format, Geometry& g)
{
    SIZE size{};
    int bits = 0;
    if (!tbx_iProc_FF_GetImageSizeFromBuffer(bytes.data(), uint32_t(bytes.size()), &size, format.c_str(), &bits))
        return false;
    g = {size.cx, size.cy, bits};
    return true;
}

// The depths the codec delivers: grey, grey with alpha or 16-bit grey,
// colour, colour with alpha, and 16-bit colour with and without alpha.
bool knownDepth(int bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 48 || bits == 64;
}

// 16-bit colour arrives as big-endian R, G, B(, A) samples; the texture
// takes 8-bit B, G, R, A, so each sample keeps its high byte.
void narrowDeepColour(const uint8_t* in, size_t count, int bits, uint8_t* out)
{
    const size_t step = size_t(bits / 8);
    const bool alpha = bits == 64;
    for (size_t i = 0; i < count; ++i, in += step, out += 4) {
        out[0] = in[4];
        out[1] = in[2];
        out[2] = in[0];
        out[3] = alpha ? in[6] : 255;
    }
}

} // namespace

// --- handler ---

orx::EMedia* Still_EMediaHandler::OnLoadFile(const std::string& uid, const std::string& path,
                                             const std::string& audioPath, int)
{
    ScopeLog scope(this, "OnLoadFile(%s,%s)", uid.c_str(), path.c_str());
    return loadAs<Still_EMedia>(uid, path, audioPath);
}

bool Still_EMediaHandler::OnGetFileInfo(const std::filesystem::path& path, orx::MediaFileInfo& info)
{
    ScopeLog scope(this, "OnGetFileInfo(%s)", path.c_str());
    const std::string ext = stillExtension(path);
    log("Ext=[%s]", ext.c_str());
    if (ext != "jpg" && ext != "png")
        return false;
    ok("A STILL!");

    std::vector<uint8_t> bytes;
    if (!readStillFile(path, bytes))
        return error("Cannot read still file (%s)", path.c_str());
    Geometry g;
    if (!sizeOf(bytes, ext, g))
        return error("Cannot decode size of still");
    log("%dx%d bpp=%d", g.width, g.height, g.bits);
    info.width = g.width;
    info.height = g.height;
    info.bpp = uint8_t(g.bits);
    info.duration = kDuration;
    info.fps = kFrameRate;
    info.decoder = shortName();
    return true;
}

bool Still_EMediaHandler::OnGLStart()
{
    ScopeLog scope(this, "OnGLStart()");
    makeQuadArrays();
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    max_texture_size = side;
    programs["norm"] = orx::norm::createProgram();
    return true;
}

void Still_EMediaHandler::OnGLFinish()
{
    ScopeLog scope(this, "OnGLFinish()");
}

tb::glsl::Program* Still_EMediaHandler::normProgram() const
{
    const auto it = programs.find("norm");
    return it == programs.end() ? nullptr : it->second;
}

// --- media: the picture ---

bool Still_EMedia::OnCreate()
{
    if (!handler)
        return false;
    owner = static_cast<Still_EMediaHandler*>(handler);
    if (!readStillFile(path, file_bytes))
        return error("Cannot read still file (%s)", path.c_str());
    const std::string format = stillExtension(path);
    if (format.empty())
        return false;
    Geometry g;
    if (!sizeOf(file_bytes, format, g))
        return error("Cannot decode size of still");

    // Checked before anything is sized from the header: a picture the
    // context cannot hold as one texture would be decoded for nothing.
    const int maxSide = owner->max_texture_size;
    if (g.width <= 0 || g.height <= 0 || uint64_t(g.width) * uint64_t(g.height) > kMaxPicturePixels ||
        (maxSide > 0 && (g.width > maxSide || g.height > maxSide)))
        return error("Still too large (%dx%d)", g.width, g.height);
    if (!knownDepth(g.bits))
        return error("Cannot decode still");

    // The decode writes width × height × bits / 8 bytes, more than four a
    // pixel for 16-bit colour.
    const size_t count = size_t(g.width) * size_t(g.height);
    const int bytesPerPixel = g.bits / 8;
    const size_t decodedSize = count * size_t(std::max(4, bytesPerPixel));
    std::unique_ptr<uint8_t[]> decoded(new (std::nothrow) uint8_t[decodedSize]);
    if (!decoded ||
        !tbx_iProc_FF_ReadEntireImageFromBufferWithKnownSize(file_bytes.data(), uint32_t(file_bytes.size()),
                                                             decoded.get(), uint32_t(g.width), uint32_t(g.height),
                                                             uint32_t(g.bits), uint32_t(bytesPerPixel), 8,
                                                             format.c_str()))
        return error("Cannot decode still");
    pixel_bits = g.bits;
    pixels_size = decodedSize;
    if (g.bits > 32) {
        pixels_size = count * 4;
        pixels.reset(new (std::nothrow) uint8_t[pixels_size]);
        if (!pixels)
            return error("Cannot decode still");
        narrowDeepColour(decoded.get(), count, g.bits, pixels.get());
        pixel_bits = 32;
    } else {
        pixels = std::move(decoded);
    }
    picture_width = g.width;
    picture_height = g.height;
    return true;
}

bool Still_EMedia::OnGLStart(const orx::MediaTick*)
{
    // Grey pictures have no texture: the still shows nothing.
    if (pixel_bits == 8 || pixel_bits == 16)
        return true;
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    if (picture_width > maxSide || picture_height > maxSide) {
        error("Still too large (%dx%d)", picture_width, picture_height);
        return true;
    }
    const bool rgb = pixel_bits == 24;
    // Rows are tightly packed; GL's default takes them as starting on four
    // bytes, which skews every picture whose row is not a multiple of that.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    texture.Create(picture_width, picture_height, rgb ? GL_RGB8 : GL_RGBA8, rgb ? GL_BGR : GL_BGRA, pixels.get());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    return true;
}

bool Still_EMedia::OnGLFinish(const orx::MediaTick*)
{
    texture.release();
    return true;
}

} // namespace mh
