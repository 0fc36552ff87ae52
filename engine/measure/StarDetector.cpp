#include "engine/measure/StarDetector.h"

#include "engine/FloatArray.h"
#include "engine/measure/ConnectedComponents.h"
#include "engine/measure/Moments.h"
#include "engine/measure/Morphology.h"
#include "engine/measure/Stats.h"
#include "engine/measure/detail/ScratchBuffer.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

namespace vantorel {

namespace {

constexpr double kNoiseFloorMinimum = 1e-6;  // data units: tile noise never drops below this
constexpr int kMaskRowsPerBlock = 16;        // rows per parallel task of the threshold
constexpr std::size_t kRegionsPerBlock = 64; // regions per parallel task of the star building

// The largest float not above t (NaN for NaN). A float exceeds t exactly when it exceeds this float, as no
// float lies between the two; so the threshold test runs on floats, several pixels per instruction, with the
// same outcome as comparing the pixel as a double.
float LargestFloatAtMost(double t) {
    float f = static_cast<float>(t);
    if (static_cast<double>(f) > t)
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

// The detection mask of one tile: 1 for a pixel above the tile's background + sigma x noise, else 0.
void ThresholdTile(const float* pixels, std::size_t width, std::uint8_t* mask, const TileBackground& background,
                   std::size_t tile, double sigma, int x0, int x1, int y0, int y1) {
    const double threshold =
        static_cast<double>(background.Background[tile]) + sigma * static_cast<double>(background.Noise[tile]);
    const float below = LargestFloatAtMost(threshold);
    for (int y = y0; y < y1; ++y) {
        const float* line = pixels + static_cast<std::size_t>(y) * width;
        std::uint8_t* out = mask + static_cast<std::size_t>(y) * width;
        for (int x = x0; x < x1; ++x)
            out[x] = line[x] > below ? 1 : 0;
    }
}

// Where a tile lies: columns [X0, X1), rows [Y0, Y1).
struct TileBounds {
    int X0 = 0;
    int X1 = 0;
    int Y0 = 0;
    int Y1 = 0;
};

TileBounds BoundsOf(std::size_t tile, int tileSize, int cols, int width, int height) {
    const int col = static_cast<int>(tile % static_cast<std::size_t>(cols));
    const int row = static_cast<int>(tile / static_cast<std::size_t>(cols));
    const int x0 = col * tileSize;
    const int y0 = row * tileSize;
    return {x0, std::min(width, x0 + tileSize), y0, std::min(height, y0 + tileSize)};
}

} // namespace

TileBackground StarDetector::ComputeTileBackground(const FitsImage& image, int tileSize) {
    float maximum = 0;
    return ComputeTileBackground(image, tileSize, maximum);
}

TileBackground StarDetector::ComputeTileBackground(const FitsImage& image, int tileSize, float& maximum) {
    return ComputeTileBackground(image, tileSize, maximum, 0, {});
}

TileBackground StarDetector::ComputeTileBackground(const FitsImage& image, int tileSize, float& maximum, double sigma,
                                                   std::span<std::uint8_t> mask) {
    TileBackground result;
    result.TileSize = tileSize;
    const int width = image.Width;
    const int height = image.Height;
    if (width <= 0 || height <= 0 || tileSize <= 0 ||
        image.Pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        maximum = Stats::MaxOrZero(image.Pixels);
        return result;
    }
    result.Cols = (width + tileSize - 1) / tileSize;
    result.Rows = (height + tileSize - 1) / tileSize;
    const bool thresholding = !mask.empty();
    if (thresholding && mask.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw std::invalid_argument("The detection mask is smaller than the plane.");
    const std::size_t tiles = static_cast<std::size_t>(result.Rows) * static_cast<std::size_t>(result.Cols);
    result.Background.assign(tiles, 0.0f);
    result.Noise.assign(tiles, 0.0f);

    const float* pixels = image.Pixels.data();
    const auto w = static_cast<std::size_t>(width);
    // Per tile: the median and the median absolute deviation. Unit bins give them for whole-number samples, the
    // counting selection on keys for other floats; a tile holding NaN or -0 takes the plain selection over
    // doubles, which orders NaN first. All three give the same values.
    struct Buffers {
        std::vector<float> Tile;
        std::vector<double> Values;
    };
    tbb::enumerable_thread_specific<Buffers> buffers;
    // The tiles cover the plane's width x height pixels: the maximum of their maxima and of any pixels past them
    // is the plane's (max is exact and order-free).
    std::vector<float> tileMaxima(tiles, 0.0f);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tiles, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        Buffers& local = buffers.local();
        for (std::size_t t = r.begin(); t < r.end(); ++t) {
            const auto [x0, x1, y0, y1] = BoundsOf(t, tileSize, result.Cols, width, height);
            const auto tileWidth = static_cast<std::size_t>(x1 - x0);
            const auto tileHeight = static_cast<std::size_t>(y1 - y0);
            const float* corner = pixels + static_cast<std::size_t>(y0) * w + x0;
            // Whole-number samples (what cameras give) are counted in place, and the same pass gives the tile's
            // maximum. Other tiles are copied out for the selection on keys.
            std::optional<std::pair<double, double>> stats =
                Stats::WholeMedianAndDeviation(corner, tileWidth, tileHeight, w, tileMaxima[t]);
            if (!stats) {
                // The tile's maximum is taken while its rows are copied. As in Stats::MaxOrZero, eight running
                // maxima start at 0 and take "v > m ? v : m" (NaN never wins), so the result is the same.
                local.Tile.resize(tileWidth * tileHeight);
                float* out = local.Tile.data();
                std::array<float, 8> lanes{};
                for (std::size_t y = 0; y < tileHeight; ++y, out += tileWidth) {
                    const float* in = corner + y * w;
                    std::size_t x = 0;
                    for (; x + lanes.size() <= tileWidth; x += lanes.size()) {
                        for (std::size_t j = 0; j < lanes.size(); ++j) {
                            const float v = in[x + j];
                            out[x + j] = v;
                            lanes[j] = v > lanes[j] ? v : lanes[j];
                        }
                    }
                    for (; x < tileWidth; ++x) {
                        out[x] = in[x];
                        lanes[0] = in[x] > lanes[0] ? in[x] : lanes[0];
                    }
                }
                float tileMaximum = 0.0f;
                for (float lane : lanes)
                    tileMaximum = lane > tileMaximum ? lane : tileMaximum;
                tileMaxima[t] = tileMaximum;
                stats = Stats::MedianAndDeviation(local.Tile);
            }
            if (!stats) {
                std::vector<double>& values = local.Values;
                values.assign(local.Tile.begin(), local.Tile.end());
                const double median = Stats::Median(std::span<double>(values));
                for (double& v : values)
                    v = std::abs(v - median);
                stats = std::pair{median, Stats::Median(std::span<double>(values))};
            }
            result.Background[t] = static_cast<float>(stats->first);
            result.Noise[t] = static_cast<float>(stats->second * Stats::kMadToSigma);
            // The tile's pixels are still in the cache: threshold them now with the noise as measured. The few
            // tiles whose noise the floor below raises are thresholded again afterwards.
            if (thresholding)
                ThresholdTile(pixels, w, mask.data(), result, t, sigma, x0, x1, y0, y1);
        }
    });

