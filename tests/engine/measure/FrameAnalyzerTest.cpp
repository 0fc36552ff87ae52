/*
 * Checks the measurement of a frame on synthetic images whose sky, noise and stars are known, so
 * expected values can be calculated instead of recorded. The noise estimate and the shape summary
 * are tested alone first, the noise against a slow reference that must agree exactly. The full
 * analysis follows: detection and half-flux radii come first, then a caller's hook that may alter
 * the partial result, then the frame PSF and photometry. Several tests use that hook to look at,
 * or replace, the values between those steps. The last test compares a run on one thread with a
 * run on sixteen, bit by bit.
 */
#include "engine/measure/FrameAnalyzer.h"

#include "SyntheticField.h"
#include "common/Errors.h"
#include "common/Numeric.h"
#include "engine/measure/Photometry.h"

#include "tests/support/ThreadCounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

FitsImage Flat(int width, int height, float value) {
    FitsImage image;
    image.Width = width;
    image.Height = height;
    // Both factors are widened before the multiplication, so the product is formed in size_t and
    // not in int. A size of 0 x 0 gives an empty plane, which one of the tests relies on.
    image.Pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value);
    return image;
}

// A field with no stars in its layout, so the pixel noise is known in advance to be sigma.
FitsImage Noise(int width, int height, double sigma, std::uint64_t seed) {
    StarFieldLayout layout;
    layout.Width = width;
    layout.Height = height;
    layout.Noise = sigma;
    layout.Seed = seed;
    return MakeField(layout);
}

// The standard field of these tests: 63 equal Gaussian stars (sigma 2 px, flux 5e4) 100 px apart on a sky of
// 1000 with noise 10.
StarFieldLayout StandardField() {
    // The layout is returned by value and the image is made separately, so a test can change the
    // sky, the noise or single fluxes first and still know where the stars are.
    StarFieldLayout layout;
    layout.Width = 1024;
    layout.Height = 768;
    layout.Sky = 1000;
    layout.Noise = 10;
    layout.Seed = 20261217;
    layout.Stars = GridOfStars(layout.Width, layout.Height, 100, 80, 2.0, 5e4, 5e4, 11);
    return layout;
}

// ---- PixelNoise ----

// The noise estimate written out step by step from its definition, as a reference for the real one.
double SlowPixelNoise(const FitsImage& image) {
    const std::int64_t w = image.Width;
    const std::int64_t h = image.Height;
    if (w <= 7 || h <= 1)
        return 0;
    // Not quite the number of pairs in a row: the loop below finds three in a row 10 wide (x = 0,
    // 3, 6), while (10 - 2) / 3 gives 2. The difference decides where sampling stops, so it must
    // stay as it is for an exact match.
    const std::int64_t perRow = (w - 2) / 3;
    // Large frames skip rows to keep about 400,000 pairs or a little more. 3000 x 1000 gives 999
    // pairs x 1000 rows / 400000 = 2, so every other row is read; 500 x 400 gives 0 and reads
    // every row.
    std::int64_t step = h * perRow / 400000;
    if (step < 2)
        step = 1;
    // The row count is rounded up, because row 0 is always read: 1300 rows in steps of 3 give 434.
    const std::int64_t rows = (h + step - 1) / step;
    const auto capacity = static_cast<std::size_t>(perRow * rows);
    std::vector<std::pair<std::int64_t, std::int64_t>> positions;
    for (std::int64_t y = 0; y < h; y += step)
        for (std::int64_t x = 0; x + 2 < w; x += 3)
            positions.emplace_back(x, y);
    std::vector<double> samples;
    for (auto [x, y] : positions) {
        // The limit counts accepted samples, not positions. Pairs dropped for a non-finite pixel
        // leave room for later ones, and in a frame 10 wide and 300 high the 600 samples are
        // complete after 200 rows.
        if (samples.size() >= capacity)
            break;
        const float a = image.Pixels[y * w + x];
        const float b = image.Pixels[y * w + x + 2];
        // One NaN or infinite pixel spoils the difference, so the whole pair is dropped.
        // Subtracting the two pixels removes the sky level they share, and widening them first
        // avoids rounding the difference to float.
        if (std::isfinite(a) && std::isfinite(b))
            samples.push_back(std::fabs(double(a) - double(b)));
    }
    if (samples.size() <= 99)
        return 0;
    // Sorting works on a copy because the sums below run over the samples in reading order.
    // Floating-point addition depends on order, and the tests ask for exact equality with the real
    // estimate.
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
    // For Gaussian differences the median of the absolute value is about 0.6745 sigma, and 1.4826
    // is the inverse of that.
    double sigma = median * 1.4826;
    // Written as a negated comparison so that NaN would take this branch too. The median is 0 as
    // soon as more than half of the pairs are equal, and the mean then still sees the others;
    // 1.2533 is sqrt(pi / 2), the ratio of sigma to the mean absolute value of a Gaussian.
    if (!(sigma > 0)) {
        double sum = 0;
        for (double v : samples)
            sum += v;
        sigma = sum / double(n) * 1.2533;
    }
    if (!(sigma > 0))
        return 0;
    // Root mean square of the differences up to the limit, which leaves out pairs that straddle a
    // star. The number kept is returned through count, and each call overwrites it.
    auto rms = [&](double limit, std::size_t& count) {
        double sum = 0;
        count = 0;
        for (double v : samples) {
            if (v <= limit) {
                sum += v * v;
                ++count;
            }
        }
        return std::sqrt(sum / double(count));
    };
    std::size_t count = 0;
    const double first = rms(4 * sigma, count);
    // The clipped values replace the first estimate if at least 100 samples survive. The second
    // pass takes its limit from the first RMS, and if it keeps too few samples the first RMS is
    // used.
    if (count >= 100) {
        const double second = rms(4 * first, count);
        sigma = count >= 100 ? second : first;
    }
    // The difference of two independent pixels has sqrt(2) times the noise of one pixel.
    return sigma / 1.4142135623730951;
}

