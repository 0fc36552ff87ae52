#include "engine/measure/Ghost.h"

#include "StackFrames.h"
#include "common/Errors.h"
#include "common/Numeric.h"

#include "tests/support/ThreadCounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

constexpr double kSky = 1000;
constexpr double kStarSigma = 2;
constexpr double kFwhm = 2.3548 * kStarSigma;
constexpr std::uint32_t kSeed = 20261217;

// A frame of well separated Gaussian stars: `bright` stars of peak 20,000 then `faint` stars of peak 8,000 (the
// flux order the stacks follow), each with a faint copy at (ghostDx, ghostDy) holding the given fraction of its
// peak.
struct Field {
    FitsImage Image;
    std::vector<Star> Stars;
};

Field GhostField(std::size_t bright, std::size_t faint, double strength, double faintStrength, int ghostDx,
                 int ghostDy) {
    Field field;
    field.Image = BlankFrame(1200, 1200, static_cast<float>(kSky));
    const auto positions = GridPositions(1200, 1200, 100, 100, 150);
    EXPECT_GE(positions.size(), bright + faint);
    for (std::size_t i = 0; i < bright + faint; ++i) {
        const auto [x, y] = positions[i];
        const bool isBright = i < bright;
        const double peak = isBright ? 20000 : 8000;
        const double ghost = isBright ? strength : faintStrength;
        AddGaussian(field.Image, x, y, peak, kStarSigma, kStarSigma);
        if (ghost > 0)
            AddGaussian(field.Image, x + ghostDx, y + ghostDy, peak * ghost, kStarSigma, kStarSigma);
        field.Stars.push_back(MakeStar(x, y, peak * 2 * 3.14159 * kStarSigma * kStarSigma, kSky));
    }
    AddNoise(field.Image, 10, kSeed);
    return field;
}

// ---- Stack ----

TEST(GhostStackTest, NormalisesEveryStampToItsPeak) {
    const Field field = GhostField(20, 0, 0, 0, 0, 0);
    const auto stack = Ghost::Stack(field.Image, field.Stars, 45, 60, 0);
    ASSERT_TRUE(stack.has_value());
    EXPECT_EQ(stack->Radius, 45);
    ASSERT_EQ(stack->Values.size(), 91u * 91u);
    EXPECT_NEAR(stack->At(0, 0), 1.0, 1e-6); // every stamp's centre is exactly its peak
    EXPECT_NEAR(stack->At(2, 0), std::exp(-0.5), 0.01);
    EXPECT_NEAR(stack->At(0, -2), std::exp(-0.5), 0.01);
    EXPECT_NEAR(stack->At(30, 30), 0.0, 0.002);
}

struct StackCase {
    std::string name;
    std::size_t stars;
    // Applied to the star list before stacking.
    void (*edit)(std::vector<Star>&, FitsImage&);
    bool hasStack;
};
void PrintTo(const StackCase& c, std::ostream* os) {
    *os << c.name;
}

void NoEdit(std::vector<Star>&, FitsImage&) {}
void FirstOnMargin(std::vector<Star>& stars, FitsImage&) {
    stars[0].X = 45; // exactly R: the margin test is strict
}
void FirstSaturated(std::vector<Star>& stars, FitsImage&) {
    stars[0].Saturated = true;
}
void FirstWithoutPeak(std::vector<Star>& stars, FitsImage& image) {
    stars[0].Background = PixelAt(image, static_cast<std::int64_t>(stars[0].X), static_cast<std::int64_t>(stars[0].Y));
}
void FirstOnRightMargin(std::vector<Star>& stars, FitsImage& image) {
    stars[0].X = image.Width - 45 - 1; // X must stay below Width - R - 1
}
void FirstJustInsideMargin(std::vector<Star>& stars, FitsImage& image) {
    stars[0].X = 45.0001; // rounds to 45: its stamp starts at column 0
    AddGaussian(image, 45, 100, 5000, 2, 2);
}

