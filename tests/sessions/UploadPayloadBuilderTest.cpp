/*
 * Checks how values from an image header become upload data: trimmed text, plain numbers, angles
 * in two notations, and a sky position built from them. Text that cannot be read gives an empty
 * optional, not an exception or a zero. The tables therefore compare presence first and look at
 * the value only when there is one.
 */
#include "sessions/UploadPayloadBuilder.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

using namespace vantorel;

namespace {

// Cards are set in the order given, so a row reads like a small header.
HeaderDictionary Header(std::initializer_list<std::pair<const char*, const char*>> cards) {
    HeaderDictionary header;
    for (const auto& [key, value] : cards)
        header.Set(key, value);
    return header;
}

// A blank value, an empty value and a missing key are indistinguishable to the caller. Asking for
// "object" finds "OBJECT", so the case of a key does not matter.
TEST(UploadPayloadBuilder, FieldIsTrimmedAndABlankValueIsMissing) {
    const HeaderDictionary header = Header({{"OBJECT", "  M 31 \t"}, {"FILTER", "   "}, {"empty", ""}});
    EXPECT_EQ(UploadPayloadBuilder::Field(header, "object"), QString("M 31"));
    EXPECT_FALSE(UploadPayloadBuilder::Field(header, "FILTER"));
    EXPECT_FALSE(UploadPayloadBuilder::Field(header, "EMPTY"));
    EXPECT_FALSE(UploadPayloadBuilder::Field(header, "TELESCOP"));
}

struct DoubleCase {
    const char* name;
    const char* value;
    std::optional<double> expected;
};

void PrintTo(const DoubleCase& c, std::ostream* os) {
    *os << '"' << c.value << '"';
}

class HeaderDoubleTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(HeaderDoubleTest, ParsesInvariantly) {
    const auto value = UploadPayloadBuilder::Double(Header({{"EXPTIME", GetParam().value}}), "EXPTIME");
    // Ends the test on a mismatch, which keeps the dereferences below from touching an empty
    // optional.
    ASSERT_EQ(value.has_value(), GetParam().expected.has_value());
    // NaN is unequal to itself, so this row needs its own check.
    if (value && std::isnan(*GetParam().expected))
        EXPECT_TRUE(std::isnan(*value));
    else if (value)
        EXPECT_EQ(*value, *GetParam().expected);
}

// A comma is refused both as a decimal sign and as a thousands separator, so "1,000" can become
// neither 1 nor 1000. NaN and the infinities do pass here; it is the reading of angles that
// rejects them.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderDoubleTest,
    ::testing::Values(DoubleCase{"Plain", "300", 300.0}, DoubleCase{"Blanks", "  -1.5e2 ", -150.0},
                      DoubleCase{"LeadingPlus", "+0.25", 0.25}, DoubleCase{"BarePoint", ".5", 0.5},
                      DoubleCase{"DecimalComma", "1,5", std::nullopt},
                      DoubleCase{"ThousandsSeparator", "1,000", std::nullopt},
                      DoubleCase{"Words", "long", std::nullopt}, DoubleCase{"Blank", "   ", std::nullopt},
                      DoubleCase{"NaN", "NaN", std::numeric_limits<double>::quiet_NaN()},
                      DoubleCase{"NegativeInfinity", "-Infinity", -std::numeric_limits<double>::infinity()}),
    [](const auto& info) { return std::string(info.param.name); });

// Shared by the two angle suites, which may judge the same kind of text differently: two pieces
// such as "12 34" are no decimal number but are a valid sexagesimal one.
struct AngleCase {
    const char* name;
    const char* text;
    std::optional<double> expected;
};

