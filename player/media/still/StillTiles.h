// A large still's texture comes in tiles: making one texture of a gigabyte
// has the driver touch every page of it at once, which on a software
// renderer holds the GL thread for seconds. Tiles of a bounded size are made
// one a frame, and drawn together by the quad program "norm", which places
// each tile where it lies in the whole picture.
#pragma once
#include <vector>

namespace mh {

// The side of a tile: the driver touches every page of a texture's storage
// when it makes it, and a software renderer on a virtual machine pays about
// ten milliseconds a mebibyte for that; 512 × 512 RGBA (with its border) is
// one mebibyte a frame.
constexpr int kStillTileSide = 512;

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
