#include "engine/measure/Halo.h"

#include "common/Errors.h"
#include "common/Numeric.h"
#include "engine/measure/Stats.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace vantorel {

namespace {

constexpr std::int64_t kBlock = 16;          // edge of the blocks whose means locate the bright stars
constexpr double kBrightSigmas = 200;        // a bright block's mean lies this many noise units above the sky
constexpr std::size_t kMaxStars = 3;         // bright stars measured per frame
constexpr std::int64_t kCentroidReach = 48;  // half size of the centroid's search box
constexpr std::size_t kMaxBlobPixels = 4000; // pixels the centroid's flood fill takes at most
constexpr double kGlowInner = 55;            // glow ring, arcseconds
constexpr double kGlowOuter = 91;
constexpr double kSpreadInner = 137; // spread ring, arcseconds, out to the halo radius
constexpr double kMinRadius = 12;    // halo radius in pixels below which the rings are too small
constexpr double kMinGlowSigmas = 5; // a glow this many noise units high also gives a spread
constexpr std::int32_t kOctants = 8;
constexpr std::int32_t kMinOctants = 5; // octants needed for the gradient fit

void RequirePixels(const FitsImage& image) {
    if (image.Width < 0 || image.Height < 0 ||
        image.Pixels.size() < static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height))
        throw InvalidDataException("The image holds fewer pixels than its width times its height.");
}

// The octant of the direction (dr, dc): the integer part of (atan2(dr, dc) + pi) / (2 pi) * 8, modulo 8, octant 0
// starting at -pi. Away from the octant edges (the axes and the diagonals) the signs and the larger of |dr| and
// |dc| decide it without atan2; the margin of 1e-9 of the direction dwarfs the rounding of the formula (about
// 1e-14), so the shortcut gives the formula's octant. On and near the edges the formula itself decides.
std::size_t OctantOf(double dr, double dc) {
    const double ar = std::fabs(dr);
    const double ac = std::fabs(dc);
    const double margin = 1e-9 * (ar + ac);
    if (ar > margin && ac > margin && std::fabs(ar - ac) > margin) {
        const bool steep = ar > ac; // nearer the vertical axis
        if (dr < 0)
            return dc < 0 ? (steep ? 1 : 0) : (steep ? 2 : 3);
        return dc > 0 ? (steep ? 5 : 4) : (steep ? 6 : 7);
    }
    return static_cast<std::size_t>(
        static_cast<std::int64_t>((std::atan2(dr, dc) + std::numbers::pi) / (2 * std::numbers::pi) * kOctants) %
        kOctants);
}

double Determinant(const std::array<std::array<double, 3>, 3>& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

} // namespace

Halo::Result Halo::Measure(const FitsImage& image, double sky, double noise, std::optional<double> pixelScale) {
    if (noise <= 0)
        return {};
    RequirePixels(image);
    // Pixels per arcsecond.
    const double c = pixelScale && *pixelScale > 0 ? 1 / *pixelScale : 1 / DefaultPixelScale;
    const double radius = HaloRadius * c;
    if (radius < kMinRadius || 2 * radius > std::min(image.Width, image.Height))
        return {};

    std::vector<double> glows;
    std::vector<double> spreads;
    for (const Position& star : BrightestStars(image, sky, noise, 2 * radius)) {
        double background = RingLevel(image, star.Row, star.Column, 1.5 * radius, 2 * radius);
        if (std::isnan(background))
            background = sky;
        const double glow = RingLevel(image, star.Row, star.Column, kGlowInner * c, kGlowOuter * c) - background;
        const double level = RingLevel(image, star.Row, star.Column, kSpreadInner * c, radius) - background;
        if (std::isnan(glow) || std::isnan(level))
            continue;
        glows.push_back(glow);
        if (glow >= kMinGlowSigmas * noise)
            spreads.push_back(level / glow);
    }

    Result result;
    if (!spreads.empty())
        result.Spread = RoundHalfEven(Stats::Median(std::span<double>(spreads)), 3);
    if (!glows.empty())
        result.Glow = RoundHalfEven(*std::max_element(glows.begin(), glows.end()), 1);
    return result;
}

