/*
 * Describes images and the sections cut out of them, and loads the image pixels into OpenGL
 * textures. An ImgSrc holds the path, the grid and the texture; an ImgSection finds its ImgSrc by
 * parent or by key and turns grid cells into pixel positions. Processing an ImgSrc just reads its
 * settings, and LoadImg does the decoding and upload, so it needs a current GL context. A section
 * can have several versions at a fixed pixel distance, which getVerPos resolves.
 */
#include "tb-ui/res/Image.h"
#include "tb-ui/res/Instance.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <typeinfo>

namespace tbui::res {

int ImageBase::_nullIntPtr[2] = {0, 0};

ImageBase::ImageBase(std::string n) : Node(std::move(n)) {}

int ImageBase::getVer(int version) const
{
    auto it = versions.find(version);
    // A version without an entry falls back to the default one.
    return it != versions.end() ? it->second : defaultVersion;
}

int* ImageBase::getVerPos(int* out, int version)
{
    const int* p = getSectionPos();
    out[0] = p ? p[0] : 0;
    out[1] = p ? p[1] : 0;
    // The mapped version number counts steps along one axis: at x 10 with a distance of 32, a
    // version mapped to 2 lies at 10 + 2 * 32 = 74.
    if (dist == Img::HDist)
        out[0] += getVer(version) * distPixOffset;
    else if (dist == Img::VDist)
        out[1] += getVer(version) * distPixOffset;
    return out;
}

ImgSrc::ImgSrc(std::string n) : ImageBase(std::move(n)) {}

ImgSrc::~ImgSrc()
{
    if (texture)
        glDeleteTextures(1, &texture);
}

int ImgSrc::maxLevels(int w, int h)
{
    // Halves the longer side down to 1 and counts the sizes on the way: 256 x 64 gives 9 levels.
    int m = std::max(w, h), levels = 1;
    while (m > 1) {
        m >>= 1;
        ++levels;
    }
    return levels;
}

bool ImgSrc::OnProcess()
{
    tb::util::StrPar g = splitNodeValue("grid", ',');
    grid[0] = g.count() > 0 ? std::atoi(g.get(0, "").c_str()) : 1;
    // A single number sets both directions, and a missing grid means 1 x 1.
    grid[1] = g.count() > 1 ? std::atoi(g.get(1, "").c_str()) : grid[0];
    if (grid[0] < 1 || grid[1] < 1)
        return error("imgsrc: Invalid grid size (%dx%d)", grid[0], grid[1]);
    path = value("imgsrc", "");
    if (path.empty())
        path = value("src", "");
    if (path.empty())
        return error_string("imgsrc: No path");
    return true;
}

bool ImgSrc::LoadImg()
{
    // The checks and the decoding come before any size field or the texture is touched, so a
    // failed reload keeps the previous image.
    if (!instance)
        return error_string("Instance is nullptr");
    if (path.empty())
        return error("ImgPath(%s) not found", path.c_str());
    std::string ext = std::filesystem::path(path).extension().string();
    // Drops the leading dot and, with the next line, lowers the case: "a/B.PNG" is decoded as
    // "png".
    ext.erase(0, ext.find_first_not_of('.'));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });

    std::vector<uint8_t> bytes;
    if (!instance->loadResource(this, bytes, path, false))
        return error("Cannot load resource (%s)", path.c_str());
    std::vector<uint8_t> pixels;
    unsigned w = 0, h = 0, bits = 32;
    if (!instance->decodeImage(pixels, w, h, bits, bytes, ext))
        return error("Cannot decode source (%s) of extension (%s)", path.c_str(), ext.c_str());
    if (w == 0)
        return error("Wrong pixel resolution %dx%d", int(w), int(h));
    if (bits != 24 && bits != 32)
        return error("Unsopported pixel format (bpp=%d)", int(bits));
    pixSize[0] = int(w);
    pixSize[1] = int(h);
    bpp = int(bits);
    type = Img::Plain;
    // The level count of immutable storage must fit the image, or GL refuses
    // the storage and the texture stays incomplete.
    mipmaps = std::clamp(value1i("mipmaps", 1), 1, maxLevels(pixSize[0], pixSize[1]));

    glActiveTexture(GL_TEXTURE0);
    // Immutable storage cannot be resized or change format, so a difference in size, levels or
    // depth needs a new texture. Otherwise the same texture name is kept and just its pixels are
    // replaced.
    if (texture && (texSize[0] != pixSize[0] || texSize[1] != pixSize[1] || texLevels != mipmaps || texBpp != bpp)) {
        glDeleteTextures(1, &texture);
        texture = 0;
    }
    bool fresh = texture == 0;
    if (fresh)
        glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (fresh)
        glTexStorage2D(GL_TEXTURE_2D, mipmaps, bpp == 32 ? GL_RGBA8 : GL_RGB8, pixSize[0], pixSize[1]);
    texSize[0] = pixSize[0];
    texSize[1] = pixSize[1];
    texLevels = mipmaps;
    texBpp = bpp;
    // The rows are packed without padding. At 24 bits a row 3 pixels wide has 9 bytes, and the
    // default alignment of 4 would step 12 and skew the image. The default is restored after the
    // upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pixSize[0], pixSize[1], bpp == 32 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
                    pixels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    // Must follow the upload, since the smaller levels are computed from level 0.
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

