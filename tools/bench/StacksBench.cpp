// Cost of each PSF-stack and halo measure on a 6000 x 4000 field of about 2000 stars: the main 91 x 91 stack
// (60 stars), the ghost search, the 300-star faint stack that confirms a ghost, the core shape measures
// (smear, tail, wing share, signature and its noise), the 257 x 257 streak stack (40 stars) and the streak
// search, and the halo (on the plain field, where no block is bright enough, and with three bright stars).
// Detection runs once, outside the timed loops.

#include "tools/bench/BenchFrames.h"

#include "engine/FitsImage.h"
#include "engine/Star.h"
#include "engine/measure/Ghost.h"
#include "engine/measure/Halo.h"
#include "engine/measure/StarDetector.h"
#include "engine/measure/Stats.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace vantorel;

struct StackField {
    FitsImage Image;
    FitsImage BrightImage; // the same field with three bright stars for the halo
    std::vector<Star> Stars;
    double Fwhm = 0;
    double Sky = 0;
    double Noise = 0;
    PsfStack Main;
    PsfStack Streak;
};

std::unique_ptr<StackField> MakeField() {
    auto field = std::make_unique<StackField>();
    const bench::StarField layout;
    const std::vector<std::uint16_t> samples = bench::MakeStarField(layout);
    FitsImage& image = field->Image;
    image.Width = layout.Width;
    image.Height = layout.Height;
    image.Pixels.assign(samples.begin(), samples.end());

    const TileBackground background = StarDetector::ComputeTileBackground(image, 256);
    const double saturation = StarDetector::SaturationLevel(image, Stats::MaxOrZero(image.Pixels));
    field->Stars = StarDetector::Detect(image, background, saturation, 5, 5, 5000);
    std::vector<double> diameters;
    for (const Star& star : field->Stars)
        diameters.push_back(star.Diameter);
    field->Fwhm = std::round(Stats::Median(std::span<double>(diameters)) * 100) / 100;
    field->Sky = std::round(Stats::Median(background.Background) * 10) / 10;
    field->Noise = Stats::Median(background.Noise);
    field->Main = *Ghost::Stack(image, field->Stars, Ghost::MainRadius, 60, 0);
    field->Streak = *Ghost::Stack(image, field->Stars, 128, 40, 0);

    field->BrightImage.Width = image.Width;
    field->BrightImage.Height = image.Height;
    field->BrightImage.Pixels = image.Pixels;
    for (const auto& [x, y] : {std::pair{1000, 1000}, std::pair{3000, 2000}, std::pair{5000, 3000}}) {
        for (int dy = -20; dy <= 20; ++dy)
            for (int dx = -20; dx <= 20; ++dx)
                field->BrightImage.Pixels[static_cast<std::size_t>(y + dy) * image.Width + (x + dx)] +=
                    static_cast<float>(50000 * std::exp(-(dx * dx + dy * dy) / 18.0));
    }
    return field;
}

const StackField& Field() {
    static const std::unique_ptr<StackField> field = MakeField();
    return *field;
}

void MainStack(benchmark::State& state) {
    const StackField& field = Field();
    for (auto _ : state) {
        auto stack = Ghost::Stack(field.Image, field.Stars, Ghost::MainRadius, 60, 0);
        benchmark::DoNotOptimize(stack);
    }
    state.counters["stars"] = static_cast<double>(field.Stars.size());
}

void GhostSearch(benchmark::State& state) {
    const StackField& field = Field();
    for (auto _ : state) {
        auto ghost = Ghost::Measure(field.Main, field.Fwhm);
        benchmark::DoNotOptimize(ghost);
    }
}

// The stack that confirms a ghost candidate: up to 300 stars after the 60 brightest. Confirmed builds it only
// when a candidate passed every test of the search.
void FaintStack(benchmark::State& state) {
    const StackField& field = Field();
    for (auto _ : state) {
        auto stack = Ghost::Stack(field.Image, field.Stars, Ghost::MainRadius, 300, 60);
        benchmark::DoNotOptimize(stack);
    }
}

void CoreShape(benchmark::State& state) {
    const StackField& field = Field();
    for (auto _ : state) {
        auto smear = Ghost::Smear(field.Main, field.Fwhm);
        auto signature = Ghost::Signature(field.Main, field.Fwhm);
        auto noise = Ghost::SignatureNoise(field.Main, field.Fwhm);
        auto wings = Ghost::WingShare(field.Main, field.Fwhm);
        auto tail = Ghost::Tail(field.Main, field.Fwhm);
        benchmark::DoNotOptimize(smear);
        benchmark::DoNotOptimize(signature);
        benchmark::DoNotOptimize(noise);
        benchmark::DoNotOptimize(wings);
        benchmark::DoNotOptimize(tail);
    }
}

void StreakStack(benchmark::State& state) {
    const StackField& field = Field();
    for (auto _ : state) {
        auto stack = Ghost::Stack(field.Image, field.Stars, 128, 40, 0);
        benchmark::DoNotOptimize(stack);
    }
}

void StreakSearch(benchmark::State& state) {
    const StackField& field = Field();
    for (auto _ : state) {
        auto streak = Ghost::Streak(field.Streak, 128, field.Fwhm);
        benchmark::DoNotOptimize(streak);
    }
}

void HaloPlain(benchmark::State& state) {
    const StackField& field = Field();
    for (auto _ : state) {
        auto halo = Halo::Measure(field.Image, field.Sky, field.Noise, std::nullopt);
        benchmark::DoNotOptimize(halo);
    }
}

void HaloBrightStars(benchmark::State& state) {
    const StackField& field = Field();
    std::size_t stars = 0;
    for (auto _ : state) {
        auto halo = Halo::Measure(field.BrightImage, field.Sky, field.Noise, std::nullopt);
        benchmark::DoNotOptimize(halo);
    }
    stars = Halo::BrightestStars(field.BrightImage, field.Sky, field.Noise, 2 * 274 / 0.91).size();
    state.counters["halo_stars"] = static_cast<double>(stars);
}

} // namespace

BENCHMARK(MainStack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GhostSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FaintStack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CoreShape)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StreakStack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StreakSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HaloPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HaloBrightStars)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
