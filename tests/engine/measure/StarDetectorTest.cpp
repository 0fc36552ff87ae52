/*
 * These tests follow star detection from a plane of pixels to Star records. ComputeTileBackground
 * gives each tile a median background and a noise, and Detect uses both to threshold the plane,
 * drop thin features and turn the remaining regions into stars. One overload also returns the
 * plane's maximum, and another fills a mask during the same pass, which DetectInMask then takes in
 * place of a second thresholding. Most planes are painted by hand so that medians, areas and
 * fluxes can be worked out exactly, while generated fields cover positions and independence from
 * the thread count.
 */
#include "engine/measure/StarDetector.h"

#include "SyntheticField.h"

#include "engine/measure/Stats.h"

#include "tests/support/ThreadCounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

// As a saturation level this means that no star is saturated, since no pixel value is greater than
// infinity. SaturationLevel is also expected to return it for normalised data.
constexpr double kInf = std::numeric_limits<double>::infinity();

FitsImage Plane(int width, int height, float value) {
    FitsImage image;
    image.Width = width;
    image.Height = height;
    image.Pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value);
    return image;
}

// Sets the half-open rectangle from (x0, y0) up to but not including (x1, y1), so its area is (x1
// - x0) * (y1 - y0). Nothing is clipped: the caller must keep the rectangle inside the frame.
void Fill(FitsImage& image, int x0, int y0, int x1, int y1, float value) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            image.Pixels[static_cast<std::size_t>(y) * image.Width + x] = value;
}

TEST(StarDetectorTiles, A300PlaneHasTwoByTwoTilesWithShortLastOnes) {
    FitsImage image = Plane(300, 300, 0);
    // Each tile gets its own level; the last column and row of tiles are 44 pixels.
    Fill(image, 0, 0, 256, 256, 10);
    Fill(image, 256, 0, 300, 256, 20);
    Fill(image, 0, 256, 256, 300, 30);
    Fill(image, 256, 256, 300, 300, 40);
    const TileBackground tiles = StarDetector::ComputeTileBackground(image, 256);
    EXPECT_EQ(tiles.Rows, 2);
    EXPECT_EQ(tiles.Cols, 2);
    EXPECT_EQ(tiles.TileSize, 256);
    // Tiles are stored row by row: the top right tile (20) comes before the bottom left one (30).
    EXPECT_EQ(tiles.Background, (std::vector<float>{10, 20, 30, 40}));
}

TEST(StarDetectorTiles, ConstantPlaneGetsTheNoiseFloorEverywhere) {
    const FitsImage image = Plane(600, 300, 123.5f);
    const TileBackground tiles = StarDetector::ComputeTileBackground(image, 256);
    // 600 pixels need three tiles of 256 across and 300 need two down, hence six. Each has a MAD
    // of 0, so there is no positive noise to take a median of and the absolute floor of 1e-6
    // applies.
    ASSERT_EQ(tiles.Noise.size(), 6u);
    for (float n : tiles.Noise)
        EXPECT_EQ(n, static_cast<float>(1e-6));
}

TEST(StarDetectorTiles, NoiseIsTheScaledMadAndQuietTilesAreRaisedToHalfTheMedian) {
    // Two tiles side by side: the left one alternates 0 and 2 (MAD 1), the right one is flat.
    FitsImage image = Plane(20, 10, 5);
    // The checkerboard gives 50 zeros and 50 twos. The median of an even count is the mean of the
    // middle two, here 1, and each pixel then deviates from it by exactly 1.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            image.Pixels[y * 20 + x] = (x + y) % 2 == 0 ? 0.0f : 2.0f;
    const TileBackground tiles = StarDetector::ComputeTileBackground(image, 10);
    ASSERT_EQ(tiles.Noise.size(), 2u);
    EXPECT_EQ(tiles.Background[0], 1.0f);
    EXPECT_EQ(tiles.Noise[0], static_cast<float>(1.4826));
    EXPECT_EQ(tiles.Background[1], 5.0f);
    // The flat tile has noise 0 and is left out of the median, which is therefore the left tile's
    // 1.4826 alone, and half of that is about 0.7413. Had the zero been counted, the median and
    // the floor would be half as large. The nested casts repeat the rounding to float that the
    // left tile's noise went through before it was halved.
    EXPECT_EQ(tiles.Noise[1], static_cast<float>(0.5 * static_cast<double>(static_cast<float>(1.4826))));
}