    const std::size_t covered = w * static_cast<std::size_t>(height);
    maximum = Stats::MaxOrZero(std::span<const float>(image.Pixels).subspan(covered));
    for (float m : tileMaxima)
        maximum = m > maximum ? m : maximum;

    std::vector<double> positive;
    for (float n : result.Noise) {
        if (n > 0)
            positive.push_back(n);
    }
    const double half = positive.empty() ? kNoiseFloorMinimum : 0.5 * Stats::Median(std::span<double>(positive));
    const double floor = std::max(kNoiseFloorMinimum, half);
    std::vector<std::size_t> raised;
    for (std::size_t t = 0; t < tiles; ++t) {
        float& n = result.Noise[t];
        if (n < floor) {
            n = static_cast<float>(floor);
            raised.push_back(t);
        }
    }
    if (thresholding) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, raised.size(), 1),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i < r.end(); ++i) {
                                  const auto [x0, x1, y0, y1] = BoundsOf(raised[i], tileSize, result.Cols, width, height);
                                  ThresholdTile(pixels, w, mask.data(), result, raised[i], sigma, x0, x1, y0, y1);
                              }
                          });
    }
    return result;
}

double StarDetector::SaturationLevel(const FitsImage& image, double maximum) {
    if (auto saturate = image.GetDouble({"SATURATE"}); saturate && *saturate > 0)
        return 0.95 * *saturate;
    if (maximum <= 1.5)
        return std::numeric_limits<double>::infinity();
    for (double full : {255.0, 4095.0, 16383.0, 65535.0}) {
        if (full >= maximum)
            return 0.9 * full;
    }
    return 0.9 * maximum;
}

