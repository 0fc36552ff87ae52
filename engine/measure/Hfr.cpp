#include "engine/measure/Hfr.h"

#include "common/Numeric.h"
#include "engine/measure/Stats.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantorel {

namespace {

constexpr double kDefaultDiameter = 3;    // pixels, for a star without a size
constexpr int kMinRadius = 4;             // pixels: the profile reaches at least this far
constexpr int kMaxRadius = 40;            // pixels: and never farther
constexpr std::size_t kStarsPerTask = 32; // stars per parallel task
constexpr std::size_t kRowCapacity = 2 * kMaxRadius + 2; // pixels of a profile row at most, rounded up to even

} // namespace

Hfr::Statistics Hfr::Measure(const FitsImage& image, std::span<const Star> stars, double sky, double medianSize) {
    // Each star's radius lands in its own slot; the kept radii are then taken in star order, so the split of the
    // parallel loop cannot change the result.
    std::vector<double> perStar(stars.size(), 0.0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, stars.size(), kStarsPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i < range.end(); ++i) {
                              const Star& star = stars[i];
                              if (star.Saturated)
                                  continue;
                              if (medianSize > 0 &&
                                  (star.Diameter < medianSize * 0.5 || star.Diameter > medianSize * 2))
                                  continue;
                              perStar[i] = MeasureStar(image, star, sky);
                          }
                      });
    std::vector<double> radii;
    for (double r : perStar) {
        if (r > 0)
            radii.push_back(r);
    }
    if (radii.empty())
        return {};
    Statistics result;
    result.Count = static_cast<std::int32_t>(radii.size());
    result.Median = Stats::Median(std::span<double>(radii));
    for (double& r : radii)
        r = std::abs(r - result.Median);
    result.Spread = Stats::Median(std::span<double>(radii)) * Stats::kMadToSigma;
    return result;
}

