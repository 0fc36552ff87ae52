/*
 * Checks the half-flux radius of single stars and the statistics that Hfr::Measure draws from
 * many. Small frames with a few lit pixels pin down values that can be worked out by hand, and a
 * rendered Gaussian is compared with its closed-form radius. A slow reference then has to agree
 * bit for bit on random stars, including ones off the frame. The last tests cover which stars
 * count by size and saturation, and how their radii become a median and a spread.
 */
#include "engine/measure/Hfr.h"

#include "SyntheticField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

// Pixels are stored row by row, so the tests reach column x of row y at y * width + x.
FitsImage Flat(int width, int height, float value) {
    FitsImage image;
    image.Width = width;
    image.Height = height;
    image.Pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value);
    return image;
}

// A background left at 0 makes the measurement fall back to the sky level passed beside the star.
Star StarAt(double x, double y, double diameter, double background = 0) {
    Star star;
    star.X = x;
    star.Y = y;
    star.Diameter = diameter;
    star.Background = background;
    return star;
}

TEST(HfrMeasureStar, SingleBrightPixelOnTheCentreGivesAQuarterPixel) {
    FitsImage image = Flat(50, 50, 100);
    // Column 30 of row 20, the centre itself: all the flux falls in bin 0 and half of it lies
    // halfway through that half-pixel bin, (0 + 0.5) * 0.5 = 0.25.
    image.Pixels[20 * 50 + 30] = 1100;
    EXPECT_EQ(Hfr::MeasureStar(image, StarAt(30, 20, 3, 100), 0), 0.25);
}

TEST(HfrMeasureStar, NothingAboveTheBackgroundGivesZero) {
    const FitsImage image = Flat(50, 50, 100);
    EXPECT_EQ(Hfr::MeasureStar(image, StarAt(25, 25, 3, 100), 0), 0);
}

TEST(HfrMeasureStar, UsesTheSkyWhenTheStarHasNoBackground) {
    FitsImage image = Flat(50, 50, 100);
    image.Pixels[25 * 50 + 25] = 1100;
    // Background 0 falls back to the sky; a sky of 0 would count every pixel of the flat frame.
    EXPECT_EQ(Hfr::MeasureStar(image, StarAt(25, 25, 3, 0), 100), 0.25);
    // Now all pixels in reach count as light, which pushes the half-flux point far out from the
    // centre.
    EXPECT_GT(Hfr::MeasureStar(image, StarAt(25, 25, 3, 0), 0), 1);
}

TEST(HfrMeasureStar, TwoPixelsHalfAPixelApartSplitTheFlux) {
    // Centre between two equal pixels: both at distance 0.5, bin 1; the half-flux point lies halfway into it.
    FitsImage image = Flat(50, 50, 0);
    image.Pixels[25 * 50 + 25] = 10;
    image.Pixels[25 * 50 + 26] = 10;
    // Half of the total 20 is 10, reached halfway through bin 1: (1 + 10 / 20) * 0.5 = 0.75.
    EXPECT_EQ(Hfr::MeasureStar(image, StarAt(25.5, 25, 3), 0), 0.75);
}

TEST(HfrMeasureStar, GaussianStarGivesItsHalfLightRadius) {
    StarFieldLayout layout;
    layout.Width = 128;
    layout.Height = 128;
    layout.Noise = 0;
    layout.Sky = 500;
    const double sigma = 2.5;
    layout.Stars = {TrueStar{64.3, 63.6, 1e6, sigma}};
    const FitsImage image = MakeField(layout);
    // Half the light of a circular Gaussian lies within sigma sqrt(2 ln 2); pixels add 1/12 to the variance.
    const double truth = std::sqrt(sigma * sigma + 1.0 / 12) * std::sqrt(2 * std::log(2.0));
    // The expected radius is about 2.96 pixels; the tolerance leaves room for the half-pixel bins.
    EXPECT_NEAR(Hfr::MeasureStar(image, StarAt(64.3, 63.6, 12, 500), 0), truth, 0.05);
}

