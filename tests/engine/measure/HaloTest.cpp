#include "engine/measure/Halo.h"

#include "StackFrames.h"
#include "engine/measure/Stats.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

constexpr double kNoise = 5;
constexpr std::uint32_t kSeed = 271828;

// A glow that is `inner` data units high out to 110 pixels from the star (covering the 60 to 100 pixel glow
// ring at 0.91 arcseconds per pixel), `outer` from 150 to 300 pixels (the spread ring), falling linearly in
// between and to 0 at 330.
double GlowAt(double r, double inner, double outer) {
    if (r <= 110)
        return inner;
    if (r < 150)
        return inner + (outer - inner) * (r - 110) / 40;
    if (r <= 300)
        return outer;
    if (r < 330)
        return outer * (330 - r) / 30;
    return 0;
}

struct HaloStar {
    double Row;
    double Column;
    double Inner; // glow levels
    double Outer;
};

// A frame of sky 1000 at the first star with a linear gradient, bright stars of peak 50,000 with their glows,
// and Gaussian noise of sigma 5.
FitsImage HaloFrame(std::int32_t width, std::int32_t height, std::vector<HaloStar> stars, double gradientX = 0,
                    double gradientY = 0) {
    FitsImage image = BlankFrame(width, height, 0);
    const double r0 = stars.empty() ? 0 : stars[0].Row;
    const double c0 = stars.empty() ? 0 : stars[0].Column;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            double v = 1000 + gradientX * (x - c0) + gradientY * (y - r0);
            for (const HaloStar& s : stars)
                v += GlowAt(std::hypot(y - s.Row, x - s.Column), s.Inner, s.Outer);
            PixelAt(image, x, y) = static_cast<float>(v);
        }
    }
    for (const HaloStar& s : stars)
        AddGaussian(image, s.Column, s.Row, 50000, 3, 3);
    AddNoise(image, kNoise, kSeed);
    return image;
}

// ---- Measure ----

TEST(HaloMeasureTest, MeasuresTheGlowAndItsSpread) {
    const FitsImage image = HaloFrame(1400, 1400, {{700, 700, 300, 100}});
    const Halo::Result halo = Halo::Measure(image, 1000, kNoise, 0.91);
    ASSERT_TRUE(halo.Glow.has_value());
    ASSERT_TRUE(halo.Spread.has_value());
    EXPECT_NEAR(*halo.Glow, 300, 1);
    EXPECT_NEAR(*halo.Spread, 100.0 / 300, 0.005);
    EXPECT_EQ(*halo.Glow, std::nearbyint(*halo.Glow * 10) / 10);
    EXPECT_EQ(*halo.Spread, std::nearbyint(*halo.Spread * 1000) / 1000);
}

struct GradientCase {
    std::string name;
    double row;
    double column;
    double gradientX;
    double gradientY;
    double tolerance; // of the glow, data units
};
void PrintTo(const GradientCase& c, std::ostream* os) {
    *os << c.name;
}

class HaloGradientTest : public ::testing::TestWithParam<GradientCase> {};

TEST_P(HaloGradientTest, FitsASkyGradientOut) {
    const GradientCase& c = GetParam();
    const FitsImage image = HaloFrame(1400, 1400, {{c.row, c.column, 300, 100}}, c.gradientX, c.gradientY);
    const Halo::Result halo = Halo::Measure(image, 1000, kNoise, 0.91);
    ASSERT_TRUE(halo.Glow.has_value());
    ASSERT_TRUE(halo.Spread.has_value());
    EXPECT_NEAR(*halo.Glow, 300, c.tolerance);
    EXPECT_NEAR(*halo.Spread, 100.0 / 300, c.tolerance / 300);
}

INSTANTIATE_TEST_SUITE_P(Cases, HaloGradientTest,
                         ::testing::Values(GradientCase{"Centred", 700, 700, 0.5, 0, 1},
                                           GradientCase{"CentredDiagonal", 700, 700, 0.3, -0.4, 1},
                                           // The background ring runs off the left edge: two octants are
                                           // missing and two are cut. The fit keeps most of the gradient out
                                           // (a plain mean of the octant medians would be about 80 off); the
                                           // cut octants' medians leave a few units.
                                           GradientCase{"NearTheLeftEdge", 700, 320, 0.5, 0, 12},
                                           GradientCase{"NearTheTopEdge", 330, 700, 0.2, 0.5, 12}),
                         [](const auto& info) { return info.param.name; });