// The tiles against the plain selection over doubles, on a noisy plane with short last tiles, a tile holding a
// NaN, one holding -0 and one mostly infinite (those three take the plain selection), for 1 and 16 threads.
TEST(StarDetectorTiles, AgreeWithThePlainSelectionToTheBit) {
    const int width = 700;
    const int height = 450;
    FitsImage image = Plane(width, height, 0);
    // The multiplier and increment form a linear congruential generator with wrapping 64-bit
    // arithmetic. Its high bits are used because the low bits of such a generator have short
    // periods. The remainder modulo 41 gives sky values from 500 to 540.
    std::uint64_t state = 20261217; // fixed seed
    for (float& v : image.Pixels) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        v = static_cast<float>(500 + static_cast<int>((state >> 33) % 41)); // integer sky with many ties
    }
    image.Pixels[10 * width + 10] = std::numeric_limits<float>::quiet_NaN(); // tile (0, 0)
    image.Pixels[10 * width + 140] = -0.0f;                                  // tile (0, 1)
    Fill(image, 260, 0, 390, 100, std::numeric_limits<float>::infinity());   // most of tile (0, 2)
    Fill(image, 400, 200, 420, 260, 30000);                                  // a bright blob
    const int tileSize = 128;
    // Rounding up gives 6 columns and 4 rows; the last column is 700 - 640 = 60 pixels wide and
    // the last row 450 - 384 = 66 pixels high.
    const int cols = (width + tileSize - 1) / tileSize;
    const int rows = (height + tileSize - 1) / tileSize;
    std::vector<float> background;
    std::vector<float> noise;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            std::vector<double> values;
            for (int y = row * tileSize; y < std::min(height, (row + 1) * tileSize); ++y)
                for (int x = col * tileSize; x < std::min(width, (col + 1) * tileSize); ++x)
                    values.push_back(image.Pixels[static_cast<std::size_t>(y) * width + x]);
            // The deviations overwrite the values, so the median has to be taken and kept first.
            // The order of the values no longer matters by then, because the second median looks
            // only at the set of deviations.
            const double median = Stats::Median(std::span<double>(values));
            for (double& v : values)
                v = std::abs(v - median);
            background.push_back(static_cast<float>(median));
            noise.push_back(static_cast<float>(Stats::Median(std::span<double>(values)) * 1.4826));
        }
    }
    // The floor needs the raw noise of all tiles, so it can only be applied in a second pass. A
    // NaN noise, as infinity minus infinity gives, fails both n > 0 and n < floor: it stays out of
    // the median and is left unchanged.
    std::vector<double> positive;
    for (float n : noise)
        if (n > 0)
            positive.push_back(n);
    const double floor = std::max(1e-6, 0.5 * Stats::Median(std::span<double>(positive)));
    for (float& n : noise)
        n = n < floor ? static_cast<float>(floor) : n;
    vantorel::testing::ForEachThreadCount([&](int threads) {
        const TileBackground tiles = StarDetector::ComputeTileBackground(image, tileSize);
        ASSERT_EQ(tiles.Background.size(), background.size()) << threads << " threads";
        for (std::size_t t = 0; t < background.size(); ++t) {
            // Comparing bytes makes the check stricter than ==, which would accept 0 for -0 and
            // would reject a NaN that matches a NaN.
            EXPECT_EQ(std::memcmp(&tiles.Background[t], &background[t], sizeof(float)), 0) << "tile " << t;
            EXPECT_EQ(std::memcmp(&tiles.Noise[t], &noise[t], sizeof(float)), 0) << "tile " << t;
        }
    });
}

