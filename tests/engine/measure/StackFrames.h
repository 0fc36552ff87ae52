#pragma once

// Synthetic frames with known truth for the PSF stack and halo tests: stars, their ghosts and rays, glows and
// sky gradients painted onto a plane, and the Star records detection would give for them.

#include "engine/FitsImage.h"
#include "engine/Star.h"
#include "engine/measure/Ghost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace vantorel::testing {

inline FitsImage BlankFrame(std::int32_t width, std::int32_t height, float sky) {
    FitsImage image;
    image.Width = width;
    image.Height = height;
    image.Pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), sky);
    return image;
}

inline float& PixelAt(FitsImage& image, std::int64_t x, std::int64_t y) {
    return image.Pixels[static_cast<std::size_t>(y * image.Width + x)];
}

// Adds an elliptical Gaussian of the given peak amplitude centred at (x, y); sigmaX lies along angleDeg
// (measured from +x toward +y).
inline void AddGaussian(FitsImage& image, double x, double y, double amplitude, double sigmaX, double sigmaY,
                        double angleDeg = 0) {
    const double reach = 6 * std::max(sigmaX, sigmaY);
    const double a = angleDeg * std::numbers::pi / 180;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const auto x0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(x - reach)));
    const auto x1 = std::min<std::int64_t>(image.Width - 1, static_cast<std::int64_t>(std::ceil(x + reach)));
    const auto y0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(y - reach)));
    const auto y1 = std::min<std::int64_t>(image.Height - 1, static_cast<std::int64_t>(std::ceil(y + reach)));
    for (std::int64_t py = y0; py <= y1; ++py) {
        for (std::int64_t px = x0; px <= x1; ++px) {
            const double dx = px - x;
            const double dy = py - y;
            const double u = dx * c + dy * s;
            const double v = -dx * s + dy * c;
            PixelAt(image, px, py) += static_cast<float>(
                amplitude * std::exp(-0.5 * (u * u / (sigmaX * sigmaX) + v * v / (sigmaY * sigmaY))));
        }
    }
}

// Adds a straight ray from (x, y) of the given length in direction angleDeg, with a Gaussian cross profile of
// sigma 1 pixel and the given amplitude along its length.
inline void AddRay(FitsImage& image, double x, double y, double angleDeg, double length, double amplitude) {
    const double a = angleDeg * std::numbers::pi / 180;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const auto reach = static_cast<std::int64_t>(length + 4);
    for (std::int64_t py = std::max<std::int64_t>(0, static_cast<std::int64_t>(y) - reach);
         py <= std::min<std::int64_t>(image.Height - 1, static_cast<std::int64_t>(y) + reach); ++py) {
        for (std::int64_t px = std::max<std::int64_t>(0, static_cast<std::int64_t>(x) - reach);
             px <= std::min<std::int64_t>(image.Width - 1, static_cast<std::int64_t>(x) + reach); ++px) {
            const double dx = px - x;
            const double dy = py - y;
            const double along = dx * c + dy * s;
            const double across = -dx * s + dy * c;
            if (along < 0 || along > length)
                continue;
            PixelAt(image, px, py) += static_cast<float>(amplitude * std::exp(-0.5 * across * across));
        }
    }
}

// Adds Gaussian noise of the given sigma from a fixed seed.
inline void AddNoise(FitsImage& image, double sigma, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0, sigma);
    for (float& p : image.Pixels)
        p += static_cast<float>(normal(random));
}

inline Star MakeStar(double x, double y, double flux, double background) {
    Star star;
    star.X = x;
    star.Y = y;
    star.Flux = flux;
    star.Background = background;
    star.Diameter = 5;
    star.SemiMajor = 2;
    star.SemiMinor = 2;
    return star;
}

// A grid of star positions `spacing` apart, starting at (first, first), filling the frame up to `margin`
// pixels from its right and bottom edges.
inline std::vector<std::pair<double, double>> GridPositions(std::int32_t width, std::int32_t height, double first,
                                                            double spacing, double margin) {
    std::vector<std::pair<double, double>> positions;
    for (double y = first; y < height - margin; y += spacing)
        for (double x = first; x < width - margin; x += spacing)
            positions.emplace_back(x, y);
    return positions;
}

// A 91 x 91 (or other) stack filled from a function of the offsets.
inline PsfStack StackFrom(std::int32_t radius, const std::function<float(std::int32_t, std::int32_t)>& value) {
    PsfStack stack;
    stack.Radius = radius;
    const std::int32_t side = 2 * radius + 1;
    stack.Values.resize(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (std::int32_t dy = -radius; dy <= radius; ++dy)
        for (std::int32_t dx = -radius; dx <= radius; ++dx)
            stack.Values[static_cast<std::size_t>((dy + radius) * side + dx + radius)] = value(dx, dy);
    return stack;
}

inline float& EntryAt(PsfStack& stack, std::int32_t dx, std::int32_t dy) {
    return stack.Values[static_cast<std::size_t>((dy + stack.Radius) * stack.Side() + dx + stack.Radius)];
}

// A round Gaussian stack profile of the given sigma with peak 1.
inline PsfStack GaussianStack(double sigma, std::int32_t radius = Ghost::MainRadius) {
    return StackFrom(radius, [sigma](std::int32_t dx, std::int32_t dy) {
        return static_cast<float>(std::exp(-0.5 * (dx * dx + dy * dy) / (sigma * sigma)));
    });
}

} // namespace vantorel::testing
