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

    // Floats per mesh vertex: its position (x, y) and place in its cell
    // (0 to 1 each way), then the cell's four control points (s, t each:
    // top-left, top-right, bottom-left, bottom-right), all as fractions from
    // the top-left corner. Two triangles a cell; the fragment shader
    // interpolates between the points, so the bend is exactly bilinear.
    static constexpr int kVertexFloats = 12;
    // Samples per edge of the ramp table.
    static constexpr int kRampSamples = 4096;

private:
    bool makeShared();
    unsigned vertexArray();
    bool ownsVertexArray(unsigned vao) const;
    bool copySource(int x, int y, int w, int h);

    std::vector<float> vertices; // triangles
    // The light factor across the output (row 0) and down it (row 1): the
    // product of the ramps of the two edges, worked out once.
    std::vector<float> ramps;

    // Shared between the contexts of one share group.
    unsigned program = 0;
    unsigned vbo = 0;
    unsigned texture = 0;
    unsigned rampTexture = 0;
    int textureW = 0;
    int textureH = 0;
    int uWarp = -1;
    int uBlend = -1;
    // Vertex arrays are not shared: one per context that rendered.
    std::unordered_map<const void*, unsigned> vaos;
};

} // namespace dwb