// Each case changes the same pseudo-random plane through its function. PrintTo makes the test
// framework show the case by its name.
struct MaximumCase {
    std::string name;
    friend void PrintTo(const MaximumCase& c, std::ostream* os) { *os << c.name; }
    std::function<void(FitsImage&)> change;
};

class StarDetectorMaximumTest : public ::testing::TestWithParam<MaximumCase> {};

// The maximum from the tile pass is the plain maximum of the whole plane, pixels past width x height included.
TEST_P(StarDetectorMaximumTest, IsThePlanesMaximum) {
    FitsImage image = Plane(300, 200, -5);
    std::uint64_t state = 99; // fixed seed
    for (float& v : image.Pixels) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The plane holds multiples of 0.25 from -250 to 250, so the values that the cases plant,
        // such as 7e5, stand clear of the rest.
        v = static_cast<float>(static_cast<int>((state >> 33) % 2001) - 1000) * 0.25f;
    }
    GetParam().change(image);
    vantorel::testing::ForEachThreadCount([&](int threads) {
        // The start value of -1 is never a correct answer, since the expected maximum is at least
        // 0. A call that failed to write the result would therefore be noticed.
        float maximum = -1;
        const TileBackground tiles = StarDetector::ComputeTileBackground(image, 64, maximum);
        const float expected = Stats::MaxOrZero(image.Pixels);
        EXPECT_EQ(std::memcmp(&maximum, &expected, sizeof(float)), 0)
            << maximum << " vs " << expected << ", " << threads << " threads";
        // Asking for the maximum must not change the backgrounds that the plain overload computes.
        const TileBackground plain = StarDetector::ComputeTileBackground(image, 64);
        EXPECT_EQ(tiles.Background, plain.Background);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StarDetectorMaximumTest,
    ::testing::Values(
        MaximumCase{"RandomPlane", [](FitsImage&) {}},
        MaximumCase{"MaximumInTheLastShortTile", [](FitsImage& i) { i.Pixels[199 * 300 + 299] = 7e5f; }},
        MaximumCase{"NanNeverWins", [](FitsImage& i) { i.Pixels[5] = std::numeric_limits<float>::quiet_NaN(); }},
        MaximumCase{"AllNegativeGivesZero",
                    [](FitsImage& i) {
                        // The values end up between -251 and -1, so the expected result of 0 comes
                        // from the lower bound of MaxOrZero and not from a pixel.
                        for (float& v : i.Pixels)
                            v = -std::abs(v) - 1;
                    }},
        MaximumCase{"PixelsPastTheFrame",
                    [](FitsImage& i) {
                        // The vector now holds two values more than 300 x 200. The larger one lies
                        // in no tile, yet it has to be the maximum.
                        i.Pixels.push_back(9e6f);
                        i.Pixels.push_back(1);
                    }},
        MaximumCase{"ShortPlaneHasNoTiles", [](FitsImage& i) { i.Pixels.resize(100); }},
        MaximumCase{"Infinity", [](FitsImage& i) { i.Pixels[777] = std::numeric_limits<float>::infinity(); }}),
    [](const auto& info) { return info.param.name; });

// Without a saturate value the header keeps no SATURATE entry, and the level has to follow from
// the maximum alone.
struct SaturationCase {
    std::string name;
    friend void PrintTo(const SaturationCase& c, std::ostream* os) { *os << c.name; }
    std::optional<std::string> saturate;
    double maximum;
    double expected;
};

class StarDetectorSaturationTest : public ::testing::TestWithParam<SaturationCase> {};

TEST_P(StarDetectorSaturationTest, GivesTheLevel) {
    const auto& c = GetParam();
    FitsImage image;
    if (c.saturate)
        image.Header->Set("SATURATE", *c.saturate);
    EXPECT_EQ(StarDetector::SaturationLevel(image, c.maximum), c.expected);
}

// A usable header value wins over the maximum and is scaled by 0.95: 60000 gives 57000. Otherwise
// the level is 0.9 of the smallest full scale that holds the maximum, so 4095 stays with 4095
// while 4096 moves on to 16383. Above 65535 the maximum itself is scaled, 70000 giving 63000. A
// maximum of 1.0 counts as normalised data and has no level, but 1.6 already falls under 255.
// Text, zero and negative header values are ignored.
INSTANTIATE_TEST_SUITE_P(Cases, StarDetectorSaturationTest,
                         ::testing::Values(SaturationCase{"HeaderSaturate", "60000", 100, 57000},
                                           SaturationCase{"Max4000", std::nullopt, 4000, 0.9 * 4095},
                                           SaturationCase{"Max4095", std::nullopt, 4095, 0.9 * 4095},
                                           SaturationCase{"Max4096", std::nullopt, 4096, 0.9 * 16383},
                                           SaturationCase{"Max255", std::nullopt, 255, 0.9 * 255},
                                           SaturationCase{"Max65535", std::nullopt, 65535, 0.9 * 65535},
                                           SaturationCase{"Max70000", std::nullopt, 70000, 63000},
                                           SaturationCase{"Normalised", std::nullopt, 1.0, kInf},
                                           SaturationCase{"JustAboveNormalised", std::nullopt, 1.6, 0.9 * 255},
                                           SaturationCase{"SaturateNotANumber", "high", 4000, 0.9 * 4095},
                                           SaturationCase{"SaturateZeroIgnored", "0", 4000, 0.9 * 4095},
                                           SaturationCase{"SaturateNegativeIgnored", "-5", 1.0, kInf}),
                         [](const auto& info) { return info.param.name; });

// A flat sky with noise 0: tile noise is the floor, so any pixel above the sky is detected.
struct DetectCase {
    std::string name;
    friend void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::pair<int, int>> pixels; // (x, y) set 100 above a sky of 10
    int expectedStars;
};

class StarDetectorAreaTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(StarDetectorAreaTest, KeepsBlobsOfAcceptableArea) {
    const auto& c = GetParam();
    FitsImage image = Plane(64, 64, 10);
    for (auto [x, y] : c.pixels)
        image.Pixels[y * 64 + x] = 110;
    // The tile size exceeds the frame, so there is a single tile. The few bright pixels cannot
    // move its median from 10, and its noise is the floor of 1e-6, which puts the threshold only
    // 5e-6 above the sky.
    const TileBackground tiles = StarDetector::ComputeTileBackground(image, 256);
    // The two fives are the noise factor and the smallest area, and 5000 is the largest area. The
    // infinite level keeps saturation out of this test.
    const auto stars = StarDetector::Detect(image, tiles, kInf, 5, 5, 5000);
    EXPECT_EQ(static_cast<int>(stars.size()), c.expectedStars);
}

// Lists the w * h pixels of a block row by row, which makes the area of a case readable from its
// last two arguments.
std::vector<std::pair<int, int>> Block(int x0, int y0, int w, int h) {
    std::vector<std::pair<int, int>> pixels;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            pixels.emplace_back(x, y);
    return pixels;
}

// The four-pixel block is below the smallest area of 5 and the six-pixel one is above it. The line
// of ten would pass on area, so its absence shows that the opening removes features one pixel
// thick.
INSTANTIATE_TEST_SUITE_P(Cases, StarDetectorAreaTest,
                         ::testing::Values(DetectCase{"FourPixelBlockIsNoStar", Block(10, 10, 2, 2), 0},
                                           DetectCase{"SixPixelBlockIsAStar", Block(10, 10, 3, 2), 1},
                                           DetectCase{"LineOfTenVanishesInTheOpening", Block(10, 10, 10, 1), 0},
                                           DetectCase{"SinglePixelVanishes", Block(30, 30, 1, 1), 0}),
                         [](const auto& info) { return info.param.name; });

struct ThresholdCase {
    std::string name;
    friend void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }
    float noise;   // tile noise; the threshold is 100 + 5 * noise, in doubles
    float pixel;   // the value of a 4 x 4 block
    bool detected; // whether the block is above the threshold
};

class StarDetectorThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

// A pixel counts when it is above the threshold as a double, also when the threshold lies between two floats.
TEST_P(StarDetectorThresholdTest, ComparesThePixelAsADouble) {
    const auto& c = GetParam();
    FitsImage image = Plane(32, 32, 0);
    // The block has 16 pixels, well within the area limits, so the threshold alone decides. With
    // noise 1e38 the threshold is about 5e38, which a double holds but a float does not. As a
    // float it would become infinity, and an infinite pixel would no longer be above it.
    Fill(image, 10, 10, 14, 14, c.pixel);
    // The tile is built by hand because ComputeTileBackground would derive its own noise from the
    // plane, and the cases need an exact one.
    TileBackground tiles;
    tiles.TileSize = 32;
    tiles.Rows = 1;
    tiles.Cols = 1;
    tiles.Background = {100};
    tiles.Noise = {c.noise};
    const auto stars = StarDetector::Detect(image, tiles, kInf, 5, 5, 5000);
    EXPECT_EQ(stars.size(), c.detected ? 1u : 0u);
}

// 5 * 0.1f is 0.50000000745...: the threshold falls between the floats 100.5 and the next one up.
INSTANTIATE_TEST_SUITE_P(
    Cases, StarDetectorThresholdTest,
    ::testing::Values(ThresholdCase{"FloatJustBelowAThresholdBetweenFloats", 0.1f, 100.5f, false},
                      ThresholdCase{"FloatJustAboveAThresholdBetweenFloats", 0.1f, std::nextafter(100.5f, 200.0f),
                                    true},
                      ThresholdCase{"FloatEqualToAThresholdThatIsAFloat", 0.5f, 102.5f, false},
                      ThresholdCase{"NextFloatAboveAThresholdThatIsAFloat", 0.5f, std::nextafter(102.5f, 200.0f), true},
                      ThresholdCase{"InfinityAboveAHugeThreshold", 1e38f, std::numeric_limits<float>::infinity(), true},
                      ThresholdCase{"LargestFloatBelowAHugeThreshold", 1e38f, std::numeric_limits<float>::max(), false},
                      ThresholdCase{"NanIsNeverAbove", 0.1f, std::numeric_limits<float>::quiet_NaN(), false}),
    [](const auto& info) { return info.param.name; });