TEST(HfrMeasureStar, StarAtTheCornerStaysInsideThePlane) {
    // A diameter of 40 asks for the largest window, 40 pixels each way, so most of it lies outside
    // this 20 by 20 frame.
    FitsImage image = Flat(20, 20, 0);
    image.Pixels[0] = 50;
    image.Pixels[1] = 50;
    image.Pixels[20] = 50;
    EXPECT_GT(Hfr::MeasureStar(image, StarAt(0.3, 0.3, 40), 0), 0);
}

// The half-flux radius written out from its definition, with plain branches, as a reference for the fast one.
double SlowHalfFluxRadius(const FitsImage& image, const Star& star, double sky) {
    const double background = star.Background > 0 ? star.Background : sky;
    const double d = star.Diameter > 0 ? star.Diameter : 3;
    // Three diameters, held between 4 and 40 pixels: a diameter of 3 gives 9, 1 gives 4 and 20
    // gives 40.
    const int r = static_cast<int>(std::min(40.0, std::max(4.0, std::ceil(3 * d))));
    // Bins are half a pixel wide; the extra one takes a pixel at exactly distance r, whose index
    // is 2r.
    std::vector<double> bins(2 * r + 1, 0.0);
    double total = 0;
    // The cast truncates toward zero, so -0.5 becomes 0 and not -1; this decides which pixels the
    // window covers for negative centroids.
    const long ix = static_cast<long>(star.X);
    const long iy = static_cast<long>(star.Y);
    for (long y = std::max(0L, iy - r); y <= std::min<long>(image.Height - 1, iy + r); ++y) {
        for (long x = std::max(0L, ix - r); x <= std::min<long>(image.Width - 1, ix + r); ++x) {
            const double distance = std::sqrt((x - star.X) * (x - star.X) + (y - star.Y) * (y - star.Y));
            if (distance > r)
                continue;
            const double v = image.Pixels[y * image.Width + x] - background;
            // A NaN passes the first comparison as false, so it needs its own check or it would
            // spoil the total.
            if (v <= 0 || std::isnan(v))
                continue;
            bins[static_cast<std::size_t>(std::floor(2 * distance))] += v;
            total += v;
        }
    }
    if (total <= 0)
        return 0;
    double running = 0;
    for (std::size_t j = 0; j < bins.size(); ++j) {
        // Interpolates inside the bin where the running sum reaches half. With bins 0, 4, 6 the
        // half is 5, met in bin 2 after 4: (2 + 1 / 6) * 0.5 = 1.083.
        if (total * 0.5 <= running + bins[j])
            return (j + (bins[j] != 0 ? (total * 0.5 - running) / bins[j] : 0)) * 0.5;
        running += bins[j];
    }
    return 0;
}

TEST(HfrMeasureStar, MatchesTheDefinitionToTheBit) {
    const std::uint64_t seed = 2718;
    StarFieldLayout layout;
    layout.Width = 300;
    layout.Height = 200;
    layout.Seed = seed;
    layout.Stars = GridOfStars(layout.Width, layout.Height, 40, 0, 1.5, 1e3, 1e5, seed + 1);
    FitsImage image = MakeField(layout);
    // The step 7919 shares no factor with the 60,000 pixels, so the 500 NaNs land on different
    // pixels, scattered over the frame.
    for (int i = 0; i < 500; ++i)
        image.Pixels[(i * 7919) % image.Pixels.size()] = NAN;
    NormalSource random(seed + 2);
    for (int trial = 0; trial < 400; ++trial) {
        Star star;
        // Centroids inside, on and beyond the edges, negative ones included.
        star.X = -50 + 400 * random.Uniform();
        star.Y = -50 + 300 * random.Uniform();
        // Every tenth trial has no diameter and so takes the default of 3; every third has no
        // background and takes the sky of 1000.
        star.Diameter = trial % 10 == 0 ? 0 : 20 * random.Uniform();
        star.Background = trial % 3 == 0 ? 0 : 1000 + 20 * random.Next();
        const double fast = Hfr::MeasureStar(image, star, 1000);
        const double slow = SlowHalfFluxRadius(image, star, 1000);
        // Comparing bit patterns also tells 0 from -0, which a plain equality would accept.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(slow))
            << "seed " << seed << " trial " << trial << ": " << fast << " vs " << slow;
    }
}

