#include "engine/measure/MoffatPsf.h"

#include "ShapeTestFrames.h"

#include "tests/support/ThreadCounts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kK = 2 * std::sqrt(std::pow(2.0, 0.25) - 1);

MoffatPsf::Plane PlaneOf(const std::vector<float>& pixels, int width, int height) {
    MoffatPsf::Plane plane;
    plane.Pixels = pixels;
    plane.Width = width;
    plane.Height = height;
    return plane;
}

// A 5 x 5 grid of equal Moffat stars (beta 4) on a 300 x 300 plane with background 100; the stars' Diameter is
// set as detection would give it, about twice the FWHM. With subPixel the centres move off the pixel centres by up
// to 0.3 pixels.
struct MoffatFrame {
    FitsImage Image;
    std::vector<Star> Stars;
};

MoffatFrame MakeMoffatFrame(double alphaX, double alphaY, double angle, bool subPixel = false) {
    MoffatFrame frame;
    constexpr int size = 300;
    std::vector<float> plane(size * size, 100.0f);
    for (int i = 0; i < 25; ++i) {
        const double x = 30 + 60 * (i % 5) + (subPixel ? 0.15 * (i % 3) : 0);
        const double y = 30 + 60 * (i / 5) + (subPixel ? 0.1 * (i % 4) : 0);
        AddMoffat(plane, size, size, x, y, 2000, alphaX, alphaY, angle, 4, 60);
        frame.Stars.push_back(MakeStar(x, y, 1e4, 2 * kK * std::max(alphaX, alphaY), 100));
    }
    frame.Image.Width = size;
    frame.Image.Height = size;
    frame.Image.Pixels.assign(plane.begin(), plane.end());
    return frame;
}

struct ShapeCase {
    std::string name;
    double alphaX;
    double alphaY;
    double angle;
    bool subPixel;
    double eccentricity;
    double fwhmTolerance; // relative
    double eccentricityTolerance;
};

class MoffatMeasureTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(MoffatMeasureTest, RecoversFwhmAndEccentricity) {
    const ShapeCase& c = GetParam();
    const MoffatFrame frame = MakeMoffatFrame(c.alphaX, c.alphaY, c.angle, c.subPixel);

    const auto result = MoffatPsf::Measure(frame.Image, frame.Stars, kInf);

    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Fits, 25);
    const double fwhm = kK * std::sqrt(c.alphaX * c.alphaY);
    EXPECT_NEAR(result->Fwhm, fwhm, c.fwhmTolerance * fwhm);
    EXPECT_NEAR(result->Eccentricity, c.eccentricity, c.eccentricityTolerance);
}

// The fit samples the plane by bilinear interpolation, which widens a star slightly where the samples fall between
// pixel centres; the eccentricity, sqrt(1 - b^2 / a^2), magnifies a 1 % difference of the axes to 0.14. Stars on
// pixel centres are measured closely; off-centre ones carry the interpolation's share.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoffatMeasureTest,
    ::testing::Values(ShapeCase{"Circular", 5, 5, 0, false, 0, 0.02, 0.02},
                      ShapeCase{"CircularWide", 8, 8, 0, false, 0, 0.01, 0.02},
                      ShapeCase{"CircularOffCentre", 6, 6, 0, true, 0, 0.03, 0.15},
                      ShapeCase{"TwiceAsLongAlongRows", 10, 5, 0, false, std::sqrt(0.75), 0.02, 0.01},
                      ShapeCase{"TwiceAsLongAt30", 10, 5, 30, false, std::sqrt(0.75), 0.02, 0.01},
                      ShapeCase{"TwiceAsLongAlongColumns", 10, 5, 90, false, std::sqrt(0.75), 0.02, 0.01},
                      ShapeCase{"TwiceAsLongOffCentre", 10, 5, 120, true, std::sqrt(0.75), 0.03, 0.02}),
    [](const auto& info) { return info.param.name; });

