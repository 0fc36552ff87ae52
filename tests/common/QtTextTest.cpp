/*
 * Checks the conversions between UTF-8 and QString and the case-insensitive comparison that works
 * on upper-cased UTF-16 units. That comparison deliberately gives other results than Qt's own, so
 * the two cannot be exchanged without changing sort orders. Case mapping keeps the number of
 * units.
 */
#include "common/QtText.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantorel;

namespace {

// Builds expected texts straight from UTF-16, so the UTF-8 conversion under test has no part in
// them.
QString Text(const char16_t* text) {
    return QStringView(text).toString();
}

TEST(QtText, Utf8RoundTripKeepsEveryCharacter) {
    const std::string utf8 = "M31 \xC2\xB7 \xC5\x9Bwit \xF0\x9F\x94\xAD"; // middle dot, s with acute, a telescope
    const QString text = ToQString(utf8);
    // Three units for M31, one for the dot, four for the word, three blanks and two for the
    // telescope make 13.
    EXPECT_EQ(text.size(), 13); // the telescope is two UTF-16 units
    EXPECT_EQ(text.at(4), QChar(0x00B7));
    EXPECT_EQ(ToUtf8(text), utf8);
}

TEST(QtText, InvalidUtf8BecomesTheReplacementCharacter) {
    // The literal is split after \xFF because b is a hex digit and would otherwise be read as part
    // of the escape.
    const QString text = ToQString(std::string("a\xFF"
                                               "b"));
    EXPECT_EQ(text, Text(u"a\uFFFDb"));
}

TEST(QtText, OptionalTextsStayAbsentOrEmpty) {
    EXPECT_FALSE(ToOptionalQString(std::optional<std::string>()));
    EXPECT_EQ(ToOptionalQString(std::optional<std::string>("")), QString(""));
    EXPECT_FALSE(ToOptionalUtf8(std::optional<QString>()));
    // A null QString inside a present optional counts as an empty text, not as an absent one.
    EXPECT_EQ(ToOptionalUtf8(std::optional<QString>(QString())), std::string());
}

struct CompareCase {
    const char* name;
    const char16_t* a;
    const char16_t* b;
    int sign;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << c.name;
}

class OrdinalIgnoreCaseTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(OrdinalIgnoreCaseTest, ComparesUpperCasedUnits) {
    const CompareCase& c = GetParam();
    const int result = CompareOrdinalIgnoreCase(QStringView(c.a), QStringView(c.b));
    // Only the sign is compared, since the size of the result is not part of the contract.
    // Swapping the arguments must flip it, and equality must agree with a result of 0.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
    EXPECT_EQ(EqualsOrdinalIgnoreCase(QStringView(c.a), QStringView(c.b)), c.sign == 0);
    const int reverse = CompareOrdinalIgnoreCase(QStringView(c.b), QStringView(c.a));
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
}

// The sharp s (DF) is not expanded, so it is compared with the first S (53) of the other word and
// sorts after it. The last case shares its high surrogate and is decided by the low one, DD2D
// before DD2E.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrdinalIgnoreCaseTest,
    ::testing::Values(CompareCase{"AsciiLetters", u"ngc 7000", u"NGC 7000", 0},
                      // Upper-cased, "_" (5F) lies after every letter; folded to lower case it would lie before.
                      CompareCase{"UnderscoreAfterLetters", u"_a", u"ba", 1},
                      CompareCase{"AccentedLetters", u"\u015Bwit", u"\u015Awit", 0},
                      CompareCase{"GreekLetters", u"\u03C9", u"\u03A9", 0},
                      CompareCase{"SharpSIsNotDoubleS", u"stra\u00DFe", u"STRASSE", 1},
                      CompareCase{"PrefixFirst", u"M3", u"m31", -1}, CompareCase{"Empty", u"", u"", 0},
                      CompareCase{"EmptyFirst", u"", u"a", -1}, CompareCase{"DigitsBeforeLetters", u"1", u"a", -1},
                      CompareCase{"SurrogatesByUnit", u"\U0001F52D", u"\U0001F52E", -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QtText, DiffersFromQtsLowerCaseFolding) {
    // Qt folds to lower case: "_" (5F) sorts before "b" (62). Ordinal upper-casing puts it after "B" (42).
    EXPECT_LT(QString("_a").compare(QString("ba"), Qt::CaseInsensitive), 0);
    EXPECT_GT(CompareOrdinalIgnoreCase(u"_a", u"ba"), 0);
}

TEST(QtText, InvariantCaseKeepsTheLength) {
    // The full mapping would turn the sharp s into "SS".
    EXPECT_EQ(ToUpperInvariant(u"stra\u00DFe m31"), Text(u"STRA\u00DFE M31"));
    EXPECT_EQ(ToLowerInvariant(u"\u015AWIT"), Text(u"\u015Bwit"));
    EXPECT_EQ(ToLowerInvariant(u"ZWO ASI2600MM"), QString("zwo asi2600mm"));
}

TEST(QtText, OrderingFunctorSortsIgnoringCase) {
    OrdinalIgnoreCaseLess less;
    EXPECT_TRUE(less(u"abc", u"ABD"));
    // Texts that differ only in case are not less in either direction, so an ordered container
    // using this functor treats them as one key.
    EXPECT_FALSE(less(u"ABC", u"abc"));
    EXPECT_FALSE(less(u"abc", u"ABC"));
}

} // namespace