// The frame is 10 above the sky, so the zero comes from the centroid and not from a lack of light.
// SlowHalfFluxRadius needs a numeric centroid, as it converts it to an integer.
TEST(HfrMeasureStar, CentroidThatIsNoNumberGivesZero) {
    FitsImage image = Flat(20, 20, 10);
    EXPECT_EQ(Hfr::MeasureStar(image, StarAt(NAN, 5, 3), 0), 0);
}

struct SizeCase {
    std::string name;
    double diameter;
    double medianSize;
    bool saturated;
    int expectedCount;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class HfrMeasureSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HfrMeasureSizeTest, LeavesOutStarsFarFromTheMedianSizeAndSaturatedStars) {
    const auto& c = GetParam();
    FitsImage image = Flat(40, 40, 0);
    // One lit pixel on the centre gives the star a radius above zero, so only its size and
    // saturation decide whether it counts.
    image.Pixels[20 * 40 + 20] = 100;
    Star star = StarAt(20, 20, c.diameter);
    star.Saturated = c.saturated;
    const std::vector<Star> stars = {star};
    EXPECT_EQ(Hfr::Measure(image, stars, 0, c.medianSize).Count, c.expectedCount);
}

// With a median of 4 the accepted diameters run from 2 to 8, both ends included. The case names
// become part of the test names, so they must be plain letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HfrMeasureSizeTest,
                         ::testing::Values(SizeCase{"DiameterOneOfMedianFourLeftOut", 1, 4, false, 0},
                                           SizeCase{"MedianSizeZeroKeepsEveryStar", 1, 0, false, 1},
                                           SizeCase{"HalfTheMedianKept", 2, 4, false, 1},
                                           SizeCase{"TwiceTheMedianKept", 8, 4, false, 1},
                                           SizeCase{"AboveTwiceTheMedianLeftOut", 8.01, 4, false, 0},
                                           SizeCase{"SaturatedLeftOut", 4, 4, true, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(HfrMeasure, GivesTheMedianAndTheScaledMedianDeviation) {
    StarFieldLayout layout;
    layout.Width = 300;
    layout.Height = 100;
    layout.Noise = 0;
    layout.Sky = 0;
    // The stars are 100 pixels apart and a diameter of 6 reaches only 18, so no star adds light to
    // another's radius.
    layout.Stars = {TrueStar{50, 50, 1e5, 1.5}, TrueStar{150, 50, 1e5, 2.0}, TrueStar{250, 50, 1e5, 3.0}};
    const FitsImage image = MakeField(layout);
    std::vector<Star> stars = {StarAt(50, 50, 6), StarAt(150, 50, 6), StarAt(250, 50, 6)};
    std::vector<double> radii;
    for (const Star& s : stars)
        radii.push_back(Hfr::MeasureStar(image, s, 0));
    // The strict order makes radii[1] the median and keeps both outer deviations above zero.
    ASSERT_LT(radii[0], radii[1]);
    ASSERT_LT(radii[1], radii[2]);
    const auto stats = Hfr::Measure(image, stars, 0, 6);
    EXPECT_EQ(stats.Count, 3);
    EXPECT_EQ(stats.Median, radii[1]);
    // Deviations from the middle radius: |r0 - r1|, 0, |r2 - r1|; their median is the smaller outer one.
    EXPECT_EQ(stats.Spread, std::min(radii[1] - radii[0], radii[2] - radii[1]) * 1.4826);
}

// The star has the median size and is not saturated, but nothing rises above the background: its
// radius is 0, and such a star is not counted.
TEST(HfrMeasure, NoUsableStarGivesZeros) {
    const FitsImage image = Flat(40, 40, 0);
    const std::vector<Star> stars = {StarAt(20, 20, 4)};
    const auto stats = Hfr::Measure(image, stars, 0, 4);
    EXPECT_EQ(stats.Count, 0);
    EXPECT_EQ(stats.Median, 0);
    EXPECT_EQ(stats.Spread, 0);
}

} // namespace
