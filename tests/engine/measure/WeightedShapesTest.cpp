/*
 * Checks the Gaussian-weighted star shapes at three levels: measuring a list of stars, the blend,
 * width and rotation helpers called directly, and the analysis of whole frames. The pixel tests
 * draw Gaussians of known sigma and angle, so the right answer is known beforehand. The measuring
 * call answers twice: it returns one (e1, e2) pair per accepted star and writes ellipticity, angle
 * and FWHM into the star list it was given, where NaN marks a refused value. The field rotation
 * tests skip the pixels and fill those star fields by hand. Angles describe axes, so 0 and 180 are
 * the same direction and results stay in [0, 180).
 */
#include "engine/measure/FrameAnalyzer.h"

#include "ShapeTestFrames.h"

#include "tests/support/ThreadCounts.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A Gaussian's FWHM is 2 sqrt(2 ln 2) = 2.3548 times its sigma, so a star of FWHM 3 is drawn with
// sigma 1.274 and one of FWHM 6 with sigma 2.548.
constexpr double kSigmaPerFwhm = 1 / 2.3548200450309493;

// ---- Round stars: the adaptive FWHM recovers the Gaussian's FWHM ----

struct RoundCase {
    std::string name;
    // Used twice: for the width of the drawn star and as the frame FWHM handed to the measurement,
    // so the weight starts out at the star's own size.
    double fwhm;
    double x; // sub-pixel position of the centre
    double y;
};

class RoundStarTest : public ::testing::TestWithParam<RoundCase> {};

// Equal sigmas leave no preferred direction, so e1 and e2 must both vanish wherever the centre
// falls inside its pixel. The offset cases would show a bias from taking moments around the
// rounded centre instead of the true one.
TEST_P(RoundStarTest, GivesNoEllipticityAndTheFwhm) {
    const RoundCase& c = GetParam();
    FitsImage image = FlatImage(64, 64, 100);
    AddGaussian(image, c.x, c.y, 5000, c.fwhm * kSigmaPerFwhm, c.fwhm * kSigmaPerFwhm);
    std::vector<Star> stars = {MakeStar(c.x, c.y, 1e5)};

    const FrameAnalyzer::ShapeList shapes = FrameAnalyzer::MeasureWeightedShapes(image, stars, c.fwhm, 300);

    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_NEAR(shapes[0].first, 0, 1e-3);
    EXPECT_NEAR(shapes[0].second, 0, 1e-3);
    EXPECT_NEAR(stars[0].WeightedEllip, 0, 1e-3);
    // The tolerance scales with the star: 0.03 pixels at FWHM 3 and 0.06 at FWHM 6.
    EXPECT_NEAR(stars[0].PsfFwhm, c.fwhm, 0.01 * c.fwhm);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundStarTest,
                         ::testing::Values(RoundCase{"Fwhm3Centred", 3, 32, 32},
                                           RoundCase{"Fwhm3Offset", 3, 32.3, 31.8},
                                           RoundCase{"Fwhm2_5", 2.5, 31.5, 32.25}, RoundCase{"Fwhm4", 4, 32.1, 32.4},
                                           RoundCase{"Fwhm6", 6, 31.7, 32.6}),
                         [](const auto& info) { return info.param.name; });

// ---- Elongated stars: the position angle of the long axis ----

struct AngleCase {
    std::string name;
    double angle; // degrees from +X toward +Y
};

class ElongatedStarTest : public ::testing::TestWithParam<AngleCase> {};