TEST(MoffatPsf, SaturationLeavesOutSamplesAtOrAboveTheLevel) {
    const MoffatFrame frame = MakeMoffatFrame(3, 3, 0);
    // Every sample is at least the background level 100: none is left.
    EXPECT_FALSE(MoffatPsf::Measure(frame.Image, frame.Stars, 100).has_value());
    // A NaN level leaves out nothing.
    EXPECT_TRUE(MoffatPsf::Measure(frame.Image, frame.Stars, kNaN).has_value());
    // Clipping the cores flattens them; the fit then explains less and some stars may fail, never more succeed.
    const auto clipped = MoffatPsf::Measure(frame.Image, frame.Stars, 1500);
    if (clipped) {
        EXPECT_LE(clipped->Fits, 25);
    }
}

struct CountCase {
    std::string name;
    int stars;
    int fits;
};

class MoffatStrideTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(MoffatStrideTest, FitsEveryStrideThStar) {
    // The list repeats one good star, so every fitted entry succeeds and the count shows the stride.
    const CountCase& c = GetParam();
    MoffatFrame frame = MakeMoffatFrame(3, 3, 0);
    const std::vector<Star> stars(static_cast<std::size_t>(c.stars), frame.Stars[12]);

    const auto result = MoffatPsf::Measure(frame.Image, stars, kInf);

    if (c.fits < 5) {
        EXPECT_FALSE(result.has_value());
    } else {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->Fits, c.fits);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MoffatStrideTest,
                         ::testing::Values(CountCase{"Four", 4, 4}, CountCase{"Five", 5, 5},
                                           CountCase{"Thousand", 1000, 1000}, CountCase{"ThousandAndOne", 1001, 501},
                                           CountCase{"TwentyFiveHundred", 2500, 834}),
                         [](const auto& info) { return info.param.name; });

TEST(MoffatPsf, NoStarsNoResult) {
    const MoffatFrame frame = MakeMoffatFrame(3, 3, 0);
    EXPECT_FALSE(MoffatPsf::Measure(frame.Image, {}, kInf).has_value());
}

// ---- Bayer mosaics ----

// A Bayer mosaic (RGGB unless told) of grey stars with colour gains, its 2x2-mean analysis plane, and the stars in
// analysis-plane coordinates.
MoffatFrame MakeMosaicFrame(double alphaX, double alphaY, double angle, const char* pattern, double tint = 0.4) {
    MoffatFrame frame;
    constexpr int width = 320;
    constexpr int height = 320;
    std::vector<float> light(width * height, 0.0f);
    std::vector<Star> stars;
    for (int i = 0; i < 16; ++i) {
        // Analysis-plane centre; its mosaic centre lies at 2X + 0.5.
        // Analysis positions a quarter pixel off put the mosaic centres on pixel centres.
        const double ax = 20 + 40 * (i % 4) + 0.25;
        const double ay = 20 + 40 * (i / 4) + 0.25;
        AddMoffat(light, width, height, 2 * ax + 0.5, 2 * ay + 0.5, 3000, alphaX, alphaY, angle);
        frame.Stars.push_back(MakeStar(ax, ay, 1e4, kK * std::max(alphaX, alphaY), 200));
    }
    // Colour gains per pixel of the 2x2 cell; the mean of red, green and blue is 1, so the luminance is the light.
    const std::string p = pattern;
    std::vector<float> mosaic(width * height);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const char colour = p[(row % 2) * 2 + (col % 2)];
            const double gain = colour == 'R' ? 1 - tint : colour == 'G' ? 1.0 : 1 + tint;
            mosaic[row * width + col] = static_cast<float>(200 + gain * light[row * width + col]);
        }
    }
    frame.Image.Width = width / 2;
    frame.Image.Height = height / 2;
    frame.Image.MosaicWidth = width;
    frame.Image.Pixels.resize(static_cast<std::size_t>(width / 2) * (height / 2));
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            const std::size_t i = static_cast<std::size_t>(2 * y) * width + 2 * x;
            frame.Image.Pixels[static_cast<std::size_t>(y) * (width / 2) + x] =
                (mosaic[i] + mosaic[i + 1] + mosaic[i + width] + mosaic[i + width + 1]) / 4;
        }
    }
    frame.Image.Mosaic = FloatArray(mosaic.begin(), mosaic.end());
    frame.Image.Header->Set("BAYERPAT", pattern);
    return frame;
}