std::vector<Star> StarDetector::Detect(const FitsImage& image, const TileBackground& background, double saturation,
                                       double sigma, int smallestArea, int largestArea) {
    const int width = image.Width;
    const int height = image.Height;
    const int t = background.TileSize;
    if (width <= 0 || height <= 0 || t <= 0 || background.Rows <= 0 || background.Cols <= 0)
        return {};
    const auto w = static_cast<std::size_t>(width);
    const float* pixels = image.Pixels.data();

    // Every pixel of the mask is written by the threshold pass; the buffer is reused from frame to frame.
    detail::ScratchBuffer<detail::DetectionMaskTag> maskBuffer(w * static_cast<std::size_t>(height));
    auto& mask = maskBuffer.Get();
    tbb::parallel_for(tbb::blocked_range<int>(0, height, kMaskRowsPerBlock), [&](const tbb::blocked_range<int>& rows) {
        for (int y = rows.begin(); y < rows.end(); ++y) {
            const int tileRow = std::min(background.Rows - 1, y / t);
            for (int c = 0; c < background.Cols; ++c) {
                const std::size_t tile = static_cast<std::size_t>(tileRow) * background.Cols + c;
                const int x0 = c * t;
                const int x1 = c == background.Cols - 1 ? width : std::min(width, (c + 1) * t);
                ThresholdTile(pixels, w, mask.data(), background, tile, sigma, x0, x1, y, y + 1);
            }
        }
    });
    return DetectInMask(image, background, mask, saturation, smallestArea, largestArea);
}

std::vector<Star> StarDetector::DetectInMask(const FitsImage& image, const TileBackground& background,
                                             std::span<std::uint8_t> mask, double saturation, int smallestArea,
                                             int largestArea) {
    std::vector<Star> stars;
    const int width = image.Width;
    const int height = image.Height;
    const int t = background.TileSize;
    if (width <= 0 || height <= 0 || t <= 0 || background.Rows <= 0 || background.Cols <= 0)
        return stars;
    const auto w = static_cast<std::size_t>(width);
    const float* pixels = image.Pixels.data();

    Morphology::OpenInPlace(mask, width, height);
    const std::vector<Region> regions = ConnectedComponents::Regions(mask, width, height, largestArea);

    // The stars are built in parallel, a block of regions per task, each into its block's list (the regions
    // share nothing but the read-only plane); the lists are joined in block order, so the stars keep the region
    // order whatever the split. The connected-components scan before this is serial; this keeps the serial
    // stretch of the detection short.
    const std::size_t blocks = (regions.size() + kRegionsPerBlock - 1) / kRegionsPerBlock;
    std::vector<std::vector<Star>> built(blocks);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& range) {
        std::vector<double> box;
        const std::size_t end = std::min(regions.size(), range.end() * kRegionsPerBlock);
        for (std::size_t index = range.begin() * kRegionsPerBlock; index < end; ++index) {
            const Region& region = regions[index];
            if (region.Area < smallestArea || region.Area > largestArea || !region.Pixels)
                continue;
            const int tileCol = std::min(background.Cols - 1, (region.MinX + (region.MaxX - region.MinX) / 2) / t);
            const int tileRow = std::min(background.Rows - 1, (region.MinY + (region.MaxY - region.MinY) / 2) / t);
            const double b = background.Background[static_cast<std::size_t>(tileRow) * background.Cols + tileCol];
            const int bw = region.MaxX - region.MinX;
            const int bh = region.MaxY - region.MinY;
            box.assign(static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh), 0.0);
            for (std::int32_t p : *region.Pixels) {
                const int x = p % width - region.MinX;
                const int y = p / width - region.MinY;
                box[static_cast<std::size_t>(y) * bw + x] = static_cast<double>(pixels[p]) - b;
            }
            double flux = 0;
            double sx = 0;
            double sy = 0;
            double peak = std::numeric_limits<double>::lowest();
            for (int y = 0; y < bh; ++y) {
                const float* line = pixels + static_cast<std::size_t>(region.MinY + y) * w + region.MinX;
                for (int x = 0; x < bw; ++x) {
                    const double v = box[static_cast<std::size_t>(y) * bw + x];
                    flux += v;
                    sx += x * v;
                    sy += y * v;
                    if (line[x] > peak)
                        peak = line[x];
                }
            }
            if (!(flux > 0))
                continue;
            const Moments::Result moments = Moments::Measure(box, bw, bh);
            Star star;
            star.X = region.MinX + sx / flux;
            star.Y = region.MinY + sy / flux;
            star.Flux = flux;
            star.SemiMajor = moments.SemiMajor;
            star.SemiMinor = moments.SemiMinor;
            star.Elongation = 1 - moments.SemiMinor / moments.SemiMajor;
            star.Diameter = 2 * std::sqrt(region.Area / std::numbers::pi);
            star.Background = b;
            star.Saturated = peak > saturation;
            built[index / kRegionsPerBlock].push_back(star);
        }
    });
    for (const std::vector<Star>& block : built)
        stars.insert(stars.end(), block.begin(), block.end());
    return stars;
}

} // namespace vantorel