TEST_P(ElongatedStarTest, GivesTheAngleOfTheLongAxis) {
    const AngleCase& c = GetParam();
    FitsImage image = FlatImage(64, 64, 50);
    // The variances along the two axes are 4.84 and 1.69, a difference large enough to fix the
    // long axis well. The centre is off the pixel grid on purpose, so the angle must hold without
    // help from symmetry.
    AddGaussian(image, 32.2, 31.9, 4000, 2.2, 1.3, c.angle);
    std::vector<Star> stars = {MakeStar(32.2, 31.9, 1e5)};

    const FrameAnalyzer::ShapeList shapes = FrameAnalyzer::MeasureWeightedShapes(image, stars, 3, 300);

    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_GT(stars[0].WeightedEllip, 0.2);
    EXPECT_GE(stars[0].WeightedAngle, 0);
    EXPECT_LT(stars[0].WeightedAngle, 180);
    // An axis at 179.8 degrees is 0.2 away from one at 0, not 179.8. Folding the difference with
    // 180 - difference gives that 0.2; without it the case along the rows could fail on a tiny
    // negative tilt.
    double difference = std::fabs(stars[0].WeightedAngle - c.angle);
    difference = std::min(difference, 180 - difference);
    EXPECT_LT(difference, 0.5) << stars[0].WeightedAngle;
    // Ties the two outputs together: the ellipticity stored in the star is the length of the (e1,
    // e2) vector returned for it.
    EXPECT_NEAR(stars[0].WeightedEllip, std::hypot(shapes[0].first, shapes[0].second), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, ElongatedStarTest,
                         ::testing::Values(AngleCase{"AlongRows", 0}, AngleCase{"Angle30", 30},
                                           AngleCase{"Diagonal", 45}, AngleCase{"AlongColumns", 90},
                                           AngleCase{"Angle135", 135}, AngleCase{"Angle170", 170}),
                         [](const auto& info) { return info.param.name; });

// The difference is not folded here, unlike in the test above. For a star drawn at 180 degrees, a
// result of 179.9999 would pass the range check but fail the comparison with 0, so rounding noise
// in e2 must not push the angle to the upper end.
TEST(WeightedShapes, AnglesAlongRowsAndColumnsAreExact) {
    // e1 > 0, e2 = 0 gives 0; e1 < 0, e2 = 0 gives 90; never 180.
    for (const auto& [angle, expected] : {std::pair{0.0, 0.0}, std::pair{90.0, 90.0}, std::pair{180.0, 0.0}}) {
        FitsImage image = FlatImage(48, 48, 0);
        AddGaussian(image, 24, 24, 1000, 2.0, 1.2, angle);
        std::vector<Star> stars = {MakeStar(24, 24, 1e4)};
        FrameAnalyzer::MeasureWeightedShapes(image, stars, 3, 300);
        EXPECT_NEAR(stars[0].WeightedAngle, expected, 1e-6) << angle;
        EXPECT_LT(stars[0].WeightedAngle, 180);
    }
}

// ---- Which stars are measured ----

struct EdgeCase {
    std::string name;
    // The centre is rounded to a whole pixel, and that pixel needs 5 more on each side. On 40
    // columns the rounded x must therefore lie in 5 to 34, and on 30 rows the rounded y in 5 to
    // 24. For example, 34 + 5 = 39 is the last column, while 35 + 5 = 40 is outside.
    double x;
    double y;
    bool measured;
};

class StampEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(StampEdgeTest, NeedsAFullStamp) {
    // The minimum weight (sigma 1.2) gives a half size of 5: a stamp of 11 x 11 on a 40 x 30 plane.
    const EdgeCase& c = GetParam();
    FitsImage image = FlatImage(40, 30, 10);
    AddGaussian(image, c.x, c.y, 500, 1.0, 1.0);
    std::vector<Star> stars = {MakeStar(c.x, c.y, 1e3)};

    // A FWHM of 1.0 is a sigma of 0.42, which is below the minimum weight, so the minimum sets the
    // stamp size in all these cases.
    const auto shapes = FrameAnalyzer::MeasureWeightedShapes(image, stars, 1.0, 300);

    EXPECT_EQ(shapes.size(), c.measured ? 1u : 0u);
    // A star without a full stamp leaves no entry in the list and keeps NaN in its own fields, so
    // a caller can tell it from a round star with ellipticity 0.
    EXPECT_EQ(std::isnan(stars[0].PsfFwhm), !c.measured);
    EXPECT_EQ(std::isnan(stars[0].WeightedEllip), !c.measured);
}

INSTANTIATE_TEST_SUITE_P(Cases, StampEdgeTest,
                         ::testing::Values(EdgeCase{"ExactlyHalfSizeFromLeft", 5, 15, true},
                                           EdgeCase{"OneTooFarLeft", 4, 15, false},
                                           EdgeCase{"RoundsHalfToEvenOntoTheEdge", 4.5, 15, false}, // 4.5 rounds to 4
                                           EdgeCase{"RoundsHalfToEvenInside", 5.5, 15, true},       // 5.5 rounds to 6
                                           EdgeCase{"LastColumnFits", 34, 15, true},
                                           EdgeCase{"RightEdge", 35, 15, false}, EdgeCase{"TopEdge", 20, 4, false},
                                           EdgeCase{"BottomFits", 20, 24, true}, EdgeCase{"BottomEdge", 20, 25, false}),
                         [](const auto& info) { return info.param.name; });

TEST(WeightedShapes, AllSaturatedGivesAnEmptyList) {
    FitsImage image = FlatImage(64, 64, 10);
    AddGaussian(image, 20, 20, 500, 1.3, 1.3);
    AddGaussian(image, 40, 40, 500, 1.3, 1.3);
    std::vector<Star> stars = {MakeStar(20, 20, 1e3), MakeStar(40, 40, 2e3)};
    // The flag alone excludes the stars. Their pixels peak near 510 and would otherwise be
    // measurable, so this shows that the selection goes by the flag and does not look at pixel
    // levels again.
    for (Star& star : stars)
        star.Saturated = true;

    EXPECT_TRUE(FrameAnalyzer::MeasureWeightedShapes(image, stars, 3, 300).empty());
    for (const Star& star : stars) {
        EXPECT_TRUE(std::isnan(star.PsfFwhm));
        EXPECT_TRUE(std::isnan(star.WeightedEllip));
        EXPECT_TRUE(std::isnan(star.WeightedAngle));
    }
}

TEST(WeightedShapes, MeasuresTheBrightestUpToTheLimitInDecreasingFlux) {
    FitsImage image = FlatImage(200, 40, 10);
    std::vector<Star> stars;
    // Fluxes 1, 3, 3, 2, 3 (x 1000): the three 3s are the brightest, in detection order; the 2 is next.
    const double fluxes[] = {1, 3, 3, 2, 3};
    for (int i = 0; i < 5; ++i) {
        // Centres at 20, 60, 100, 140 and 180 keep the stamps apart, so no star disturbs its
        // neighbour's shape.
        const double x = 20 + 40 * i;
        // Elongations that tell the stars apart in the shape list.
        AddGaussian(image, x, 20, 800, 1.3 + 0.1 * i, 1.3);
        // The listed flux is independent of the drawn amplitude, which is 800 for all five. The
        // ranking must come from the list, not from the pixels.
        stars.push_back(MakeStar(x, 20, fluxes[i] * 1000));
    }

    // The limit of 3 falls right after the three equal fluxes, so the selection is {1, 2, 4}. A
    // sort that does not keep ties in order could return the same stars in another sequence, and
    // the checks below would notice.
    const auto shapes = FrameAnalyzer::MeasureWeightedShapes(image, stars, 3, 3);

    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_TRUE(std::isnan(stars[0].PsfFwhm));
    EXPECT_TRUE(std::isnan(stars[3].PsfFwhm));
    // The list holds no star index, so the entries are identified by their elongation: major
    // sigmas 1.4, 1.5 and 1.7 for stars 1, 2 and 4, each against a minor sigma of 1.3.
    EXPECT_DOUBLE_EQ(std::hypot(shapes[0].first, shapes[0].second), stars[1].WeightedEllip);
    EXPECT_DOUBLE_EQ(std::hypot(shapes[1].first, shapes[1].second), stars[2].WeightedEllip);
    EXPECT_DOUBLE_EQ(std::hypot(shapes[2].first, shapes[2].second), stars[4].WeightedEllip);
}

TEST(WeightedShapes, DropsAWideEntryButKeepsItsFwhm) {
    FitsImage image = FlatImage(240, 40, 10);
    std::vector<Star> stars;
    for (int i = 0; i < 4; ++i) {
        AddGaussian(image, 20 + 50 * i, 20, 1000, 1.3, 1.3);
        stars.push_back(MakeStar(20 + 50 * i, 20, 1000 + i));
    }
    // Three times wider than the others: its minor variance is far above twice the median.
    AddGaussian(image, 220, 20, 1000, 3.0, 3.0);
    // With four equal stars against one, the median stays at the narrow width. The drawn variances
    // are 1.69 for those four and 9 for this one.
    stars.push_back(MakeStar(220, 20, 500));

    const auto shapes = FrameAnalyzer::MeasureWeightedShapes(image, stars, 3, 300);

    EXPECT_EQ(shapes.size(), 4u);
    // Being dropped as too wide clears the ellipticity and angle but not the FWHM. A rejected
    // blend, tested below, loses its FWHM too, so NaN in one field does not imply NaN in the
    // others.
    EXPECT_TRUE(std::isnan(stars[4].WeightedEllip));
    EXPECT_TRUE(std::isnan(stars[4].WeightedAngle));
    EXPECT_FALSE(std::isnan(stars[4].PsfFwhm));
}

// ---- Blends ----

struct BlendShareCase {
    std::string name;
    // The cases sit on both sides of the limit: a share of 0.2 is still rejected and a share of
    // 0.3 is kept. When many stars look double, the doubling is treated as a property of the frame
    // and its stars stay in.
    int blends; // of 10 entries
    bool rejected;
};

class BlendShareTest : public ::testing::TestWithParam<BlendShareCase> {};

TEST_P(BlendShareTest, RejectsBlendsOnlyWhileTheyAreFew) {
    const BlendShareCase& c = GetParam();
    FitsImage image = FlatImage(520, 40, 20);
    std::vector<Star> stars;
    for (int i = 0; i < 10; ++i) {
        const double x = 25 + 50 * i;
        if (i < c.blends) {
            // Two equal stars 4.4 pixels apart along the rows, measured as one.
            AddGaussian(image, x - 2.2, 20, 1000, 1.2, 1.2);
            AddGaussian(image, x + 2.2, 20, 1000, 1.2, 1.2);
        } else {
            AddGaussian(image, x, 20, 1000, 1.2, 1.2);
        }
        // One entry stands for the pair, placed at its midpoint. Fluxes fall by 1 per star, so the
        // order is fixed and the blends come first.
        stars.push_back(MakeStar(x, 20, 1000 - i));
    }

    const auto shapes = FrameAnalyzer::MeasureWeightedShapes(image, stars, 3, 300);

    // Two blends leave 10 - 2 = 8 shapes; with three, all 10 stay and the blended stars keep their
    // own measured values.
    EXPECT_EQ(shapes.size(), c.rejected ? 10u - c.blends : 10u);
    for (int i = 0; i < c.blends; ++i) {
        EXPECT_EQ(std::isnan(stars[i].PsfFwhm), c.rejected) << i;
        EXPECT_EQ(std::isnan(stars[i].WeightedEllip), c.rejected) << i;
    }
    // The single stars must keep their shapes in both cases, whatever is decided about the blends.
    for (int i = c.blends; i < 10; ++i)
        EXPECT_FALSE(std::isnan(stars[i].WeightedEllip)) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, BlendShareTest,
                         ::testing::Values(BlendShareCase{"TwoOfTenAreRejected", 2, true},
                                           BlendShareCase{"ThreeOfTenAreKept", 3, false}),
                         [](const auto& info) { return info.param.name; });

struct IsBlendCase {
    std::string name;
    // Zero together with a second amplitude of 0 draws nothing on top of the first star, which
    // gives the single-star case.
    double separation; // pixels between the two stars, along a diagonal
    double secondAmplitude;
    bool blend;
};

class IsBlendTest : public ::testing::TestWithParam<IsBlendCase> {};

TEST_P(IsBlendTest, FindsTwoSeparatePeaks) {
    const IsBlendCase& c = GetParam();
    constexpr int n = 21;
    FitsImage image = FlatImage(n, n, 0);
    // The offset along each axis from the middle of the stamp. A separation of 8 gives 2.83, and
    // two stars at -2.83 and +2.83 on both axes are 2 x 2.83 x sqrt(2) = 8 apart.
    const double half = c.separation / 2 / std::sqrt(2.0);
    AddGaussian(image, 10 - half, 10 - half, 1000, 1.5, 1.5);
    AddGaussian(image, 10 + half, 10 + half, 1000 * c.secondAmplitude, 1.5, 1.5);
    // The plane is exactly one stamp of 21 x 21 with its centre at (10, 10), so its pixels can be
    // passed on row by row without cutting.
    std::vector<double> stamp(image.Pixels.begin(), image.Pixels.end());
    // A border with a little noise: |deviation| 1 everywhere.
    std::vector<double> border;
    // A square of side n has 4n - 4 border pixels, 80 for n = 21. With a deviation of 1 the noise
    // limits are tiny against peaks of 200 to 1000, so these cases are decided by the peak and
    // valley ratios.
    for (int i = 0; i < 4 * n - 4; ++i)
        border.push_back(i % 2 == 0 ? 1.0 : -1.0);

    EXPECT_EQ(FrameAnalyzer::IsBlend(stamp, n, 0, border), c.blend);
}

// In the last case the two profiles add up to about 0.97 midway and 1.07 at their tops, a dip of
// about 9 % even before smoothing. Changing the sigma of 1.5 or the separation of 3.6 moves this
// case across the 10 % limit.
INSTANTIATE_TEST_SUITE_P(Cases, IsBlendTest,
                         ::testing::Values(IsBlendCase{"SingleStar", 0, 0, false},
                                           IsBlendCase{"WellSeparatedEqual", 8, 1, true},
                                           IsBlendCase{"WellSeparatedHalf", 8, 0.5, true},
                                           // Below a quarter of the main peak the second one is ignored.
                                           IsBlendCase{"SecondBelowAQuarter", 8, 0.2, false},
                                           // Barely two peaks: the valley is shallower than 10 % of the peak.
                                           IsBlendCase{"ShallowValley", 3.6, 1, false}),
                         [](const auto& info) { return info.param.name; });

TEST(IsBlend, ValleyMustBeDeeperThanThreeNoiseUnits) {
    constexpr int n = 21;
    FitsImage image = FlatImage(n, n, 0);
    // Both peaks lie on row 10, 8 pixels apart, and the sum midway is about 6 against peaks of
    // 100. The stamp is the same in both calls, so the border alone changes the answer.
    AddGaussian(image, 6, 10, 100, 1.5, 1.5);
    AddGaussian(image, 14, 10, 100, 1.5, 1.5);
    std::vector<double> stamp(image.Pixels.begin(), image.Pixels.end());
    // Quiet border: the deep valley between the peaks counts.
    std::vector<double> quiet(4 * n - 4, 0.0);
    // One value of 0.5 among 79 zeros leaves the median deviation at 0, so the noise limits do not
    // stand in the way of the valley.
    quiet[0] = 0.5;
    EXPECT_TRUE(FrameAnalyzer::IsBlend(stamp, n, 0, quiet));
    // Border deviations of 40: noise 40 x 1.4826 / 3 = 19.8, so peaks (about 55 after smoothing) fail 5 noise
    // units and nothing is a peak.
    std::vector<double> noisy(4 * n - 4, 40.0);
    // The border is constant, so its spread around its own median is 0. The noise comes from the
    // distance to the background of 0 passed in, and five units of it, 99, exceed the smoothed
    // peaks.
    EXPECT_FALSE(FrameAnalyzer::IsBlend(stamp, n, 0, noisy));
}

// ---- Adaptive FWHM ----

TEST(AdaptiveFwhm, GivesNaNForAVarianceOutsideTheWeight) {
    // A flat stamp is enough, since the answer must follow from the variance argument alone.
    std::vector<double> stamp(11 * 11, 1.0);
    const double sigma = 1.5;
    // A star of variance h seen through a weight of variance g shows l with 1/l = 1/h + 1/g, so l
    // lies between 0 and g. Zero and -1 are no widths at all. For l = 0.9 g the star would have h
    // = 9 g, too wide for this weight to measure.
    EXPECT_TRUE(std::isnan(FrameAnalyzer::AdaptiveFwhm(stamp, 11, 5, 0, 0, 0, 0, sigma)));
    EXPECT_TRUE(std::isnan(FrameAnalyzer::AdaptiveFwhm(stamp, 11, 5, 0, 0, 0, -1, sigma)));
    EXPECT_TRUE(std::isnan(FrameAnalyzer::AdaptiveFwhm(stamp, 11, 5, 0, 0, 0, 0.9 * sigma * sigma, sigma)));
}

// The stamp is all NaN, so reading a pixel into the sums would spoil the result. Here g = 2.0² = 4
// and l = 2. The expected value uses the rounded factor 2.3548; the longer constant at the top of
// the file differs by more than the comparison allows.
TEST(AdaptiveFwhm, ReturnsAtOnceWhenTheWeightMatches) {
    // l = g / 2 gives h = g exactly: 2.3548 sigma without looking at the stamp.
    std::vector<double> stamp(11 * 11, kNaN);
    EXPECT_DOUBLE_EQ(FrameAnalyzer::AdaptiveFwhm(stamp, 11, 5, 0, 0, 0, 2.0, 2.0), 2.3548 * 2.0);
}

// ---- Field rotation ----

// Stars on a circle around the centre of a 601 x 801 frame (half diagonal exactly 500), each stretched by e
// tangentially (or radially when e < 0).
std::vector<Star> RingStars(int count, double radius, double e) {
    std::vector<Star> stars;
    for (int i = 0; i < count; ++i) {
        const double phi = 2 * std::numbers::pi * i / count;
        // The centre is ((601 - 1) / 2, (801 - 1) / 2) = (300, 400), since pixel centres are whole
        // numbers. Radii of 350 and 400 are past the last column on the right: the helper goes by
        // distance from the centre, not by frame bounds.
        Star star = MakeStar(300 + radius * std::cos(phi), 400 + radius * std::sin(phi), 100);
        // A tangential long axis lies at phi + 90 degrees.
        double angle = std::fmod((e > 0 ? phi * 180 / std::numbers::pi + 90 : phi * 180 / std::numbers::pi), 180);
        if (angle < 0)
            angle += 180;
        star.WeightedAngle = angle;
        // The sign of e lives in the angle alone. At phi = 0, e = 0.1 gives angle 90 and e = -0.1
        // gives angle 0, both with ellipticity 0.1.
        star.WeightedEllip = std::fabs(e);
        stars.push_back(star);
    }
    return stars;
}

// A radius of 350 is 0.7 of the half diagonal, and 24 stars are more than the required 20, so both
// calls must return a value. The frame mean passed in is zero, which leaves the full stretch.
TEST(FieldRotation, SignFollowsTangentialOrRadialStretch) {
    const auto tangential = FrameAnalyzer::FieldRotation(RingStars(24, 350, 0.1), 601, 801, 0, 0);
    ASSERT_TRUE(tangential.has_value());
    EXPECT_NEAR(*tangential, 0.1, 1e-9);
    const auto radial = FrameAnalyzer::FieldRotation(RingStars(24, 350, -0.1), 601, 801, 0, 0);
    ASSERT_TRUE(radial.has_value());
    EXPECT_NEAR(*radial, -0.1, 1e-9);
}

TEST(FieldRotation, RemovesTheFrameMeanFirst) {
    // Every star stretched along the rows by 0.1 and the mean equal to that: nothing is left.
    std::vector<Star> stars = RingStars(24, 350, 0.1);
    for (Star& star : stars) {
        star.WeightedAngle = 0;
        star.WeightedEllip = 0.1;
    }
    // An exact comparison is possible because angle 0 gives e1 = 0.1 x cos 0 = 0.1 and e2 = 0, so
    // the subtraction leaves no rounding residue.
    EXPECT_EQ(FrameAnalyzer::FieldRotation(stars, 601, 801, 0.1, 0), 0.0);
}

TEST(FieldRotation, NeedsTwentyOuterStarsCountingOneExactlyAtTheLimit) {
    std::vector<Star> stars = RingStars(19, 400, 0.1);
    // Inner stars and unmeasured stars do not count.
    Star inner = MakeStar(300, 400, 1);
    inner.WeightedEllip = 0.1;
    inner.WeightedAngle = 0;
    stars.push_back(inner);
    // This star is 500 pixels from the centre, well inside the outer zone. It is left out for its
    // missing shape, so the list has 21 stars but 19 that count.
    Star unmeasured = MakeStar(0, 0, 1);
    stars.push_back(unmeasured);
    EXPECT_FALSE(FrameAnalyzer::FieldRotation(stars, 601, 801, 0, 0).has_value());

    Star atLimit = MakeStar(600, 400, 1); // 300 = 0.6 x 500 from the centre
    atLimit.WeightedEllip = 0.1;
    atLimit.WeightedAngle = 90;
    stars.push_back(atLimit);
    EXPECT_TRUE(FrameAnalyzer::FieldRotation(stars, 601, 801, 0, 0).has_value());

    // Moving the twentieth star to 299.99 pixels from the centre puts it just inside the limit,
    // and the count drops back to 19.
    stars.back().X = 599.99;
    EXPECT_FALSE(FrameAnalyzer::FieldRotation(stars, 601, 801, 0, 0).has_value());
}

// ---- Through Analyze: the frame-level shape measures ----

// A 1200 x 900 frame of 12 x 9 stars on a sky of 1000 with Gaussian noise of sigma 5 (fixed seed): Gaussian stars of
// the given sigmas along and across the angle, with peaks from 2000 to 12000.
FitsImage StarField(double sigmaMajor, double sigmaMinor, double angle) {
    FitsImage image = FlatImage(1200, 900, 1000);
    // The seed fixes the noise for a given standard library, but the values of
    // std::normal_distribution are not the same on all of them. Tests on this frame therefore need
    // tolerances, not exact expected numbers.
    std::mt19937 random(20261217);
    std::normal_distribution<double> noise(0, 5);
    for (float& p : image.Pixels)
        p += static_cast<float>(noise(random));
    for (int row = 0; row < 9; ++row) {
        for (int col = 0; col < 12; ++col) {
            // The small shifts by row and column spread the centres over 12 sub-pixel positions,
            // so an error tied to one position cannot hide or dominate.
            const double x = 50 + 100 * col + 0.37 * (row % 3);
            const double y = 50 + 100 * row + 0.29 * (col % 4);
            // The index runs from 0 to 107, so the last seven stars wrap around to peaks of 2000
            // to 2600. Even the faintest star stands 400 noise sigmas above the sky.
            AddGaussian(image, x, y, 2000 + 100 * ((row * 12 + col) % 101), sigmaMajor, sigmaMinor, angle);
        }
    }
    return image;
}

TEST(AnalyzeShapes, RoundStarsGiveTheirFwhmAndNoTrail) {
    const double fwhm = 3.6;
    const FitsImage image = StarField(fwhm * kSigmaPerFwhm, fwhm * kSigmaPerFwhm, 0);

    const FrameResult result = FrameAnalyzer::Analyze(image, "round.fits");

    ASSERT_EQ(result.NStars, 108);
    EXPECT_EQ(result.NShapeStars, 108);
    ASSERT_TRUE(result.PsfFwhm.has_value());
    EXPECT_NEAR(*result.PsfFwhm, fwhm, 0.01 * fwhm);
    EXPECT_LT(result.CoherentEllip, 0.01);
    // Noise gives a round star a small ellipticity, and a length cannot be negative, so the median
    // stays somewhat above zero and gets a wider limit.
    EXPECT_LT(result.WEllipMedian, 0.03);
    ASSERT_TRUE(result.FieldRotation.has_value());
    EXPECT_LT(std::fabs(*result.FieldRotation), 0.01);
    ASSERT_TRUE(result.MoffatFwhm.has_value());
    ASSERT_TRUE(result.MoffatEccentricity.has_value());
    EXPECT_LT(*result.MoffatEccentricity, 0.3);
    ASSERT_TRUE(result.Field.has_value());
    EXPECT_EQ(result.Field->Cols, 6);
    EXPECT_EQ(result.Field->Rows, 4); // 6 x 900 / 1200 = 4.5, halves to even
    // The map holds widths relative to the frame, so equal stars give 1.0 in each cell and not
    // 3.6.
    for (double cell : result.Field->Fwhm)
        EXPECT_NEAR(cell, 1.0, 0.02);
    // The sum shows that each star falls into one cell, with none lost or counted twice at a cell
    // border.
    int counted = 0;
    for (int c : result.Field->Count)
        counted += c;
    EXPECT_EQ(counted, 108);
}

struct TrailCase {
    std::string name;
    double angle; // degrees from +X toward +Y on the analysis plane
};

class AnalyzeTrailTest : public ::testing::TestWithParam<TrailCase> {};

TEST_P(AnalyzeTrailTest, TrailAngleFollowsTheStars) {
    const TrailCase& c = GetParam();
    const FitsImage image = StarField(2.4, 1.4, c.angle);

    const FrameResult result = FrameAnalyzer::Analyze(image, "trailed.fits");

    ASSERT_GT(result.NShapeStars, 100);
    double difference = std::fabs(result.TrailAngle - c.angle);
    difference = std::min(difference, 180 - difference);
    EXPECT_LT(difference, 0.5) << result.TrailAngle;
    EXPECT_GE(result.TrailAngle, 0);
    EXPECT_LT(result.TrailAngle, 180);
    EXPECT_GT(result.CoherentEllip, 0.2);
    // All stars share one direction, so nothing cancels when they are combined and the coherent
    // value matches the typical single star.
    EXPECT_NEAR(result.CoherentEllip, result.WEllipMedian, 0.02);
    // Field map: every 3 x 3 cell shows the same stretch, with E2 negated.
    ASSERT_TRUE(result.Field.has_value());
    // Ellipticity components turn at twice the angle of the axis. At 30 degrees this is 60, so E1
    // = 0.5 e and E2 = -0.87 e; at 150 it is 300, and E2 becomes +0.87 e.
    const double a = c.angle * 2 * std::numbers::pi / 180;
    for (int i = 0; i < 9; ++i) {
        ASSERT_GT(result.Field->Count[i], 0) << i;
        // The length is taken from the cell itself, so the two checks below test the direction and
        // sign of the stretch, not its size.
        const double e = std::hypot(result.Field->E1[i], result.Field->E2[i]);
        EXPECT_NEAR(result.Field->E1[i], e * std::cos(a), 0.02) << i;
        EXPECT_NEAR(result.Field->E2[i], -e * std::sin(a), 0.02) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AnalyzeTrailTest,
                         ::testing::Values(TrailCase{"AlongRows", 0}, TrailCase{"At30", 30}, TrailCase{"At75", 75},
                                           TrailCase{"AlongColumns", 90}, TrailCase{"At150", 150}),
                         [](const auto& info) { return info.param.name; });

TEST(AnalyzeShapes, SaturatedStarsLeaveTheShapeMeasuresAtTheirDefaults) {
    FitsImage image = StarField(1.5, 1.5, 0);
    // SATURATE just above the sky: every star's brightest pixel lies above 0.95 x 1040.
    image.Header->Set("SATURATE", "1040");

    const FrameResult result = FrameAnalyzer::Analyze(image, "saturated.fits");

    // Stars must still be detected; otherwise the empty shape results below would prove nothing
    // about saturation.
    ASSERT_GT(result.NStars, 0);
    EXPECT_EQ(result.UnsaturatedStars, 0);
    EXPECT_EQ(result.NShapeStars, 0);
    EXPECT_FALSE(result.PsfFwhm.has_value());
    // The plain numbers have no missing state and stay 0, while the optional ones stay empty. A
    // trail angle of 0 thus means "along the rows" only when NShapeStars is above zero.
    EXPECT_EQ(result.CoherentEllip, 0);
    EXPECT_EQ(result.TrailAngle, 0);
    EXPECT_EQ(result.WEllipMedian, 0);
    EXPECT_FALSE(result.FieldRotation.has_value());
    EXPECT_FALSE(result.Field.has_value());
}

TEST(AnalyzeShapes, ResultsDoNotDependOnTheThreadCount) {
    const FitsImage image = StarField(2.0, 1.6, 40);
    const auto [single, many] =
        vantorel::testing::OnOneAndSixteenThreads([&] { return FrameAnalyzer::Analyze(image, "threads.fits"); });

    // Comparing bits is stricter than ==, as it tells 0.0 from -0.0, and it also accepts two equal
    // NaNs, which unmeasured stars may carry.
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    ASSERT_EQ(single.Stars.size(), many.Stars.size());
    for (std::size_t i = 0; i < single.Stars.size(); ++i) {
        EXPECT_EQ(bits(single.Stars[i].WeightedEllip), bits(many.Stars[i].WeightedEllip)) << i;
        EXPECT_EQ(bits(single.Stars[i].WeightedAngle), bits(many.Stars[i].WeightedAngle)) << i;
        EXPECT_EQ(bits(single.Stars[i].PsfFwhm), bits(many.Stars[i].PsfFwhm)) << i;
    }
    EXPECT_EQ(single.NShapeStars, many.NShapeStars);
    // Equality of optionals also covers presence: a value on one side and none on the other fails.
    EXPECT_EQ(single.PsfFwhm, many.PsfFwhm);
    EXPECT_EQ(single.MoffatFwhm, many.MoffatFwhm);
    EXPECT_EQ(single.MoffatEccentricity, many.MoffatEccentricity);
    EXPECT_EQ(single.TrailAngle, many.TrailAngle);
    EXPECT_EQ(single.CoherentEllip, many.CoherentEllip);
    EXPECT_EQ(single.FieldRotation, many.FieldRotation);
    ASSERT_TRUE(single.Field.has_value());
    ASSERT_TRUE(many.Field.has_value());
    EXPECT_EQ(single.Field->Fwhm, many.Field->Fwhm);
    EXPECT_EQ(single.Field->E1, many.Field->E1);
    EXPECT_EQ(single.Field->E2, many.Field->E2);
}

} // namespace
