#include "engine/measure/ConnectedComponents.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantorel {

namespace {

constexpr std::size_t kChunkBytes = 64;      // mask bytes per occupancy chunk
constexpr std::size_t kChunksPerTask = 4096; // chunks (256 KiB of mask) per parallel task of the pre-scan

// The chunks of kChunkBytes mask bytes holding a set byte, in ascending order. Most of a frame is sky: the
// scan of the whole mask runs in parallel here, so the serial labelling below only visits these chunks.
std::vector<std::size_t> OccupiedChunks(std::span<const std::uint8_t> mask) {
    const std::size_t total = mask.size();
    const std::size_t chunks = (total + kChunkBytes - 1) / kChunkBytes;
    const std::size_t tasks = (chunks + kChunksPerTask - 1) / kChunksPerTask;
    // Each task lists its own chunks; the lists are joined in task order, so the result is sorted.
    std::vector<std::vector<std::size_t>> found(tasks);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tasks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t task = r.begin(); task < r.end(); ++task) {
            const std::size_t end = std::min(chunks, (task + 1) * kChunksPerTask);
            for (std::size_t chunk = task * kChunksPerTask; chunk < end; ++chunk) {
                const std::size_t begin = chunk * kChunkBytes;
                const std::size_t stop = std::min(total, begin + kChunkBytes);
                std::uint64_t any = 0;
                std::size_t i = begin;
                for (; i + 8 <= stop; i += 8) {
                    std::uint64_t word;
                    std::memcpy(&word, mask.data() + i, sizeof word);
                    any |= word;
                }
                for (; i < stop; ++i)
                    any |= mask[i];
                if (any != 0)
                    found[task].push_back(chunk);
            }
        }
    });
    std::vector<std::size_t> occupied;
    for (const auto& list : found)
        occupied.insert(occupied.end(), list.begin(), list.end());
    return occupied;
}

} // namespace

std::vector<Region> ConnectedComponents::Regions(std::span<std::uint8_t> mask, int width, int height, int largestArea) {
    std::vector<Region> regions;
    if (width <= 0 || height <= 0)
        return regions;
    const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t listLimit = largestArea < 0 ? 0 : static_cast<std::size_t>(largestArea);
    // The flood fill's stack holds each pixel's column and row, so no pixel costs a division to find them.
    struct Pending {
        int X;
        int Y;
    };
    std::vector<Pending> stack;
    // The pixels are visited in raster order, as a plain scan would, skipping only chunks that held no set byte
    // before the labelling began (the labelling only clears bytes, so none of them can hold a region's start).
    const std::vector<std::size_t> occupied = OccupiedChunks(std::span<const std::uint8_t>(mask.data(), total));
    for (const std::size_t chunk : occupied) {
        const std::size_t chunkEnd = std::min(total, (chunk + 1) * kChunkBytes);
        for (std::size_t start = chunk * kChunkBytes; start < chunkEnd; ++start) {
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
            stack.push_back({sx, sy});
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                const std::int32_t p = static_cast<std::int32_t>(static_cast<std::int64_t>(y) * width + x);
                ++area;
                // The list stops growing one entry past the limit: a huge region costs no memory.
                if (pixels.size() <= listLimit)
                    pixels.push_back(p);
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
                    stack.push_back({x - 1, y});
                }
                if (x + 1 < width && mask[p + 1]) {
                    mask[p + 1] = 0;
                    stack.push_back({x + 1, y});
                }
                if (y > 0 && mask[p - width]) {
                    mask[p - width] = 0;
                    stack.push_back({x, y - 1});
                }
                if (y + 1 < height && mask[p + width]) {
                    mask[p + width] = 0;
                    stack.push_back({x, y + 1});
                }
            }
            region.Area = static_cast<std::int32_t>(area);
            if (area <= largestArea)
                region.Pixels = std::move(pixels);
            regions.push_back(std::move(region));
        }
    }
    return regions;
}

} // namespace vantorel