TEST(StarDetectorDetect, RegionOfMoreThanTheLargestAreaIsNoStar) {
    FitsImage image = Plane(120, 120, 10);
    Fill(image, 5, 5, 5 + 61, 5 + 82, 110);          // 61 x 82 = 5002 pixels
    // Clearing the bottom right corner pixel leaves 5001, one more than the first call allows and
    // exactly what the second allows, so the largest area is inclusive. The region still covers
    // less than half of the 14400 pixels, which keeps the median at the sky.
    Fill(image, 5 + 60, 5 + 81, 5 + 61, 5 + 82, 10); // 5001
    const TileBackground tiles = StarDetector::ComputeTileBackground(image, 256);
    EXPECT_TRUE(StarDetector::Detect(image, tiles, kInf, 5, 5, 5000).empty());
    EXPECT_EQ(StarDetector::Detect(image, tiles, kInf, 5, 5, 5001).size(), 1u);
}

TEST(StarDetectorDetect, DiagonallyTouchingBlobsAreTwoStars) {
    FitsImage image = Plane(40, 40, 10);
    Fill(image, 10, 10, 13, 13, 110);
    // The squares meet only at the corners (12, 12) and (13, 13). Regions therefore grow through
    // shared edges and not through diagonals. The checks below also rely on the upper blob coming
    // first.
    Fill(image, 13, 13, 16, 16, 110);
    const TileBackground tiles = StarDetector::ComputeTileBackground(image, 256);
    const auto stars = StarDetector::Detect(image, tiles, kInf, 5, 5, 5000);
    ASSERT_EQ(stars.size(), 2u);
    EXPECT_DOUBLE_EQ(stars[0].X, 11);
    EXPECT_DOUBLE_EQ(stars[1].X, 14);
}

