/*
 * Checks the background-subtracted aperture flux that Photometry::Measure writes into each star,
 * with NaN standing for no value. Each test builds a frame, places stars on it, calls Measure with
 * a FWHM and reads ApertureFlux back from the same list. The early tests cover single rules: frame
 * edges, saturation, negative flux and an unusable FWHM. ReferenceMeasure then states the whole
 * calculation as a plain loop, and its results must agree bit for bit on a frame with odd pixel
 * values. The last test compares one thread with sixteen.
 */
#include "engine/measure/Photometry.h"

#include "SyntheticField.h"

#include "engine/measure/Stats.h"

#include "tests/support/ThreadCounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

// The aperture radii follow from the fwhm given to Measure, so Diameter is the same for all stars;
// ReferenceMeasure does not read it.
Star StarAt(double x, double y) {
    Star star;
    star.X = x;
    star.Y = y;
    star.Diameter = 4;
    return star;
}

// measured tells whether the box fits the frame and a flux is therefore expected.
struct EdgeCase {
    std::string name;
    double x;
    double y;
    bool measured;
    friend void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }
};

class PhotometryEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

// fwhm 4: r 10, sky annulus 16 to 24, box half-size 24 on a 100 x 80 frame.
TEST_P(PhotometryEdgeTest, NeedsTheWholeBoxInsideTheFrame) {
    const auto& c = GetParam();
    StarFieldLayout layout;
    layout.Width = 100;
    layout.Height = 80;
    layout.Stars = {TrueStar{c.x, c.y, 5e4, 1.5}};
    const FitsImage image = MakeField(layout);
    std::vector<Star> stars = {StarAt(c.x, c.y)};
    Photometry::Measure(image, stars, 4);
    EXPECT_EQ(!std::isnan(stars[0].ApertureFlux), c.measured);
}

// The last valid centre is 99 - 24 = 75 in x and 79 - 24 = 55 in y. Centres are rounded half to
// even before the check: 23.5 becomes 24 and the box starts at 0, 22.5 becomes 22 and it starts at
// -2, and 55.5 becomes 56, whose box ends at row 80, one past the last.
INSTANTIATE_TEST_SUITE_P(Cases, PhotometryEdgeTest,
                         ::testing::Values(EdgeCase{"TenPixelsFromTheLeftEdge", 10, 40, false},
                                           EdgeCase{"BoxTouchingTheLeftEdge", 24, 40, true},
                                           EdgeCase{"BoxOneOverTheLeftEdge", 23, 40, false},
                                           EdgeCase{"BoxTouchingTheRightEdge", 75, 40, true},
                                           EdgeCase{"BoxOverTheRightEdge", 76, 40, false},
                                           EdgeCase{"BoxTouchingTheBottomEdge", 50, 55, true},
                                           EdgeCase{"BoxOverTheBottomEdge", 50, 56, false},
                                           EdgeCase{"HalfRoundsUpToEvenInside", 23.5, 40, true},
                                           EdgeCase{"HalfRoundsDownToEvenOutside", 22.5, 40, false},
                                           EdgeCase{"HalfRowRoundsUpToEvenOutside", 50, 55.5, false}),
                         [](const auto& info) { return info.param.name; });

TEST(Photometry, MeasuresTheFluxOfGaussianStarsOnANoisySky) {
    StarFieldLayout layout;
    layout.Width = 600;
    layout.Height = 400;
    layout.Seed = 8080;
    layout.Stars = GridOfStars(layout.Width, layout.Height, 70, 45, 1.6, 2e4, 2e5, 31);
    const FitsImage image = MakeField(layout);
    std::vector<Star> stars;
    for (const TrueStar& t : layout.Stars)
        stars.push_back(StarAt(t.X, t.Y));
    Photometry::Measure(image, stars, 4);
    // Results are paired with the true stars by index, so Measure must keep the order of the list.
    // The tolerance of 900 is five times the estimated noise.
    for (std::size_t i = 0; i < stars.size(); ++i) {
        // Aperture of 10 pixels holds the whole star; the sky median is unbiased for Gaussian noise, and the
        // noise of the 300-pixel aperture sum is about 10 sqrt(314) = 180.
        EXPECT_NEAR(stars[i].ApertureFlux, layout.Stars[i].Flux, 900) << "seed " << layout.Seed << " star " << i;
    }
}

