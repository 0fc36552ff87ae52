#pragma once

#include <limits>

namespace vantorel {

// One detected star. Positions are in analysis-plane pixels: column x and row y counted from 0 at the top-left
// pixel's centre.
struct Star {
    double X = 0;          // flux-weighted centroid column
    double Y = 0;          // flux-weighted centroid row
    double Flux = 0;       // sum of (pixel - local background) over the blob's pixels
    double SemiMajor = 0;  // larger semi-axis from the blob's second moments, at least 1
    double SemiMinor = 0;  // smaller semi-axis, at least 0.1
    double Elongation = 0; // 1 - SemiMinor / SemiMajor
    double Diameter = 0;   // diameter of a disc of the blob's area: 2 sqrt(area / pi)
    double Background = 0; // background median of the tile at the centre of the blob's bounding box
    // NaN until measured.
    double WeightedEllip = std::numeric_limits<double>::quiet_NaN(); // ellipticity from Gaussian-weighted moments
    double WeightedAngle = std::numeric_limits<double>::quiet_NaN(); // position angle of that ellipticity
    double PsfFwhm = std::numeric_limits<double>::quiet_NaN();       // the star's own FWHM
    double ApertureFlux = std::numeric_limits<double>::quiet_NaN();  // background-subtracted aperture flux
    bool Saturated = false; // the brightest pixel of the blob's box lies above the saturation level
};

} // namespace vantorel
