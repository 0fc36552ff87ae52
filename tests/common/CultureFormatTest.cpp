/*
 * Checks how FormatFixed writes a double with a fixed number of decimals under the rules of a
 * QLocale. A table of named cases runs through one parameterized test that passes its locale
 * explicitly. A separate test covers the call without a locale, which follows QLocale's
 * process-wide default; it changes that default and leaves it at the C locale.
 */
#include "common/CultureFormat.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace vantorel;

namespace {

struct FixedCase {
    const char* name;
    double value;
    int decimals;
    QLocale::Language language;
    QLocale::Territory territory;
    const char16_t* expected;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in its
// output instead of the struct's raw bytes.
void PrintTo(const FixedCase& c, std::ostream* os) {
    *os << c.name;
}

class FormatFixedTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FormatFixedTest, WritesExactlyTheDecimals) {
    const FixedCase& c = GetParam();
    EXPECT_EQ(FormatFixed(c.value, c.decimals, QLocale(c.language, c.territory)), QStringView(c.expected).toString());
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatFixedTest,
    ::testing::Values(
        FixedCase{"TwoDecimals", 3.76, 2, QLocale::English, QLocale::UnitedStates, u"3.76"},
        FixedCase{"PaddedWithZeros", 550, 2, QLocale::English, QLocale::UnitedStates, u"550.00"},
        FixedCase{"NoGroupSeparator", 1234567.891, 2, QLocale::English, QLocale::UnitedStates, u"1234567.89"},
        FixedCase{"GermanComma", -1234.5, 2, QLocale::German, QLocale::Germany, u"-1234,50"},
        FixedCase{"SwedishMinusSign", -12.5, 1, QLocale::Swedish, QLocale::Sweden, u"\u221212,5"},
        FixedCase{"AsciiDigitsEverywhere", 12.5, 2, QLocale::Arabic, QLocale::Egypt, u"12\u066B50"},
        FixedCase{"NoDecimals", 549.6, 0, QLocale::English, QLocale::UnitedStates, u"550"},
        // Exact ties go to the even digit; values just off a tie go their own way.
        FixedCase{"TieToEvenDown", 0.125, 2, QLocale::English, QLocale::UnitedStates, u"0.12"},
        FixedCase{"TieToEvenUp", 0.375, 2, QLocale::English, QLocale::UnitedStates, u"0.38"},
        FixedCase{"WholeTie", 2.5, 0, QLocale::English, QLocale::UnitedStates, u"2"},
        FixedCase{"BelowATie", 2.675, 2, QLocale::English, QLocale::UnitedStates, u"2.67"},
        FixedCase{"NegativeZero", -0.0, 2, QLocale::English, QLocale::UnitedStates, u"-0.00"},
        FixedCase{"RoundsToNegativeZero", -0.001, 2, QLocale::English, QLocale::UnitedStates, u"-0.00"},
        FixedCase{"Huge", 1e21, 1, QLocale::English, QLocale::UnitedStates, u"1000000000000000000000.0"},
        FixedCase{"NaN", std::numeric_limits<double>::quiet_NaN(), 2, QLocale::English, QLocale::UnitedStates, u"NaN"},
        FixedCase{"Infinity", kInfinity, 2, QLocale::English, QLocale::UnitedStates, u"\u221E"},
        FixedCase{"NegativeInfinity", -kInfinity, 2, QLocale::English, QLocale::UnitedStates, u"-\u221E"}),
    [](const auto& info) { return std::string(info.param.name); });

// The default is looked up at call time: the same 0.5 gets a comma under French and a point once
// the C locale is set.
TEST(FormatFixed, DefaultsToTheCurrentCulture) {
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    EXPECT_EQ(FormatFixed(0.5, 1), QString("0,5"));
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(FormatFixed(0.5, 1), QString("0.5"));
}

} // namespace
