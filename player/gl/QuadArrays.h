// The vertex array the quad programs draw through. The programs make their
// corners from the vertex index and never read a vertex, but a core context
// draws nothing without a vertex array bound. Vertex arrays are not shared
// between contexts, so each context that draws makes its own.
#pragma once

namespace orx {

// GL thread, with the context current; nothing is released by a destructor.
struct QuadArrays {
    unsigned vao = 0;
    unsigned vbo = 0;

    // One 64-byte buffer of zeros as attribute 0 (three floats, stride 12).
    // Keeps the arrays when they exist; false when GL made none.
    bool make();
    void release();
};

} // namespace orx