struct NoiseCase {
    std::string name;
    int width;
    int height;
    double expected; // exact when >= 0 on purpose; NaN: compare with the slow reference only
    friend void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }
};

class PixelNoiseSizeTest : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(PixelNoiseSizeTest, NeedsEnoughColumnsRowsAndSamples) {
    const auto& c = GetParam();
    const FitsImage image = Noise(c.width, c.height, 10, 3);
    const double noise = FrameAnalyzer::PixelNoise(image);
    // Exact equality, not a tolerance: a changed sampling step, capacity or order of summation
    // shows up here even where the estimate would still be good.
    EXPECT_EQ(noise, SlowPixelNoise(image));
    if (!std::isnan(c.expected))
        EXPECT_EQ(noise, c.expected);
    else
        EXPECT_GT(noise, 0);
}

// The sizes sit on both sides of each limit. A frame 8 wide gives two pairs a row, so 49 rows make
// 98 samples and no estimate, while 50 rows make the 100 that are needed. The last three cases
// read every row, every second and every third.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelNoiseSizeTest,
    ::testing::Values(NoiseCase{"SevenWide", 7, 1000, 0}, NoiseCase{"OneRow", 5000, 1, 0},
                      NoiseCase{"NinetyEightSamples", 8, 49, 0}, NoiseCase{"HundredSamples", 8, 50, kNaN},
                      NoiseCase{"NarrowRowsEndEarly", 10, 300, kNaN}, NoiseCase{"EveryRow", 500, 400, kNaN},
                      NoiseCase{"EveryOtherRow", 3000, 1000, kNaN}, NoiseCase{"EveryThirdRow", 3001, 1300, kNaN}),
    [](const auto& info) { return info.param.name; });

TEST(PixelNoise, RecoversTheNoiseOfAGaussianSky) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        const FitsImage image = Noise(3000, 1000, 10, seed);
        EXPECT_NEAR(FrameAnalyzer::PixelNoise(image), 10, 0.15) << "seed " << seed;
    }
}

TEST(PixelNoise, IgnoresStarsAndNonFinitePixels) {
    StarFieldLayout layout = StandardField();
    FitsImage image = MakeField(layout);
    // Pairs join columns of equal parity, so with the even columns spoilt, a pair starting at an
    // even x loses both pixels and one starting at an odd x loses none. The top 100 rows thus
    // still supply about half of their pairs, and even rows test NaN while odd rows test infinity.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < layout.Width; x += 2)
            image.Pixels[y * layout.Width + x] = y % 2 ? std::numeric_limits<float>::infinity() : NAN;
    const double noise = FrameAnalyzer::PixelNoise(image);
    EXPECT_EQ(noise, SlowPixelNoise(image));
    EXPECT_NEAR(noise, 10, 0.2) << "seed " << layout.Seed;
}

