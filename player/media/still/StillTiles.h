// A large still's texture comes in tiles: making one texture of a gigabyte
// has the driver touch every page of it at once, which on a software
// renderer holds the GL thread for seconds. Tiles of a bounded size are made
// one a frame, and drawn together by a variant of the quad program "norm"
// that places each tile where it lies in the whole picture.
#pragma once
#include <vector>

namespace tb::glsl {
class Program;
}

namespace mh {

// The side of a tile: 1024 × 1024 RGBA is 4 MiB of storage a frame, which a
// software renderer makes in about ten milliseconds.
constexpr int kStillTileSide = 1024;

// A tile's place in the picture, in pixels.
struct StillTile {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The tiles of a width × height picture, row by row from the top left; one
// tile for a picture no larger than `side` either way. Empty for a size or
// side that is not positive.
std::vector<StillTile> stillTileGrid(int width, int height, int side);

// GL thread. The quad program "norm" with three more uniforms: pic_size
// (0,0: the texture is the whole picture, and the program draws exactly as
// "norm"), the picture's size, which places and fits it; tile_pos, the
// bound tile's top left in the picture; and tile_bg (1), whether this draw
// also paints bg_color outside the picture (one that does not covers only
// the tile's own part of the rectangle). Each picture pixel is drawn by
// the one tile that holds it; linear filtering does not reach across a
// tile's border, so there the texel's neighbour in the next tile is left
// out (nearest sampling is exact).
tb::glsl::Program* createStillProgram();

} // namespace mh