TEST(Photometry, SaturatedAndFaintStarsGetNoFlux) {
    StarFieldLayout layout;
    layout.Width = 100;
    layout.Height = 100;
    layout.Noise = 0;
    layout.Stars = {TrueStar{50, 50, 5e4, 1.5}};
    FitsImage image = MakeField(layout);
    // Both stars share one position, so the Saturated flag alone accounts for their different
    // results.
    std::vector<Star> stars = {StarAt(50, 50), StarAt(50, 50)};
    stars[0].Saturated = true;
    stars[0].ApertureFlux = 7; // a stale value is cleared
    Photometry::Measure(image, stars, 4);
    EXPECT_TRUE(std::isnan(stars[0].ApertureFlux));
    EXPECT_NEAR(stars[1].ApertureFlux, 5e4, 1);

    // A hole in the sky has negative flux: no value.
    layout.Stars = {TrueStar{50, 50, -5e4, 1.5}};
    image = MakeField(layout);
    stars = {StarAt(50, 50)};
    Photometry::Measure(image, stars, 4);
    EXPECT_TRUE(std::isnan(stars[0].ApertureFlux));
}

TEST(Photometry, NoFwhmLeavesTheStarsAlone) {
    StarFieldLayout layout;
    layout.Width = 100;
    layout.Height = 100;
    const FitsImage image = MakeField(layout);
    std::vector<Star> stars = {StarAt(50, 50)};
    stars[0].ApertureFlux = 42;
    // Without a usable FWHM even the clearing of old values is skipped, unlike for a saturated
    // star; the 42 would turn to NaN otherwise.
    Photometry::Measure(image, stars, 0);
    EXPECT_EQ(stars[0].ApertureFlux, 42);
    Photometry::Measure(image, stars, std::nan(""));
    EXPECT_EQ(stars[0].ApertureFlux, 42);
}

TEST(Photometry, ApertureUsesTheUnroundedCentroidAndTheSkyMedian) {
    // Flat sky of 10 with a 3 x 3 plateau of 110: aperture r = 3 (fwhm 1) holds the plateau, the sky
    // annulus (5 to 8) only sky.
    FitsImage image;
    image.Width = 40;
    image.Height = 40;
    image.Pixels.assign(1600, 10.0f);
    for (int y = 19; y <= 21; ++y)
        for (int x = 19; x <= 21; ++x)
            image.Pixels[y * 40 + x] = 110;
    std::vector<Star> stars = {StarAt(20.2, 19.9)};
    Photometry::Measure(image, stars, 1);
    // The plateau's nine pixels stand 100 above the sky: 9 * 100 = 900. The sky's share cancels
    // whatever the number of aperture pixels, as the sum is 10 n + 900 and the median times the
    // count is 10 n.
    EXPECT_DOUBLE_EQ(stars[0].ApertureFlux, 900);
}

// The aperture sums and sky medians of the plain loop (branches, sky list of doubles, plain median), to
// check the branch-free loop against it to the bit.
void ReferenceMeasure(const FitsImage& image, std::vector<Star>& stars, double fwhm) {
    // The fixed terms keep the radii apart for narrow stars: fwhm 1 gives 3, 5 and 8, while fwhm
    // 2.5 gives 6.25, 10 and 15 from the factors alone.
    const double r = std::max(3.0, 2.5 * fwhm);
    const double ri = std::max(r + 2, 4 * fwhm);
    const double ro = std::max(ri + 3, 6 * fwhm);
    const auto box = static_cast<std::int64_t>(std::ceil(ro));
    for (Star& star : stars) {
        // Set before any check, so each continue below leaves NaN and no stale flux.
        star.ApertureFlux = std::numeric_limits<double>::quiet_NaN();
        if (star.Saturated)
            continue;
        // Rounding only places the box; the distances below use the unrounded centroid. In the
        // default rounding mode nearbyint takes halves to the even neighbour.
        const auto cx = static_cast<std::int64_t>(std::nearbyint(star.X));
        const auto cy = static_cast<std::int64_t>(std::nearbyint(star.Y));
        // cx + box is the last column read, so it must stay below Width; the same holds for rows.
        if (cx - box < 0 || cy - box < 0 || cx + box >= image.Width || cy + box >= image.Height)
            continue;
        std::vector<double> sky;
        double sum = 0;
        std::int64_t count = 0;
        for (std::int64_t y = cy - box; y <= cy + box; ++y) {
            for (std::int64_t x = cx - box; x <= cx + box; ++x) {
                const float v = image.Pixels[static_cast<std::size_t>(y * image.Width + x)];
                const double dx = static_cast<double>(x) - star.X;
                const double dy = static_cast<double>(y) - star.Y;
                const double d2 = dx * dx + dy * dy;
                if (d2 <= r * r) {
                    // Floating-point addition depends on the order, so the row-by-row order and
                    // the double accumulator are part of what a bitwise comparison checks.
                    sum += v;
                    ++count;
                } else if (d2 >= ri * ri && d2 <= ro * ro) {
                    // Pixels between r and ri go to neither list, which keeps the star's outskirts
                    // out of the sky estimate.
                    sky.push_back(v);
                }
            }
        }
        // Even the smallest annulus, 5 to 8, holds about pi * (64 - 25) = 122 pixels.
        if (sky.size() < 20)
            continue;
        // Median gets a mutable span and may reorder it; sky is local to this star, so nothing
        // else depends on its order.
        const double flux = sum - Stats::Median(std::span<double>(sky)) * static_cast<double>(count);
        // The comparison is also false for NaN, so a NaN pixel in the aperture leaves the star
        // without a value.
        if (flux > 0)
            star.ApertureFlux = flux;
    }
}