TEST(PixelNoise, FallsBackToTheMeanDifferenceWhenMostPixelsAreEqual) {
    // Quantised data where most neighbours are equal: the median difference is 0.
    FitsImage image = Flat(400, 300, 100);
    NormalSource random(12);
    for (auto& p : image.Pixels)
        p = random.Uniform() < 0.3 ? 101.0f : 100.0f; // 42% of the pairs differ: the median is 0
    // Traced: the mean difference is about 0.42, so sigma is 0.53 and the clipping limit 2.1.
    // Differences of 1 stay in, and the result is about 0.648 / 1.414 = 0.46.
    const double noise = FrameAnalyzer::PixelNoise(image);
    // sigma = 1.2533 x mean keeps every difference of 1; the clipped RMS of 0/1 differences is sqrt(0.42).
    EXPECT_NEAR(noise, std::sqrt(0.42) / std::sqrt(2.0), 0.02);
    EXPECT_EQ(noise, SlowPixelNoise(image));
}

TEST(PixelNoise, RareStepsAloneGiveNoNoise) {
    // With 18% of the pairs differing, 4 x 1.2533 x mean stays below a step of 1: nothing but zeros survives
    // the clipping.
    FitsImage image = Flat(400, 300, 100);
    NormalSource random(12);
    // A pair differs with probability 2 x 0.1 x 0.9 = 0.18, so sigma is about 0.226 and the limit
    // 0.90. The first RMS is then 0 and so is the second, which gives exactly 0 and not a small
    // remainder.
    for (auto& p : image.Pixels)
        p = random.Uniform() < 0.1 ? 101.0f : 100.0f;
    EXPECT_EQ(FrameAnalyzer::PixelNoise(image), 0);
}

TEST(PixelNoise, ConstantFrameHasNone) {
    EXPECT_EQ(FrameAnalyzer::PixelNoise(Flat(500, 500, 7)), 0);
}

// ---- Shape summary ----

struct ShapeCase {
    std::string name;
    // One pair (e1, e2) per star. The pair describes an axis, not a direction, so the angle is
    // half that of the vector and lies within a half turn.
    FrameAnalyzer::ShapeList shapes;
    double coherent;
    double angle;
    double median;
    friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
};

class ApplyShapesTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ApplyShapesTest, SetsCoherentEllipticityTrailAngleAndMedian) {
    const auto& c = GetParam();
    FrameResult result;
    const auto mean = FrameAnalyzer::ApplyShapes(c.shapes, result);
    ASSERT_TRUE(mean);
    EXPECT_EQ(result.CoherentEllip, c.coherent);
    EXPECT_EQ(result.TrailAngle, c.angle);
    EXPECT_EQ(result.WEllipMedian, c.median);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyShapesTest,
    ::testing::Values(ShapeCase{"AlongY", {{0, 0.1}}, 0.1, 45, 0.1}, ShapeCase{"MinusE1", {{-0.1, 0}}, 0.1, 90, 0.1},
                      ShapeCase{"MinusE2", {{0, -0.1}}, 0.1, 135, 0.1}, ShapeCase{"AlongX", {{0.1, 0}}, 0.1, 0, 0.1},
                      ShapeCase{"Round", {{0, 0}}, 0, 0, 0},
                      ShapeCase{"Mixed", {{0.1, 0}, {0, 0.1}, {-0.05, 0}}, 0.037, 31.7, 0.1},
                      ShapeCase{"JustBelowAHalfTurn", {{0.2, -0.002}}, 0.2, 179.7, 0.2},
                      // The rounding comes after the modulo, so an angle a hair below 180 rounds to 180.
                      ShapeCase{"RoundsUpToAHalfTurn", {{0.2, -0.0001}}, 0.2, 180, 0.2}),
    [](const auto& info) { return info.param.name; });

TEST(ApplyShapes, EmptyListChangesNothing) {
    FrameResult result;
    // A value other than the default, so that a reset to 0 would be noticed as well as a wrong
    // result.
    result.TrailAngle = 12;
    EXPECT_FALSE(FrameAnalyzer::ApplyShapes({}, result));
    EXPECT_EQ(result.TrailAngle, 12);
    EXPECT_EQ(result.CoherentEllip, 0);
    EXPECT_EQ(result.WEllipMedian, 0);
}

