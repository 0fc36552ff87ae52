#pragma once

#include "common/HeaderDictionary.h"
#include "engine/FitsImage.h"
#include "engine/Star.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantorel {

// Fits an elliptical Moffat profile with the index beta fixed at 4 to a sample of a frame's stars and reports the
// median FWHM and eccentricity of the fits (Moffat 1969, A&A 3, 455). A frame binned 2x2 from a Bayer mosaic is
// fitted on the unbinned mosaic, each mosaic pixel replaced by a local luminance, so that stars are fitted at full
// resolution; widths are converted back to analysis-plane pixels.
class MoffatPsf {
public:
    // A view of the plane that the fits sample. Pixels are row-major; row 0 is the top row, pixel centres lie at
    // integer coordinates.
    struct Plane {
        std::span<const float> Pixels;
        std::int32_t Width = 0;
        std::int32_t Height = 0;
        std::int32_t GreenParity = 0; // (row + column) mod 2 of the green pixels of a mosaic
        bool IsMosaic = false;

        // The plane value at (row, column). On a mosaic: the mean of the red, green and blue estimates from the
        // 3x3 neighbourhood (neighbours clamped to the plane), so a flat mosaic reads back its value everywhere.
        double operator()(std::int32_t row, std::int32_t column) const noexcept;
    };

    // A fit's parameters: amplitude A, background B, centre offsets x0 and y0 (from the star's centre), widths
    // alpha x and alpha y, angle theta in radians.
    using Parameters = std::array<double, 7>;
    using NormalMatrix = std::array<std::array<double, 7>, 7>;
    using Vector7 = std::array<double, 7>;

    struct FitResult {
        double MajorFwhm = 0; // plane pixels
        double MinorFwhm = 0;
    };

    struct Result {
        double Fwhm = 0;         // median geometric-mean FWHM, analysis-plane pixels
        double Eccentricity = 0; // median sqrt(1 - minor^2 / major^2)
        std::int32_t Fits = 0;   // successful fits
    };

    // At most about this many stars are fitted per frame: the stars are taken with a stride.
    static constexpr std::int32_t kMaxFits = 1000;
    // Fewer successful fits than this give no result.
    static constexpr std::int32_t kMinFits = 5;

    // Fits every stride-th star of the list (the stride keeps the fits near 1,000) and gives the medians, or none
    // with fewer than 5 successful fits. Samples at or above the saturation level are left out (a NaN or
    // infinite level leaves out none).
    static std::optional<Result> Measure(const FitsImage& image, std::span<const Star> stars, double saturation);

    // 0 or 1: the (row + column) parity of the green pixels of a mosaic of the given height, from BAYERPAT
    // (RGGB when missing) and ROWORDER (a bottom-up order flips the parity of an even-height mosaic).
    static std::int32_t GreenParity(const HeaderDictionary& header, std::int32_t mosaicHeight);

    // Fits one star centred at (x, y) in plane pixels: gives (major FWHM, minor FWHM) in plane pixels, or none
    // when the star's box leaves the plane, too few samples remain or the fit explains less than 90 % of the
    // variance.
    static std::optional<FitResult> Fit(const Plane& plane, double x, double y, double size, double background,
                                        double saturation);

    // The model value at offset (u, v) from the star's centre.
    static double Model(const Parameters& p, double u, double v) noexcept;

    // Sum of squared residuals over the samples.
    static double Cost(const Parameters& p, std::span<const double> xs, std::span<const double> ys,
                       std::span<const double> values) noexcept;

    // Levenberg-Marquardt refinement of the parameters in place (Marquardt 1963, SIAM J. Appl. Math. 11, 431);
    // offsets are kept within half the box and widths within [0.05, box / sqrt 2]. Always gives true: the caller
    // judges the fit by its quality.
    static bool Solve(Parameters& p, std::span<const double> xs, std::span<const double> ys,
                      std::span<const double> values, double box);

    // Solves (N + lambda diag(max(1e-12, N_ii))) step = gradient by Gauss-Jordan elimination with partial
    // pivoting; none when a pivot falls below 1e-300.
    static std::optional<Vector7> SolveDamped(const NormalMatrix& normal, const Vector7& gradient, double lambda);

    // The plane value bilinearly interpolated at (x, y); the far neighbours are clamped to the plane.
    static double Bilinear(const Plane& plane, double x, double y) noexcept;

    // FWHM of a Moffat profile of index 4 with width alpha is FwhmFactor() * alpha: 2 sqrt(2^(1/4) - 1).
    static double FwhmFactor() noexcept;
};

} // namespace vantorel