TEST(StarDetectorDetect, RegionAtOrBelowItsLocalBackgroundGivesNoStar) {
    // Left tile sky 0, right tile sky 1000. A blob straddles the tile border with its box centre in the right
    // tile: its two left columns (500) lie below the right tile's background and outweigh the right part.
    FitsImage image = Plane(512, 256, 0);
    Fill(image, 256, 0, 512, 256, 1000);
    Fill(image, 254, 100, 256, 105, 500);
    // The box spans x from 254 to 262, so its centre, near 258, is in the right tile. Against that
    // background of 1000 the left part adds 10 * -500 = -5000 and the right part 30 * 100 = 3000.
    // The sum of -2000 is no positive flux.
    Fill(image, 256, 100, 262, 105, 1100);
    const TileBackground tiles = StarDetector::ComputeTileBackground(image, 256);
    ASSERT_EQ(tiles.Background, (std::vector<float>{0, 1000}));
    EXPECT_TRUE(StarDetector::Detect(image, tiles, kInf, 5, 5, 5000).empty());

    // The same blob brighter on the right is a star, measured against the right tile.
    Fill(image, 256, 100, 262, 105, 1400);
    // The tiles from before the repaint are used again, so the background stays 1000. The flux is
    // now -5000 + 12000 = 7000; the negative pixels are still counted and not cut off at zero.
    const auto stars = StarDetector::Detect(image, tiles, kInf, 5, 5, 5000);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_EQ(stars[0].Background, 1000);
    EXPECT_DOUBLE_EQ(stars[0].Flux, 10 * -500.0 + 30 * 400.0);
}

TEST(StarDetectorDetect, BrightestPixelAtTheLevelIsNotSaturatedAboveItIs) {
    FitsImage image = Plane(40, 40, 10);
    Fill(image, 10, 10, 13, 13, 110);
    image.Pixels[11 * 40 + 11] = 500;
    const TileBackground tiles = StarDetector::ComputeTileBackground(image, 256);
    // The peak is exactly 500, so a level of 500 shows that the comparison is strict, and 499.99
    // shows that a slightly lower level is enough to mark the star.
    EXPECT_FALSE(StarDetector::Detect(image, tiles, 500, 5, 5, 5000).at(0).Saturated);
    EXPECT_TRUE(StarDetector::Detect(image, tiles, 499.99, 5, 5, 5000).at(0).Saturated);
}

TEST(StarDetectorDetect, PeakCountsEveryPixelOfTheBoxNotOnlyTheRegion) {
    // An L-shaped star whose box corner holds a hot pixel that is not part of the region.
    FitsImage image = Plane(40, 40, 10);
    // The two arms form a region of 20 pixels with a box from 10 to 15 in both directions, which
    // makes (15, 15) its empty corner. The region's own pixels reach only 110, so the flag at
    // level 5000 can come only from the hot pixel.
    Fill(image, 10, 10, 16, 12, 110);
    Fill(image, 10, 12, 12, 16, 110);
    image.Pixels[15 * 40 + 15] = 9000; // alone, removed by the opening, but inside the box
    const TileBackground tiles = StarDetector::ComputeTileBackground(image, 256);
    const auto stars = StarDetector::Detect(image, tiles, 5000, 5, 5, 5000);
    ASSERT_EQ(stars.size(), 1u);
    EXPECT_TRUE(stars[0].Saturated);
}

