#include "engine/measure/Moments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vantorel;

namespace {

TEST(Moments, NoPositiveWeightGivesTheBoxCentreAndUnitAxes) {
    const std::vector<double> values(6, 0.0);
    const auto m = Moments::Measure(values, 3, 2);
    EXPECT_EQ(m.Cx, 1.5);
    EXPECT_EQ(m.Cy, 1.0);
    EXPECT_EQ(m.SemiMajor, 1);
    EXPECT_EQ(m.SemiMinor, 1);
}

TEST(Moments, ElongatedBlobHasItsAxesAlongTheLongSide) {
    // Weights along a row: variance in x of {0..4} uniform is 2, none in y.
    std::vector<double> values(5 * 3, 0.0);
    for (int x = 0; x < 5; ++x)
        values[1 * 5 + x] = 1;
    const auto m = Moments::Measure(values, 5, 3);
    EXPECT_DOUBLE_EQ(m.Cx, 2);
    EXPECT_DOUBLE_EQ(m.Cy, 1);
    EXPECT_DOUBLE_EQ(m.SemiMajor, std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(m.SemiMinor, 0.1); // no spread across: the floor
}

TEST(Moments, SmallRoundBlobGetsTheSemiMajorFloor) {
    const std::vector<double> values = {0, 1, 0, 1, 4, 1, 0, 1, 0};
    const auto m = Moments::Measure(values, 3, 3);
    EXPECT_DOUBLE_EQ(m.Cx, 1);
    EXPECT_DOUBLE_EQ(m.Cy, 1);
    EXPECT_EQ(m.SemiMajor, 1); // sqrt(0.25) below the floor of 1
    EXPECT_DOUBLE_EQ(m.SemiMinor, 0.5);
}

TEST(Moments, DiagonalBlobMixesTheAxes) {
    // Equal weights on the diagonal (0,0) (1,1) (2,2): mxx = myy = mxy = 2/3; eigenvalues 4/3 and 0.
    std::vector<double> values(9, 0.0);
    values[0] = values[4] = values[8] = 1;
    const auto m = Moments::Measure(values, 3, 3);
    EXPECT_NEAR(m.SemiMajor, std::sqrt(4.0 / 3.0), 1e-12);
    EXPECT_NEAR(m.SemiMinor, 0.1, 1e-6);
}

} // namespace