TEST(ApplyShapes, GivesTheMeanShape) {
    FrameResult result;
    // The returned mean keeps its sign and is not rounded, unlike the three values stored in the
    // result: (0.1 + 0.3) / 2 = 0.2 and (0.2 - 0.4) / 2 = -0.1.
    const auto mean = FrameAnalyzer::ApplyShapes({{0.1, 0.2}, {0.3, -0.4}}, result);
    ASSERT_TRUE(mean);
    EXPECT_DOUBLE_EQ(mean->first, 0.2);
    EXPECT_DOUBLE_EQ(mean->second, -0.1);
}

// ---- Analyze ----

TEST(Analyze, ConstantFrameHasNoStarsButASkyLevel) {
    FitsImage image = Flat(300, 200, 1234.56f);
    const FrameResult result = FrameAnalyzer::Analyze(image, "/nowhere/flat.fits");
    EXPECT_TRUE(result.Measured);
    EXPECT_EQ(result.NStars, 0);
    EXPECT_EQ(result.UnsaturatedStars, 0);
    // The sky level is rounded to one decimal, while the background map further down keeps the
    // unrounded 1234.56.
    EXPECT_EQ(result.SkyLevel, 1234.6);
    EXPECT_EQ(result.SkyNoise, 0);
    // A frame without any scatter ends at a small positive background noise and not at 0. The
    // expected number goes through float first, because 1e-6 as a float differs from 1e-6 as a
    // double.
    EXPECT_EQ(result.BackgroundNoise, static_cast<double>(static_cast<float>(1e-6)));
    EXPECT_EQ(result.MedianFwhm, 0);
    EXPECT_EQ(result.HfrStars, 0);
    EXPECT_FALSE(result.PsfFwhm);
    EXPECT_FALSE(result.Field);
    ASSERT_TRUE(result.BackgroundMap);
    EXPECT_EQ(result.BackgroundMap->Rows, 1);
    EXPECT_EQ(result.BackgroundMap->Cols, 2);
    EXPECT_EQ(result.BackgroundMap->Values, (std::vector<float>{1234.56f, 1234.56f}));
    EXPECT_EQ(result.Path, "/nowhere/flat.fits");
    EXPECT_EQ(result.Width, 300);
    EXPECT_EQ(result.Height, 200);
}

TEST(Analyze, RefusesAPlaneSmallerThanItsSize) {
    FitsImage image = Flat(100, 100, 5);
    // The size now asks for 10,100 pixels while the plane holds 10,000. The analysis has to notice
    // this before it reads, or it would run past the end of the vector.
    image.Height = 101;
    EXPECT_THROW(FrameAnalyzer::Analyze(image, "short.fits"), InvalidDataException);
}

TEST(Analyze, EmptyPlaneIsMeasuredAsNothing) {
    const FrameResult result = FrameAnalyzer::Analyze(Flat(0, 0, 0), "empty.fits");
    EXPECT_TRUE(result.Measured);
    EXPECT_EQ(result.NStars, 0);
    EXPECT_EQ(result.SkyLevel, 0);
}

TEST(Analyze, SevenPixelWideFrameHasNoPixelNoise) {
    // Seven columns is the widest frame that the noise estimate refuses, so the 0 comes from the
    // size and not from the data, which has a noise of 10.
    const FitsImage image = Noise(7, 400, 10, 9);
    EXPECT_EQ(FrameAnalyzer::Analyze(image, "narrow.fits").SkyNoise, 0);
}

