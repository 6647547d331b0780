// Image source and section nodes, and the handle that draws them.
#pragma once
#include "tb-ui/res/Node.h"

#include <glm/vec2.hpp>

#include <map>

namespace tbui::res {

class ImageBase;

// A handle on an image node; valid as long as the tree that holds the node.
class TBUI_API Img {
public:
    enum Type : int { None = 0, Plain = 1, Frame = 2 };
    enum Dist : int { NoDist = 0, HDist = 1, VDist = 2 };
    // Flag bits of draw for plain images.
    enum : int { Cover = 1, Scaled = 2, FlipX = 4, FlipY = 8, Nearest = 16 };

    Img() = default;
    explicit Img(ImageBase* b) : base(b) {}
    bool setImgBase(ImageBase* b)
    {
        base = b;
        return b != nullptr;
    }
    ImageBase* getImgBase() const { return base; }
    bool isValid() const { return base != nullptr; }
    unsigned int getTexID() const;
    int getWidth() const;
    int getHeight() const;
    glm::vec2 getSize() const;

    // Draws into (x, y, w, h) in the space `mvp` (column-major) maps to clip
    // space; `color` multiplies the texels (null: white). Needs a current
    // GL context; each context gets its own programs and vertex array.
    bool draw(float* mvp, float x, float y, float w, float h, float* color, int flags, int version, int alignX,
              int alignY, float scale, float offX, float offY, bool fitSection);
    // Forgets the programs of the context current on this thread; called
    // before that context is destroyed.
    static void glRelease();

    ImageBase* base = nullptr;
    static float defaultColor[4];
};

class TBUI_API ImageBase : public Node {
public:
    explicit ImageBase(std::string name);

    virtual unsigned int getTexID() { return 0; }
    virtual int* getSrcPixSize() { return _nullIntPtr; }
    virtual int* getSectionSize() { return _nullIntPtr; }
    virtual int* getSectionPos() { return _nullIntPtr; }
    virtual Img::Type getType() { return type; }
    virtual Img::Dist getDist() { return dist; }

    int getVer(int version) const;
    int* getVerPos(int* out, int version);
    int getDistPixOffset() const { return distPixOffset; }
    int* getSectionSep() { return sectionSep; }

    Img::Type type = Img::None;
    Img::Dist dist = Img::NoDist;
    int mipmaps = 0;
    int sectionSep[2] = {0, 0};
    int distPixOffset = 0;
    std::map<int, int> versions;
    int defaultVersion = 0;

protected:
    static int _nullIntPtr[2];
};

class TBUI_API ImgSrc : public ImageBase {
public:
    explicit ImgSrc(std::string name);
    ~ImgSrc() override;

    bool OnProcess() override;
    bool OnLoad() override { return LoadImg(); }
    bool OnResourceChange(bool removed, const std::string& file) override;
    bool isOK() override { return pixSize[0] >= 1 && pixSize[1] >= 1 && bpp >= 1; }
    unsigned int getTexID() override { return texture; }
    int* getSrcPixSize() override { return pixSize; }
    int* getSectionSize() override { return pixSize; }

    bool LoadImg();
    static bool isClass(Node* node) { return node && node->hasFlag("imgsrc"); }
    // Levels a w × h image can have: floor(log2(max(w, h))) + 1.
    static int maxLevels(int w, int h);

    std::string path;
    int grid[2] = {1, 1};
    int pixSize[2] = {0, 0};
    int bpp = 0;
    unsigned int texture = 0;

private:
    // The storage the texture was made with; immutable storage cannot be
    // specified again, so another shape needs another texture.
    int texSize[2] = {0, 0};
    int texLevels = 0;
    int texBpp = 0;
};

class TBUI_API ImgSection : public ImageBase {
public:
    explicit ImgSection(std::string name);

    bool OnProcess() override;
    bool isOK() override { return source != nullptr; }
    unsigned int getTexID() override { return source ? source->getTexID() : 0; }
    int* getSrcPixSize() override { return source ? source->getSrcPixSize() : nullptr; }
    int* getSectionSize() override { return size; }
    int* getSectionPos() override { return pixPos; }
    static bool isClass(Node* node) { return node && node->hasFlag("img"); }

    ImgSrc* source = nullptr;
    int cellPos[2] = {0, 0};
    int pixPos[2] = {0, 0};
    int size[2] = {0, 0};

private:
    bool pickSource(Node*& s, const std::string& key);
};

} // namespace tbui::res
