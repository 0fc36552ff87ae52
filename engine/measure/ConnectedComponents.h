#pragma once

#include "engine/Region.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vantorel {

// 4-connected components of a detection mask (one byte per pixel, non-zero = set, row-major).
class ConnectedComponents {
public:
    // The regions in the order they were started (raster order of each region's first pixel). A region with
    // more than largestArea pixels keeps its box and area but no pixel list. Clears the mask.
    static std::vector<Region> Regions(std::span<std::uint8_t> mask, int width, int height, int largestArea);
};

} // namespace vantorel