struct MeasureCase {
    std::string name;
    std::int32_t size;
    std::optional<double> pixelScale;
    double noise;
    double peakBoost; // added to the star's glow so that its blocks stay bright or not
    bool measured;
};
void PrintTo(const MeasureCase& c, std::ostream* os) {
    *os << c.name;
}

class HaloMeasureCaseTest : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(HaloMeasureCaseTest, NeedsRoomNoiseAndABrightStar) {
    const MeasureCase& c = GetParam();
    FitsImage image = HaloFrame(c.size, c.size, {{c.size / 2.0, c.size / 2.0, 300, 100}});
    if (c.peakBoost < 0) {
        // Replace the star by a faint one: its brightest block stays below sky + 200 noise.
        image = BlankFrame(c.size, c.size, 1000);
        AddGaussian(image, c.size / 2.0, c.size / 2.0, 500, 3, 3);
        AddNoise(image, kNoise, kSeed);
    }
    const Halo::Result halo = Halo::Measure(image, 1000, c.noise, c.pixelScale);
    EXPECT_EQ(halo.Glow.has_value(), c.measured);
    EXPECT_EQ(halo.Spread.has_value(), c.measured);
}

INSTANTIATE_TEST_SUITE_P(Cases, HaloMeasureCaseTest,
                         ::testing::Values(MeasureCase{"Frame600At0_91", 600, 0.91, kNoise, 0, false}, // 2R = 602.2
                                           MeasureCase{"Frame600At0_92", 600, 0.92, kNoise, 0, true},  // 2R = 595.7
                                           MeasureCase{"Frame600WithoutScale", 600, std::nullopt, kNoise, 0, false},
                                           MeasureCase{"Frame600WithZeroScale", 600, 0.0, kNoise, 0, false},
                                           MeasureCase{"Scale25", 1400, 25.0, kNoise, 0, false}, // R = 10.96
                                           MeasureCase{"ZeroNoise", 1400, 0.91, 0, 0, false},
                                           MeasureCase{"NegativeNoise", 1400, 0.91, -1, 0, false},
                                           MeasureCase{"NoBrightBlock", 1400, 0.91, kNoise, -1, false}),
                         [](const auto& info) { return info.param.name; });

TEST(HaloMeasureTest, TreatsAMissingScaleAsNinetyOneHundredths) {
    const FitsImage image = HaloFrame(1400, 1400, {{700, 700, 300, 100}}, 0.2, 0.1);
    const Halo::Result without = Halo::Measure(image, 1000, kNoise, std::nullopt);
    const Halo::Result with = Halo::Measure(image, 1000, kNoise, 0.91);
    ASSERT_TRUE(without.Glow.has_value());
    EXPECT_EQ(without.Glow, with.Glow);
    EXPECT_EQ(without.Spread, with.Spread);
}

TEST(HaloMeasureTest, TakesTheSkyLevelWhenTheBackgroundRingIsOffTheFrame) {
    // A star near the corner: its background ring lies mostly outside, so the given sky (900, below the true
    // 1000) is the background and the glow reads 100 higher.
    const FitsImage image = HaloFrame(1400, 1400, {{310, 310, 300, 100}});
    EXPECT_TRUE(std::isnan(Halo::RingLevel(image, 310, 310, 1.5 * 274 / 0.91, 2 * 274 / 0.91)));
    const Halo::Result halo = Halo::Measure(image, 900, kNoise, 0.91);
    ASSERT_TRUE(halo.Glow.has_value());
    ASSERT_TRUE(halo.Spread.has_value());
    EXPECT_NEAR(*halo.Glow, 400, 1);
    EXPECT_NEAR(*halo.Spread, 0.5, 0.01);
}

TEST(HaloMeasureTest, KeepsAWeakGlowOutOfTheSpread) {
    // A glow below 5 noise counts toward the glow but not the spread.
    const FitsImage image = HaloFrame(1400, 1400, {{700, 700, 20, 10}});
    const Halo::Result halo = Halo::Measure(image, 1000, kNoise, 0.91);
    ASSERT_TRUE(halo.Glow.has_value());
    EXPECT_NEAR(*halo.Glow, 20, 1);
    EXPECT_FALSE(halo.Spread.has_value());
}