class GhostStackCaseTest : public ::testing::TestWithParam<StackCase> {};

TEST_P(GhostStackCaseTest, NeedsFifteenUsableStars) {
    const StackCase& c = GetParam();
    FitsImage image = BlankFrame(1600, 200, 100);
    std::vector<Star> stars;
    for (std::size_t i = 0; i < c.stars; ++i) {
        const double x = 100 + 100.0 * static_cast<double>(i);
        AddGaussian(image, x, 100, 5000, 2, 2);
        stars.push_back(MakeStar(x, 100, 1000.0 - static_cast<double>(i), 100));
    }
    c.edit(stars, image);
    EXPECT_EQ(Ghost::Stack(image, stars, 45, 60, 0).has_value(), c.hasStack);
}

INSTANTIATE_TEST_SUITE_P(Cases, GhostStackCaseTest,
                         ::testing::Values(StackCase{"FourteenStars", 14, NoEdit, false},
                                           StackCase{"FifteenStars", 15, NoEdit, true},
                                           StackCase{"StarExactlyOnTheMargin", 15, FirstOnMargin, false},
                                           StackCase{"StarOnTheRightMargin", 15, FirstOnRightMargin, false},
                                           StackCase{"StarJustInsideTheMargin", 15, FirstJustInsideMargin, true},
                                           StackCase{"SaturatedStar", 15, FirstSaturated, false},
                                           StackCase{"StarWithoutPeak", 15, FirstWithoutPeak, false}),
                         [](const auto& info) { return info.param.name; });

// Stars whose stamps hold chosen values at offset (5, 0): peak 1000 over a background of 0.
std::optional<PsfStack> StackOfValues(const std::vector<float>& atFive, float nanAtSix = 0, std::size_t nans = 0) {
    FitsImage image = BlankFrame(100 * static_cast<std::int32_t>(atFive.size()) + 100, 200, 0);
    std::vector<Star> stars;
    for (std::size_t i = 0; i < atFive.size(); ++i) {
        const std::int64_t x = 100 + 100 * static_cast<std::int64_t>(i);
        PixelAt(image, x, 100) = 1000;
        PixelAt(image, x + 5, 100) = atFive[i];
        PixelAt(image, x + 6, 100) = i < nans ? std::numeric_limits<float>::quiet_NaN() : nanAtSix * (i + 1);
        stars.push_back(MakeStar(static_cast<double>(x), 100, 1.0, 0));
    }
    return Ghost::Stack(image, stars, 45, 60, 0);
}

TEST(GhostStackTest, TakesTheUpperOfTheTwoMiddleValuesForAnEvenCount) {
    // 16 stamps holding 0.01 ... 0.16 in a shuffled order: the 9th smallest is taken.
    std::vector<float> values;
    for (int k : {7, 3, 15, 1, 9, 12, 5, 16, 2, 11, 8, 14, 4, 13, 6, 10})
        values.push_back(static_cast<float>(10 * k));
    const auto stack = StackOfValues(values);
    ASSERT_TRUE(stack.has_value());
    EXPECT_EQ(stack->At(5, 0), 90.0f / 1000.0f);
    // 15 stamps: the 8th smallest.
    values.erase(values.begin() + 2); // drops 0.15
    const auto odd = StackOfValues(values);
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->At(5, 0), 80.0f / 1000.0f);
}

TEST(GhostStackTest, OrdersNanBeforeEveryNumber) {
    // 16 stamps at offset (6, 0): 3 NaN and the 13 numbers 40, 50, ..., 160 (stamp i holds 10 (i + 1)); the
    // 9th smallest in NaN-first order is the 6th number, 90.
    const std::vector<float> atFive(16, 1.0f);
    const auto stack = StackOfValues(atFive, 10, 3);
    ASSERT_TRUE(stack.has_value());
    EXPECT_EQ(stack->At(6, 0), 90.0f / 1000.0f);
    // With 9 NaN stamps of 16 the 9th smallest is NaN.
    const auto mostlyNan = StackOfValues(atFive, 10, 9);
    ASSERT_TRUE(mostlyNan.has_value());
    EXPECT_TRUE(std::isnan(mostlyNan->At(6, 0)));
}

