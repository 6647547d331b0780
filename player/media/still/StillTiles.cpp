#include "media/still/StillTiles.h"

#include <algorithm>

namespace mh {

std::vector<StillTile> stillTileGrid(int width, int height, int side)
{
    std::vector<StillTile> tiles;
    if (width <= 0 || height <= 0 || side <= 0)
        return tiles;
    for (int y = 0; y < height; y += side)
        for (int x = 0; x < width; x += side)
            tiles.push_back({x, y, std::min(side, width - x), std::min(side, height - y)});
    return tiles;
}

} // namespace mh