TEST(HaloMeasureTest, TakesTheLargestGlowAndTheMedianSpread) {
    // Three bright stars 1000 pixels apart (more than 2R = 602, and their glows stay out of each other's
    // background rings); the third has no glow and so no spread.
    const FitsImage image = HaloFrame(3000, 1400, {{700, 500, 300, 60}, {700, 1500, 200, 100}, {700, 2500, 0, 0}});
    const Halo::Result halo = Halo::Measure(image, 1000, kNoise, 0.91);
    ASSERT_TRUE(halo.Glow.has_value());
    ASSERT_TRUE(halo.Spread.has_value());
    EXPECT_NEAR(*halo.Glow, 300, 2);
    EXPECT_NEAR(*halo.Spread, (0.2 + 0.5) / 2, 0.01); // the mean of the two middle values
}

// ---- BrightestStars ----

TEST(HaloBrightestStarsTest, FindsOneStarForTheBlocksOfOneStar) {
    // A star on the corner of four blocks makes four bright blocks.
    FitsImage image = BlankFrame(1000, 1000, 1000);
    AddGaussian(image, 496, 496, 60000, 4, 4);
    const auto stars = Halo::BrightestStars(image, 1000, kNoise, 600);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_NEAR(stars[0].Row, 496, 0.5);
    EXPECT_NEAR(stars[0].Column, 496, 0.5);
}

TEST(HaloBrightestStarsTest, KeepsStarsThatAreFarApartInOneCoordinate) {
    FitsImage image = BlankFrame(2000, 1000, 1000);
    AddGaussian(image, 200, 500, 60000, 2, 2);  // (column, row)
    AddGaussian(image, 1000, 520, 40000, 2, 2); // 800 columns away, 20 rows
    AddGaussian(image, 1400, 300, 30000, 2, 2); // 400 columns from the second: too close in both
    const auto stars = Halo::BrightestStars(image, 1000, kNoise, 600);
    ASSERT_EQ(stars.size(), 2u);
    EXPECT_NEAR(stars[0].Column, 200, 0.5);
    EXPECT_NEAR(stars[1].Column, 1000, 0.5);
}

TEST(HaloBrightestStarsTest, StopsAtThreeStarsInOrderOfBrightnessThenBlockOrder) {
    FitsImage image = BlankFrame(3000, 3000, 1000);
    // Equal stars in the middle of their blocks: equal block means, taken in row-major block order.
    const std::vector<std::pair<double, double>> rowColumn = {{2504, 2504}, {2504, 504}, {504, 2504}, {504, 504}};
    for (const auto& [row, column] : rowColumn)
        AddGaussian(image, column - 0.5, row - 0.5, 50000, 2, 2);
    AddGaussian(image, 1495.5, 1495.5, 60000, 2, 2); // the brightest
    const auto stars = Halo::BrightestStars(image, 1000, kNoise, 600);
    ASSERT_EQ(stars.size(), 3u);
    EXPECT_NEAR(stars[0].Row, 1495.5, 0.5);
    EXPECT_NEAR(stars[1].Row, 503.5, 0.5);
    EXPECT_NEAR(stars[1].Column, 503.5, 0.5);
    EXPECT_NEAR(stars[2].Row, 503.5, 0.5);
    EXPECT_NEAR(stars[2].Column, 2503.5, 0.5);
}

TEST(HaloBrightestStarsTest, FindsNoneBelowTheThresholdOrInATinyFrame) {
    FitsImage image = BlankFrame(1000, 1000, 1000);
    AddGaussian(image, 500, 500, 60000, 2, 2);
    EXPECT_TRUE(Halo::BrightestStars(image, 1000, 1000, 600).empty()); // sky + 200 noise = 201,000
    EXPECT_TRUE(Halo::BrightestStars(BlankFrame(15, 400, 5000), 0, 1, 600).empty());
}

// ---- Centroid ----

TEST(HaloCentroidTest, AveragesTheBlobOfTheBrightestPixel) {
    FitsImage image = BlankFrame(200, 200, 0);
    for (int y = 100; y <= 102; ++y)
        for (int x = 60; x <= 64; ++x)
            PixelAt(image, x, y) = 100;
    PixelAt(image, 62, 101) = 105; // the maximum; the plateau is above 90 % of it
    PixelAt(image, 70, 101) = 80;  // connected through nothing: left out
    const Halo::Position p = Halo::Centroid(image, 90, 90);
    EXPECT_DOUBLE_EQ(p.Row, 101);
    EXPECT_DOUBLE_EQ(p.Column, 62);
}

