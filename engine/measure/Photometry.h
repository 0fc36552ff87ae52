#pragma once

#include "engine/FitsImage.h"
#include "engine/Star.h"

#include <span>

namespace vantorel {

// Circular-aperture photometry with a local sky annulus.
class Photometry {
public:
    // Writes Star::ApertureFlux of every star: aperture radius max(3, 2.5 fwhm), sky annulus from
    // max(r + 2, 4 fwhm) to max(ri + 3, 6 fwhm), sky = median of the annulus pixels. NaN for saturated stars,
    // stars whose box reaches the frame edge, fewer than 20 sky pixels or a flux not above 0. Nothing is
    // written when fwhm is not above 0. Parallel over ranges of 256 stars.
    static void Measure(const FitsImage& image, std::span<Star> stars, double fwhm);
};

} // namespace vantorel