TEST(GhostStackTest, PassesOverTheBrightestCandidatesWhenAskedTo) {
    // 20 bright and 20 faint stars: skipping 20 leaves exactly the faint ones, taking 14 of them is too few.
    Field field = GhostField(20, 20, 0, 0.1, 20, 10);
    const auto faint = Ghost::Stack(field.Image, field.Stars, 45, 300, 20);
    ASSERT_TRUE(faint.has_value());
    EXPECT_NEAR(faint->At(20, 10), 0.1, 0.01);
    EXPECT_FALSE(Ghost::Stack(field.Image, field.Stars, 45, 14, 20).has_value());
    EXPECT_FALSE(Ghost::Stack(field.Image, field.Stars, 45, 300, 26).has_value());
}

TEST(GhostStackTest, DoesNotDependOnTheThreadCount) {
    const Field field = GhostField(60, 0, 0.03, 0, 12, -7);
    const auto [single, parallel] = vantorel::testing::OnOneAndSixteenThreads(
        [&] { return Ghost::Stack(field.Image, field.Stars, 128, 40, 0); });
    ASSERT_TRUE(single && parallel);
    ASSERT_EQ(single->Values.size(), parallel->Values.size());
    EXPECT_EQ(std::memcmp(single->Values.data(), parallel->Values.data(), single->Values.size() * sizeof(float)), 0);
}

// The stack written out plainly: candidates, stamps, and every entry's value at index n / 2 after a full sort in
// NaN-first order.
PsfStack ReferenceStack(const FitsImage& image, const std::vector<Star>& stars, int radius, std::size_t take) {
    std::vector<Star> candidates;
    for (const Star& s : stars)
        if (!s.Saturated && s.X > radius && s.Y > radius && s.X < image.Width - radius - 1 &&
            s.Y < image.Height - radius - 1)
            candidates.push_back(s);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Star& a, const Star& b) { return a.Flux > b.Flux; });
    const int side = 2 * radius + 1;
    std::vector<std::vector<float>> stamps;
    for (std::size_t i = 0; i < candidates.size() && i < take; ++i) {
        const auto cx = static_cast<std::int64_t>(std::nearbyint(candidates[i].X));
        const auto cy = static_cast<std::int64_t>(std::nearbyint(candidates[i].Y));
        const auto b = static_cast<float>(candidates[i].Background);
        const float peak = image.Pixels[static_cast<std::size_t>(cy * image.Width + cx)] - b;
        if (peak <= 0)
            continue;
        std::vector<float> stamp;
        for (std::int64_t dy = -radius; dy <= radius; ++dy)
            for (std::int64_t dx = -radius; dx <= radius; ++dx)
                stamp.push_back((image.Pixels[static_cast<std::size_t>((cy + dy) * image.Width + cx + dx)] - b) / peak);
        stamps.push_back(std::move(stamp));
    }
    PsfStack stack;
    stack.Radius = radius;
    for (std::size_t e = 0; e < static_cast<std::size_t>(side * side); ++e) {
        std::vector<double> column;
        for (const auto& stamp : stamps)
            column.push_back(stamp[e]);
        std::sort(column.begin(), column.end(), NanFirstLess{});
        stack.Values.push_back(static_cast<float>(column[column.size() / 2]));
    }
    return stack;
}

struct ReferenceCase {
    std::string name;
    int radius;
    int take;
    int stars;
};
void PrintTo(const ReferenceCase& c, std::ostream* os) {
    *os << c.name;
}

class GhostStackReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(GhostStackReferenceTest, EqualsThePlainMedianOfTheStamps) {
    const ReferenceCase& c = GetParam();
    constexpr std::uint32_t seed = 8675309;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    FitsImage image = BlankFrame(1500, 1200, 200);
    AddNoise(image, 30, seed);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(0, 1500);
    std::uniform_real_distribution<double> y(0, 1200);
    std::uniform_real_distribution<double> flux(1000, 50000);
    std::vector<Star> stars;
    for (int i = 0; i < c.stars; ++i) {
        Star s = MakeStar(x(random), y(random), flux(random), 200);
        AddGaussian(image, s.X, s.Y, s.Flux / 10, 2, 2);
        stars.push_back(s);
    }
    // A few scattered NaN pixels (about one per stamp): the lanes of 16 entries that hold one take the NaN-first
    // path, the others the sorting network.
    for (int i = 0; i < 150; ++i)
        PixelAt(image, static_cast<std::int64_t>(x(random)), static_cast<std::int64_t>(y(random))) =
            std::numeric_limits<float>::quiet_NaN();
    const auto fast = Ghost::Stack(image, stars, c.radius, c.take, 0);
    ASSERT_TRUE(fast.has_value());
    const PsfStack plain = ReferenceStack(image, stars, c.radius, static_cast<std::size_t>(c.take));
    ASSERT_EQ(fast->Values.size(), plain.Values.size());
    std::size_t differing = 0;
    for (std::size_t e = 0; e < plain.Values.size(); ++e) {
        const float a = fast->Values[e];
        const float b = plain.Values[e];
        if (!(a == b || (std::isnan(a) && std::isnan(b))))
            ++differing;
    }
    EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, GhostStackReferenceTest,
                         ::testing::Values(ReferenceCase{"FifteenStamps", 45, 15, 40},
                                           ReferenceCase{"SixteenStamps", 45, 16, 40},
                                           ReferenceCase{"MainStack", 45, 60, 120},
                                           ReferenceCase{"FaintStack", 45, 300, 400},
                                           ReferenceCase{"StreakStack", 128, 40, 120}),
                         [](const auto& info) { return info.param.name; });

TEST(GhostStackTest, RejectsAPlaneSmallerThanItsSize) {
    FitsImage image = BlankFrame(100, 100, 0);
    image.Pixels.resize(50);
    EXPECT_THROW(Ghost::Stack(image, {}, 45, 60, 0), InvalidDataException);
}

// ---- Ring profile and residuals ----

TEST(GhostRadialTest, TakesTheUpperMedianOfEachRing) {
    PsfStack stack = GaussianStack(3);
    // Ring 10 holds 56 entries: its upper median is the 29th smallest, so raising 28 of them moves it and
    // raising 27 does not.
    std::vector<std::pair<int, int>> ring10;
    for (int dy = -45; dy <= 45; ++dy)
        for (int dx = -45; dx <= 45; ++dx)
            if (std::nearbyint(std::sqrt(dx * dx + dy * dy)) == 10)
                ring10.emplace_back(dx, dy);
    ASSERT_EQ(ring10.size(), 56u);
    for (std::size_t i = 0; i < 27; ++i)
        EntryAt(stack, ring10[i].first, ring10[i].second) = 5;
    const auto before = Ghost::Radial(stack);
    EXPECT_LT(before[10], 1.0f);
    EntryAt(stack, ring10[27].first, ring10[27].second) = 5;
    EXPECT_EQ(Ghost::Radial(stack)[10], 5.0f);
    EXPECT_EQ(before[0], 1.0f);
}

TEST(GhostRadialTest, RejectsAStackOfAnotherSize) {
    EXPECT_THROW(Ghost::Radial(GaussianStack(2, 128)), IndexOutOfRangeException);
}