TEST(HaloCentroidTest, SearchesOnlyWithin48Pixels) {
    FitsImage image = BlankFrame(300, 300, 0);
    PixelAt(image, 150, 150) = 1000;
    PixelAt(image, 150 + 49, 150) = 5000; // outside the box
    const Halo::Position p = Halo::Centroid(image, 150, 150 + 0);
    EXPECT_DOUBLE_EQ(p.Row, 150);
    EXPECT_DOUBLE_EQ(p.Column, 150);
}

TEST(HaloCentroidTest, GivesTheStartingPointWithoutAnyNumber) {
    FitsImage image = BlankFrame(100, 100, std::numeric_limits<float>::quiet_NaN());
    const Halo::Position p = Halo::Centroid(image, 40, 30);
    EXPECT_EQ(p.Row, 40);
    EXPECT_EQ(p.Column, 30);
}

TEST(HaloCentroidTest, TakesAtMost4000PixelsFromTheQueue) {
    // A flat box: the seed is its first pixel and the fill grows from that corner.
    const FitsImage image = BlankFrame(400, 400, 10);
    const Halo::Position p = Halo::Centroid(image, 200, 200);
    // 4000 pixels in square layers from the corner (152, 152) reach about 63 pixels out: mean near 152 + 31.
    EXPECT_LT(p.Row, 152 + 35);
    EXPECT_LT(p.Column, 152 + 35);
    EXPECT_GT(p.Row, 152 + 25);
}

// ---- RingLevel ----

TEST(HaloRingLevelTest, GivesTheLevelOfAConstantRing) {
    const FitsImage image = BlankFrame(500, 500, 100);
    EXPECT_DOUBLE_EQ(Halo::RingLevel(image, 250, 250, 50, 100), 100);
}

TEST(HaloRingLevelTest, RemovesALinearGradient) {
    FitsImage image = BlankFrame(600, 600, 0);
    for (std::int64_t y = 0; y < 600; ++y)
        for (std::int64_t x = 0; x < 600; ++x)
            PixelAt(image, x, y) = static_cast<float>(500 + 0.75 * (x - 300) - 0.25 * (y - 300));
    EXPECT_NEAR(Halo::RingLevel(image, 300, 300, 100, 200), 500, 1e-6);
    // Off centre with two octants partly outside: the fit still finds the level at the centre.
    EXPECT_NEAR(Halo::RingLevel(image, 300, 180, 100, 200), 500 + 0.75 * (180 - 300), 2);
}

struct RingCase {
    std::string name;
    double row;
    double column;
};
void PrintTo(const RingCase& c, std::ostream* os) {
    *os << c.name;
}

class HaloRingEdgeTest : public ::testing::TestWithParam<RingCase> {};

TEST_P(HaloRingEdgeTest, IsNaNWhenTheRingLiesMostlyOffTheFrame) {
    const RingCase& c = GetParam();
    const FitsImage image = BlankFrame(500, 500, 100);
    EXPECT_TRUE(std::isnan(Halo::RingLevel(image, c.row, c.column, 50, 100)));
}

INSTANTIATE_TEST_SUITE_P(Cases, HaloRingEdgeTest,
                         ::testing::Values(
                             // Centre on the left edge: only the four octants facing right contribute.
                             RingCase{"FourOctants", 250, 0},
                             // Centre on the corner: a quarter of the ring is inside.
                             RingCase{"Corner", 0, 0},
                             // Centre far outside: no point inside.
                             RingCase{"Outside", -1000, -1000}),
                         [](const auto& info) { return info.param.name; });

