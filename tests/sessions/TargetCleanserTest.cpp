/*
 * Checks the spelling that Canonical gives to target names, one table row per rule. The rows also
 * fix the order of the rules: blanks are trimmed and collapsed first, then aliases are looked up,
 * and only then are leading zeros dropped from a catalogue number.
 */
#include "sessions/TargetCleanser.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantorel;

namespace {

struct CanonicalCase {
    const char* name;
    // Read up to its terminating zero, so a row cannot contain a zero character.
    const char16_t* input;
    const char16_t* expected;
};

void PrintTo(const CanonicalCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetCleanserTest : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(TargetCleanserTest, GivesTheCanonicalSpelling) {
    EXPECT_EQ(TargetCleanser::Canonical(QStringView(GetParam().input).toString()),
              QStringView(GetParam().expected).toString());
}

// "NGC   224" becomes M31 because the alias is found once the blanks are collapsed. "NGC 0224"
// misses the alias with its zero still in place and ends as "NGC 224". A word of ASCII letters
// before a number is upper-cased, as in BARNARD 33, but "Sh2" contains a digit and stays as it is.
// Line breaks do not count as blanks, and a number of zeros keeps one digit.
INSTANTIATE_TEST_SUITE_P(Cases, TargetCleanserTest,
                         ::testing::Values(CanonicalCase{"BlanksAroundAndInside", u"  ngc \t  7000 ", u"NGC 7000"},
                                           CanonicalCase{"NoBlank", u"ngc7000", u"NGC 7000"},
                                           CanonicalCase{"Ic", u"IC434", u"IC 434"},
                                           CanonicalCase{"AliasIgnoringCase", u"m 042", u"M42"},
                                           CanonicalCase{"AliasOfAnNgcNumber", u"ngc 1976", u"M42"},
                                           CanonicalCase{"AliasWithCollapsedBlanks", u"NGC   224", u"M31"},
                                           CanonicalCase{"MessierPattern", u"M 0042", u"M42"},
                                           CanonicalCase{"Messier", u"m33", u"M33"},
                                           CanonicalCase{"LongWord", u"Barnard 33", u"BARNARD 33"},
                                           CanonicalCase{"ZerosKeepOneDigit", u"NGC 000", u"NGC 0"},
                                           CanonicalCase{"ZerosBeforeTheAliasWouldMatch", u"NGC 0224", u"NGC 224"},
                                           CanonicalCase{"Sharpless", u"Sh2-155", u"Sh2-155"},
                                           CanonicalCase{"SharplessWithBlank", u"Sh2 155", u"Sh2 155"},
                                           CanonicalCase{"Phrase", u" Rosette   Nebula ", u"Rosette Nebula"},
                                           CanonicalCase{"LineBreakStays", u"Rosette\nNebula", u"Rosette\nNebula"},
                                           CanonicalCase{"NonAsciiLettersStay", u"\u015Awit 5", u"\u015Awit 5"},
                                           CanonicalCase{"Empty", u"", u""}, CanonicalCase{"Blank", u" \t ", u""}),
                         [](const auto& info) { return std::string(info.param.name); });

// QString treats null and empty as equal in comparisons, so either result satisfies this.
TEST(TargetCleanser, NullNameGivesEmptyText) {
    EXPECT_EQ(TargetCleanser::Canonical(QString()), QString(""));
}

} // namespace