TEST(StarDetectorDetect, SquareStarHasItsCentroidDiameterAndAxes) {
    FitsImage image = Plane(40, 40, 10);
    Fill(image, 20, 8, 24, 12, 60); // 4 x 4 at 50 above the sky
    const TileBackground tiles = StarDetector::ComputeTileBackground(image, 256);
    const auto stars = StarDetector::Detect(image, tiles, kInf, 5, 5, 5000);
    ASSERT_EQ(stars.size(), 1u);
    const Star& s = stars[0];
    EXPECT_DOUBLE_EQ(s.X, 21.5);
    EXPECT_DOUBLE_EQ(s.Y, 9.5);
    EXPECT_DOUBLE_EQ(s.Flux, 16 * 50.0);
    // The diameter is that of a circle with the region's area: 16 pixels give about 4.51.
    EXPECT_DOUBLE_EQ(s.Diameter, 2 * std::sqrt(16 / std::numbers::pi));
    // The semi-axes are the standard deviations of the light along the axes. Four equal columns
    // lie at -1.5, -0.5, 0.5 and 1.5 from the centroid, and their mean square is (2.25 + 0.25) / 2
    // = 1.25.
    EXPECT_DOUBLE_EQ(s.SemiMajor, std::sqrt(1.25));
    EXPECT_DOUBLE_EQ(s.SemiMinor, std::sqrt(1.25));
    // A round or square shape has elongation 0, so this is not the plain ratio of the axes, which
    // would be 1.
    EXPECT_DOUBLE_EQ(s.Elongation, 0);
    EXPECT_EQ(s.Background, 10);
    // Detection leaves these two measurements as NaN, which keeps "not measured" apart from a true
    // zero.
    EXPECT_TRUE(std::isnan(s.WeightedEllip));
    EXPECT_TRUE(std::isnan(s.ApertureFlux));
}

TEST(StarDetectorDetect, FindsTheStarsOfASyntheticFieldAtTheirPositions) {
    StarFieldLayout layout;
    layout.Width = 700;
    layout.Height = 600;
    layout.Seed = 4242;
    layout.Stars = GridOfStars(layout.Width, layout.Height, 60, 40, 1.8, 20000, 60000, 99);
    const FitsImage image = MakeField(layout);
    const TileBackground tiles = StarDetector::ComputeTileBackground(image, 256);
    const auto stars = StarDetector::Detect(image, tiles, kInf, 5, 5, 5000);
    // The counts must match before the search below: this also guarantees that there is at least
    // one star, so best is not null when it is dereferenced.
    ASSERT_EQ(stars.size(), layout.Stars.size()) << "seed " << layout.Seed;
    for (const TrueStar& truth : layout.Stars) {
        const Star* best = nullptr;
        for (const Star& s : stars) {
            // The order of the detected stars is not tied to the layout, so each true star is
            // compared with the nearest detection, which has to lie within a tenth of a pixel.
            if (!best || std::hypot(s.X - truth.X, s.Y - truth.Y) < std::hypot(best->X - truth.X, best->Y - truth.Y))
                best = &s;
        }
        EXPECT_LT(std::hypot(best->X - truth.X, best->Y - truth.Y), 0.1) << "seed " << layout.Seed;
    }
}

TEST(StarDetectorDetect, ResultsDoNotDependOnTheThreadCount) {
    StarFieldLayout layout;
    layout.Width = 1100;
    layout.Height = 900;
    layout.Seed = 5;
    layout.Stars = GridOfStars(layout.Width, layout.Height, 50, 30, 2.0, 5000, 80000, 6);
    const FitsImage image = MakeField(layout);
    const auto [one, sixteen] = vantorel::testing::OnOneAndSixteenThreads([&] {
        TileBackground tiles = StarDetector::ComputeTileBackground(image, 256);
        std::vector<Star> stars = StarDetector::Detect(image, tiles, 60000, 5, 5, 5000);
        return std::pair{std::move(tiles), std::move(stars)};
    });
    const auto& [referenceTiles, reference] = one;
    const auto& [tiles, stars] = sixteen;
    EXPECT_EQ(tiles.Background, referenceTiles.Background);
    EXPECT_EQ(tiles.Noise, referenceTiles.Noise);
    ASSERT_EQ(stars.size(), reference.size());
    // Values are compared exactly and index by index, so the order of the stars must not depend on
    // the threads either. Sums added up in a different order could already differ in their last
    // bits.
    for (std::size_t i = 0; i < stars.size(); ++i) {
        EXPECT_EQ(stars[i].X, reference[i].X);
        EXPECT_EQ(stars[i].Y, reference[i].Y);
        EXPECT_EQ(stars[i].Flux, reference[i].Flux);
        EXPECT_EQ(stars[i].SemiMajor, reference[i].SemiMajor);
        EXPECT_EQ(stars[i].Saturated, reference[i].Saturated);
    }
}