bool ImgSrc::OnResourceChange(bool removed, const std::string&)
{
    return removed ? false : LoadImg();
}

ImgSection::ImgSection(std::string n) : ImageBase(std::move(n)) {}

bool ImgSection::pickSource(Node*& s, const std::string& key)
{
    s = findNodeFromRoot(key);
    if (!s)
        return error_string("img: imsrc parent defined in src: not found");
    // Compares the exact type, so a class derived from ImgSrc is refused as well.
    if (typeid(*s) != typeid(ImgSrc))
        return error_string("img: imsrc parent defined in src: is not of imgsrc type");
    return true;
}

bool ImgSection::OnProcess()
{
    // The parent is the first choice, an "img" key replaces it, and a "src" entry replaces both. A
    // key that is given but cannot be resolved fails the node instead of falling back.
    Node* s = getParent();
    std::string imgKey = value("img", "");
    if (!imgKey.empty() && !pickSource(s, imgKey))
        return false;
    if (Node* src = getByName("src"))
        if (!pickSource(s, src->valueText))
            return false;
    if (!s || typeid(*s) != typeid(ImgSrc))
        return error_string("img: img class must be child of imgsrc type or be defined by src:");
    // The type check above makes this cast valid.
    source = static_cast<ImgSrc*>(s);

    tb::util::StrPar p = splitNodeValue("pos", ',');
    cellPos[0] = std::atoi(p.get(0, "0").c_str());
    cellPos[1] = std::atoi(p.get(1, "0").c_str());
    if (cellPos[0] < 0 || cellPos[1] < 0)
        return error("Invalid position (%d,%d), position values should be positive", cellPos[0], cellPos[1]);
    tb::util::StrPar sz = splitNodeValue("size", ',');
    size[0] = std::atoi(sz.get(0, "0").c_str());
    // One number means a square: "16" gives 16 x 16.
    size[1] = sz.count() > 1 ? std::atoi(sz.get(1, "").c_str()) : size[0];
    if (size[0] < 1 || size[1] < 1)
        return error("img: Invalid size (%dx%d)", size[0], size[1]);
    tb::util::StrPar sep = splitNodeValue("sep", ',');
    sectionSep[0] = std::atoi(sep.get(0, "0").c_str());
    sectionSep[1] = sep.count() > 1 ? std::atoi(sep.get(1, "").c_str()) : sectionSep[0];
    // Cells become pixels through the source's grid, so the source has to be processed first. With
    // a 32 x 32 grid, cell (2, 1) starts at pixel (64, 32).
    pixPos[0] = source->grid[0] * cellPos[0];
    pixPos[1] = source->grid[1] * cellPos[1];
    if (hasFlag("frame"))
        type = Img::Frame;
    else if (type == Img::None)
        type = Img::Plain;
    if (hasFlag("vdist")) {
        dist = Img::VDist;
        distPixOffset = value1i("vdist", 0);
    }
    // Read after "vdist", so with both flags the horizontal distance wins.
    if (hasFlag("hdist")) {
        dist = Img::HDist;
        distPixOffset = value1i("hdist", 0);
    }
    if (Node* ver = getFlag("ver")) {
        tb::util::StrPar v = ver->splitValue(',');
        // The place in the list is the version number: "3,5" maps version 0 to 3 and version 1 to
        // 5, and version 2 gets the default.
        for (int i = 0; i < v.count(); ++i)
            versions[i] = std::atoi(v.get(i, "").c_str());
    }
    defaultVersion = value1i("default", 0);
    return true;
}

} // namespace tbui::res
