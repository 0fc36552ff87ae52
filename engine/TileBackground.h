#pragma once

#include <cstdint>
#include <vector>

namespace vantorel {

// Per-tile sky statistics: one median and one noise value per square tile of TileSize pixels, row-major by tile.
struct TileBackground {
    std::vector<float> Background;
    std::vector<float> Noise;
    std::int32_t Rows = 0;
    std::int32_t Cols = 0;
    std::int32_t TileSize = 0;
};

} // namespace vantorel
