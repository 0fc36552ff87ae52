#include "engine/measure/Photometry.h"

#include "common/Numeric.h"
#include "engine/measure/Stats.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace vantorel {

namespace {

// Stars per parallel range. Small enough that a frame of a few thousand stars spreads over all cores even when
// several frames are analysed at once (a star costs a few thousand pixels, so a range is still tens of
// microseconds of work, and its sky list a few kilobytes).
constexpr std::size_t kStarsPerRange = 32;
constexpr std::size_t kMinSkyPixels = 20; // fewer annulus pixels give no usable sky

} // namespace

void Photometry::Measure(const FitsImage& image, std::span<Star> stars, double fwhm) {
    if (!(fwhm > 0))
        return;
    const double r = std::max(3.0, 2.5 * fwhm);
    const double ri = std::max(r + 2, 4 * fwhm);
    const double ro = std::max(ri + 3, 6 * fwhm);
    const std::int64_t box = SaturatingInt32(std::ceil(ro));
    const double r2 = r * r;
    const double ri2 = ri * ri;
    const double ro2 = ro * ro;
    const std::int64_t width = image.Width;
    const std::int64_t height = image.Height;
    const float* pixels = image.Pixels.data();

    // Each star is written by exactly one range and depends on nothing but the image, so the split cannot
    // change a result.
    const std::size_t ranges = (stars.size() + kStarsPerRange - 1) / kStarsPerRange;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, ranges, 1),
        [&](const tbb::blocked_range<std::size_t>& block) {
            std::vector<float> sky;
            const std::size_t first = block.begin() * kStarsPerRange;
            const std::size_t last = std::min(stars.size(), block.end() * kStarsPerRange);
            for (std::size_t i = first; i < last; ++i) {
                Star& star = stars[i];
                star.ApertureFlux = std::numeric_limits<double>::quiet_NaN();
                if (star.Saturated)
                    continue;
                const std::int64_t cx = SaturatingInt32(RoundToEven(star.X));
                const std::int64_t cy = SaturatingInt32(RoundToEven(star.Y));
                if (cx - box < 0 || cy - box < 0 || cx + box >= width || cy + box >= height)
                    continue;
                // Room for every pixel of the box (which lies inside the image), so the loop below writes
                // without checks.
                const auto side = static_cast<std::size_t>(2 * box + 1);
                if (sky.size() < side * side + 1)
                    sky.resize(side * side + 1);
                // Branch-free (the ring edges cross every row): a pixel outside the aperture adds +0, which
                // leaves the sum as it is (it is never -0), and every pixel is written to the next sky slot,
                // which only advances for a pixel of the annulus. The order of both is the pixels' order.
                double sum = 0;
                std::int64_t count = 0;
                std::size_t skyCount = 0;
                for (std::int64_t y = cy - box; y <= cy + box; ++y) {
                    const float* line = pixels + y * width;
                    const double dy = static_cast<double>(y) - star.Y;
                    for (std::int64_t x = cx - box; x <= cx + box; ++x) {
                        const double dx = static_cast<double>(x) - star.X;
                        const double d2 = dx * dx + dy * dy;
                        const bool inside = d2 <= r2;
                        sum += inside ? static_cast<double>(line[x]) : 0.0;
                        count += inside ? 1 : 0;
                        sky[skyCount] = line[x];
                        skyCount += !inside && d2 >= ri2 && d2 <= ro2 ? 1 : 0;
                    }
                }
                if (skyCount < kMinSkyPixels)
                    continue;
                const double median = Stats::MedianOfFloats(std::span<const float>(sky.data(), skyCount));
                const double flux = sum - median * static_cast<double>(count);
                if (flux > 0)
                    star.ApertureFlux = flux;
            }
        },
        tbb::simple_partitioner());
}

} // namespace vantorel
