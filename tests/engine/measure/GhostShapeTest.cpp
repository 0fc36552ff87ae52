// The shape measures of the stacked core (Ghost::Peak, StackNoise, Smear, Tail, WingShare, Signature,
// SignatureNoise).

#include "engine/measure/Ghost.h"

#include "StackFrames.h"
#include "common/Errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

constexpr std::uint32_t kSeed = 1217;

// A stack built the way Analyze builds it, from 60 stars of the given shape: a main elliptical Gaussian
// (sigmaX along angleDeg) and an optional second component `tailOffset` pixels along +x with `tailShare` of the
// peak.
PsfStack StackOfStars(double sigmaX, double sigmaY, double angleDeg, double tailOffset = 0, double tailShare = 0) {
    FitsImage image = BlankFrame(1000, 800, 500);
    std::vector<Star> stars;
    for (const auto& [x, y] : GridPositions(1000, 800, 60, 100, 60)) {
        AddGaussian(image, x, y, 30000, sigmaX, sigmaY, angleDeg);
        if (tailShare > 0)
            AddGaussian(image, x + tailOffset, y, 30000 * tailShare, 2, 2);
        stars.push_back(MakeStar(x, y, 1000, 500));
    }
    AddNoise(image, 5, kSeed);
    auto stack = Ghost::Stack(image, stars, 45, 60, 0);
    EXPECT_TRUE(stack.has_value());
    return stack ? *stack : PsfStack{};
}

// ---- Peak ----

struct PeakCase {
    std::string name;
    // (dx, dy, value) entries on a zero stack
    std::vector<std::tuple<int, int, float>> entries;
    double x;
    double y;
};
void PrintTo(const PeakCase& c, std::ostream* os) {
    *os << c.name;
}

class GhostPeakTest : public ::testing::TestWithParam<PeakCase> {};

