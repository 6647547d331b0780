// A large still's texture comes in tiles: making one texture of a gigabyte
// has the driver touch every page of it at once, which on a software
// renderer holds the GL thread for seconds. Tiles of a bounded size are made
// on the decode's thread through a context of its own, or, where no such
// context can be made, one a frame on the GL thread; the quad program "norm"
// draws them together, placing each tile where it lies in the whole picture.
#pragma once
#include "gl/GLTexture.h"

#include <cstddef>
#include <cstdint>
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

// Texels around each tile's own part of the picture: a tiled picture's
// tiles carry their neighbours' edge so that linear filtering across a
// tile's border blends what the whole picture would.
inline int stillTileBorder(std::size_t tileCount)
{
    return tileCount > 1 ? 1 : 0;
}

// A decoded picture: top row first, tightly packed, B, G, R (24 bits) or
// B, G, R, A (32 bits) a pixel.
struct StillPixels {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int bits = 0;
};

// Makes the texture of one tile with its border on the current context,
// or fills `made` where it already holds that tile's storage
// (makeStillTileStorage). Every tile goes up as B, G, R, A: the format a
// software renderer stores, so the upload is a copy; three-byte rows would
// be converted texel by texel. `scratch` is reused from tile to tile.
bool makeStillTileTexture(const StillPixels& picture, const StillTile& tile, int border,
                          std::vector<uint8_t>& scratch, orx::GLTexture& made);

// The texture of one tile with its border, its texels not yet given. Making
// the storage is what costs a software renderer: it touches every page of
// it, where filling it later is a copy.
bool makeStillTileStorage(const StillTile& tile, int border, orx::GLTexture& made);

// The bytes of a tile's texture, or of the tiles' textures, borders
// included.
uint64_t stillTileBytes(const StillTile& tile, int border);
uint64_t stillTileBytes(const std::vector<StillTile>& tiles, int border);

} // namespace mh
