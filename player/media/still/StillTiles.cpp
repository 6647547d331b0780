/*
 * Cuts a picture into tiles and turns each into a four-byte-a-pixel texture. The grid comes first;
 * storage may then be made empty and filled later, or made and filled in one call. Both ways and
 * the byte counts add the border on both sides, so one picture needs the same border throughout.
 */
#include "media/still/StillTiles.h"

#include <GL/glew.h>

#include <algorithm>

namespace mh {

std::vector<StillTile> stillTileGrid(int width, int height, int side)
{
    std::vector<StillTile> tiles;
    if (width <= 0 || height <= 0 || side <= 0)
        return tiles;
    // The last column and row keep what is left: 1300 across at side 512 gives widths 512, 512 and
    // 276.
    for (int y = 0; y < height; y += side)
        for (int x = 0; x < width; x += side)
            tiles.push_back({x, y, std::min(side, width - x), std::min(side, height - y)});
    return tiles;
}

bool makeStillTileTexture(const StillPixels& picture, const StillTile& tile, int border,
                          std::vector<uint8_t>& scratch, orx::GLTexture& made)
{
    const int w = tile.width + 2 * border;
    const int h = tile.height + 2 * border;
    scratch.resize(size_t(w) * size_t(h) * 4);
    const bool rgb = picture.bits == 24;
    const size_t pixelBytes = rgb ? 3 : 4;
    for (int ty = 0; ty < h; ++ty) {
        // The border repeats the picture's own edge where there is no
        // neighbour, as clamping to the edge would.
        const int py = std::clamp(tile.y - border + ty, 0, picture.height - 1);
        const uint8_t* row = picture.data + size_t(py) * size_t(picture.width) * pixelBytes;
        uint8_t* out = scratch.data() + size_t(ty) * size_t(w) * 4;
        for (int tx = 0; tx < w; ++tx, out += 4) {
            // With a border of 1, the tile at x 512 starts from column 511, its neighbour's last;
            // the tile at 0 clamps -1 to 0.
            const int px = std::clamp(tile.x - border + tx, 0, picture.width - 1);
            const uint8_t* in = row + size_t(px) * pixelBytes;
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = rgb ? 0xff : in[3];
        }
    }
    // Storage of any other size is not filled but made anew.
    if (made.name && made.width == w && made.height == h)
        return made.uploadRows(0, h, scratch.data(), 0);
    return made.Create(w, h, GL_RGBA8, GL_BGRA, scratch.data());
}

bool makeStillTileStorage(const StillTile& tile, int border, orx::GLTexture& made)
{
    return made.Create(tile.width + 2 * border, tile.height + 2 * border, GL_RGBA8, GL_BGRA, nullptr);
}

uint64_t stillTileBytes(const StillTile& tile, int border)
{
    // Widened before multiplying, so large sizes don't overflow int; 512 × 512 with border 1 gives
    // 514 × 514 × 4 = 1056784.
    return uint64_t(tile.width + 2 * border) * uint64_t(tile.height + 2 * border) * 4;
}

uint64_t stillTileBytes(const std::vector<StillTile>& tiles, int border)
{
    uint64_t bytes = 0;
    for (const StillTile& tile : tiles)
        bytes += stillTileBytes(tile, border);
    return bytes;
}

} // namespace mh
