#include "engine/measure/ConnectedComponents.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantorel {

std::vector<Region> ConnectedComponents::Regions(std::span<std::uint8_t> mask, int width, int height, int largestArea) {
    std::vector<Region> regions;
    if (width <= 0 || height <= 0)
        return regions;
    const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t listLimit = largestArea < 0 ? 0 : static_cast<std::size_t>(largestArea);
    std::vector<std::int32_t> stack;
    for (std::size_t start = 0; start < total; ++start) {
        // Most of a frame is sky: skip clear pixels eight at a time.
        while (start + 8 <= total) {
            std::uint64_t word;
            std::memcpy(&word, mask.data() + start, sizeof word);
            if (word != 0)
                break;
            start += 8;
        }
        if (start >= total)
            break;
        if (!mask[start])
            continue;
        const int sx = static_cast<int>(start % static_cast<std::size_t>(width));
        const int sy = static_cast<int>(start / static_cast<std::size_t>(width));
        Region region;
        region.MinX = sx;
        region.MaxX = sx + 1;
        region.MinY = sy;
        region.MaxY = sy + 1;
        std::vector<std::int32_t> pixels;
        std::int64_t area = 0;
        mask[start] = 0;
        stack.push_back(static_cast<std::int32_t>(start));
        while (!stack.empty()) {
            const std::int32_t p = stack.back();
            stack.pop_back();
            ++area;
            // The list stops growing one entry past the limit: a huge region costs no memory.
            if (pixels.size() <= listLimit)
                pixels.push_back(p);
            const int x = p % width;
            const int y = p / width;
            if (x < region.MinX)
                region.MinX = x;
            if (x + 1 > region.MaxX)
                region.MaxX = x + 1;
            if (y < region.MinY)
                region.MinY = y;
            if (y + 1 > region.MaxY)
                region.MaxY = y + 1;
            if (x > 0 && mask[p - 1]) {
                mask[p - 1] = 0;
                stack.push_back(p - 1);
            }
            if (x + 1 < width && mask[p + 1]) {
                mask[p + 1] = 0;
                stack.push_back(p + 1);
            }
            if (y > 0 && mask[p - width]) {
                mask[p - width] = 0;
                stack.push_back(p - width);
            }
            if (y + 1 < height && mask[p + width]) {
                mask[p + width] = 0;
                stack.push_back(p + width);
            }
        }
        region.Area = static_cast<std::int32_t>(area);
        if (area <= largestArea)
            region.Pixels = std::move(pixels);
        regions.push_back(std::move(region));
    }
    return regions;
}

} // namespace vantorel
