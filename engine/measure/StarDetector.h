#pragma once

#include "engine/FitsImage.h"
#include "engine/Star.h"
#include "engine/TileBackground.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vantorel {

namespace detail {
// Names the per-thread buffer (detail/ScratchBuffer.h) that holds a frame's detection mask.
struct DetectionMaskTag;
} // namespace detail

// Sky background per tile and star detection on the analysis plane.
class StarDetector {
public:
    // Median and noise (MAD x 1.4826) of every tileSize x tileSize tile, cut from the top-left corner (the last
    // tile column and row may be narrower). Tile noise is raised to a floor of half the median positive tile
    // noise (at least 1e-6). Parallel over tiles.
    static TileBackground ComputeTileBackground(const FitsImage& image, int tileSize);

    // The same, and Stats::MaxOrZero(image.Pixels) in `maximum`, from the same pass over the pixels (a 24-MP
    // plane is read once instead of twice).
    static TileBackground ComputeTileBackground(const FitsImage& image, int tileSize, float& maximum);

    // The same and, in that pass, the detection mask Detect makes: `mask` (width x height bytes, row-major) gets 1
    // for a pixel above its tile's background + sigma x noise, else 0. Each tile is thresholded right after its
    // statistics, while its pixels are still in the cache, so the plane is not read from memory again for it.
    static TileBackground ComputeTileBackground(const FitsImage& image, int tileSize, float& maximum, double sigma,
                                                std::span<std::uint8_t> mask);

    // Level above which a pixel counts as saturated: 0.95 x SATURATE when the header gives a positive one;
    // otherwise +infinity for normalised data (maximum <= 1.5), else 0.9 x the smallest of 255, 4095, 16383,
    // 65535 that is at least the maximum (0.9 x maximum above 65535).
    static double SaturationLevel(const FitsImage& image, double maximum);

    // Stars in detection order (raster order of each blob's first pixel): pixels above tile background +
    // sigma x tile noise, opened with a 2x2 block, split into 4-connected regions of smallestArea to
    // largestArea pixels with a positive background-subtracted flux.
    static std::vector<Star> Detect(const FitsImage& image, const TileBackground& background, double saturation,
                                    double sigma, int smallestArea, int largestArea);

    // Detect after the threshold: the stars of a mask made by ComputeTileBackground with the same background (the
    // mask is opened in place and then worked on).
    static std::vector<Star> DetectInMask(const FitsImage& image, const TileBackground& background,
                                          std::span<std::uint8_t> mask, double saturation, int smallestArea,
                                          int largestArea);
};

} // namespace vantorel