std::vector<Halo::Position> Halo::BrightestStars(const FitsImage& image, double sky, double noise, double separation) {
    RequirePixels(image);
    const std::int64_t width = image.Width;
    const std::int64_t blockRows = image.Height / kBlock;
    const std::int64_t blockCols = image.Width / kBlock;
    if (blockRows <= 0 || blockCols <= 0)
        return {};

    // Means of the whole 16 x 16 blocks (partial blocks at the right and bottom are ignored), in double
    // precision: each column of a block is summed top to bottom, then the 16 column sums left to right (an order
    // that vectorises across columns). One pass over the plane; every block row is written by one task.
    std::vector<double> means(static_cast<std::size_t>(blockRows * blockCols));
    const float* pixels = image.Pixels.data();
    constexpr std::int64_t chunkBlocks = 16; // blocks summed together, so that their column sums stay in cache
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, blockRows), [&](const tbb::blocked_range<std::int64_t>& r) {
        double columns[chunkBlocks * kBlock];
        for (std::int64_t br = r.begin(); br != r.end(); ++br) {
            for (std::int64_t bc0 = 0; bc0 < blockCols; bc0 += chunkBlocks) {
                const std::int64_t blocks = std::min(chunkBlocks, blockCols - bc0);
                const std::int64_t n = blocks * kBlock;
                std::fill(columns, columns + n, 0.0);
                for (std::int64_t y = br * kBlock; y < (br + 1) * kBlock; ++y) {
                    const float* row = pixels + y * width + bc0 * kBlock;
                    for (std::int64_t x = 0; x < n; ++x)
                        columns[x] += row[x];
                }
                for (std::int64_t b = 0; b < blocks; ++b) {
                    double sum = 0;
                    for (std::int64_t x = b * kBlock; x < (b + 1) * kBlock; ++x)
                        sum += columns[x];
                    means[static_cast<std::size_t>(br * blockCols + bc0 + b)] = sum / 256;
                }
            }
        }
    });

    // The blocks in order of decreasing mean, NaN means last. Blocks of equal means keep row-major block order
    // (top row first, then left to right), so the stars found never depend on the sort. The search stops at the
    // first block below the threshold, so only the blocks before it are ordered: the numbers at or above the
    // threshold, followed by the NaN blocks only when no block lies below it.
    const double threshold = sky + kBrightSigmas * noise;
    std::vector<std::size_t> order;
    bool anyBelow = false;
    for (std::size_t i = 0; i < means.size(); ++i) {
        if (means[i] < threshold)
            anyBelow = true;
        else
            order.push_back(i);
    }
    if (anyBelow)
        std::erase_if(order, [&means](std::size_t i) { return std::isnan(means[i]); });
    std::stable_sort(order.begin(), order.end(),
                     [&means](std::size_t a, std::size_t b) { return NanFirstLess{}(means[b], means[a]); });

    std::vector<Position> stars;
    const auto tooClose = [&stars](double row, double column, double reach) {
        for (const Position& s : stars) {
            if (std::fabs(s.Row - row) < reach && std::fabs(s.Column - column) < reach)
                return true;
        }
        return false;
    };
    for (std::size_t index : order) {
        if (stars.size() >= kMaxStars)
            break;
        const auto row = static_cast<std::int32_t>(static_cast<std::int64_t>(index) / blockCols * kBlock + 8);
        const auto column = static_cast<std::int32_t>(static_cast<std::int64_t>(index) % blockCols * kBlock + 8);
        // The centroid lies within 48 pixels of the block's centre in both coordinates, so a block whose centre
        // is that much (and a pixel more) inside a found star's separation is dropped without looking for its blob.
        if (tooClose(row, column, separation - kCentroidReach - 1))
            continue;
        const Position candidate = Centroid(image, row, column);
        if (!tooClose(candidate.Row, candidate.Column, separation))
            stars.push_back(candidate);
    }
    return stars;
}

