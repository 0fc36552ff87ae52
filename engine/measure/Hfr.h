#pragma once

#include "engine/FitsImage.h"
#include "engine/Star.h"

#include <cstdint>
#include <span>

namespace vantorel {

// Half-flux radius: the radius in pixels around a star's centroid that holds half its background-subtracted
// flux, from a profile binned in half-pixel steps.
class Hfr {
public:
    struct Statistics {
        double Median = 0;      // median half-flux radius of the kept stars, pixels
        double Spread = 0;      // median absolute deviation from it, times 1.4826
        std::int32_t Count = 0; // stars that gave a radius
    };

    // Over the unsaturated stars whose Diameter lies within [medianSize / 2, 2 x medianSize] (no size test
    // when medianSize is not above 0), keeping radii above 0.
    static Statistics Measure(const FitsImage& image, std::span<const Star> stars, double sky, double medianSize);

    // The star's half-flux radius in pixels, or 0. Background is Star::Background when above 0, else sky.
    static double MeasureStar(const FitsImage& image, const Star& star, double sky);
};

} // namespace vantorel