TEST(GhostLeftoverTest, AveragesTheResidualOverTheBlockInsideTheStack) {
    PsfStack stack = StackFrom(45, [](int, int) { return 0.0f; });
    EntryAt(stack, 20, 0) = 0.09f;
    const auto profile = Ghost::Radial(stack);
    EXPECT_NEAR(Ghost::LeftoverAt(stack, 20, 0, profile), 0.01, 1e-9);
    EXPECT_NEAR(Ghost::LeftoverAt(stack, 21, 1, profile), 0.01, 1e-9);
    EXPECT_EQ(Ghost::LeftoverAt(stack, 23, 0, profile), 0.0);
    // At the stack's corner every position lies beyond ring 45: nothing is used.
    EXPECT_EQ(Ghost::LeftoverAt(stack, 45, 45, profile), 0.0);
    // At the edge only the positions inside the stack count: (45, 0) and (44, 0) rows -1 to 1 give 6.
    EntryAt(stack, 45, 0) = 0.6f;
    EXPECT_NEAR(Ghost::LeftoverAt(stack, 45, 0, Ghost::Radial(stack)), 0.1, 1e-7);
}

TEST(GhostSmoothedNoiseTest, IsZeroForARoundStackAndGrowsWithNoise) {
    EXPECT_EQ(Ghost::SmoothedNoise(GaussianStack(2)), 0.0);
    std::mt19937 random(kSeed);
    std::uniform_real_distribution<float> uniform(-0.01f, 0.01f);
    const PsfStack noisy = StackFrom(45, [&](int, int) { return uniform(random); });
    const double noise = Ghost::SmoothedNoise(noisy);
    // 3 x 3 means of uniform noise of sigma 0.0058: about 0.0019.
    EXPECT_GT(noise, 0.001);
    EXPECT_LT(noise, 0.003);
}

// ---- Reflection ghost ----

TEST(GhostMeasureTest, FindsAFaintCopyOfEveryStar) {
    const Field field = GhostField(60, 0, 0.05, 0, 20, 10);
    const auto stack = Ghost::Stack(field.Image, field.Stars, 45, 60, 0);
    ASSERT_TRUE(stack.has_value());
    const auto ghost = Ghost::Measure(*stack, kFwhm);
    ASSERT_TRUE(ghost.has_value());
    EXPECT_NEAR(ghost->Strength, 0.05, 0.003);
    EXPECT_EQ(ghost->Dx, 20);
    EXPECT_EQ(ghost->Dy, 10);
    EXPECT_EQ(ghost->Strength, std::nearbyint(ghost->Strength * 1e4) / 1e4);
    // No stars beyond the 60 of the main stack: the faint stack cannot be built and the ghost stands.
    EXPECT_TRUE(Ghost::Confirmed(field.Image, field.Stars, *stack, *ghost));
}

TEST(GhostMeasureTest, FindsNoGhostWithoutOne) {
    const Field field = GhostField(60, 0, 0, 0, 0, 0);
    const auto stack = Ghost::Stack(field.Image, field.Stars, 45, 60, 0);
    ASSERT_TRUE(stack.has_value());
    EXPECT_FALSE(Ghost::Measure(*stack, kFwhm).has_value());
}

TEST(GhostMeasureTest, IgnoresACopyInsideTheStarsCore) {
    // At 2.5 FWHM = 15 pixels the copy at distance 11 lies inside the excluded core.
    const Field field = GhostField(60, 0, 0.05, 0, 11, 0);
    const auto stack = Ghost::Stack(field.Image, field.Stars, 45, 60, 0);
    ASSERT_TRUE(stack.has_value());
    const auto ghost = Ghost::Measure(*stack, 6.0);
    EXPECT_TRUE(!ghost.has_value() || std::hypot(ghost->Dx, ghost->Dy) >= 14);
}

struct ConfirmCase {
    std::string name;
    std::size_t faint; // stars after the 60 of the main stack
    double faintStrength;
    bool confirmed;
};
void PrintTo(const ConfirmCase& c, std::ostream* os) {
    *os << c.name;
}

class GhostConfirmTest : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(GhostConfirmTest, LooksForTheGhostOnTheFainterStars) {
    const ConfirmCase& c = GetParam();
    const Field field = GhostField(60, c.faint, 0.05, c.faintStrength, 20, 10);
    const auto stack = Ghost::Stack(field.Image, field.Stars, 45, 60, 0);
    ASSERT_TRUE(stack.has_value());
    const auto ghost = Ghost::Measure(*stack, kFwhm);
    ASSERT_TRUE(ghost.has_value());
    EXPECT_EQ(Ghost::Confirmed(field.Image, field.Stars, *stack, *ghost), c.confirmed);
}