Halo::Position Halo::Centroid(const FitsImage& image, std::int32_t row, std::int32_t column) {
    RequirePixels(image);
    const std::int64_t width = image.Width;
    const std::int64_t r0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(row) - kCentroidReach);
    const std::int64_t r1 = std::min<std::int64_t>(image.Height - 1, static_cast<std::int64_t>(row) + kCentroidReach);
    const std::int64_t c0 = std::max<std::int64_t>(0, static_cast<std::int64_t>(column) - kCentroidReach);
    const std::int64_t c1 = std::min<std::int64_t>(width - 1, static_cast<std::int64_t>(column) + kCentroidReach);
    const Position start{static_cast<double>(row), static_cast<double>(column)};
    if (r0 > r1 || c0 > c1)
        return start;
    const float* pixels = image.Pixels.data();

    // The brightest pixel, row by row and left to right; a later pixel wins only when strictly brighter, and
    // the search starts below every value (the first number wins, NaN never does).
    bool found = false;
    float maximum = 0.0f;
    std::int64_t seedRow = 0;
    std::int64_t seedCol = 0;
    for (std::int64_t y = r0; y <= r1; ++y) {
        for (std::int64_t x = c0; x <= c1; ++x) {
            const float v = pixels[y * width + x];
            if (found ? v > maximum : v == v) {
                maximum = v;
                seedRow = y;
                seedCol = x;
                found = true;
            }
        }
    }
    if (!found)
        return start;

    // Flood fill, first in first out, over 8-connected pixels of the box at 90 % of the maximum or more.
    const float level = 0.9f * maximum;
    const std::int64_t boxCols = c1 - c0 + 1;
    std::vector<std::uint8_t> seen(static_cast<std::size_t>((r1 - r0 + 1) * boxCols), 0);
    std::vector<std::int64_t> queue;
    queue.reserve(kMaxBlobPixels);
    queue.push_back((seedRow - r0) * boxCols + (seedCol - c0));
    seen[static_cast<std::size_t>(queue.back())] = 1;
    std::size_t head = 0;
    double sumRow = 0;
    double sumCol = 0;
    while (head < queue.size() && head < kMaxBlobPixels) {
        const std::int64_t p = queue[head++];
        const std::int64_t y = p / boxCols + r0;
        const std::int64_t x = p % boxCols + c0;
        sumRow += static_cast<double>(y);
        sumCol += static_cast<double>(x);
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                const std::int64_t ny = y + dy;
                const std::int64_t nx = x + dx;
                if ((dy == 0 && dx == 0) || ny < r0 || ny > r1 || nx < c0 || nx > c1)
                    continue;
                const std::int64_t q = (ny - r0) * boxCols + (nx - c0);
                if (seen[static_cast<std::size_t>(q)] || !(pixels[ny * width + nx] >= level))
                    continue;
                seen[static_cast<std::size_t>(q)] = 1;
                queue.push_back(q);
            }
        }
    }
    const auto taken = static_cast<double>(head);
    return {sumRow / taken, sumCol / taken};
}

