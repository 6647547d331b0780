// The drawing of one channel: the picture the window's back buffer holds is
// copied into a texture and drawn again over the whole window through the
// channel's control-point mesh, faded at its blend edges.
#pragma once

#include "HzxFile.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace dwb {

class WarpRenderer {
public:
    explicit WarpRenderer(const HzxChannel& channel);
    // Does not touch GL: call releaseGL first where a context of the
    // renderer's share group is current.
    ~WarpRenderer() = default;
    WarpRenderer(const WarpRenderer&) = delete;
    WarpRenderer& operator=(const WarpRenderer&) = delete;

    // With a context current: draws into the bound draw framebuffer's
    // viewport. Every GL state it changes is restored before it returns.
    int32_t render(uint32_t flags);
    // Deletes the GL objects: the shared ones, and the vertex array of the
    // current context (those of other contexts go with their contexts).
    void releaseGL();

    // Floats per mesh vertex: position x, y and source s, t, all as
    // fractions from the top-left corner.
    static constexpr int kVertexFloats = 4;
    const std::vector<float>& mesh() const { return vertices; }

private:
    bool makeShared();
    unsigned vertexArray();
    bool ownsVertexArray(unsigned vao) const;
    bool copySource(int x, int y, int w, int h);

    std::vector<float> vertices; // triangles
    float rampWidth[kEdgeCount] = {};
    float rampGamma[kEdgeCount] = {1.0f, 1.0f, 1.0f, 1.0f};

    // Shared between the contexts of one share group.
    unsigned program = 0;
    unsigned vbo = 0;
    unsigned texture = 0;
    int textureW = 0;
    int textureH = 0;
    int uWarp = -1;
    int uBlend = -1;
    int uRampWidth = -1;
    int uRampGamma = -1;
    // Vertex arrays are not shared: one per context that rendered.
    std::unordered_map<const void*, unsigned> vaos;
};

} // namespace dwb
