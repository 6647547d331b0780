// A large still's texture comes in tiles: making one texture of a gigabyte
// has the driver touch every page of it at once, which on a software
// renderer holds the GL thread for seconds. Tiles of a bounded size are made
// one a frame, and drawn together by the quad program "norm", which places
// each tile where it lies in the whole picture.
#pragma once
#include <vector>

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

} // namespace mh