// Random centroids on a noisy field with NaN, -0 and infinite pixels here and there (fixed seed).
TEST(Photometry, MatchesThePlainLoopToTheBit) {
    StarFieldLayout layout;
    layout.Width = 400;
    layout.Height = 300;
    layout.Seed = 4711;
    layout.Stars = GridOfStars(layout.Width, layout.Height, 40, 30, 1.6, 1e3, 1e5, 4712);
    FitsImage image = MakeField(layout);
    std::mt19937 rng(4711);
    std::uniform_int_distribution<std::size_t> anyPixel(0, image.Pixels.size() - 1);
    for (int i = 0; i < 40; ++i) {
        image.Pixels[anyPixel(rng)] = std::numeric_limits<float>::quiet_NaN();
        image.Pixels[anyPixel(rng)] = -0.0f;
        // An infinite or hugely negative pixel dominates an aperture sum, but in the annulus it is
        // just one extreme entry for the median.
        image.Pixels[anyPixel(rng)] = i % 2 == 0 ? std::numeric_limits<float>::infinity() : -1e30f;
    }
    std::uniform_real_distribution<double> along(0, 1);
    std::vector<Star> stars;
    // Centroids cover the whole frame, so some boxes cross its edges, and every 17th star is
    // saturated; the skipping rules are compared as well.
    for (int i = 0; i < 300; ++i) {
        Star star = StarAt(along(rng) * layout.Width, along(rng) * layout.Height);
        star.Saturated = i % 17 == 0;
        stars.push_back(star);
    }
    for (double fwhm : {1.0, 2.5, 3.77}) {
        std::vector<Star> fast = stars;
        std::vector<Star> slow = stars;
        Photometry::Measure(image, fast, fwhm);
        ReferenceMeasure(image, slow, fwhm);
        // Two lists full of NaN would also agree, so this demands that more than 50 stars really
        // have a flux.
        EXPECT_GT(std::count_if(fast.begin(), fast.end(), [](const Star& s) { return s.ApertureFlux > 0; }), 50)
            << "fwhm " << fwhm;
        // Comparing bits lets NaN match NaN, which == would refuse, and tells -0 from 0.
        for (std::size_t i = 0; i < stars.size(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(fast[i].ApertureFlux),
                      std::bit_cast<std::uint64_t>(slow[i].ApertureFlux))
                << "fwhm " << fwhm << " star " << i << ": " << fast[i].ApertureFlux << " vs " << slow[i].ApertureFlux;
    }
}

TEST(Photometry, ResultsDoNotDependOnTheThreadCount) {
    StarFieldLayout layout;
    layout.Width = 1200;
    layout.Height = 900;
    layout.Seed = 77;
    layout.Stars = GridOfStars(layout.Width, layout.Height, 30, 30, 1.4, 1e4, 1e5, 78); // more than 1000 stars
    const FitsImage image = MakeField(layout);
    std::vector<Star> base;
    for (const TrueStar& t : layout.Stars)
        base.push_back(StarAt(t.X, t.Y));
    ASSERT_GT(base.size(), 1000u);
    // Measure writes into its list, so each run starts from a fresh copy of base.
    const auto [one, many] = vantorel::testing::OnOneAndSixteenThreads([&] {
        std::vector<Star> stars = base;
        Photometry::Measure(image, stars, 2);
        return stars;
    });
    for (std::size_t i = 0; i < base.size(); ++i) {
        // NaN is unequal to itself, so stars without a flux need their own check.
        if (std::isnan(one[i].ApertureFlux))
            EXPECT_TRUE(std::isnan(many[i].ApertureFlux));
        else
            EXPECT_EQ(one[i].ApertureFlux, many[i].ApertureFlux) << i;
    }
}

} // namespace
