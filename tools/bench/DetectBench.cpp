// Cost of the detection steps on a 6000 x 4000 field of about 2000 stars, on one thread: the tile background
// (a median and a median absolute deviation per 256 x 256 tile), one tile's statistics by the counting selection
// and by the plain selection over doubles, the detection (threshold, opening, regions, star moments) and the
// maximum, and the half-flux radii of the detected stars.

#include "tools/bench/BenchFrames.h"

#include "engine/FitsImage.h"
#include "engine/measure/Hfr.h"
#include "engine/measure/StarDetector.h"
#include "engine/measure/Stats.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace vantorel;

FitsImage& Field() {
    static FitsImage image = [] {
        const bench::StarField layout;
        const std::vector<std::uint16_t> samples = bench::MakeStarField(layout);
        FitsImage made;
        made.Width = layout.Width;
        made.Height = layout.Height;
        made.Pixels.assign(samples.begin(), samples.end());
        return made;
    }();
    return image;
}

// The top-left 256 x 256 tile as a run of floats.
std::vector<float> Tile() {
    const FitsImage& image = Field();
    std::vector<float> tile;
    for (int y = 0; y < 256; ++y)
        tile.insert(tile.end(), image.Pixels.begin() + y * image.Width, image.Pixels.begin() + y * image.Width + 256);
    return tile;
}

void BackgroundTiles(benchmark::State& state) {
    const FitsImage& image = Field();
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    for (auto _ : state) {
        TileBackground background = StarDetector::ComputeTileBackground(image, 256);
        benchmark::DoNotOptimize(background.Noise.data());
    }
}

void TileCounting(benchmark::State& state) {
    const std::vector<float> tile = Tile();
    for (auto _ : state)
        benchmark::DoNotOptimize(Stats::MedianAndDeviation(tile));
}

void TilePlain(benchmark::State& state) {
    const std::vector<float> tile = Tile();
    std::vector<double> values;
    for (auto _ : state) {
        values.assign(tile.begin(), tile.end());
        const double median = Stats::Median(std::span<double>(values));
        for (double& v : values)
            v = std::abs(v - median);
        benchmark::DoNotOptimize(Stats::Median(std::span<double>(values)));
    }
}

void Detect(benchmark::State& state) {
    const FitsImage& image = Field();
    const TileBackground background = StarDetector::ComputeTileBackground(image, 256);
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    for (auto _ : state) {
        auto stars = StarDetector::Detect(image, background, 60000, 5, 5, 5000);
        benchmark::DoNotOptimize(stars.data());
    }
}

// The half-flux radius of every detected star (as the analysis measures it), on one thread.
void HalfFluxRadius(benchmark::State& state) {
    const FitsImage& image = Field();
    const TileBackground background = StarDetector::ComputeTileBackground(image, 256);
    const std::vector<Star> stars = StarDetector::Detect(image, background, 60000, 5, 5, 5000);
    std::vector<double> diameters;
    for (const Star& star : stars)
        diameters.push_back(star.Diameter);
    const double medianSize = Stats::Median(std::span<double>(diameters));
    const double sky = Stats::Median(background.Background);
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Hfr::Measure(image, stars, sky, medianSize));
    state.counters["stars"] = static_cast<double>(stars.size());
}

void Maximum(benchmark::State& state) {
    const FitsImage& image = Field();
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Stats::MaxOrZero(image.Pixels));
}

BENCHMARK(BackgroundTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(TileCounting)->Unit(benchmark::kMicrosecond);
BENCHMARK(TilePlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(Detect)->Unit(benchmark::kMillisecond);
BENCHMARK(HalfFluxRadius)->Unit(benchmark::kMillisecond);
BENCHMARK(Maximum)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
