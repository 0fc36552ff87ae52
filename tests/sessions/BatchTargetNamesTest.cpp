/*
 * Exercises the code that finds a catalogue designation at the start of a target name and rewrites
 * a pure designation into its canonical spelling. Two tables feed AsCatalogueDesignation, which
 * can drop a name after the number, and NormalizeTargetName, which leaves such a name alone. Two
 * further tests, one walking the catalogue table and one drawing seeded random names, show that
 * canonical text is a fixed point: reading it again changes nothing. The remaining tests pin the
 * order of the prefix table and the helpers that split a number from its suffix and judge what
 * follows it.
 */
#include "sessions/BatchTargetNames.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace vantorel;
using namespace vantorel::BatchTargetNames;

namespace {

struct NameCase {
    const char* name;
    const char* input;
    // In the NormalizeTargetName table nullptr means that the input comes back unchanged.
    const char* expected; // nullptr: no designation
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the quoted input instead
// of the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.input << '"';
}

class AsCatalogueDesignationTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(AsCatalogueDesignationTest, FindsTheLeadingDesignation) {
    const Designation result = AsCatalogueDesignation(QString::fromUtf8(GetParam().input));
    EXPECT_EQ(result.Ok, GetParam().expected != nullptr);
    // A miss must leave Text empty too, so nullptr rows check both fields.
    EXPECT_EQ(result.Text, QString::fromUtf8(GetParam().expected ? GetParam().expected : ""));
}

// A name such as "Panel 2" or "North America" is dropped and the designation kept, while "light",
// "_session" or "#12" after the number voids the whole result. "M31Andromeda" still gives M31, so
// a name needs no separator before it. "PGC 12345" yields nothing here, although
// NormalizeTargetName accepts "pgc12345".
INSTANTIATE_TEST_SUITE_P(
    Cases, AsCatalogueDesignationTest,
    ::testing::Values(
        NameCase{"BlankInside", "M 31", "M31"}, NameCase{"SharplessWithBlank", "Sh 2-155", "Sh2-155"},
        NameCase{"MessierWord", "messier 31", "M31"}, NameCase{"Melotte", "Mel 111", "Mel 111"},
        NameCase{"LowerSharpless", "sh2-155", "Sh2-155"}, NameCase{"SharplessWord", "Sharpless 155", "Sh2-155"},
        NameCase{"FiveDigits", "PGC 12345", nullptr}, NameCase{"FrameWordTail", "NGC 7000 light", nullptr},
        NameCase{"PanelTail", "NGC 7000 Panel 2", "NGC 7000"},
        NameCase{"NameTail", "NGC 7000 North America", "NGC 7000"}, NameCase{"TailWithoutLetter", "M31 #12", nullptr},
        NameCase{"DigitsRunTogether", "M 31 001", nullptr}, NameCase{"AllZeros", "ngc 000", "NGC 0"},
        NameCase{"JunkTail", "NGC_7000_session", nullptr}, NameCase{"JunkTailWithIndex", "M31_master-2", nullptr},
        NameCase{"WordRunsOn", "M31Andromeda", "M31"}, NameCase{"LetterSuffix", "ic1805a", "IC 1805A"},
        NameCase{"Barnard", "B33", "Barnard 33"}, NameCase{"VandenBergh", "vdb 152", "VdB 152"},
        NameCase{"LongTail", "NGC 7000 and the wonderful pelican nebula too", nullptr},
        NameCase{"NoDigits", "Andromeda", nullptr}, NameCase{"Empty", "", nullptr}, NameCase{"Blank", "   ", nullptr},
        NameCase{"OnlySeparators", " -_. ", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

class NormalizeTargetNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NormalizeTargetNameTest, RewritesAPureDesignation) {
    const QString input = QString::fromUtf8(GetParam().input);
    const Normalized result = NormalizeTargetName(input);
    // Blank input is expected back with its blanks: a refused name is not even trimmed.
    const QString expected = GetParam().expected ? QString::fromUtf8(GetParam().expected) : input;
    EXPECT_EQ(result.Name, expected);
    EXPECT_EQ(result.Changed, GetParam().expected != nullptr);
}

// Being recognised is not the same as being changed: "NGC 7000" is a designation but already
// canonical, so Changed stays false, while trimming "  NGC 7000 " counts as a change. In "sh2155"
// the 2 belongs to the catalogue, giving Sh2-155 and not number 2155.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeTargetNameTest,
    ::testing::Values(NameCase{"LowerWithBlank", "m 31", "M31"}, NameCase{"MessierWord", "messier31", "M31"},
                      NameCase{"LeadingZero", "M031", "M31"}, NameCase{"Ngc", "ngc7000", "NGC 7000"},
                      NameCase{"Underscore", "NGC_7000", "NGC 7000"}, NameCase{"Sharpless", "sh2155", "Sh2-155"},
                      NameCase{"ShortSharpless", "sh 155", "Sh2-155"}, NameCase{"Barnard", "b33", "Barnard 33"},
                      NameCase{"Suffix", "ic1805a", "IC 1805A"}, NameCase{"FiveDigits", "pgc12345", "PGC 12345"},
                      NameCase{"AllZeros", "ngc 000", "NGC 0"}, NameCase{"Padded", "  NGC 7000 ", "NGC 7000"},
                      NameCase{"NameAfterNumber", "M31 Andromeda", nullptr},
                      NameCase{"AlreadyCanonical", "NGC 7000", nullptr}, NameCase{"NoCatalogue", "Rosette", nullptr},
                      NameCase{"Empty", "", nullptr}, NameCase{"Blank", "  ", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchTargetNames, CatalogueTableKeepsLongPrefixesFirst) {
    const QList<Catalog>& catalogs = Catalogs();
    // Stops the test on a wrong size, so front() and back() are not called on an empty list.
    // Adding or removing a catalogue means changing this number.
    ASSERT_EQ(catalogs.size(), 34);
    EXPECT_EQ(catalogs.front(), (Catalog{"messier", "M", ""}));
    EXPECT_EQ(catalogs.back(), (Catalog{"b", "Barnard", " "}));
    // No prefix may stand after a shorter one it begins with: that row would never be reached.
    for (qsizetype i = 0; i < catalogs.size(); ++i) {
        // Looks only at rows after i, so a longer prefix may stand before a shorter one but not
        // behind it. Two equal prefixes fail as well, since a string starts with itself.
        for (qsizetype j = i + 1; j < catalogs.size(); ++j)
            EXPECT_FALSE(catalogs[j].Prefix.startsWith(catalogs[i].Prefix))
                << catalogs[j].Prefix.toStdString() << " after " << catalogs[i].Prefix.toStdString();
    }
}

TEST(BatchTargetNames, EveryCanonicalFormReadsBackAsItself) {
    // A canonical designation must come back unchanged, or sessions would be renamed on every pass.
    for (const Catalog& catalog : Catalogs()) {
        // The first row gives "M7" and the last one "Barnard 7", because the separator comes from
        // the row.
        const QString canonical = catalog.Canonical + catalog.Separator + QStringLiteral("7");
        const Normalized normalized = NormalizeTargetName(canonical);
        EXPECT_FALSE(normalized.Changed) << canonical.toStdString() << " became " << normalized.Name.toStdString();
        EXPECT_EQ(AsCatalogueDesignation(canonical).Text, canonical);
        // Comes from the other side: the table's own prefix with a padded number, such as "messier
        // 007", must reach the same "M7".
        EXPECT_EQ(NormalizeTargetName(catalog.Prefix + QStringLiteral(" 007")).Name, canonical);
    }
}

TEST(BatchTargetNames, RandomNamesGiveCanonicalDesignations) {
    // Whatever a name looks like, a designation found in it is already canonical, and a rewritten name stays put.
    const unsigned seed = 20261218;
    // The standard fixes the output of std::mt19937 for a given seed, so a failing name turns up
    // again on the next run.
    std::mt19937 random(seed);
    // Rich in letters and digits found in designations, so that random strings hit one now and
    // then. The last two bytes are one UTF-8 character, which is why the text is converted before
    // it is indexed.
    const QString alphabet = QString::fromUtf8("mMngcNGCicshSH2bBarndelpvd 0123456789-_./,#\xC5\x9B");
    for (int i = 0; i < 20000; ++i) {
        QString name;
        // Lengths run from 0 to 13, so the empty name is drawn too.
        const int length = static_cast<int>(random() % 14);
        for (int k = 0; k < length; ++k)
            name += alphabet[static_cast<qsizetype>(random() % static_cast<unsigned>(alphabet.size()))];
        const Designation designation = AsCatalogueDesignation(name);
        if (designation.Ok)
            ASSERT_FALSE(NormalizeTargetName(designation.Text).Changed)
                << "seed " << seed << ": " << name.toStdString() << " -> " << designation.Text.toStdString();
        const Normalized normalized = NormalizeTargetName(name);
        if (normalized.Changed)
            ASSERT_FALSE(NormalizeTargetName(normalized.Name).Changed)
                << "seed " << seed << ": " << name.toStdString() << " -> " << normalized.Name.toStdString();
    }
}

TEST(BatchTargetNames, SplitDesignation) {
    const Split plain = SplitDesignation(u"0042");
    EXPECT_TRUE(plain.Ok);
    EXPECT_EQ(plain.Number, "42");
    EXPECT_EQ(plain.Suffix, "");
    const Split suffix = SplitDesignation(u"1805a");
    EXPECT_TRUE(suffix.Ok);
    EXPECT_EQ(suffix.Suffix, "A");
    // Leading zeros go, but a number made of zeros keeps one digit.
    EXPECT_EQ(SplitDesignation(u"000").Number, "0");
    EXPECT_FALSE(SplitDesignation(u"a12").Ok);
    // One letter may follow the digits, as in "1805a"; two may not.
    EXPECT_FALSE(SplitDesignation(u"12ab").Ok);
    EXPECT_FALSE(SplitDesignation(u"12-").Ok);
    EXPECT_FALSE(SplitDesignation(u"").Ok);
}

TEST(BatchTargetNames, TailAndTokenWords) {
    // Blanks, tabs, hyphens, dots and underscores vanish wherever they stand, at the ends as well
    // as inside.
    EXPECT_EQ(StripSeparators(u" N-G.C_7\t0 00 "), "NGC7000");
    EXPECT_TRUE(IsJunkDesignationTail("0042"));
    EXPECT_TRUE(IsJunkDesignationTail("Session"));
    EXPECT_TRUE(IsJunkDesignationTail("master_2"));
    EXPECT_TRUE(IsJunkDesignationTail("REG-x"));
    EXPECT_FALSE(IsJunkDesignationTail("registered")); // "reg" is junk only as a word or before - or _
    EXPECT_FALSE(IsJunkDesignationTail(""));
    EXPECT_FALSE(IsJunkDesignationTail("North"));
    EXPECT_TRUE(IsFrameOrProcessingToken("pane"));
    EXPECT_TRUE(IsFrameOrProcessingToken("001"));
    EXPECT_FALSE(IsFrameOrProcessingToken("panel"));
    EXPECT_FALSE(IsFrameOrProcessingToken(""));
    EXPECT_TRUE(AllowsDesignationTail("ngc 7000 light", "NGC 7000")); // written in lower case: no tail check
    // "M3" does not begin with "M31", so there is no tail to refuse.
    EXPECT_TRUE(AllowsDesignationTail("M3", "M31"));
    EXPECT_TRUE(AllowsDesignationTail("M31 - Andromeda", "M31"));
    EXPECT_FALSE(AllowsDesignationTail("M31 Lights/0001", "M31"));
}

} // namespace
