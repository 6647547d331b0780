// Off-screen render targets: a framebuffer with an optional colour and an
// optional depth texture of one size, and a ring of them with a cursor.
//
// GL calls on the calling thread, with the context current; no locks.
// Records are plain values: only destroy deletes GL objects.
#pragma once
// The earlier interface has classes of the same names (see tb-gl/earlier/).
#ifdef TBGL_EARLIER
#include "tb-gl/earlier/FBO.h"
#else
#include "tb-gl/Tex.h"
#include "tb-gl/api.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tb::gl {

class TBGL_API FBO {
public:
    // Makes the framebuffer and its textures; a call with the size the
    // framebuffer already has returns true and changes nothing, so it can
    // be made every frame with the drawable's size. Formats of 0 leave an
    // attachment out. False for an empty size, or when a texture cannot be
    // made (nothing is left then).
    bool create(int width, int height, int colorFormat, int depthFormat, int target, int levels, int minFilter,
                int magFilter, bool fixedSampleLocations);
    void destroy();
    bool bind();
    void unBind();
    bool bindTex(int unit);
    void unBindTex();

    unsigned getID() const { return fboId; }
    unsigned getColorTexID() const { return colorTex.id; }
    Tex* getColorTex() { return &colorTex; }
    int getWidth() const { return colorTex.width; }
    int getHeight() const { return colorTex.height; }
    glm::ivec2 getSize() const { return colorTex.getSize(); }
    glm::vec2 getSizef() const { return colorTex.getSizef(); }
    bool isMS() const;
    int getSampleCount() const { return colorTex.levels; }

    unsigned fboId = 0;
    Tex colorTex;
    Tex depthTex;

private:
    void deleteObjects();
    // The size of what was made: the colour texture's, or the depth
    // texture's when there is no colour.
    int madeWidth = 0;
    int madeHeight = 0;
};

class TBGL_API FBOList {
public:
    FBOList() = default;
    // Frees the records; their GL objects stay (destroy deletes them).
    ~FBOList() = default;
    FBOList(const FBOList&) = delete;
    FBOList& operator=(const FBOList&) = delete;

    bool create(int count, int width, int height, int colorFormat, int depthFormat, int target, int levels,
                int minFilter, int magFilter, bool fixedSampleLocations);
    void destroy();
    bool bind();
    void unbind();
    FBO* getCurrent();
    // The framebuffer `offset` places after the current one, cyclically:
    // -1 is the one before.
    FBO* get(int offset);
    void inc() { ++cursor; }
    size_t getCount() const { return list.size(); }
    std::vector<std::unique_ptr<FBO>>& getList() { return list; }
    int getWidth() const;
    int getHeight() const;
    glm::ivec2 getSize() const;
    glm::vec2 getSizef() const;

    uint64_t cursor = 0;
    std::vector<std::unique_ptr<FBO>> list;
};

} // namespace tb::gl
#endif // TBGL_EARLIER