void PrintTo(const AngleCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class DecimalDegreesTest : public ::testing::TestWithParam<AngleCase> {};

TEST_P(DecimalDegreesTest, AcceptsOnlyOneFiniteNumber) {
    const auto value = UploadPayloadBuilder::TryDecimalDegrees(QString::fromUtf8(GetParam().text));
    ASSERT_EQ(value.has_value(), GetParam().expected.has_value());
    if (value)
        EXPECT_DOUBLE_EQ(*value, *GetParam().expected);
}

// Only the outer blanks are forgiven. An inner blank or colon has to give no value, so that such
// text is not cut down to its first number.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalDegreesTest,
    ::testing::Values(AngleCase{"Plain", "188.7375", 188.7375}, AngleCase{"TrimmedBlanks", "  -15.25  ", -15.25},
                      AngleCase{"InnerBlank", "12 34", std::nullopt}, AngleCase{"Colon", "12:34", std::nullopt},
                      AngleCase{"Empty", "   ", std::nullopt}, AngleCase{"NotFinite", "Infinity", std::nullopt},
                      AngleCase{"NaN", "NaN", std::nullopt}, AngleCase{"Words", "north", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class SexagesimalTest : public ::testing::TestWithParam<AngleCase> {};

TEST_P(SexagesimalTest, ReadsTwoOrThreePieces) {
    const auto value = UploadPayloadBuilder::ParseSexagesimal(QString::fromUtf8(GetParam().text));
    ASSERT_EQ(value.has_value(), GetParam().expected.has_value());
    if (value)
        EXPECT_DOUBLE_EQ(*value, *GetParam().expected);
}

// The pieces add up as units, sixtieths and 3600ths, so "12 34 56.7" is 12.58241667. The sign
// covers the whole sum: "-05 06 07" is about -5.10194, not -5 plus the rest. It must also survive
// a zero first piece, since "-00 30" is -0.5 and a test for a number below zero would miss it.
INSTANTIATE_TEST_SUITE_P(Cases, SexagesimalTest,
                         ::testing::Values(AngleCase{"Blanks", "12 34 56.7", 12 + 34 / 60.0 + 56.7 / 3600},
                                           AngleCase{"Colons", "12:34:56.7", 12 + 34 / 60.0 + 56.7 / 3600},
                                           AngleCase{"Mixed", " 12: 34  56.7 ", 12 + 34 / 60.0 + 56.7 / 3600},
                                           AngleCase{"TwoPieces", "41 16", 41 + 16 / 60.0},
                                           AngleCase{"NegativeAppliesToAll", "-05 06 07", -(5 + 6 / 60.0 + 7 / 3600.0)},
                                           AngleCase{"MinusZeroDegrees", "-00 30", -0.5},
                                           AngleCase{"OnePiece", "12", std::nullopt},
                                           AngleCase{"FourPieces", "12 34 56 7", std::nullopt},
                                           AngleCase{"PieceNotANumber", "12 3a 56", std::nullopt},
                                           AngleCase{"Empty", "", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PositionCase {
    const char* name;
    HeaderDictionary header;
    std::optional<SkyPosition> expected;
};

void PrintTo(const PositionCase& c, std::ostream* os) {
    *os << c.name;
}

class PositionTest : public ::testing::TestWithParam<PositionCase> {};

// Both coordinates are in degrees. The tolerance of 1e-9 absorbs the rounding from the conversion
// and the wrap-around.
TEST_P(PositionTest, ReadsThePointing) {
    const auto position = UploadPayloadBuilder::Position(GetParam().header);
    ASSERT_EQ(position.has_value(), GetParam().expected.has_value());
    if (position) {
        EXPECT_NEAR(position->Ra, GetParam().expected->Ra, 1e-9);
        EXPECT_NEAR(position->Dec, GetParam().expected->Dec, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PositionTest,
    ::testing::Values(
        PositionCase{"Sexagesimal", Header({{"OBJCTRA", "12 34 56.7"}, {"OBJCTDEC", "-05 06 07"}}),
                     SkyPosition{188.73625, -(5 + 6 / 60.0 + 7 / 3600.0)}},
        PositionCase{"ColonSexagesimal", Header({{"OBJCTRA", "12:34:56.7"}, {"OBJCTDEC", "+41:16:09"}}),
                     SkyPosition{188.73625, 41 + 16 / 60.0 + 9 / 3600.0}},
        PositionCase{"DecimalRaWithoutObjctra", Header({{"RA", "188.7375"}, {"DEC", "41.269"}}),
                     SkyPosition{188.7375, 41.269}},
        PositionCase{"NegativeRaWrapsAround", Header({{"RA", "-15"}, {"DEC", "0"}}), SkyPosition{345, 0}},
        PositionCase{"RaOfAFullTurn", Header({{"RA", "720.5"}, {"DEC", "-90"}}), SkyPosition{0.5, -90}},
        // -1e-20 + 360 rounds to 360 itself, which lies outside [0, 360).
        PositionCase{"TinyNegativeRaIsZero", Header({{"RA", "-1e-20"}, {"DEC", "0"}}), SkyPosition{0, 0}},
        PositionCase{"ObjctraTakesPrecedence", Header({{"RA", "10"}, {"OBJCTRA", "01 00 00"}, {"DEC", "5"}}),
                     SkyPosition{15, 5}},
        PositionCase{"BlankObjctraFallsBackToRa", Header({{"OBJCTRA", "  "}, {"RA", "20"}, {"OBJCTDEC", "10"}}),
                     SkyPosition{20, 10}},
        PositionCase{"PaddedDecimal", Header({{"RA", "  83.82  "}, {"DEC", " -5.39 "}}), SkyPosition{83.82, -5.39}},
        PositionCase{"DecimalDeclinationBeyondPole", Header({{"RA", "10"}, {"DEC", "95"}}), std::nullopt},
        PositionCase{"SexagesimalDeclinationBeyondPole", Header({{"RA", "10"}, {"DEC", "95 00 00"}}), std::nullopt},
        PositionCase{"NaNDeclination", Header({{"RA", "10"}, {"DEC", "NaN 00"}}), std::nullopt},
        PositionCase{"NoDeclination", Header({{"OBJCTRA", "12 34"}}), std::nullopt},
        PositionCase{"NoRightAscension", Header({{"DEC", "12"}}), std::nullopt},
        PositionCase{"UnreadableRightAscension", Header({{"RA", "12h34m"}, {"DEC", "12"}}), std::nullopt},
        PositionCase{"FourPieces", Header({{"RA", "12 34 56 7"}, {"DEC", "12"}}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