TEST_P(GhostPeakTest, FindsTheVertexOfTheParabolaThroughTheMaximum) {
    const PeakCase& c = GetParam();
    PsfStack stack = StackFrom(45, [](int, int) { return 0.0f; });
    for (const auto& [dx, dy, v] : c.entries)
        EntryAt(stack, dx, dy) = v;
    const StackPeak peak = Ghost::Peak(stack);
    EXPECT_DOUBLE_EQ(peak.X, c.x);
    EXPECT_DOUBLE_EQ(peak.Y, c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GhostPeakTest,
    ::testing::Values(
        PeakCase{"EqualNeighbours", {{0, 0, 1}, {-1, 0, 0.5f}, {1, 0, 0.5f}, {0, -1, 0.5f}, {0, 1, 0.5f}}, 0, 0},
        // (l - r) 0.5 / (l - 2c + r) = (0.5 - 0.75) 0.5 / (0.5 - 2 + 0.75) = 1/6
        PeakCase{"BrighterRightNeighbour", {{0, 0, 1}, {-1, 0, 0.5f}, {1, 0, 0.75f}}, 1.0 / 6, 0},
        PeakCase{"BrighterLowerNeighbour", {{2, -1, 1}, {2, -2, 0.75f}, {2, 0, 0.5f}}, 2, -1 - 1.0 / 6},
        // The maximum at the edge of the searched 7 x 7 with a brighter entry outside it: l - 2c + r >= 0.
        PeakCase{"NeighbourNotLower", {{-3, 0, 1}, {-4, 0, 1.2f}, {-2, 0, 0.9f}}, -3, 0},
        PeakCase{"FirstOfEqualMaxima", {{1, 1, 1}, {2, 2, 1}}, 1, 1},
        PeakCase{"MaximumOutsideTheSearchedBlock", {{10, 0, 5}, {0, 0, 1}}, 0, 0}),
    [](const auto& info) { return info.param.name; });

// ---- FWHM limits ----

struct FwhmCase {
    std::string name;
    double fwhm;
    bool measured;  // smear, tail, wing share
    bool signature; // signature and its noise
};
void PrintTo(const FwhmCase& c, std::ostream* os) {
    *os << c.name;
}

class GhostShapeFwhmTest : public ::testing::TestWithParam<FwhmCase> {};

TEST_P(GhostShapeFwhmTest, MeasuresOnlyCoresOfUsableSize) {
    const FwhmCase& c = GetParam();
    // A wide core so that both signature rings hold light at every FWHM of the table.
    const PsfStack stack = GaussianStack(6);
    EXPECT_EQ(Ghost::Smear(stack, c.fwhm).has_value(), c.measured);
    EXPECT_EQ(Ghost::Tail(stack, c.fwhm).has_value(), c.measured);
    EXPECT_EQ(Ghost::WingShare(stack, c.fwhm).has_value(), c.measured);
    EXPECT_EQ(Ghost::Signature(stack, c.fwhm).has_value(), c.signature);
    EXPECT_EQ(Ghost::SignatureNoise(stack, c.fwhm).has_value(), c.signature);
}

INSTANTIATE_TEST_SUITE_P(Cases, GhostShapeFwhmTest,
                         ::testing::Values(FwhmCase{"Fwhm2_49", 2.49, false, false},
                                           FwhmCase{"Fwhm2_5", 2.5, true, true}, FwhmCase{"Fwhm14_3", 14.3, true, true},
                                           FwhmCase{"Fwhm14_4", 14.4, true, false}),
                         [](const auto& info) { return info.param.name; });

// ---- Round stacks ----

TEST(GhostShapeTest, ARoundStackHasNoSmearTailOrSignature) {
    const PsfStack stack = GaussianStack(2.5);
    const double fwhm = 2.3548 * 2.5;
    const auto smear = Ghost::Smear(stack, fwhm);
    ASSERT_TRUE(smear.has_value());
    EXPECT_EQ(smear->Ellip, 0.0);
    const auto tail = Ghost::Tail(stack, fwhm);
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(tail->Shift, 0.0);
    EXPECT_NEAR(tail->Dx, 0.0, 1e-12);
    EXPECT_NEAR(tail->Dy, 0.0, 1e-12);
    const auto signature = Ghost::Signature(stack, fwhm);
    ASSERT_TRUE(signature.has_value());
    ASSERT_EQ(signature->size(), 12u);
    for (double v : *signature)
        EXPECT_EQ(v, 0.0);
    // Without noise the signature's noise is 0 too.
    EXPECT_EQ(Ghost::SignatureNoise(stack, fwhm), 0.0);
    EXPECT_NEAR(Ghost::StackNoise(stack, fwhm), 0.0, 1e-30);
}

// ---- Smear ----

struct SmearCase {
    std::string name;
    double angle;
};
void PrintTo(const SmearCase& c, std::ostream* os) {
    *os << c.name;
}

class GhostSmearTest : public ::testing::TestWithParam<SmearCase> {};

TEST_P(GhostSmearTest, MeasuresTheElongationOfTheStackedStars) {
    const SmearCase& c = GetParam();
    const PsfStack stack = StackOfStars(3, 2, c.angle);
    const double fwhm = 2.3548 * 2.5;
    const auto smear = Ghost::Smear(stack, fwhm);
    ASSERT_TRUE(smear.has_value());
    // Moments of a 3 x 2 Gaussian: (9 - 4) / 13 = 0.385 untruncated; the 2.5 FWHM aperture lowers it a little.
    EXPECT_GT(smear->Ellip, 0.3);
    EXPECT_LT(smear->Ellip, 0.39);
    // An angle just below 180 rounds to 180.0, the same direction as 0.
    const double off = std::fmod(std::fabs(smear->Angle - c.angle), 180.0);
    EXPECT_LT(std::min(off, 180 - off), 1.0);
    EXPECT_GT(smear->Noise, 0.0);
    EXPECT_LT(smear->Noise, 0.01);
    EXPECT_EQ(smear->Ellip, std::nearbyint(smear->Ellip * 1e3) / 1e3);
    EXPECT_EQ(smear->Angle, std::nearbyint(smear->Angle * 10) / 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, GhostSmearTest,
                         ::testing::Values(SmearCase{"Along0", 0}, SmearCase{"Along30", 30}, SmearCase{"Along90", 90},
                                           SmearCase{"Along135", 135}),
                         [](const auto& info) { return info.param.name; });

TEST(GhostSmearTest, NeedsLightInTheCore) {
    EXPECT_FALSE(Ghost::Smear(StackFrom(45, [](int, int) { return 0.0f; }), 4).has_value());
    EXPECT_FALSE(Ghost::Smear(StackFrom(45, [](int, int) { return -0.1f; }), 4).has_value());
}

// ---- Tail ----

TEST(GhostTailTest, MeasuresTheOffsetOfTheLightFromThePeak) {
    // A companion of 30 % of the peak 4 pixels to the right of every star.
    const PsfStack stack = StackOfStars(2, 2, 0, 4, 0.3);
    const double fwhm = 2.3548 * 2;
    const auto tail = Ghost::Tail(stack, fwhm);
    ASSERT_TRUE(tail.has_value());
    EXPECT_GT(tail->Dx, 0.5);
    EXPECT_LT(tail->Dx, 1.5);
    EXPECT_NEAR(tail->Dy, 0.0, 0.05);
    EXPECT_NEAR(tail->Shift, std::hypot(tail->Dx, tail->Dy) / fwhm, 5e-4);

    const auto round = Ghost::Tail(StackOfStars(2, 2, 0), fwhm);
    ASSERT_TRUE(round.has_value());
    EXPECT_LT(round->Shift, 0.01);
}

TEST(GhostTailTest, NeedsLightAroundThePeak) {
    EXPECT_FALSE(Ghost::Tail(StackFrom(45, [](int, int) { return 0.0f; }), 4).has_value());
}

// ---- Wing share ----

struct WingCase {
    std::string name;
    double fwhm;
    int ring;                    // the only ring holding light (value 1), -1 for none
    std::optional<double> share; // expected
};
void PrintTo(const WingCase& c, std::ostream* os) {
    *os << c.name;
}

class GhostWingShareTest : public ::testing::TestWithParam<WingCase> {};

TEST_P(GhostWingShareTest, SplitsTheRingsIntoCoreAndWings) {
    const WingCase& c = GetParam();
    const PsfStack stack = StackFrom(45, [&c](int dx, int dy) {
        return static_cast<int>(std::nearbyint(std::hypot(dx, dy))) == c.ring ? 1.0f : 0.0f;
    });
    EXPECT_EQ(Ghost::WingShare(stack, c.fwhm), c.share);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GhostWingShareTest,
    ::testing::Values(WingCase{"Fwhm3LastCoreRing", 3, 6, 0.0}, WingCase{"Fwhm3FirstWingRing", 3, 7, 1.0},
                      WingCase{"Fwhm3LastWingRing", 3, 18, 1.0}, WingCase{"Fwhm3BeyondTheWings", 3, 19, std::nullopt},
                      WingCase{"Fwhm8LastWingRing", 8, 39, 1.0}, WingCase{"Fwhm8EdgeRing", 8, 40, std::nullopt},
                      WingCase{"NoLight", 3, -1, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(GhostWingShareTest, WingsBelowTheEdgeLevelGiveZero) {
    // A core and an outer edge at 0.01 with empty wings between them: the wing sum is negative.
    const PsfStack stack = StackFrom(45, [](int dx, int dy) {
        const double r = std::hypot(dx, dy);
        if (r >= 39.5)
            return 0.01f;
        return static_cast<float>(std::exp(-0.5 * r * r / 4));
    });
    EXPECT_EQ(Ghost::WingShare(stack, 3), 0.0);
}

TEST(GhostWingShareTest, GrowsWithTheLightInTheWings) {
    const double fwhm = 2.3548 * 2;
    PsfStack stack = StackOfStars(2, 2, 0);
    const auto base = Ghost::WingShare(stack, fwhm);
    ASSERT_TRUE(base.has_value());
    EXPECT_LT(*base, 0.02);
    // A broad wing of 2 % of the peak with sigma 8 puts about 3.6 of 33 units of light into rings 10 to 28.
    for (int dy = -45; dy <= 45; ++dy)
        for (int dx = -45; dx <= 45; ++dx)
            EntryAt(stack, dx, dy) += static_cast<float>(0.02 * std::exp(-0.5 * (dx * dx + dy * dy) / 64.0));
    const auto share = Ghost::WingShare(stack, fwhm);
    ASSERT_TRUE(share.has_value());
    EXPECT_GT(*share, *base + 0.07);
    EXPECT_LT(*share, *base + 0.15);
}

// ---- Signature ----

TEST(GhostSignatureTest, ShowsTheSecondHarmonicOfAnElongatedCore) {
    const double fwhm = 2.3548 * 2.5;
    const auto along0 = Ghost::Signature(StackOfStars(3, 2, 0), fwhm);
    ASSERT_TRUE(along0.has_value());
    // cos 2 theta positive along x, sin 2 theta near 0; the odd harmonics vanish for a centred ellipse.
    EXPECT_GT((*along0)[2], 0.05);
    EXPECT_NEAR((*along0)[3], 0.0, 0.01);
    EXPECT_NEAR((*along0)[0], 0.0, 0.01);
    EXPECT_NEAR((*along0)[4], 0.0, 0.01);
    EXPECT_GT((*along0)[8], 0.05);
    const auto along90 = Ghost::Signature(StackOfStars(3, 2, 90), fwhm);
    ASSERT_TRUE(along90.has_value());
    EXPECT_LT((*along90)[2], -0.05);
    const auto along45 = Ghost::Signature(StackOfStars(3, 2, 45), fwhm);
    ASSERT_TRUE(along45.has_value());
    EXPECT_GT((*along45)[3], 0.05);
    EXPECT_NEAR((*along45)[2], 0.0, 0.01);
    for (double v : *along45)
        EXPECT_EQ(v, std::nearbyint(v * 1e4) / 1e4);
}

TEST(GhostSignatureTest, ItsNoiseFollowsTheStackNoise) {
    // A broad profile (light in both rings) with uniform noise of +-amplitude from a fixed seed.
    const auto noisyStack = [](float amplitude) {
        std::mt19937 random(kSeed);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        return StackFrom(45, [&](int dx, int dy) {
            return static_cast<float>(std::exp(-std::hypot(dx, dy) / 8)) + amplitude * uniform(random);
        });
    };
    const auto low = Ghost::SignatureNoise(noisyStack(0.01f), 5);
    const auto high = Ghost::SignatureNoise(noisyStack(0.02f), 5);
    ASSERT_TRUE(low && high);
    EXPECT_GT(*low, 0.0);
    EXPECT_NEAR(*high / *low, 2.0, 0.1);
}

TEST(GhostSignatureTest, NeedsLightInBothRings) {
    // Light only inside 1 FWHM.
    const PsfStack core = StackFrom(45, [](int dx, int dy) { return dx * dx + dy * dy <= 4 ? 1.0f : 0.0f; });
    EXPECT_FALSE(Ghost::Signature(core, 4).has_value());
    EXPECT_FALSE(Ghost::SignatureNoise(core, 4).has_value());
}

TEST(GhostShapeTest, RejectsAStackOfAnotherSize) {
    const PsfStack streakSized = GaussianStack(2, 128);
    EXPECT_THROW(Ghost::Peak(streakSized), IndexOutOfRangeException);
    EXPECT_THROW(Ghost::Smear(streakSized, 4), IndexOutOfRangeException);
    EXPECT_THROW(Ghost::Signature(streakSized, 4), IndexOutOfRangeException);
}

} // namespace
