// Cost of each star-shape measure on a 6000 x 4000 field of about 2000 stars: the weighted shapes (300 stars),
// the Moffat fit (every star up to 1,000, on the analysis plane and on a Bayer mosaic), the field map and the
// field rotation. Detection runs once, outside the timed loops.

#include "tools/bench/BenchFrames.h"

#include "engine/FitsImage.h"
#include "engine/Star.h"
#include "engine/measure/FieldMapper.h"
#include "engine/measure/FrameAnalyzer.h"
#include "engine/measure/MoffatPsf.h"
#include "engine/measure/StarDetector.h"
#include "engine/measure/Stats.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace vantorel;

// Times the star-shape measures against synthetic fields that are built once and then only read.
// MakeField renders the samples, detects the stars, takes their median diameter and runs the
// weighted shapes on a copy of the list. ShapeField therefore carries two lists: the detected
// stars feed the weighted shapes and the Moffat fit, the measured ones feed the field map and the
// rotation. Each benchmark fetches its field before its loop, so the build, which happens on first
// use, stays out of the timings.
struct ShapeField {
    FitsImage Image;
    std::vector<Star> Stars;    // as detected
    std::vector<Star> Measured; // after the weighted shapes
    double MedianSize = 0;
    double Saturation = 0;
    double MeanE1 = 0;
    double MeanE2 = 0;
};

// The steps depend on each other in order: detection needs the tile background and saturation
// level, the median size needs the detected stars, and the weighted shapes need that median.
std::unique_ptr<ShapeField> MakeField(bool mosaic) {
    auto field = std::make_unique<ShapeField>();
    const bench::StarField layout;
    const std::vector<std::uint16_t> samples = bench::MakeStarField(layout);
    FitsImage& image = field->Image;
    if (!mosaic) {
        image.Width = layout.Width;
        image.Height = layout.Height;
        image.Pixels.assign(samples.begin(), samples.end());
    } else {
        // The field taken as an RGGB mosaic of grey light, with its 2x2 mean as the analysis plane.
        image.MosaicWidth = layout.Width;
        image.Mosaic = FloatArray(samples.begin(), samples.end());
        // Each 2x2 block becomes one analysis pixel, so a 6000 x 4000 mosaic gives a 3000 x 2000
        // plane. Integer halving would drop an odd last row or column, which keeps the four reads
        // below inside the samples.
        image.Width = layout.Width / 2;
        image.Height = layout.Height / 2;
        image.Pixels.resize(static_cast<std::size_t>(image.Width) * image.Height);
        for (int y = 0; y < image.Height; ++y) {
            for (int x = 0; x < image.Width; ++x) {
                // Index of the block's top left sample. With a width of 6000, x = 3 and y = 2 give
                // 24006, and the other three are 24007, 30006 and 30007. The cast comes before the
                // multiplication, so the product is not formed in int.
                const std::size_t i = static_cast<std::size_t>(2 * y) * layout.Width + 2 * x;
                image.Pixels[static_cast<std::size_t>(y) * image.Width + x] =
                    (static_cast<float>(samples[i]) + samples[i + 1] + samples[i + layout.Width] +
                     samples[i + layout.Width + 1]) /
                    4;
            }
        }
        image.Header->Set("BAYERPAT", "RGGB");
    }
    const TileBackground background = StarDetector::ComputeTileBackground(image, 256);
    field->Saturation = StarDetector::SaturationLevel(image, Stats::MaxOrZero(image.Pixels));
    field->Stars = StarDetector::Detect(image, background, field->Saturation, 5, 5, 5000);
    std::vector<double> diameters;
    for (const Star& star : field->Stars)
        diameters.push_back(star.Diameter);
    field->MedianSize = Stats::Median(std::span<double>(diameters));
    // Copied first, because the measure updates the list it is given and Stars has to stay as
    // detected.
    field->Measured = field->Stars;
    const auto shapes = FrameAnalyzer::MeasureWeightedShapes(image, field->Measured, field->MedianSize, 300);
    for (const auto& [e1, e2] : shapes) {
        field->MeanE1 += e1;
        field->MeanE2 += e2;
    }
    // With no shapes the means stay 0 instead of becoming a division by zero.
    if (!shapes.empty()) {
        field->MeanE1 /= static_cast<double>(shapes.size());
        field->MeanE2 /= static_cast<double>(shapes.size());
    }
    return field;
}

// The local static is built on the first call and shared by the later ones, so the benchmarks on
// the plain field pay for a single detection.
const ShapeField& Field() {
    static const std::unique_ptr<ShapeField> field = MakeField(false);
    return *field;
}

const ShapeField& MosaicField() {
    static const std::unique_ptr<ShapeField> field = MakeField(true);
    return *field;
}

void WeightedShapes(benchmark::State& state) {
    const ShapeField& field = Field();
    std::size_t kept = 0;
    for (auto _ : state) {
        // The measure changes its stars, so each pass starts from a fresh copy of the detected
        // list; the pause keeps that copy out of the time.
        state.PauseTiming();
        std::vector<Star> stars = field.Stars;
        state.ResumeTiming();
        kept = FrameAnalyzer::MeasureWeightedShapes(field.Image, stars, field.MedianSize, 300).size();
        benchmark::DoNotOptimize(stars.data());
    }
    state.counters["stars"] = static_cast<double>(field.Stars.size());
    state.counters["shapes"] = static_cast<double>(kept);
}

// Shared body for both pixel layouts. When the measure returns no result, the fit count is
// reported as 0.
void Moffat(benchmark::State& state, const ShapeField& field) {
    int fits = 0;
    for (auto _ : state) {
        const auto result = MoffatPsf::Measure(field.Image, field.Stars, field.Saturation);
        fits = result ? result->Fits : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["stars"] = static_cast<double>(field.Stars.size());
    state.counters["fits"] = fits;
}

void MoffatPlane(benchmark::State& state) {
    Moffat(state, Field());
}

void MoffatMosaic(benchmark::State& state) {
    Moffat(state, MosaicField());
}

void FieldMap(benchmark::State& state) {
    const ShapeField& field = Field();
    for (auto _ : state) {
        auto shape = FieldMapper::ShapeOf(field.Measured, field.Image.Width, field.Image.Height, 6);
        benchmark::DoNotOptimize(shape);
    }
}

// The mean ellipticity components were computed with the field, so averaging them is not part of
// this time.
void FieldRotation(benchmark::State& state) {
    const ShapeField& field = Field();
    for (auto _ : state) {
        auto rotation = FrameAnalyzer::FieldRotation(field.Measured, field.Image.Width, field.Image.Height,
                                                     field.MeanE1, field.MeanE2);
        benchmark::DoNotOptimize(rotation);
    }
}

} // namespace

// With UseRealTime the wall clock, not the main thread's CPU time, is reported and decides how
// many iterations run.
BENCHMARK(WeightedShapes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MoffatPlane)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MoffatMosaic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FieldMap)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(FieldRotation)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