INSTANTIATE_TEST_SUITE_P(Cases, GhostConfirmTest,
                         ::testing::Values(ConfirmCase{"FaintStarsShowIt", 40, 0.05, true},
                                           ConfirmCase{"FaintStarsShowHalfOfIt", 40, 0.03, true},
                                           ConfirmCase{"FaintStarsShowTooLittle", 40, 0.015, false},
                                           ConfirmCase{"FaintStarsLackIt", 40, 0, false},
                                           // 14 faint stars make no faint stack: nothing refutes the ghost.
                                           ConfirmCase{"TooFewFaintStarsToRefuteIt", 14, 0, true},
                                           ConfirmCase{"FifteenFaintStarsRefuteIt", 15, 0, false}),
                         [](const auto& info) { return info.param.name; });

TEST(GhostConfirmTest, RefusesAGhostWhoseBlockIsNotAboveTheProfile) {
    const PsfStack stack = GaussianStack(2);
    const FitsImage image = BlankFrame(10, 10, 0);
    EXPECT_FALSE(Ghost::Confirmed(image, {}, stack, GhostResult{0.05, 20, 10}));
}

// A stack with a 3 x 3 residual bump of 0.02 at (20, 0) (its centre 0.03) on the given profile, with uniform
// noise of +-0.005 from a fixed seed.
PsfStack BumpStack(float (*profile)(double r)) {
    std::mt19937 random(kSeed);
    std::uniform_real_distribution<float> uniform(-0.005f, 0.005f);
    PsfStack stack = StackFrom(45, [&](int dx, int dy) { return profile(std::hypot(dx, dy)) + uniform(random); });
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = 19; dx <= 21; ++dx)
            EntryAt(stack, dx, dy) += dx == 20 && dy == 0 ? 0.03f : 0.02f;
    return stack;
}

float FallingProfile(double r) {
    return static_cast<float>(std::exp(-0.5 * r * r / 4));
}
float PlateauProfile(double r) {
    return r < 3 ? 1.0f : 0.15f; // a broad halo: the path back to the star is as bright as the bump
}

TEST(GhostMeasureTest, RequiresTheGhostToStandOutFromThePathToTheStar) {
    const auto falling = Ghost::Measure(BumpStack(FallingProfile), kFwhm);
    ASSERT_TRUE(falling.has_value());
    EXPECT_EQ(falling->Dx, 20);
    EXPECT_EQ(falling->Dy, 0);
    EXPECT_NEAR(falling->Strength, 0.03, 0.006);
    EXPECT_FALSE(Ghost::Measure(BumpStack(PlateauProfile), kFwhm).has_value());
}

TEST(GhostMeasureTest, FindsNothingOnASymmetricStack) {
    EXPECT_FALSE(Ghost::Measure(GaussianStack(3), kFwhm).has_value());
    EXPECT_FALSE(Ghost::Measure(StackFrom(45, [](int, int) { return 0.5f; }), kFwhm).has_value());
}

// ---- Streak ----

// Stars 300 pixels apart (so that a 257 x 257 stamp holds one star), each with a ray of the given fraction of
// its peak, 60 pixels long at 30 degrees.
Field StreakField(double rayStrength) {
    Field field;
    field.Image = BlankFrame(1800, 1500, static_cast<float>(kSky));
    for (const auto& [x, y] : GridPositions(1800, 1500, 150, 300, 140)) {
        AddGaussian(field.Image, x, y, 20000, kStarSigma, kStarSigma);
        if (rayStrength > 0)
            AddRay(field.Image, x, y, 30, 60, 20000 * rayStrength);
        field.Stars.push_back(MakeStar(x, y, 20000, kSky));
    }
    AddNoise(field.Image, 10, kSeed);
    return field;
}

