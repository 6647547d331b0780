// The quad program "norm": one textured rectangle drawn as a 4-vertex
// triangle strip whose corners come from the vertex index. The engine's
// composition and every kind that draws a picture build it from these
// texts, so they all place, fit and sample a picture the same way.
//
// Uniforms (defaults): mvp; pos (0,0) and size (0,0) of the rectangle in
// pixels; stex, the texture on unit 0; align (1,1), per axis 0 left/top,
// 1 centre, 2 right/bottom; flags (0); section_pos, section_size (0,0:
// the whole texture); scale (1); off (0,0), the picture's offset in pixels;
// color (1,1,1,1) and op (1), multipliers; bg_color (0,0,0,0), the colour
// of the rectangle outside the picture. A picture stored as tiles draws
// one tile at a time with pic_size, the whole picture's size in texels
// ((0,0): the texture is the whole picture), tile_pos, the tile's place in
// it, and tile_bg (1): 0 for every tile but the first, which alone paints
// the background; each pixel is drawn by the tile that holds it. Linear
// filtering does not reach across a tile's border (nearest is exact).
#pragma once
#include "tb-gl/Program.h"

namespace orx::norm {

enum Flags : int {
    kCover = 1,      // the picture covers the rectangle (else it fits inside)
    kScale = 2,      // the picture is scaled by `scale` (overrides kCover)
    kFlipX = 4,
    kFlipY = 8,
    kNearest = 16,   // the exact texel, no filtering
    kStretch = 32,   // no aspect ratio: the source fills the rectangle
};

extern const char* const kVertexText;
extern const char* const kFragmentText;

// The program createProgram makes. Beside it, made at their first such
// draw, it keeps one for a whole picture and one for a tile of a picture
// stretched over the rectangle, which drawTexture takes in its place for
// those draws.
class NormProgram : public tb::glsl::VertFrag_Program {
public:
    NormProgram();
    ~NormProgram() override;

    // With this program in use: for a draw with `flags` that needs only the
    // stretched program, that program, in use and given this one's opacity;
    // else null, with this one still in use.
    tb::glsl::Program* stretchedDraw(int flags);

private:
    tb::glsl::Program* stretch = nullptr;
    tb::glsl::Program* stretchTile = nullptr;
};

// GL thread. Never null (a failed link shows when Use returns false).
tb::glsl::Program* createProgram();

// GL thread, with `program` (one with the uniforms above) in use: draws
// `texture` into the rectangle (x, y, w, h) under `mvp`, tinted by `color`,
// with `flags`, through the quad's vertex array `vao`. Leaves the texture,
// the array and the program unbound.
void drawTexture(tb::glsl::Program* program, unsigned texture, unsigned vao, const float* mvp, const float* color,
                 float x, float y, float w, float h, int flags);

// GL thread, with `program` in use: sets its uniform "color" (a vec4) so
// that the next draw takes every uniform as set, whichever context sharing
// the program set them last. A driver may keep each context's own copy of
// a program's uniforms and take a value equal to the program's as no
// change: a context would then draw with the values it gave before, not
// the ones it gives now, once another context has given these since.
void setColorAnew(tb::glsl::Program* program, const float* color);

} // namespace orx::norm