double Hfr::MeasureStar(const FitsImage& image, const Star& star, double sky) {
    const double background = star.Background > 0 ? star.Background : sky;
    const double d = star.Diameter > 0 ? star.Diameter : kDefaultDiameter;
    const int radius = static_cast<int>(std::clamp(std::ceil(3 * d), double(kMinRadius), double(kMaxRadius)));
    const double cx = star.X;
    const double cy = star.Y;
    // A centroid that is no number has no distance to any pixel: nothing is inside the radius.
    if (std::isnan(cx) || std::isnan(cy))
        return 0;

    // Bins of half a pixel: bin j holds distances in [j / 2, (j + 1) / 2); the profile uses the first 2R + 1.
    // Every pixel of the box lies within (R + 1) sqrt 2 of the centroid, so the bins past 2R, which only ever
    // receive zeros, let the loop below run without branches (sky noise makes "above the background" a coin
    // toss per pixel). Adding +0 leaves a sum of non-negative values unchanged to the bit.
    const std::size_t used = static_cast<std::size_t>(2 * radius + 1);
    const std::size_t spare = static_cast<std::size_t>(3 * (radius + 1) + 1);
    std::array<double, 3 * (kMaxRadius + 1) + 1> bins{};

    const std::int64_t ix = SaturatingInt32(cx);
    const std::int64_t iy = SaturatingInt32(cy);
    const std::int64_t width = image.Width;
    const std::int64_t height = image.Height;
    const std::int64_t y0 = std::max<std::int64_t>(0, iy - radius);
    const std::int64_t y1 = std::min<std::int64_t>(height - 1, iy + radius);
    const std::int64_t x0 = std::max<std::int64_t>(0, ix - radius);
    const std::int64_t x1 = std::min<std::int64_t>(width - 1, ix + radius);
    const double limit = radius;
    // Pixels farther than R only add +0, so each row runs over the pixels within R alone. Along a row the
    // distance falls and then rises (every step of its arithmetic is monotone in |dx|), smallest at the pixel at
    // or right of floor(cx), so those pixels are one run around it: an estimate of its ends from the circle,
    // moved to where the exact test changes.
    const auto within = [&](std::int64_t x, double dy) {
        const double dx = static_cast<double>(x) - cx;
        return std::sqrt(dx * dx + dy * dy) <= limit;
    };
    if (x0 > x1)
        return 0; // the box misses the plane: no flux
    const std::int64_t left = std::clamp<std::int64_t>(SaturatingInt32(std::floor(cx)), x0, x1);
    alignas(16) std::array<double, kRowCapacity> kept;
    alignas(16) std::array<std::int32_t, kRowCapacity> bin;
    double total = 0;
    for (std::int64_t y = y0; y <= y1; ++y) {
        const float* line = image.Pixels.data() + y * width;
        const double dy = static_cast<double>(y) - cy;
        std::int64_t nearest = left;
        if (!within(nearest, dy) && nearest < x1)
            ++nearest;
        if (!within(nearest, dy))
            continue; // no pixel of the row is within R
        const double half = std::sqrt(std::max(0.0, limit * limit - dy * dy));
        std::int64_t first = std::clamp<std::int64_t>(SaturatingInt32(std::ceil(cx - half)), x0, nearest);
        std::int64_t last = std::clamp<std::int64_t>(SaturatingInt32(std::floor(cx + half)), nearest, x1);
        while (!within(first, dy))
            ++first;
        while (first > x0 && within(first - 1, dy))
            --first;
        while (!within(last, dy))
            --last;
        while (last < x1 && within(last + 1, dy))
            ++last;
        // First each pixel's kept value and bin, two pixels at a time; then the sums, in the pixels' order. With
        // the bins known before the sums start, a sum never waits on a square root to learn which bin it adds to.
        const auto count = static_cast<std::size_t>(last - first + 1);
        std::size_t i = 0;
#if defined(__SSE2__)
        const __m128d backgrounds = _mm_set1_pd(background);
        const __m128d centre = _mm_set1_pd(cx);
        const __m128d dy2 = _mm_set1_pd(dy * dy);
        const __m128d limits = _mm_set1_pd(limit);
        const __m128d twos = _mm_set1_pd(2.0);
        const __m128d zero = _mm_setzero_pd();
        for (; i + 2 <= count; i += 2) {
            const std::int64_t x = first + static_cast<std::int64_t>(i);
            const __m128d values = _mm_cvtps_pd(
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + x))));
            const __m128d v = _mm_sub_pd(values, backgrounds);
            const __m128d dx =
                _mm_sub_pd(_mm_set_pd(static_cast<double>(x + 1), static_cast<double>(x)), centre);
            const __m128d distance = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dx, dx), dy2));
            const __m128d keep = _mm_and_pd(_mm_cmpgt_pd(v, zero), _mm_cmple_pd(distance, limits));
            _mm_store_pd(kept.data() + i, _mm_and_pd(v, keep));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(bin.data() + i), _mm_cvttpd_epi32(_mm_mul_pd(distance, twos)));
        }
#endif
        for (; i < count; ++i) {
            const std::int64_t x = first + static_cast<std::int64_t>(i);
            const double v = static_cast<double>(line[x]) - background;
            const double dx = static_cast<double>(x) - cx;
            const double distance = std::sqrt(dx * dx + dy * dy);
            // Kept when above the background and not farther than R; otherwise +0 (a mask, not a branch).
            const std::uint64_t keep = std::uint64_t{0} - static_cast<std::uint64_t>((v > 0) & (distance <= limit));
            kept[i] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) & keep);
            // Truncation is the floor here (the distance is not negative) and needs no library call.
            bin[i] = static_cast<std::int32_t>(2 * distance);
        }
        for (i = 0; i < count; ++i) {
            bins[static_cast<std::size_t>(std::min(bin[i], static_cast<std::int32_t>(spare - 1)))] += kept[i];
            total += kept[i];
        }
    }
    if (!(total > 0))
        return 0;
    const double half = total * 0.5;
    double running = 0;
    for (std::size_t j = 0; j < used; ++j) {
        if (half <= running + bins[j]) {
            const double f = bins[j] != 0 ? (half - running) / bins[j] : 0;
            return (static_cast<double>(j) + f) * 0.5;
        }
        running += bins[j];
    }
    return 0;
}

} // namespace vantorel