TEST(Analyze, MeasuresASyntheticStarField) {
    const StarFieldLayout layout = StandardField();
    const FitsImage image = MakeField(layout);
    const FrameResult result = FrameAnalyzer::Analyze(image, "field.fits");
    SCOPED_TRACE("noise seed " + std::to_string(layout.Seed));

    // Fatal on a mismatch, because the later checks compare medians and single stars with this
    // layout and would only add misleading failures.
    ASSERT_EQ(result.NStars, static_cast<int>(layout.Stars.size()));
    EXPECT_EQ(result.UnsaturatedStars, result.NStars);
    EXPECT_NEAR(result.SkyLevel, 1000, 1);
    EXPECT_NEAR(result.SkyNoise, 10, 0.3);
    EXPECT_NEAR(result.BackgroundNoise, 10, 0.5);

    // MedianFwhm is the diameter of the disc whose area the blob above the detection threshold covers: for a
    // Gaussian of peak A on noise s that is 2 sigma sqrt(2 ln(A / 5 s)).
    const double sigmaPixel = std::sqrt(2.0 * 2.0 + 1.0 / 12);
    // With these numbers sigmaPixel is 2.02, the peak about 1950 and the diameter about 10.9
    // pixels. The 50 is five times the noise of 10; 1/12 is the variance that averaging over a
    // square pixel adds.
    const double peak = 5e4 / (2 * std::numbers::pi * sigmaPixel * sigmaPixel);
    const double diameter = 2 * sigmaPixel * std::sqrt(2 * std::log(peak / 50));
    EXPECT_NEAR(result.MedianFwhm, diameter, 0.5);

    // Every star gives a half-flux radius. Noise pixels above the background within the profile radius (three
    // blob diameters) add flux far out, so on this sky the radius lies above the noiseless one.
    const double halfLight = sigmaPixel * std::sqrt(2 * std::log(2.0));
    EXPECT_EQ(result.HfrStars, result.NStars);
    EXPECT_GT(result.MedianHfr, halfLight);
    EXPECT_LT(result.MedianHfr, halfLight + 0.7);
    // Rounding the value again changes nothing, which shows that it was already stored with two
    // decimals.
    EXPECT_EQ(result.MedianHfr, RoundHalfEven(result.MedianHfr, 2));

    // Photometry at MedianFwhm: an aperture of 2.5 x ~11 pixels holds the whole star.
    // The aperture sum of ~2300 pixels has a noise of about 480, the sky median adds about 350.
    double sum = 0;
    for (std::size_t i = 0; i < result.Stars.size(); ++i) {
        const Star& s = result.Stars[i];
        EXPECT_NEAR(s.ApertureFlux, 5e4, 2500) << "star " << i;
        EXPECT_FALSE(s.Saturated);
        sum += s.ApertureFlux;
    }
    // The mean over the stars is held far tighter than a single one: random errors average out
    // over 63 stars, so a systematic loss or gain of flux becomes visible.
    EXPECT_NEAR(sum / static_cast<double>(result.Stars.size()), 5e4, 300);
    // Detection order is raster order: stars of the first grid row come first.
    EXPECT_LT(result.Stars.front().Y, 85);
    EXPECT_GT(result.Stars.back().Y, 600);

    // The weighted shapes give the stars' own FWHM: 2 sqrt(2 ln 2) sigma.
    ASSERT_TRUE(result.PsfFwhm);
    // The factor 2 sqrt(2 ln 2) is 2.355, so about 4.76 pixels are expected, less than half of the
    // blob diameter above. The two widths are not interchangeable, and StarFwhm prefers this one
    // when it exists.
    EXPECT_NEAR(*result.PsfFwhm, 2 * std::sqrt(2 * std::log(2.0)) * sigmaPixel, 0.3);
    EXPECT_EQ(result.StarFwhm(), *result.PsfFwhm);
    EXPECT_EQ(result.NShapeStars, result.NStars);

    // Photometry ran at the rounded frame PSF FWHM.
    std::vector<Star> again = result.Stars;
    // Measuring a copy again with the published value must give the same bits. Had the analysis
    // passed on an unrounded width, the aperture would differ slightly and so would the fluxes.
    Photometry::Measure(image, again, *result.PsfFwhm);
    for (std::size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(again[i].ApertureFlux),
                  std::bit_cast<std::uint64_t>(result.Stars[i].ApertureFlux));
}

TEST(Analyze, HalfFluxRadiusOfGaussianStarsOnAQuietSky) {
    StarFieldLayout layout = StandardField();
    // With 20 times less noise, far-out pixels hardly add flux, so the half-flux radius can be
    // compared with the theoretical 2.38 pixels directly instead of being held between two bounds.
    layout.Noise = 0.5;
    const FrameResult result = FrameAnalyzer::Analyze(MakeField(layout), "quiet.fits");
    SCOPED_TRACE("noise seed " + std::to_string(layout.Seed));
    ASSERT_EQ(result.NStars, static_cast<int>(layout.Stars.size()));
    // Half the light of a Gaussian lies within sigma sqrt(2 ln 2); pixels add 1/12 to the variance.
    const double sigmaPixel = std::sqrt(2.0 * 2.0 + 1.0 / 12);
    EXPECT_NEAR(result.MedianHfr, sigmaPixel * std::sqrt(2 * std::log(2.0)), 0.1);
    EXPECT_LT(result.HfrStDev, 0.1);
    EXPECT_NEAR(result.SkyNoise, 0.5, 0.02);
}