struct MosaicCase {
    std::string name;
    const char* pattern;
    double alphaX;
    double alphaY;
    double angle;
    double eccentricity;
    double tint; // red gain 1 - tint, blue gain 1 + tint
    double eccentricityTolerance;
};

class MoffatMosaicTest : public ::testing::TestWithParam<MosaicCase> {};

TEST_P(MoffatMosaicTest, FitsAtFullResolutionAndReportsAnalysisPixels) {
    const MosaicCase& c = GetParam();
    const MoffatFrame frame = MakeMosaicFrame(c.alphaX, c.alphaY, c.angle, c.pattern, c.tint);

    const auto result = MoffatPsf::Measure(frame.Image, frame.Stars, kInf);

    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Fits, 16);
    // Mosaic widths halve in analysis pixels; the 3x3 luminance estimate widens the star a little.
    const double fwhm = kK * std::sqrt(c.alphaX * c.alphaY) / 2;
    EXPECT_NEAR(result->Fwhm, fwhm, 0.03 * fwhm);
    EXPECT_NEAR(result->Eccentricity, c.eccentricity, c.eccentricityTolerance);
}

// Grey stars are as round on the mosaic as on the sky. A coloured star is not: at a green pixel the red estimate
// comes from the row neighbours and the blue one from the column neighbours, so unequal red and blue widen it
// along one axis by a few tenths of a per cent, which the eccentricity magnifies.
INSTANTIATE_TEST_SUITE_P(Cases, MoffatMosaicTest,
                         ::testing::Values(MosaicCase{"RggbGrey", "RGGB", 10, 10, 0, 0, 0, 0.03},
                                           MosaicCase{"RggbTinted", "RGGB", 10, 10, 0, 0, 0.4, 0.03},
                                           MosaicCase{"RggbElongated", "RGGB", 14, 7, 20, std::sqrt(0.75), 0.4, 0.03},
                                           MosaicCase{"GbrgGrey", "GBRG", 10, 10, 0, 0, 0, 0.03},
                                           MosaicCase{"GbrgTinted", "GBRG", 10, 10, 0, 0, 0.4, 0.1}),
                         [](const auto& info) { return info.param.name; });

TEST(MoffatPsf, MosaicWithTheWrongParitySeesAColourPattern) {
    // Read as GRBG, the RGGB mosaic's colour gains no longer cancel: the luminance carries a checkerboard and the
    // fits differ from the right reading.
    MoffatFrame right = MakeMosaicFrame(6, 6, 0, "RGGB");
    const auto good = MoffatPsf::Measure(right.Image, right.Stars, kInf);
    right.Image.Header->Set("BAYERPAT", "GRBG");
    const auto wrong = MoffatPsf::Measure(right.Image, right.Stars, kInf);
    ASSERT_TRUE(good.has_value());
    if (wrong) {
        EXPECT_NE(wrong->Fwhm, good->Fwhm);
    }
}

struct ParityCase {
    std::string name;
    const char* bayer; // nullptr: no key
    const char* rowOrder;
    int height;
    int parity;
};

class GreenParityTest : public ::testing::TestWithParam<ParityCase> {};

TEST_P(GreenParityTest, FollowsPatternAndRowOrder) {
    const ParityCase& c = GetParam();
    HeaderDictionary header;
    if (c.bayer)
        header.Set("BAYERPAT", c.bayer);
    if (c.rowOrder)
        header.Set("ROWORDER", c.rowOrder);
    EXPECT_EQ(MoffatPsf::GreenParity(header, c.height), c.parity);
}

