/*
 * Checks the rules for rounding, for narrowing to 32 bits, for parsing numbers from text and for
 * ordering doubles that may be NaN. The emphasis lies on the edges: exact ties, values just
 * outside an integer range, text that is almost a number, and NaN, which compares unequal even to
 * itself and therefore needs its own checks throughout.
 */
#include "common/Numeric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

using namespace vantorel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct RoundCase {
    double value;
    int decimals;
    double expected;
};

void PrintTo(const RoundCase& c, std::ostream* os) {
    *os << c.value << " to " << c.decimals;
}

class RoundHalfEvenTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundHalfEvenTest, RoundsHalvesToEven) {
    const auto& c = GetParam();
    EXPECT_EQ(RoundHalfEven(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundHalfEvenTest,
                         ::testing::Values(RoundCase{2.5, 0, 2.0}, RoundCase{3.5, 0, 4.0}, RoundCase{-2.5, 0, -2.0},
                                           RoundCase{0.125, 2, 0.12}, RoundCase{0.375, 2, 0.38},
                                           RoundCase{1.25, 1, 1.2}, RoundCase{1.35, 1, 1.4},
                                           RoundCase{123.456789, 4, 123.4568}, RoundCase{1e16 + 2, 2, 1e16 + 2},
                                           RoundCase{-3e17, 3, -3e17}, RoundCase{kInf, 2, kInf},
                                           RoundCase{0.0, 3, 0.0}));

TEST(RoundHalfEven, KeepsNaN) {
    EXPECT_TRUE(std::isnan(RoundHalfEven(kNaN, 2)));
}

TEST(SaturatingInt32, TruncatesAndSaturates) {
    EXPECT_EQ(SaturatingInt32(kNaN), 0);
    EXPECT_EQ(SaturatingInt32(2147483648.0), 2147483647);
    EXPECT_EQ(SaturatingInt32(kInf), 2147483647);
    // Written as a subtraction because the literal 2147483648 does not fit an int.
    EXPECT_EQ(SaturatingInt32(-2147483648.0), -2147483647 - 1);
    EXPECT_EQ(SaturatingInt32(-2147483649.0), -2147483647 - 1);
    EXPECT_EQ(SaturatingInt32(-kInf), -2147483647 - 1);
    // Above the largest int as a double, but dropping the fraction brings it back into range.
    EXPECT_EQ(SaturatingInt32(2147483647.9), 2147483647);
    EXPECT_EQ(SaturatingInt32(-7.9), -7);
    EXPECT_EQ(SaturatingInt32(7.9), 7);
}

struct ParseCase {
    const char* text;
    bool ok;
    double value;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << "'" << c.text << "'";
}

class ParseDoubleTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDoubleTest, ParsesInvariantForms) {
    const auto& c = GetParam();
    auto parsed = ParseDouble(c.text);
    // Stops the test on a mismatch, so the dereference below happens only when a value is present.
    ASSERT_EQ(parsed.has_value(), c.ok) << "'" << c.text << "'";
    if (c.ok) {
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(*parsed));
        else
            EXPECT_EQ(*parsed, c.value) << "'" << c.text << "'";
    }
}

// Blanks and tabs around the number are skipped, but not inside it. Digits may be missing on one
// side of the point, not on both. Too large a value becomes infinity and too small a one becomes
// 0, rather than a failure. The word infinity is accepted while the short form inf is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDoubleTest,
    ::testing::Values(ParseCase{"1.5", true, 1.5}, ParseCase{"  -2.25e3 ", true, -2250}, ParseCase{"+7", true, 7},
                      ParseCase{"\t3.\t", true, 3}, ParseCase{".5", true, 0.5}, ParseCase{"1E-2", true, 0.01},
                      ParseCase{"1e400", true, kInf}, ParseCase{"-1e400", true, -kInf}, ParseCase{"1e-400", true, 0},
                      ParseCase{"NaN", true, kNaN}, ParseCase{"-infinity", true, -kInf}, ParseCase{"", false, 0},
                      ParseCase{"   ", false, 0}, ParseCase{"1,000", false, 0}, ParseCase{"1 000", false, 0},
                      ParseCase{"inf", false, 0}, ParseCase{"0x10", false, 0}, ParseCase{"abc", false, 0},
                      ParseCase{"--1", false, 0}, ParseCase{"1e", false, 0}, ParseCase{".", false, 0},
                      ParseCase{"T", false, 0}));

TEST(ParseInt32, AcceptsSignAndSpaceRejectsOverflow) {
    EXPECT_EQ(ParseInt32(" 16 "), 16);
    EXPECT_EQ(ParseInt32("-32"), -32);
    EXPECT_EQ(ParseInt32("+8"), 8);
    EXPECT_EQ(ParseInt32("2147483647"), 2147483647);
    EXPECT_EQ(ParseInt32("-2147483648"), -2147483647 - 1);
    EXPECT_FALSE(ParseInt32("2147483648"));
    EXPECT_FALSE(ParseInt32("-2147483649"));
    EXPECT_FALSE(ParseInt32("1.0"));
    EXPECT_FALSE(ParseInt32(""));
    EXPECT_FALSE(ParseInt32("- 1"));
    // Too long even for 64 bits, so overflow has to be noticed while reading digits, not by
    // checking a wider result afterwards.
    EXPECT_FALSE(ParseInt32("99999999999999999999999"));
    EXPECT_EQ(ParseInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
}

TEST(NanFirstLess, SortsNaNFirstAndIsAStrictWeakOrder) {
    std::vector<double> values = {3, kNaN, -1, kNaN, 2, -kInf, kInf};
    // With the plain < operator, NaN would break the ordering std::sort requires and the behaviour
    // would be undefined. Here the result is NaN, NaN, -infinity, -1, 2, 3, infinity.
    std::sort(values.begin(), values.end(), NanFirstLess{});
    EXPECT_TRUE(std::isnan(values[0]));
    EXPECT_TRUE(std::isnan(values[1]));
    EXPECT_EQ(values[2], -kInf);
    EXPECT_EQ(values[3], -1);
    EXPECT_EQ(values[6], kInf);
    // Two NaNs count as equal; if one came before the other, the order would contradict itself
    // when they are swapped.
    EXPECT_EQ(CompareNanFirst(kNaN, kNaN), 0);
    EXPECT_EQ(CompareNanFirst(kNaN, -kInf), -1);
    EXPECT_EQ(CompareNanFirst(1, kNaN), 1);
}

} // namespace