// The mask thresholded in the tile pass gives the stars Detect finds, on a field whose flat top-left tile has no
// noise: the floor raises it after that tile was thresholded, so the tile is thresholded again, and a blob one
// unit above its sky (above the raw threshold, below the raised one) is no star. The right and bottom tiles are
// short.
TEST(StarDetectorDetect, MaskFromTheTilePassGivesTheStarsOfDetect) {
    StarFieldLayout layout;
    layout.Width = 1000;
    layout.Height = 700;
    layout.Seed = 77;
    layout.Stars = GridOfStars(layout.Width, layout.Height, 45, 30, 1.9, 3000, 90000, 8);
    FitsImage image = MakeField(layout);
    // The two blobs cover 32 of the tile's 65536 pixels, so its median stays 1000 and its MAD 0.
    // Its final noise then comes from the other tiles, through the floor.
    Fill(image, 0, 0, 256, 256, 1000);
    Fill(image, 100, 100, 104, 104, 2000);
    Fill(image, 150, 150, 154, 154, 1001);
    const TileBackground tiles = StarDetector::ComputeTileBackground(image, 256);
    // With noise above 0.2 the threshold 1000 + 5 * noise lies above 1001, which is what hides the
    // faint blob. A lower noise would make the test pointless.
    ASSERT_GT(tiles.Noise[0], 0.2f); // raised from 0
    const std::vector<Star> expected = StarDetector::Detect(image, tiles, 60000, 5, 5, 5000);
    // A 4 x 4 block starting at x = 100 has its centroid at 101.5, and the one at 150 at 151.5.
    // These two checks confirm that the field really holds the intended case before the mask is
    // tried.
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](const Star& s) { return s.X == 101.5; }));
    ASSERT_FALSE(std::any_of(expected.begin(), expected.end(), [](const Star& s) { return s.X == 151.5; }));

    const auto [one, sixteen] = vantorel::testing::OnOneAndSixteenThreads([&] {
        // A byte that the pass skipped would keep this nonzero fill value instead of a result.
        std::vector<std::uint8_t> mask(image.Pixels.size(), 7); // every byte is written
        float maximum = 0;
        // The noise factor 5 is applied here, while the mask is written, so DetectInMask takes
        // only the saturation level and the area limits. It must run after this call, with the
        // mask and the background of the same pass.
        TileBackground background = StarDetector::ComputeTileBackground(image, 256, maximum, 5, mask);
        std::vector<Star> found = StarDetector::DetectInMask(image, background, mask, 60000, 5, 5000);
        return std::pair{std::move(background), std::move(found)};
    });
    // Both runs are checked against the stars of Detect rather than only against each other, since
    // the two could agree and still both be wrong.
    for (const auto& [background, stars] : {one, sixteen}) {
        EXPECT_EQ(background.Background, tiles.Background);
        EXPECT_EQ(background.Noise, tiles.Noise);
        ASSERT_EQ(stars.size(), expected.size());
        for (std::size_t i = 0; i < stars.size(); ++i) {
            EXPECT_EQ(stars[i].X, expected[i].X);
            EXPECT_EQ(stars[i].Y, expected[i].Y);
            EXPECT_EQ(stars[i].Flux, expected[i].Flux);
        }
    }
}

} // namespace
