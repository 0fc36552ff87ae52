#include "engine/measure/FieldMapper.h"

#include "ShapeTestFrames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Star Measured(double x, double y, double fwhm, double ellip = 0, double angle = 0) {
    Star star = MakeStar(x, y, 100);
    star.PsfFwhm = fwhm;
    star.WeightedEllip = ellip;
    star.WeightedAngle = angle;
    return star;
}

// count stars spread evenly over a width x height frame, all with the same FWHM.
std::vector<Star> Spread(int count, int width, int height, double fwhm) {
    std::vector<Star> stars;
    for (int i = 0; i < count; ++i)
        stars.push_back(Measured((i * 37 % width) + 0.5, (i * 53 % height) + 0.5, fwhm));
    return stars;
}

TEST(FieldMapper, MeasuredKeepsUnsaturatedStarsWithBothShapeFields) {
    std::vector<Star> stars = {Measured(1, 1, 3),       Measured(2, 2, 0),  Measured(3, 3, kNaN),
                               Measured(4, 4, 3, kNaN), Measured(5, 5, -1), Measured(6, 6, 2.5)};
    stars[5].Saturated = true;
    stars.push_back(Measured(7, 7, 4));

    const std::vector<Star> measured = FieldMapper::Measured(stars);

    ASSERT_EQ(measured.size(), 2u);
    EXPECT_EQ(measured[0].X, 1);
    EXPECT_EQ(measured[1].X, 7);
}

struct CountCase {
    std::string name;
    int stars;
    int width;
    int height;
    bool hasMap;
};

class ShapeOfCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(ShapeOfCountTest, NeedsFortyMeasuredStarsAndAFrame) {
    const CountCase& c = GetParam();
    EXPECT_EQ(FieldMapper::ShapeOf(Spread(c.stars, 600, 400, 3), c.width, c.height, 6).has_value(), c.hasMap);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShapeOfCountTest,
                         ::testing::Values(CountCase{"ThirtyNine", 39, 600, 400, false},
                                           CountCase{"Forty", 40, 600, 400, true},
                                           CountCase{"ZeroWidth", 100, 0, 400, false},
                                           CountCase{"NegativeHeight", 100, 600, -1, false}),
                         [](const auto& info) { return info.param.name; });

TEST(FieldMapper, UnmeasuredStarsDoNotCountTowardForty) {
    std::vector<Star> stars = Spread(39, 600, 400, 3);
    Star saturated = Measured(10, 10, 3);
    saturated.Saturated = true;
    stars.push_back(saturated);
    EXPECT_FALSE(FieldMapper::ShapeOf(stars, 600, 400, 6).has_value());
}

struct RowsCase {
    std::string name;
    int width;
    int height;
    int rows;
};

class ShapeOfRowsTest : public ::testing::TestWithParam<RowsCase> {};

TEST_P(ShapeOfRowsTest, RowsFollowTheAspectRatio) {
    const RowsCase& c = GetParam();
    const auto shape = FieldMapper::ShapeOf(Spread(100, c.width, c.height, 3), c.width, c.height, 6);
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->Cols, 6);
    EXPECT_EQ(shape->Rows, c.rows);
    EXPECT_EQ(shape->Fwhm.size(), static_cast<std::size_t>(6 * c.rows));
}

INSTANTIATE_TEST_SUITE_P(Cases, ShapeOfRowsTest,
                         ::testing::Values(RowsCase{"Frame6000x4000", 6000, 4000, 4},
                                           RowsCase{"Frame4000x3000HalfToEven", 4000, 3000, 4},
                                           RowsCase{"Square", 1000, 1000, 6}, RowsCase{"Wide", 8000, 1000, 2},
                                           RowsCase{"Portrait", 3000, 4000, 8}),
                         [](const auto& info) { return info.param.name; });

TEST(FieldMapper, RowZeroHoldsTheLargestY) {
    // 600 x 400 frame, 6 x 4 grid of 100-pixel cells. Background stars of FWHM 3 in every cell, three stars of
    // FWHM 6 in the cell at the bottom-left of the plane (largest Y, smallest X) and two of FWHM 9 in the cell at
    // the top-right (smallest Y, largest X).
    std::vector<Star> stars;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 6; ++col) {
            if ((row == 3 && col == 0) || (row == 0 && col == 5))
                continue;
            for (int k = 0; k < 3; ++k)
                stars.push_back(Measured(col * 100 + 20 + 20 * k, row * 100 + 50, 3));
        }
    }
    for (int k = 0; k < 3; ++k)
        stars.push_back(Measured(10 + 20 * k, 390, 6));
    for (int k = 0; k < 2; ++k)
        stars.push_back(Measured(590 - 20 * k, 5, 9));

    const auto shape = FieldMapper::ShapeOf(stars, 600, 400, 6);

    ASSERT_TRUE(shape.has_value());
    ASSERT_EQ(shape->Rows, 4);
    // Map row 0 column 0: the plane's last rows, first columns: 6 / 3.
    EXPECT_EQ(shape->Fwhm[0], 2.0);
    // Map row 3 column 5: two stars only.
    EXPECT_EQ(shape->Fwhm[5 + 6 * 3], 0.0);
    // Everything else is at the frame median.
    for (std::size_t i = 1; i < shape->Fwhm.size() - 1; ++i)
        EXPECT_EQ(shape->Fwhm[i], 1.0) << i;
}