TEST(GhostStreakTest, FindsTheDirectionAndLengthOfARay) {
    const Field field = StreakField(0.03);
    ASSERT_EQ(field.Stars.size(), 30u);
    const auto stack = Ghost::Stack(field.Image, field.Stars, 128, 40, 0);
    ASSERT_TRUE(stack.has_value());
    const auto streak = Ghost::Streak(*stack, 128, kFwhm);
    ASSERT_TRUE(streak.has_value());
    EXPECT_EQ(streak->Dx, 0.87);
    EXPECT_EQ(streak->Dy, 0.5);
    // The ray ends at 60; a window still counts while it reaches the ray's last samples.
    EXPECT_GE(streak->Length, 60);
    EXPECT_LE(streak->Length, 66);
    // A ray of about 0.024 (0.03 on its axis, interpolated across its width) over radii 14 to 60 of the 14 to
    // 126 searched.
    EXPECT_GT(streak->Excess, 0.007);
    EXPECT_LT(streak->Excess, 0.013);
    EXPECT_GT(streak->Z, 10);
}

TEST(GhostStreakTest, FindsNoStrongStreakOnRoundStars) {
    const Field field = StreakField(0);
    const auto stack = Ghost::Stack(field.Image, field.Stars, 128, 40, 0);
    ASSERT_TRUE(stack.has_value());
    const auto streak = Ghost::Streak(*stack, 128, kFwhm);
    ASSERT_TRUE(streak.has_value());
    EXPECT_LT(streak->Excess, 0.0005);
    EXPECT_LT(streak->Z, 6);
}

struct StreakRangeCase {
    std::string name;
    double fwhm;
    bool hasResult;
};
void PrintTo(const StreakRangeCase& c, std::ostream* os) {
    *os << c.name;
}

class GhostStreakRangeTest : public ::testing::TestWithParam<StreakRangeCase> {};

TEST_P(GhostStreakRangeTest, NeedsTwentyPixelsBetweenTheRadii) {
    const StreakRangeCase& c = GetParam();
    const PsfStack stack = StackFrom(128, [](int, int) { return 0.0f; });
    const auto streak = Ghost::Streak(stack, 128, c.fwhm);
    ASSERT_EQ(streak.has_value(), c.hasResult);
    if (streak) {
        // All rays equal: the first direction (0 degrees) is reported; with zero noise every window qualifies
        // and the last one ends at 126.
        EXPECT_EQ(streak->Dx, 1.0);
        EXPECT_EQ(streak->Dy, 0.0);
        EXPECT_EQ(streak->Excess, 0.0);
        EXPECT_EQ(streak->Z, 0.0);
        EXPECT_EQ(streak->Length, 126);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GhostStreakRangeTest,
                         ::testing::Values(StreakRangeCase{"Fwhm10", 10, true}, StreakRangeCase{"Fwhm35", 35, true},
                                           StreakRangeCase{"Fwhm36", 36, false}, StreakRangeCase{"Fwhm1", 1, true}),
                         [](const auto& info) { return info.param.name; });

TEST(GhostStreakTest, ReportsTheFirstOfTwoEqualRays) {
    // Two identical rays along +y (90 degrees) and -x (180 degrees); the sampled values are exact on both.
    PsfStack stack = StackFrom(128, [](int, int) { return 0.0f; });
    for (int r = 1; r <= 128; ++r) {
        for (int w = -2; w <= 2; ++w) {
            EntryAt(stack, w, r) = 0.25f;
            EntryAt(stack, -r, w) = 0.25f;
        }
    }
    const auto streak = Ghost::Streak(stack, 128, 4);
    ASSERT_TRUE(streak.has_value());
    EXPECT_EQ(streak->Dx, 0.0);
    EXPECT_EQ(streak->Dy, 1.0);
}

TEST(GhostStreakTest, RejectsAStackOfAnotherHalfSize) {
    EXPECT_THROW(Ghost::Streak(GaussianStack(2), 128, 4), IndexOutOfRangeException);
}

} // namespace