TEST(Analyze, NormalisedDataHasNoSaturatedStars) {
    StarFieldLayout layout = StandardField();
    layout.Sky = 0.1;
    layout.Noise = 0.001;
    for (auto& s : layout.Stars)
        s.Flux = 5;            // peak about 0.2
    layout.Stars[3].Flux = 40; // peak about 1.5, still normalised data
    // The star at index 3 lifts the maximum of the frame well above 1, yet it must not be taken
    // for clipped, nor may the frame be taken for integer data.
    const FrameResult result = FrameAnalyzer::Analyze(MakeField(layout), "normalised.fits");
    ASSERT_GT(result.NStars, 0);
    EXPECT_EQ(result.UnsaturatedStars, result.NStars);
}

TEST(Analyze, SaturatedStarsAreCountedAndLeftOutOfHfrAndPhotometry) {
    StarFieldLayout layout = StandardField();
    // 16-bit data: the brightest pixel decides the level (0.9 x 65535); make two stars clip there.
    layout.Stars[0].Flux = 3e6;
    // A flux of 3e6 gives a peak of about 117,000, well past 65535, while the ordinary stars reach
    // about 2,900 with the sky. The two groups are therefore far from the saturation level on
    // either side.
    layout.Stars[5].Flux = 3e6;
    FitsImage image = MakeField(layout);
    for (auto& p : image.Pixels)
        p = std::min(p, 65535.0f);
    const FrameResult result = FrameAnalyzer::Analyze(image, "saturated.fits");
    ASSERT_EQ(result.NStars, static_cast<int>(layout.Stars.size()));
    EXPECT_EQ(result.UnsaturatedStars, result.NStars - 2);
    EXPECT_EQ(result.HfrStars, result.NStars - 2);
    int measured = 0;
    for (const Star& s : result.Stars) {
        if (s.Saturated) {
            EXPECT_TRUE(std::isnan(s.ApertureFlux));
        }
        // Adds 1 for each star with a flux. Together with the check that saturated stars have NaN,
        // the total proves that no unsaturated star was left without a measurement.
        measured += !std::isnan(s.ApertureFlux);
    }
    EXPECT_EQ(measured, result.NStars - 2);
}

TEST(Analyze, HookSeesTheResultAfterTheHalfFluxRadiusAndBeforePhotometry) {
    const FitsImage image = MakeField(StandardField());
    int calls = 0;
    const FrameResult result =
        FrameAnalyzer::Analyze(image, "hook.fits", [&](const FitsImage& seen, FrameResult& partial) {
            ++calls;
            // Compares addresses: the hook gets the caller's image itself and not a copy.
            EXPECT_EQ(&seen, &image);
            EXPECT_GT(partial.MedianHfr, 0);
            EXPECT_EQ(partial.NStars, static_cast<int>(partial.Stars.size()));
            // The aperture flux is NaN until photometry fills it in, so NaN here proves that the
            // hook runs before that step.
            for (const Star& s : partial.Stars)
                EXPECT_TRUE(std::isnan(s.ApertureFlux));
        });
    EXPECT_EQ(calls, 1);
    EXPECT_GT(result.NStars, 0);
}