// The ring level as written out plainly: every octant from atan2, the medians from Stats::Median, the fit
// solved by Halo::Solve3.
double ReferenceRingLevel(const FitsImage& image, double row, double column, double inner, double outer) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::vector<double>> lists(8);
    std::vector<long> totals(8, 0);
    long total = 0;
    long inside = 0;
    for (double gr = std::floor(row - outer); gr <= std::ceil(row + outer); gr += 2) {
        for (double gc = std::floor(column - outer); gc <= std::ceil(column + outer); gc += 2) {
            const double d2 = (gr - row) * (gr - row) + (gc - column) * (gc - column);
            if (!(inner * inner <= d2 && d2 <= outer * outer))
                continue;
            const auto octant =
                static_cast<long>((std::atan2(gr - row, gc - column) + std::numbers::pi) / (2 * std::numbers::pi) * 8) %
                8;
            ++totals[static_cast<std::size_t>(octant)];
            ++total;
            if (gr >= 0 && gr < image.Height && gc >= 0 && gc < image.Width) {
                lists[static_cast<std::size_t>(octant)].push_back(
                    image.Pixels[static_cast<std::size_t>(gr) * static_cast<std::size_t>(image.Width) +
                                 static_cast<std::size_t>(gc)]);
                ++inside;
            }
        }
    }
    if (inside == 0 || 2 * inside < total)
        return nan;
    std::array<std::array<double, 3>, 3> m{};
    std::array<double, 3> v{};
    int contributing = 0;
    for (std::size_t o = 0; o < 8; ++o) {
        if (lists[o].empty() || 2 * static_cast<long>(lists[o].size()) < totals[o])
            continue;
        const double median = Stats::Median(lists[o]);
        const double phi = (static_cast<double>(o) + 0.5) * 0.125 * (2 * std::numbers::pi) - std::numbers::pi;
        const std::array<double, 3> d = {1.0, std::cos(phi), std::sin(phi)};
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j < 3; ++j)
                m[i][j] += d[i] * d[j];
            v[i] += d[i] * median;
        }
        ++contributing;
    }
    if (contributing < 5)
        return nan;
    const auto solution = Halo::Solve3(m, v);
    return solution ? (*solution)[0] : nan;
}

TEST(HaloRingLevelTest, MatchesThePlainComputationBitForBit) {
    constexpr std::uint32_t seed = 314159;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    FitsImage image = BlankFrame(400, 300, 100);
    AddNoise(image, 20, seed);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> position(-50, 450);
    std::uniform_real_distribution<double> radius(5, 150);
    // Whole and half pixel centres put grid points exactly on the octant edges.
    const std::vector<std::pair<double, double>> fixed = {{150, 200}, {150.5, 200.5}, {151, 200.5}, {0, 0}};
    for (int i = 0; i < 300; ++i) {
        const auto [row, column] =
            i < 4 ? fixed[static_cast<std::size_t>(i)] : std::pair{position(random), position(random)};
        const double inner = radius(random);
        const double outer = inner + radius(random);
        const double fast = Halo::RingLevel(image, row, column, inner, outer);
        const double plain = ReferenceRingLevel(image, row, column, inner, outer);
        if (std::isnan(plain))
            EXPECT_TRUE(std::isnan(fast)) << row << " " << column;
        else
            EXPECT_EQ(fast, plain) << row << " " << column << " " << inner << " " << outer;
    }
}

// ---- Solve3 ----

TEST(HaloSolve3Test, SolvesByCramersRule) {
    const auto identity = Halo::Solve3({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {4, 5, 6});
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(*identity, (std::array<double, 3>{4, 5, 6}));
    // 2x + y = 5, x + 3y + z = 7.5, y + 4z = 11: x = 2, y = 1, z = 2.5.
    const auto x = Halo::Solve3({{{2, 1, 0}, {1, 3, 1}, {0, 1, 4}}}, {5, 7.5, 11});
    ASSERT_TRUE(x.has_value());
    EXPECT_NEAR((*x)[0], 2, 1e-12);
    EXPECT_NEAR((*x)[1], 1, 1e-12);
    EXPECT_NEAR((*x)[2], 2.5, 1e-12);
}

TEST(HaloSolve3Test, RefusesANearlySingularMatrix) {
    EXPECT_FALSE(Halo::Solve3({{{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}}, {1, 2, 3}).has_value());
    EXPECT_FALSE(Halo::Solve3({{{1e-4, 0, 0}, {0, 1e-4, 0}, {0, 0, 1e-2}}}, {1, 1, 1}).has_value()); // det 1e-10
    EXPECT_TRUE(Halo::Solve3({{{1e-4, 0, 0}, {0, 1e-4, 0}, {0, 0, 1}}}, {1, 1, 1}).has_value());     // det 1e-8
}

} // namespace
