// FrameAnalyzer::Analyze with the PSF stacks (ghost, core shape, streak) and the halo: which result fields they
// fill, from synthetic frames with known truth.

#include "engine/measure/FrameAnalyzer.h"

#include "StackFrames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

constexpr std::uint32_t kSeed = 4242;

// Gaussian stars of sigma 2 and peak 20,000 on a sky of 1000 with noise 10, 150 pixels apart, each with a diffuse
// copy (sigma 4, peak 40: too faint to be detected itself) 20 columns right and 10 rows down.
FitsImage GhostFrame(std::size_t count) {
    FitsImage image = BlankFrame(1200, 1000, 1000);
    const auto positions = GridPositions(1200, 1000, 150, 150, 140);
    EXPECT_GE(positions.size(), count);
    for (std::size_t i = 0; i < count && i < positions.size(); ++i) {
        const auto [x, y] = positions[i];
        AddGaussian(image, x, y, 20000, 2, 2);
        AddGaussian(image, x + 20, y + 10, 40, 4, 4);
    }
    AddNoise(image, 10, kSeed);
    return image;
}

TEST(AnalyzeStacksTest, FillsTheGhostShapeAndStreakFields) {
    const FitsImage image = GhostFrame(35);
    const FrameResult result = FrameAnalyzer::Analyze(image, "ghosts.fits");
    ASSERT_EQ(result.NStars, 35);
    ASSERT_GT(result.StarFwhm(), 4.0);

    ASSERT_TRUE(result.GhostStrength.has_value());
    EXPECT_NEAR(*result.GhostStrength, 40.0 / 20000, 0.0005);
    // The diffuse copy's top is flat to within the stack noise: its highest entry is within a pixel of its centre.
    EXPECT_NEAR(result.GhostDx, 20, 1);
    EXPECT_NEAR(result.GhostDy, 10, 1);

    ASSERT_TRUE(result.SmearEllip.has_value());
    EXPECT_LT(*result.SmearEllip, 0.05);
    EXPECT_TRUE(result.SmearNoise.has_value());
    ASSERT_TRUE(result.ShapeSignature.has_value());
    EXPECT_EQ(result.ShapeSignature->size(), 12u);
    EXPECT_TRUE(result.ShapeNoise.has_value());
    EXPECT_TRUE(result.WingShare.has_value());
    ASSERT_TRUE(result.TailShift.has_value());
    EXPECT_LT(*result.TailShift, 0.05);
    EXPECT_EQ(result.TailDx, std::nearbyint(result.TailDx * 100) / 100);

    EXPECT_TRUE(result.StreakExcess.has_value());
    EXPECT_TRUE(result.StreakZ.has_value());
}

TEST(AnalyzeStacksTest, FewerThanFifteenStarsLeaveEveryStackFieldAbsent) {
    const FitsImage image = GhostFrame(14);
    const FrameResult result = FrameAnalyzer::Analyze(image, "few.fits");
    ASSERT_EQ(result.NStars, 14);
    EXPECT_GT(result.MedianFwhm, 0.0); // the star measures are there
    EXPECT_FALSE(result.GhostStrength.has_value());
    EXPECT_EQ(result.GhostDx, 0);
    EXPECT_EQ(result.GhostDy, 0);
    EXPECT_FALSE(result.SmearEllip.has_value());
    EXPECT_EQ(result.SmearAngle, 0.0);
    EXPECT_FALSE(result.SmearNoise.has_value());
    EXPECT_FALSE(result.ShapeSignature.has_value());
    EXPECT_FALSE(result.ShapeNoise.has_value());
    EXPECT_FALSE(result.WingShare.has_value());
    EXPECT_FALSE(result.TailShift.has_value());
    EXPECT_EQ(result.TailDx, 0.0);
    EXPECT_EQ(result.TailDy, 0.0);
    EXPECT_FALSE(result.StreakExcess.has_value());
    EXPECT_FALSE(result.StreakZ.has_value());
    EXPECT_EQ(result.StreakDx, 0.0);
    EXPECT_EQ(result.StreakDy, 0.0);
    EXPECT_EQ(result.StreakLength, 0);
}

TEST(AnalyzeStacksTest, MeasuresTheHaloOfABrightStarAlsoWithoutOtherStars) {
    // One bright star with a glow of 300 out to 110 pixels on a sky of 1000 (noise 5): the halo is measured
    // even though the frame has too few stars for any stack.
    FitsImage image = BlankFrame(1400, 1400, 1000);
    for (std::int64_t y = 0; y < 1400; ++y)
        for (std::int64_t x = 0; x < 1400; ++x)
            if (std::hypot(x - 700.0, y - 700.0) <= 110)
                PixelAt(image, x, y) += 300;
    AddGaussian(image, 700, 700, 40000, 3, 3);
    AddNoise(image, 5, kSeed);
    const FrameResult result = FrameAnalyzer::Analyze(image, "halo.fits");
    ASSERT_TRUE(result.HaloGlow.has_value());
    EXPECT_NEAR(*result.HaloGlow, 300, 2);
    ASSERT_TRUE(result.HaloSpread.has_value());
    EXPECT_NEAR(*result.HaloSpread, 0.0, 0.01);
    EXPECT_FALSE(result.GhostStrength.has_value());

    // A frame without a bright star has no halo values.
    const FrameResult plain = FrameAnalyzer::Analyze(GhostFrame(14), "plain.fits");
    EXPECT_FALSE(plain.HaloGlow.has_value());
    EXPECT_FALSE(plain.HaloSpread.has_value());
}

} // namespace