INSTANTIATE_TEST_SUITE_P(Cases, GreenParityTest,
                         ::testing::Values(ParityCase{"MissingIsRggb", nullptr, nullptr, 100, 1},
                                           ParityCase{"Rggb", "RGGB", nullptr, 100, 1},
                                           ParityCase{"Bggr", "BGGR", nullptr, 100, 1},
                                           ParityCase{"Grbg", "GRBG", nullptr, 100, 0},
                                           ParityCase{"Gbrg", "GBRG", nullptr, 100, 0},
                                           ParityCase{"QuotedLowerCase", "  'grbg' ", nullptr, 100, 0},
                                           ParityCase{"QuotedWithInnerBlanks", "' GBRG '", nullptr, 100, 0},
                                           ParityCase{"BottomUpEvenHeight", "RGGB", "BOTTOM-UP", 100, 0},
                                           ParityCase{"BottomUpLowerCase", "RGGB", "bottom-up", 100, 0},
                                           ParityCase{"BottomUpOddHeight", "RGGB", "BOTTOM-UP", 101, 1},
                                           ParityCase{"TopDown", "RGGB", "TOP-DOWN", 100, 1},
                                           ParityCase{"GreenFirstBottomUp", "GRBG", "BOTTOM-UP", 100, 1}),
                         [](const auto& info) { return info.param.name; });

TEST(MoffatPsf, FlatMosaicReadsItsValueEverywhere) {
    constexpr int width = 6;
    constexpr int height = 5;
    const std::vector<float> pixels(width * height, 37.5f);
    for (int parity : {0, 1}) {
        MoffatPsf::Plane plane = PlaneOf(pixels, width, height);
        plane.IsMosaic = true;
        plane.GreenParity = parity;
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col)
                EXPECT_DOUBLE_EQ(plane(row, col), 37.5) << row << "," << col;
        }
    }
}

TEST(MoffatPsf, MosaicIndexerAveragesTheColourEstimates) {
    // 3 x 3 mosaic, centre pixel red (parity 1: green where row + column is odd).
    const std::vector<float> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    MoffatPsf::Plane plane = PlaneOf(pixels, 3, 3);
    plane.IsMosaic = true;
    plane.GreenParity = 1;
    // Red at the centre: E = 2 + 8 + 4 + 6 = 20, D = 1 + 3 + 7 + 9 = 20, (20 / 4 + 5 + 20 / 4) / 3.
    EXPECT_DOUBLE_EQ(plane(1, 1), (20 * 0.25 + 5 + 0.25 * 20) / 3);
    // Green at (0, 1): neighbours clamped; E = 2 + 5 + 1 + 3 = 11, D = 1 + 3 + 4 + 6 = 14.
    EXPECT_DOUBLE_EQ(plane(0, 1), ((2 + 14.0) / 5 + 11 * 0.5) / 3);
}

TEST(MoffatPsf, BilinearInterpolatesAndClampsTheFarNeighbours) {
    // value = 10 x + y on a 4 x 3 plane.
    std::vector<float> pixels;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col)
            pixels.push_back(static_cast<float>(10 * col + row));
    }
    const MoffatPsf::Plane plane = PlaneOf(pixels, 4, 3);
    EXPECT_DOUBLE_EQ(MoffatPsf::Bilinear(plane, 1.25, 0.5), 13);
    EXPECT_DOUBLE_EQ(MoffatPsf::Bilinear(plane, 0, 0), 0);
    EXPECT_DOUBLE_EQ(MoffatPsf::Bilinear(plane, 3, 2), 32);
    // On the last column the far neighbour is the column itself.
    EXPECT_DOUBLE_EQ(MoffatPsf::Bilinear(plane, 3, 1.5), 31.5);
}

struct EdgeCase {
    std::string name;
    double x;
    bool fitted;
};

class MoffatFitEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(MoffatFitEdgeTest, BoxMustStayInsideThePlane) {
    // size 4: box 6, half box 3; the box ends at x - 3 + 6 = x + 3, allowed up to column 39.
    const EdgeCase& c = GetParam();
    constexpr int width = 40;
    constexpr int height = 40;
    std::vector<float> pixels(width * height, 10.0f);
    AddMoffat(pixels, width, height, c.x, 20, 500, 2, 2);
    const auto fit = MoffatPsf::Fit(PlaneOf(pixels, width, height), c.x, 20, 4, 10, kInf);
    EXPECT_EQ(fit.has_value(), c.fitted);
}

INSTANTIATE_TEST_SUITE_P(Cases, MoffatFitEdgeTest,
                         ::testing::Values(EdgeCase{"ReachesLastColumn", 36, true},
                                           EdgeCase{"GoesBeyondLastColumn", 36.01, false},
                                           EdgeCase{"StartsAtFirstColumn", 3, true},
                                           EdgeCase{"StartsBeforeFirstColumn", 2.99, false}),
                         [](const auto& info) { return info.param.name; });

TEST(MoffatPsf, FitFailsOnAFlatPlane) {
    const std::vector<float> pixels(40 * 40, 10.0f);
    EXPECT_FALSE(MoffatPsf::Fit(PlaneOf(pixels, 40, 40), 20, 20, 4, 10, kInf).has_value());
}

TEST(MoffatPsf, FitFailsWhenTheModelExplainsTooLittle) {
    // A ring is no Moffat profile.
    std::vector<float> pixels(60 * 60, 10.0f);
    for (int row = 0; row < 60; ++row) {
        for (int col = 0; col < 60; ++col) {
            const double r = std::hypot(col - 30.0, row - 30.0);
            pixels[row * 60 + col] += static_cast<float>(500 * std::exp(-0.5 * (r - 5) * (r - 5)));
        }
    }
    EXPECT_FALSE(MoffatPsf::Fit(PlaneOf(pixels, 60, 60), 30, 30, 10, 10, kInf).has_value());
}

TEST(MoffatPsf, SolveRecoversKnownParameters) {
    const MoffatPsf::Parameters truth = {800, 50, 0.3, -0.2, 3.5, 2.0, 0.4};
    std::vector<double> xs, ys, values;
    for (double v = -7; v <= 7; v += 1.4) {
        for (double u = -7; u <= 7; u += 1.4) {
            xs.push_back(u);
            ys.push_back(v);
            values.push_back(MoffatPsf::Model(truth, u, v));
        }
    }
    MoffatPsf::Parameters p = {700, 50, 0, 0, 3, 2.5, 0};
    EXPECT_TRUE(MoffatPsf::Solve(p, xs, ys, values, 14));
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(p[k], truth[k], 1e-3 * std::max(1.0, std::fabs(truth[k]))) << k;
    EXPECT_NEAR(std::fmod(p[6] - truth[6] + 10 * std::numbers::pi, std::numbers::pi), 0, 1e-3);
    EXPECT_LT(MoffatPsf::Cost(p, xs, ys, values), 1e-6);
}

TEST(MoffatPsf, ModelAndCost) {
    const MoffatPsf::Parameters p = {100, 5, 1, 0, 2, 2, 0};
    EXPECT_DOUBLE_EQ(MoffatPsf::Model(p, 1, 0), 105);
    // At (3, 0): t = 1 + 4 / 4 = 2, 100 / 16 + 5.
    EXPECT_DOUBLE_EQ(MoffatPsf::Model(p, 3, 0), 100.0 / 16 + 5);
    const std::vector<double> xs = {1, 3};
    const std::vector<double> ys = {0, 0};
    const std::vector<double> values = {106, 100.0 / 16 + 3};
    EXPECT_DOUBLE_EQ(MoffatPsf::Cost(p, xs, ys, values), 1 + 4);
}