TEST(FieldMapper, CellValuesGiveTheMedianOfThreeOrMore) {
    std::vector<Star> stars = {Measured(10, 90, 2), Measured(20, 90, 4), Measured(30, 90, 9), // map row 0, col 0
                               Measured(60, 90, 1), Measured(70, 90, 5)};                     // map row 0, col 1
    const std::vector<double> cells = FieldMapper::CellValues(stars, 100, 100, 2, 2);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0], 4);
    EXPECT_TRUE(std::isnan(cells[1]));
    EXPECT_TRUE(std::isnan(cells[2]));
    EXPECT_TRUE(std::isnan(cells[3]));
}

TEST(FieldMapper, CellValuesClampStarsOutsideTheFrame) {
    std::vector<Star> stars = {Measured(-5, 150, 2), Measured(-1, 120, 2), Measured(0, 101, 2)};
    const std::vector<double> cells = FieldMapper::CellValues(stars, 100, 100, 2, 2);
    EXPECT_EQ(cells[0], 2); // row clamped to 0 (largest Y), column clamped to 0
}

TEST(FieldMapper, EllipticityGridIsFlippedWithE2Negated) {
    // 300 x 300 frame: the 3 x 3 grid has 100-pixel cells. 40 round stars in the plane's top-left cell (smallest Y,
    // map row 2), plus stars stretched at 45 degrees in the plane's bottom-left cell (largest Y, map row 0).
    std::vector<Star> stars;
    for (int i = 0; i < 40; ++i)
        stars.push_back(Measured(10 + i, 10, 3, 0, 0));
    stars.push_back(Measured(50, 250, 3, 0.2, 45));
    stars.push_back(Measured(60, 250, 3, 0.1, 45));
    // One stretched along the rows in the bottom-right cell.
    stars.push_back(Measured(250, 299, 3, 0.1, 0));

    const auto shape = FieldMapper::ShapeOf(stars, 300, 300, 6);

    ASSERT_TRUE(shape.has_value());
    ASSERT_EQ(shape->E1.size(), 9u);
    // Map row 0, column 0: e2 of the plane is +0.15, stored negated.
    EXPECT_EQ(shape->Count[0], 2);
    EXPECT_EQ(shape->E1[0], 0.0);
    EXPECT_EQ(shape->E2[0], -0.15);
    // Map row 0, column 2.
    EXPECT_EQ(shape->Count[2], 1);
    EXPECT_EQ(shape->E1[2], 0.1);
    EXPECT_EQ(shape->E2[2], 0.0);
    // Map row 2, column 0: the round stars.
    EXPECT_EQ(shape->Count[6], 40);
    EXPECT_EQ(shape->E1[6], 0.0);
    // Empty cells.
    for (int i : {1, 3, 4, 5, 7, 8}) {
        EXPECT_EQ(shape->Count[i], 0) << i;
        EXPECT_EQ(shape->E1[i], 0.0) << i;
        EXPECT_EQ(shape->E2[i], 0.0) << i;
    }
}

TEST(FieldMapper, RoundsRatiosAndMeans) {
    // Frame median 3; a cell at median 4 shows 1.333. Mean E1 of 0.12345 and 0.12346 is 0.123455, 0.1235 at 4
    // decimals.
    std::vector<Star> stars = Spread(60, 300, 300, 3);
    for (Star& star : stars) {
        star.X = 250;
        star.Y = 250;
    }
    for (int k = 0; k < 3; ++k)
        stars.push_back(Measured(10 + k, 10, 4));
    stars[0].WeightedEllip = 0.12345;
    stars[1].WeightedEllip = 0.12346;
    for (std::size_t i = 2; i < 60; ++i)
        stars[i].X = 150;

    const auto shape = FieldMapper::ShapeOf(stars, 300, 300, 3);

    ASSERT_TRUE(shape.has_value());
    ASSERT_EQ(shape->Rows, 3);
    EXPECT_EQ(shape->Fwhm[0 + 3 * 2], 1.333);
    EXPECT_EQ(shape->Count[2], 2);
    EXPECT_EQ(shape->E1[2], 0.1235);
}

TEST(FieldMapper, NoMapWithoutColumns) {
    EXPECT_FALSE(FieldMapper::ShapeOf(Spread(50, 600, 400, 3), 600, 400, 0).has_value());
    EXPECT_TRUE(FieldMapper::CellValues(Spread(50, 600, 400, 3), 600, 400, 0, 4).empty());
}

} // namespace
