#pragma once

// Synthetic frames with known truth for the shape, field-map and Moffat tests: Gaussian and Moffat stars drawn
// point-sampled at pixel centres onto a flat background.

#include "engine/FitsImage.h"
#include "engine/Star.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace vantorel::testing {

inline FitsImage FlatImage(std::int32_t width, std::int32_t height, float level) {
    FitsImage image;
    image.Width = width;
    image.Height = height;
    image.Pixels.assign(static_cast<std::size_t>(width) * height, level);
    return image;
}

// Adds an elliptical Gaussian of peak `amplitude` with standard deviations sigmaMajor along the angle (degrees
// from +X toward +Y) and sigmaMinor across it, evaluated within `reach` pixels of the centre.
inline void AddGaussian(FitsImage& image, double x, double y, double amplitude, double sigmaMajor, double sigmaMinor,
                        double angleDegrees = 0, int reach = 25) {
    const double a = angleDegrees * std::numbers::pi / 180;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    for (int row = std::max(0, y0 - reach); row <= std::min(image.Height - 1, y0 + reach); ++row) {
        for (int col = std::max(0, x0 - reach); col <= std::min(image.Width - 1, x0 + reach); ++col) {
            const double du = col - x;
            const double dv = row - y;
            const double p = du * c + dv * s;
            const double q = -du * s + dv * c;
            const double value =
                amplitude * std::exp(-0.5 * (p * p / (sigmaMajor * sigmaMajor) + q * q / (sigmaMinor * sigmaMinor)));
            image.Pixels[static_cast<std::size_t>(row) * image.Width + col] += static_cast<float>(value);
        }
    }
}

// Adds an elliptical Moffat profile of index beta (alphaX along the angle, alphaY across it).
inline void AddMoffat(std::vector<float>& plane, int width, int height, double x, double y, double amplitude,
                      double alphaX, double alphaY, double angleDegrees = 0, double beta = 4, int reach = 30) {
    const double a = angleDegrees * std::numbers::pi / 180;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    for (int row = std::max(0, y0 - reach); row <= std::min(height - 1, y0 + reach); ++row) {
        for (int col = std::max(0, x0 - reach); col <= std::min(width - 1, x0 + reach); ++col) {
            const double du = col - x;
            const double dv = row - y;
            const double p = du * c + dv * s;
            const double q = -du * s + dv * c;
            const double t = 1 + p * p / (alphaX * alphaX) + q * q / (alphaY * alphaY);
            plane[static_cast<std::size_t>(row) * width + col] += static_cast<float>(amplitude * std::pow(t, -beta));
        }
    }
}

inline Star MakeStar(double x, double y, double flux, double diameter = 4, double background = 0) {
    Star star;
    star.X = x;
    star.Y = y;
    star.Flux = flux;
    star.Diameter = diameter;
    star.Background = background;
    star.SemiMajor = diameter / 2;
    star.SemiMinor = diameter / 2;
    return star;
}

} // namespace vantorel::testing
