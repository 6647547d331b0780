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

// While one lives, the quad draws of this thread bind `vao` in place of the
// array they were given: objects made for one context and drawn on another
// (an output drawing a media's picture itself) need a vertex array of the
// context they draw on.
class QuadArraysInPlace {
public:
    explicit QuadArraysInPlace(unsigned vao);
    ~QuadArraysInPlace();
    QuadArraysInPlace(const QuadArraysInPlace&) = delete;
    QuadArraysInPlace& operator=(const QuadArraysInPlace&) = delete;

private:
    unsigned previous;
};

// The vertex array a quad draw given `own` binds.
unsigned quadArrayToBind(unsigned own);

} // namespace orx
