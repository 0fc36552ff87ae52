/*
 * Two passes over the box turn its weights into a centroid and then the axes of the matching
 * ellipse; the second pass measures offsets from the centroid, so it cannot be merged into the
 * first.
 */
#include "engine/measure/Moments.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vantorel {

Moments::Result Moments::Measure(std::span<const double> values, int boxWidth, int boxHeight) {
    const auto w = static_cast<std::size_t>(boxWidth);
    const auto h = static_cast<std::size_t>(boxHeight);
    double sum = 0;
    double sx = 0;
    double sy = 0;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const double v = values[y * w + x];
            sum += v;
            sx += static_cast<double>(x) * v;
            sy += static_cast<double>(y) * v;
        }
    }
    // Written as a negation so that a NaN sum also returns here, before the divisions by the sum.
    if (!(sum > 0))
        return Result{boxWidth * 0.5, boxHeight * 0.5, 1, 1};
    const double cx = sx / sum;
    const double cy = sy / sum;
    double sxx = 0;
    double syy = 0;
    double sxy = 0;
    for (std::size_t y = 0; y < h; ++y) {
        const double dy = static_cast<double>(y) - cy;
        for (std::size_t x = 0; x < w; ++x) {
            const double v = values[y * w + x];
            const double dx = static_cast<double>(x) - cx;
            sxx += dx * dx * v;
            syy += dy * dy * v;
            sxy += dx * dy * v;
        }
    }
    const double mxx = sxx / sum;
    const double myy = syy / sum;
    const double mxy = sxy / sum;
    const double trace = mxx + myy;
    // The eigenvalues are trace / 2 ± e; rounding can push the radicand just below 0 for a round
    // spot, hence the clamp. With mxx = 4, myy = 1, mxy = 0: e = sqrt(6.25 - 4) = 1.5, eigenvalues
    // 4 and 1, axes 2 and 1.
    const double e = std::sqrt(std::max(0.0, trace * trace * 0.25 - (mxx * myy - mxy * mxy)));
    const double major = std::max(1.0, std::sqrt(std::abs(e + 0.5 * trace)));
    // Negative weights can make an eigenvalue negative, so abs keeps the root real. A
    // one-pixel-wide box has no spread across it and gets the floor, 0.1.
    const double minor = std::max(0.1, std::sqrt(std::abs(0.5 * trace - e)));
    return Result{cx, cy, major, minor};
}

} // namespace vantorel
