#pragma once

#include "engine/FitsImage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantorel {

// The diffuse glow around the brightest stars of a frame (haze, thin cloud, dew): how bright it is close to a
// bright star (glow) and how far out it reaches compared with that (spread). Ring levels come from the medians
// of eight octants with a linear sky gradient fitted out, so that a sloped background does not read as a halo.
// Radii are fixed in arcseconds; positions are analysis-plane pixels, row 0 the top row, pixel centres at
// integer coordinates.
class Halo {
public:
    // A bright star's position, row first.
    struct Position {
        double Row = 0;
        double Column = 0;
    };
    // Spread (3 decimals) and glow (1 decimal, data units); each absent when not measured.
    struct Result {
        std::optional<double> Spread;
        std::optional<double> Glow;
    };

    static constexpr double DefaultPixelScale = 0.91; // arcseconds per pixel assumed when the frame has none
    static constexpr double HaloRadius = 274;         // arcseconds: outer edge of the spread ring

    Halo() = delete;

    // Halo of the frame given its sky level, its background noise and its pixel scale (arcseconds per pixel).
    static Result Measure(const FitsImage& image, double sky, double noise, std::optional<double> pixelScale);

    // At most 3 bright stars found from the 16 x 16 block means, brightest block first, no two closer than
    // `separation` pixels in both coordinates.
    static std::vector<Position> BrightestStars(const FitsImage& image, double sky, double noise, double separation);

    // Mean position of the blob (pixels of at least 0.9 times the maximum, 8-connected) of the brightest pixel
    // within 48 pixels of (row, column); the starting point when there is none.
    static Position Centroid(const FitsImage& image, std::int32_t row, std::int32_t column);

    // Level of a ring round (row, column) on a 2-pixel grid with a linear gradient a + b cos(phi) + c sin(phi)
    // fitted to the octant medians: a, or NaN when the ring lies mostly off the frame or fewer than 5 octants
    // are usable.
    static double RingLevel(const FitsImage& image, double row, double column, double inner, double outer);

    // Solution of m x = v by Cramer's rule, or none when |det m| < 1e-9.
    static std::optional<std::array<double, 3>> Solve3(const std::array<std::array<double, 3>, 3>& m,
                                                       const std::array<double, 3>& v);
};

} // namespace vantorel
