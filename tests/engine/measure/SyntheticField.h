#pragma once

// Synthetic frames for the measurement tests: Gaussian stars of known position, width and flux on a flat sky with
// Gaussian noise from a fixed seed. The noise comes from our own Box-Muller over mt19937_64, so a frame is the
// same on every standard library.

#include "engine/FitsImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vantorel::testing {

struct TrueStar {
    double X = 0;     // centre column (pixel centres at whole numbers)
    double Y = 0;     // centre row
    double Flux = 0;  // total flux, data units
    double Sigma = 2; // Gaussian sigma, pixels
};

struct StarFieldLayout {
    int Width = 512;
    int Height = 512;
    double Sky = 1000;
    double Noise = 10; // per-pixel Gaussian noise sigma; 0 for none
    std::uint64_t Seed = 1;
    std::vector<TrueStar> Stars;
};

// Standard normal deviates by Box-Muller.
class NormalSource {
public:
    explicit NormalSource(std::uint64_t seed) : m_rng(seed) {}
    double Next() {
        if (m_hasSpare) {
            m_hasSpare = false;
            return m_spare;
        }
        double u1 = 0;
        do {
            u1 = Uniform();
        } while (u1 <= 0);
        const double u2 = Uniform();
        const double r = std::sqrt(-2 * std::log(u1));
        m_spare = r * std::sin(2 * std::numbers::pi * u2);
        m_hasSpare = true;
        return r * std::cos(2 * std::numbers::pi * u2);
    }
    double Uniform() { return static_cast<double>(m_rng() >> 11) * 0x1.0p-53; }

private:
    std::mt19937_64 m_rng;
    bool m_hasSpare = false;
    double m_spare = 0;
};

// The flux of a unit Gaussian (sigma s, centre c) that falls on the pixel [p - 0.5, p + 0.5] along one axis.
inline double PixelShare(double p, double c, double s) {
    const double k = 1 / (s * std::numbers::sqrt2);
    return 0.5 * (std::erf((p + 0.5 - c) * k) - std::erf((p - 0.5 - c) * k));
}

// Renders the field; stars are integrated over each pixel so their flux sums to TrueStar::Flux.
inline FitsImage MakeField(const StarFieldLayout& layout) {
    FitsImage image;
    image.Width = layout.Width;
    image.Height = layout.Height;
    const std::size_t w = static_cast<std::size_t>(layout.Width);
    std::vector<double> plane(w * static_cast<std::size_t>(layout.Height), layout.Sky);
    for (const TrueStar& star : layout.Stars) {
        const int reach = static_cast<int>(std::ceil(star.Sigma * 8));
        const int x0 = std::max(0, static_cast<int>(star.X) - reach);
        const int x1 = std::min(layout.Width - 1, static_cast<int>(star.X) + reach);
        const int y0 = std::max(0, static_cast<int>(star.Y) - reach);
        const int y1 = std::min(layout.Height - 1, static_cast<int>(star.Y) + reach);
        for (int y = y0; y <= y1; ++y) {
            const double sy = PixelShare(y, star.Y, star.Sigma);
            for (int x = x0; x <= x1; ++x)
                plane[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] +=
                    star.Flux * sy * PixelShare(x, star.X, star.Sigma);
        }
    }
    NormalSource normal(layout.Seed);
    image.Pixels.resize(plane.size());
    for (std::size_t i = 0; i < plane.size(); ++i)
        image.Pixels[i] = static_cast<float>(plane[i] + (layout.Noise > 0 ? layout.Noise * normal.Next() : 0.0));
    image.Header->Set("SIMPLE", "T");
    image.Header->Set("BITPIX", "-32");
    image.Header->Set("NAXIS", "2");
    image.Header->Set("NAXIS1", std::to_string(layout.Width));
    image.Header->Set("NAXIS2", std::to_string(layout.Height));
    return image;
}

// Stars on a regular grid with the given spacing, sub-pixel offsets and fluxes drawn from the seed.
inline std::vector<TrueStar> GridOfStars(int width, int height, int spacing, int margin, double sigma, double minFlux,
                                         double maxFlux, std::uint64_t seed) {
    std::vector<TrueStar> stars;
    NormalSource random(seed);
    for (int y = margin; y <= height - margin; y += spacing) {
        for (int x = margin; x <= width - margin; x += spacing) {
            TrueStar star;
            star.X = x + random.Uniform() - 0.5;
            star.Y = y + random.Uniform() - 0.5;
            star.Flux = minFlux + (maxFlux - minFlux) * random.Uniform();
            star.Sigma = sigma;
            stars.push_back(star);
        }
    }
    return stars;
}

// A star's background-subtracted peak above the sky: the brightest pixel share of its flux (at its centre).
inline double PeakOf(const TrueStar& star) {
    return star.Flux * PixelShare(0, 0, star.Sigma) * PixelShare(0, 0, star.Sigma);
}

} // namespace vantorel::testing