double Halo::RingLevel(const FitsImage& image, double row, double column, double inner, double outer) {
    RequirePixels(image);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const double r0 = std::floor(row - outer);
    const double r1 = std::ceil(row + outer);
    const double c0 = std::floor(column - outer);
    const double c1 = std::ceil(column + outer);
    if (!(r0 <= r1 && c0 <= c1))
        return nan;
    const std::int64_t width = image.Width;
    const std::int64_t height = image.Height;
    const float* pixels = image.Pixels.data();
    const double inner2 = inner * inner;
    const double outer2 = outer * outer;

    std::array<std::vector<double>, kOctants> lists;
    std::array<std::int64_t, kOctants> totals{};
    std::int64_t total = 0;
    std::int64_t inside = 0;
    // Grid points are whole pixel positions (the box edges are integers), every second row and column. Within
    // a row only the columns near the ring are visited: two pixels of slack on each side of the ring's chord
    // keep every point that the exact test accepts, and the hole inside the inner circle is stepped over.
    const auto visit = [&](double gr, double dr, double gc) {
        const double dc = gc - column;
        const double d2 = dr * dr + dc * dc;
        if (!(inner2 <= d2 && d2 <= outer2))
            return;
        const std::size_t octant = OctantOf(dr, dc);
        ++totals[octant];
        ++total;
        if (gr >= 0 && gr < static_cast<double>(height) && gc >= 0 && gc < static_cast<double>(width)) {
            lists[octant].push_back(pixels[static_cast<std::int64_t>(gr) * width + static_cast<std::int64_t>(gc)]);
            ++inside;
        }
    };
    for (double gr = r0; gr <= r1; gr += 2) {
        const double dr = gr - row;
        const double dr2 = dr * dr;
        if (dr2 > outer2)
            continue; // no point of this row reaches into the ring
        const double reach = std::sqrt(outer2 - dr2) + 2;
        const double first = column - reach > c0 ? c0 + 2 * std::floor((column - reach - c0) / 2) : c0;
        const double last = std::min(c1, column + reach);
        const double hole = inner2 > dr2 ? std::sqrt(inner2 - dr2) - 2 : 0;
        if (hole > 0) {
            double gc = first;
            for (; gc <= last && gc <= column - hole; gc += 2)
                visit(gr, dr, gc);
            if (gc < column + hole)
                gc = first + 2 * std::ceil((column + hole - first) / 2);
            for (; gc <= last; gc += 2)
                visit(gr, dr, gc);
        } else {
            for (double gc = first; gc <= last; gc += 2)
                visit(gr, dr, gc);
        }
    }
    if (inside == 0 || 2 * inside < total)
        return nan;

    // Least squares fit of a + b cos(phi) + c sin(phi) to the medians of the octants that hold at least half
    // of their points, at the octants' centre angles.
    std::array<std::array<double, 3>, 3> m{};
    std::array<double, 3> v{};
    std::int32_t contributing = 0;
    for (std::int32_t o = 0; o < kOctants; ++o) {
        std::vector<double>& list = lists[static_cast<std::size_t>(o)];
        if (list.empty() || 2 * static_cast<std::int64_t>(list.size()) < totals[static_cast<std::size_t>(o)])
            continue;
        const double median = Stats::Median(std::span<double>(list));
        const double phi = (o + 0.5) * 0.125 * (2 * std::numbers::pi) - std::numbers::pi;
        const std::array<double, 3> design = {1.0, std::cos(phi), std::sin(phi)};
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j < 3; ++j)
                m[i][j] += design[i] * design[j];
            v[i] += design[i] * median;
        }
        ++contributing;
    }
    if (contributing < kMinOctants)
        return nan;
    const std::optional<std::array<double, 3>> solution = Solve3(m, v);
    return solution ? (*solution)[0] : nan;
}

std::optional<std::array<double, 3>> Halo::Solve3(const std::array<std::array<double, 3>, 3>& m,
                                                  const std::array<double, 3>& v) {
    const double det = Determinant(m);
    if (std::fabs(det) < 1e-9)
        return std::nullopt;
    std::array<double, 3> x{};
    for (std::size_t column = 0; column < 3; ++column) {
        std::array<std::array<double, 3>, 3> replaced = m;
        for (std::size_t i = 0; i < 3; ++i)
            replaced[i][column] = v[i];
        x[column] = Determinant(replaced) / det;
    }
    return x;
}

} // namespace vantorel