TEST(Analyze, HookIsNotCalledWithoutStars) {
    int calls = 0;
    // A constant frame has no detections, so the hook is skipped; a hook may therefore index the
    // star list without first testing whether it is empty.
    FrameAnalyzer::Analyze(Flat(100, 100, 5), "empty.fits", [&](const FitsImage&, FrameResult&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

struct PsfCase {
    std::string name;
    std::vector<double> psf; // PsfFwhm of the first stars, all with a weighted ellipticity
    bool oneMissingEllip;    // the last of them has no weighted ellipticity
    std::optional<double> expected;
    friend void PrintTo(const PsfCase& c, std::ostream* os) { *os << c.name; }
};

class AnalyzePsfTest : public ::testing::TestWithParam<PsfCase> {};

// Every star is saturated (SATURATE below the star peaks), so the weighted shapes measure none and only the
// values the hook writes reach the frame PSF step.
TEST_P(AnalyzePsfTest, FramePsfNeedsFiveStarsWithBothShapeValues) {
    const auto& c = GetParam();
    FitsImage image = MakeField(StandardField());
    image.Header->Set("SATURATE", "1100");
    const FrameResult result = FrameAnalyzer::Analyze(image, "psf.fits", [&](const FitsImage&, FrameResult& partial) {
        // The lists hold at most eight values and the standard field has 63 stars, so the index
        // stays in range. Stars past the list keep no PSF width and do not count towards the five.
        for (std::size_t i = 0; i < c.psf.size(); ++i) {
            partial.Stars[i].PsfFwhm = c.psf[i];
            partial.Stars[i].WeightedEllip = 0.05;
        }
        // Takes the last star that was given a width, which leaves four complete ones out of five.
        // It needs a list that is not empty.
        if (c.oneMissingEllip)
            partial.Stars[c.psf.size() - 1].WeightedEllip = kNaN;
    });
    ASSERT_EQ(result.UnsaturatedStars, 0);
    EXPECT_EQ(result.NShapeStars, 0);
    EXPECT_EQ(result.PsfFwhm, c.expected);
}

// The median is rounded to two decimals, so 5.004 becomes 5.0. The value 4.125 is exact in binary
// and therefore a true tie: half to even gives 4.12, where rounding half up would give 4.13.
INSTANTIATE_TEST_SUITE_P(Cases, AnalyzePsfTest,
                         ::testing::Values(PsfCase{"FourStarsGiveNone", {3, 4, 5, 6}, false, std::nullopt},
                                           PsfCase{"FiveStarsGiveTheMedian", {3, 4, 5.004, 6, 7}, false, 5.0},
                                           PsfCase{"SixStarsMeanOfTheMiddleTwo", {3, 4, 5, 6, 7, 8}, false, 5.5},
                                           PsfCase{"NanEllipDoesNotCount", {3, 4, 5, 6, 7}, true, std::nullopt},
                                           PsfCase{
                                               "RoundedHalfToEven", {4.125, 4.125, 4.125, 4.125, 4.125}, false, 4.12}),
                         [](const auto& info) { return info.param.name; });

TEST(Analyze, DescribesTheFrameFromItsHeader) {
    FitsImage image = MakeField(StandardField());
    image.Header->Set("OBJECT", "M 31");
    image.Header->Set("FOCALLEN", "530");
    image.Header->Set("XPIXSZ", "3.76");
    const FrameResult result = FrameAnalyzer::Analyze(image, "/data/M31/light_001.fits");
    // Both sides are pointers, so equality means one shared header object and not two headers with
    // equal content.
    EXPECT_EQ(result.Header, image.Header) << "the result shares the image's header";
    EXPECT_EQ(result.Object, "M 31");
    EXPECT_EQ(result.BitDepth, -32);
    // 206.265 x 3.76 um / 530 mm = 1.4633 arcseconds per pixel, rounded to four decimals. The
    // width in arcseconds below is calculated from this rounded scale.
    EXPECT_EQ(result.PixelScale, 1.4633);
    ASSERT_TRUE(result.FwhmArcsec());
    EXPECT_EQ(*result.FwhmArcsec(), RoundHalfEven(result.StarFwhm() * 1.4633, 2));
}

TEST(Analyze, SurvivesNonFinitePixels) {
    FitsImage image = MakeField(StandardField());
    // A band of 40 full rows without one finite pixel, so the background and the noise must come
    // from the rest of the frame. The number of stars is not fixed, since those within the band
    // are lost.
    for (int y = 300; y < 340; ++y)
        for (int x = 0; x < 1024; ++x)
            image.Pixels[y * 1024 + x] = (x % 3 == 0) ? std::numeric_limits<float>::infinity() : NAN;
    const FrameResult result = FrameAnalyzer::Analyze(image, "nan.fits");
    EXPECT_TRUE(result.Measured);
    EXPECT_TRUE(std::isfinite(result.SkyLevel));
    EXPECT_TRUE(std::isfinite(result.SkyNoise));
    EXPECT_GT(result.NStars, 0);
}

// ---- Thread-count independence ----

std::uint64_t Bits(double v) {
    // Comparing bits is stricter than comparing values and also works for NaN, which is unequal to
    // itself: saturated stars have a NaN flux and would otherwise fail on identical results. It
    // also tells 0 from -0.
    return std::bit_cast<std::uint64_t>(v);
}

std::uint64_t Bits(const std::optional<double>& v) {
    // An empty value gets a fixed bit pattern of the NaN range, so it cannot be confused with a
    // finite measurement, and two empty values compare equal.
    return v ? std::bit_cast<std::uint64_t>(*v) : 0x7ff0dead0000beefULL;
}

// Compares two results of the same image value by value. The size and presence checks are fatal
// because the lines after them index or dereference; a fatal failure leaves this function but not
// the calling test.
void ExpectIdentical(const FrameResult& a, const FrameResult& b) {
    EXPECT_EQ(a.NStars, b.NStars);
    EXPECT_EQ(a.UnsaturatedStars, b.UnsaturatedStars);
    EXPECT_EQ(Bits(a.MedianFwhm), Bits(b.MedianFwhm));
    EXPECT_EQ(Bits(a.PsfFwhm), Bits(b.PsfFwhm));
    EXPECT_EQ(Bits(a.MedianHfr), Bits(b.MedianHfr));
    EXPECT_EQ(Bits(a.HfrStDev), Bits(b.HfrStDev));
    EXPECT_EQ(a.HfrStars, b.HfrStars);
    EXPECT_EQ(Bits(a.SkyLevel), Bits(b.SkyLevel));
    EXPECT_EQ(Bits(a.SkyNoise), Bits(b.SkyNoise));
    EXPECT_EQ(Bits(a.BackgroundNoise), Bits(b.BackgroundNoise));
    EXPECT_EQ(Bits(a.CoherentEllip), Bits(b.CoherentEllip));
    EXPECT_EQ(Bits(a.TrailAngle), Bits(b.TrailAngle));
    EXPECT_EQ(Bits(a.WEllipMedian), Bits(b.WEllipMedian));
    EXPECT_EQ(a.NShapeStars, b.NShapeStars);
    EXPECT_EQ(Bits(a.MoffatFwhm), Bits(b.MoffatFwhm));
    EXPECT_EQ(Bits(a.FieldRotation), Bits(b.FieldRotation));
    EXPECT_EQ(Bits(a.HaloSpread), Bits(b.HaloSpread));
    EXPECT_EQ(Bits(a.GhostStrength), Bits(b.GhostStrength));
    EXPECT_EQ(Bits(a.SmearEllip), Bits(b.SmearEllip));
    EXPECT_EQ(Bits(a.StreakExcess), Bits(b.StreakExcess));
    ASSERT_EQ(a.BackgroundMap.has_value(), b.BackgroundMap.has_value());
    if (a.BackgroundMap) {
        EXPECT_EQ(a.BackgroundMap->Values, b.BackgroundMap->Values);
    }
    ASSERT_EQ(a.Stars.size(), b.Stars.size());
    for (std::size_t i = 0; i < a.Stars.size(); ++i) {
        const Star& s = a.Stars[i];
        const Star& t = b.Stars[i];
        // The first entry names std::pair and thereby fixes the element type for the others. The
        // assertion in the loop stops at the first difference, so one early divergence does not
        // print a message for each later star.
        for (auto [x, y] : {std::pair{s.X, t.X},
                            {s.Y, t.Y},
                            {s.Flux, t.Flux},
                            {s.SemiMajor, t.SemiMajor},
                            {s.SemiMinor, t.SemiMinor},
                            {s.Diameter, t.Diameter},
                            {s.Background, t.Background},
                            {s.WeightedEllip, t.WeightedEllip},
                            {s.WeightedAngle, t.WeightedAngle},
                            {s.PsfFwhm, t.PsfFwhm},
                            {s.ApertureFlux, t.ApertureFlux}})
            ASSERT_EQ(Bits(x), Bits(y)) << "star " << i;
        ASSERT_EQ(s.Saturated, t.Saturated) << "star " << i;
    }
}

TEST(Analyze, ResultsAreIdenticalForOneAndSixteenThreads) {
    StarFieldLayout layout;
    layout.Width = 2100;
    layout.Height = 1500;
    layout.Sky = 800;
    layout.Noise = 12;
    layout.Seed = 424242;
    layout.Stars = GridOfStars(layout.Width, layout.Height, 45, 30, 1.7, 2e3, 4e5, 17);
    FitsImage image = MakeField(layout);
    for (auto& p : image.Pixels)
        p = std::min(p, 65535.0f);
    // The image is built once and captured by reference, so both runs read the same pixels and a
    // difference can come only from how the work was divided.
    const auto [one, sixteen] =
        vantorel::testing::OnOneAndSixteenThreads([&] { return FrameAnalyzer::Analyze(image, "threads.fits"); });
    SCOPED_TRACE("noise seed " + std::to_string(layout.Seed));
    // Guards against an empty comparison: with few or no stars the two results would agree without
    // the per-star work having been divided at all.
    ASSERT_GT(one.NStars, 1000);
    ExpectIdentical(one, sixteen);
}

} // namespace