TEST(MoffatPsf, SolveDampedAddsAFloorToZeroDiagonals) {
    MoffatPsf::NormalMatrix zero{};
    MoffatPsf::Vector7 gradient;
    gradient.fill(1e-12);
    const auto step = MoffatPsf::SolveDamped(zero, gradient, 1);
    ASSERT_TRUE(step.has_value());
    for (double s : *step)
        EXPECT_DOUBLE_EQ(s, 1.0);
    // With a damping so small that the floor falls below 1e-300, the pivots are too small.
    EXPECT_FALSE(MoffatPsf::SolveDamped(zero, gradient, 1e-300).has_value());
}

TEST(MoffatPsf, SolveDampedSolvesTheDampedSystem) {
    MoffatPsf::NormalMatrix normal{};
    MoffatPsf::Vector7 gradient{};
    for (int i = 0; i < 7; ++i) {
        normal[i][i] = 2 + i;
        if (i > 0) {
            normal[i][i - 1] = 0.5;
            normal[i - 1][i] = 0.5;
        }
        gradient[i] = i + 1;
    }
    const double lambda = 0.1;
    const auto step = MoffatPsf::SolveDamped(normal, gradient, lambda);
    ASSERT_TRUE(step.has_value());
    // (N + lambda diag N) step = gradient.
    for (int i = 0; i < 7; ++i) {
        double sum = 0;
        for (int j = 0; j < 7; ++j)
            sum += (normal[i][j] + (i == j ? lambda * normal[i][i] : 0)) * (*step)[j];
        EXPECT_NEAR(sum, gradient[i], 1e-12) << i;
    }
}

TEST(MoffatPsf, FwhmFactor) {
    EXPECT_NEAR(MoffatPsf::FwhmFactor(), 0.86996, 1e-5);
}

TEST(MoffatPsf, ResultDoesNotDependOnTheThreadCount) {
    const MoffatFrame frame = MakeMoffatFrame(6, 4, 35, true);
    std::vector<Star> stars;
    for (int copy = 0; copy < 40; ++copy)
        stars.insert(stars.end(), frame.Stars.begin(), frame.Stars.end());
    const auto [single, many] =
        vantorel::testing::OnOneAndSixteenThreads([&] { return MoffatPsf::Measure(frame.Image, stars, kInf); });
    ASSERT_TRUE(single.has_value());
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(single->Fits, many->Fits);
    EXPECT_EQ(single->Fwhm, many->Fwhm);
    EXPECT_EQ(single->Eccentricity, many->Eccentricity);
}

TEST(MoffatPsf, FitLeavesOutASampleEqualToTheSaturationLevel) {
    // Size 20 gives a box of 30 and a step of 3: with an integer centre every sample falls on a pixel centre and
    // reads that pixel exactly, so the brightest sample is the peak pixel itself.
    constexpr int size = 100;
    std::vector<float> pixels(size * size, 10.0f);
    AddMoffat(pixels, size, size, 50.2, 49.7, 1000, 4, 3.5, 20);
    const MoffatPsf::Plane plane = PlaneOf(pixels, size, size);
    const double peak = pixels[50 * size + 50];
    const auto atPeak = MoffatPsf::Fit(plane, 50, 50, 20, 10, peak);
    const auto belowPeak = MoffatPsf::Fit(plane, 50, 50, 20, 10, std::nextafter(peak, 0.0));
    const auto abovePeak = MoffatPsf::Fit(plane, 50, 50, 20, 10, std::nextafter(peak, kInf));
    ASSERT_TRUE(atPeak && belowPeak && abovePeak);
    EXPECT_EQ(atPeak->MajorFwhm, belowPeak->MajorFwhm);
    EXPECT_EQ(atPeak->MinorFwhm, belowPeak->MinorFwhm);
    EXPECT_NE(atPeak->MajorFwhm, abovePeak->MajorFwhm);
}

} // namespace
