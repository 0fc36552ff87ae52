/*
 * Checks GearSignature, which condenses the telescope, camera, focal length, pixel size, binning
 * and frame size of a header into one value and decides whether two such values describe the same
 * rig. The tests follow the data from header look-ups, through FromHeader, to name and number
 * comparison, and end with the texts made from a signature. A part that is missing on one side
 * counts as agreement, which explains many of the expected results. The identity text depends on
 * the process-wide default locale, so its tests switch the locale for the length of a scope.
 */
#include "sessions/GearSignature.h"
#include "sessions/HeaderFields.h"

#include "PinnedCulture.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <initializer_list>
#include <string>
#include <utility>

using namespace vantorel;

namespace {

HeaderDictionary Header(std::initializer_list<std::pair<const char*, const char*>> cards) {
    HeaderDictionary header;
    for (const auto& [key, value] : cards)
        header.Set(key, value);
    return header;
}

// Binning defaults to 1 here, while a default-constructed GearSignature has 0, so an expected
// value for an empty header can be written without naming it.
GearSignature Rig(QString telescope, QString camera, double focal, double pixel, int binning = 1, int width = 0) {
    GearSignature g;
    g.Telescope = std::move(telescope);
    g.Camera = std::move(camera);
    g.FocalLength = focal;
    g.PixelSize = pixel;
    g.Binning = binning;
    g.Width = width;
    return g;
}

// Switches the current culture for one test.
class CultureScope {
public:
    explicit CultureScope(const QLocale& locale) { QLocale::setDefault(locale); }
    // Runs even if the test body returns early. It sets US English and not the locale found at the
    // start, so nested scopes do not unwind to an outer one.
    ~CultureScope() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
};

// ---- header look-ups ----

TEST(HeaderFields, FieldAndDoubleTreatBlankAsMissing) {
    const HeaderDictionary header = Header({{"FOCALLEN", " 550.5 "}, {"XPIXSZ", "  "}, {"TELESCOP", " Esprit 100 "}});
    // Stored in upper case and asked for in lower case: keys match whatever their case, and the
    // value comes back trimmed.
    EXPECT_EQ(HeaderField(header, "telescop"), QString("Esprit 100"));
    EXPECT_EQ(HeaderDouble(header, "FOCALLEN"), 550.5);
    EXPECT_FALSE(HeaderField(header, "XPIXSZ"));
    // Blank text and text that is no number both give no value, not 0, so callers can tell a
    // missing number from a real zero.
    EXPECT_FALSE(HeaderDouble(header, "XPIXSZ"));
    EXPECT_FALSE(HeaderDouble(header, "TELESCOP"));
    EXPECT_FALSE(HeaderField(header, "INSTRUME"));
}

// ---- reading a signature ----

struct FromHeaderCase {
    const char* name;
    HeaderDictionary header;
    GearSignature expected;
};

void PrintTo(const FromHeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class GearFromHeaderTest : public ::testing::TestWithParam<FromHeaderCase> {};

TEST_P(GearFromHeaderTest, ReadsTheRigKeys) {
    // Compares whole signatures, so a field that FromHeader fills unexpectedly fails the case too.
    EXPECT_EQ(GearSignature::FromHeader(GetParam().header), GetParam().expected);
}

// Adds the height, which Rig does not take. It works on its own copy, so the argument of the
// caller is left alone.
GearSignature Sized(GearSignature g, int width, int height) {
    g.Width = width;
    g.Height = height;
    return g;
}

// Binning falls back to 1 if the key is missing or unreadable, but a written 0 stays 0, and "NaN"
// parses as a number and ends as 0. Sizes are cut towards zero, 99.9 giving 99, and clamped to the
// range of int, so 1e10 gives 2147483647. The lowest int is written as -2147483647 - 1 because the
// literal 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Cases, GearFromHeaderTest,
    ::testing::Values(FromHeaderCase{"AllKeys",
                                     Header({{"TELESCOP", " Esprit 100 "},
                                             {"INSTRUME", "ZWO ASI2600MM Pro"},
                                             {"FOCALLEN", "550"},
                                             {"XPIXSZ", "3.76"},
                                             {"NAXIS1", "6248"},
                                             {"NAXIS2", "4176"},
                                             {"XBINNING", "2"}}),
                                     Sized(Rig("Esprit 100", "ZWO ASI2600MM Pro", 550, 3.76, 2), 6248, 4176)},
                      FromHeaderCase{"NoBinningKeyIsBinOne", Header({}), Rig("", "", 0, 0, 1)},
                      FromHeaderCase{"BinningZeroStaysZero", Header({{"XBINNING", "0"}}), Rig("", "", 0, 0, 0)},
                      FromHeaderCase{"UnreadableBinningIsBinOne", Header({{"XBINNING", "two"}}), Rig("", "", 0, 0, 1)},
                      FromHeaderCase{"NaNBinningIsZero", Header({{"XBINNING", "NaN"}}), Rig("", "", 0, 0, 0)},
                      FromHeaderCase{"WidthWithFraction", Header({{"NAXIS1", "100.0"}, {"NAXIS2", "99.9"}}),
                                     Sized(Rig("", "", 0, 0, 1), 100, 99)},
                      FromHeaderCase{"HugeWidthSaturates", Header({{"NAXIS1", "1e10"}, {"NAXIS2", "-1e10"}}),
                                     Sized(Rig("", "", 0, 0, 1), 2147483647, -2147483647 - 1)},
                      FromHeaderCase{"WidthNotANumber", Header({{"NAXIS1", "wide"}}), Rig("", "", 0, 0, 1)},
                      FromHeaderCase{"BlankNamesAreEmpty",
                                     Header({{"TELESCOP", "   "}, {"INSTRUME", ""}, {"FOCALLEN", "x"}}),
                                     Rig("", "", 0, 0, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GearSignature, DefaultIsTheEmptySignature) {
    const GearSignature empty;
    EXPECT_EQ(empty.Binning, 0);
    // The stored 0 is kept, but calculations get a factor of 1, so they neither divide nor
    // multiply by zero.
    EXPECT_EQ(empty.BinFactor(), 1);
    EXPECT_FALSE(empty.Known());
    // Differs in the binning alone: reading an empty header gives 1, the default is 0.
    EXPECT_NE(empty, GearSignature::FromHeader(HeaderDictionary()));
}

TEST(GearSignature, PitchesAndSensorWidthsOfABinnedFrame) {
    const GearSignature g = Rig("", "", 0, 3.76, 2, 3124);
    // A pixel size given with bin 2 may mean the binned or the unbinned pixel, so both readings
    // are kept: 3.76 / 2 = 1.88, and 3.76.
    EXPECT_EQ(g.PixelPitches(), (QList<double>{1.88, 3.76}));
    const QList<double> widths = g.SensorWidths();
    ASSERT_EQ(widths.size(), 2);
    // One width in millimetres for each pitch: 3124 columns * bin 2 * 1.88 / 1000 = 11.74624, and
    // twice that for 3.76.
    EXPECT_DOUBLE_EQ(widths[0], 11.74624);
    EXPECT_DOUBLE_EQ(widths[1], 23.49248);

    // At bin 1 both readings coincide and the pitch is listed once.
    EXPECT_EQ(Rig("", "", 0, 3.76, 1, 3124).PixelPitches(), (QList<double>{3.76}));
    // A missing pixel size, or below a missing width, gives an empty list and not a zero that
    // could be compared.
    EXPECT_TRUE(Rig("", "", 0, 0, 2, 3124).PixelPitches().isEmpty());
    EXPECT_TRUE(Rig("", "", 0, 3.76, 2, 0).SensorWidths().isEmpty());
    EXPECT_EQ(Rig("", "", 0, 4, 0, 1000).SensorWidths(), (QList<double>{4.0}));
}

// ---- names ----

struct NameCase {
    const char* name;
    const char* a;
    const char* b;
    bool same;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.a << " / " << c.b;
}

class SameNameTest : public ::testing::TestWithParam<NameCase> {};

// Checked in both directions, since the answer must not depend on which frame comes first.
TEST_P(SameNameTest, ComparesNormalisedNames) {
    EXPECT_EQ(GearSignature::SameName(GetParam().a, GetParam().b), GetParam().same);
    EXPECT_EQ(GearSignature::SameName(GetParam().b, GetParam().a), GetParam().same);
}

// One name may contain the other, so a maker's prefix or a "Pro" does no harm. A placeholder says
// nothing about the device and matches anything, as does a name that is empty or only punctuation.
// "Telescope ASCOM" is such a placeholder, but "ASCOM Telescope" is not, because ASCOM is ignored
// only at the end.
INSTANTIATE_TEST_SUITE_P(Cases, SameNameTest,
                         ::testing::Values(NameCase{"Containment", "ZWO ASI2600MM Pro", "ASI2600MM", true},
                                           NameCase{"GenericWithNumber", "QHY Camera 2", "ASI294MC", true},
                                           NameCase{"Generic", "Camera 2", "ASI294MC", true},
                                           NameCase{"AscomSuffix", "Telescope ASCOM", "Esprit 100", true},
                                           NameCase{"AscomPrefixIsNoPlaceholder", "ASCOM Telescope", "Esprit", false},
                                           NameCase{"EmptySide", "", "ASI294MC", true},
                                           NameCase{"OnlyPunctuation", "--", "ASI294MC", true},
                                           NameCase{"Unknown", "UNKNOWN", "ASI294MC", true},
                                           NameCase{"PunctuationIgnored", "ASI-294 MC", "asi294mc", true},
                                           NameCase{"Different", "ASI294MC", "ASI2600MM", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GearSignature, GenericNamesAfterNormalising) {
    EXPECT_TRUE(GearSignature::IsGenericDeviceName("Camera 1"));
    EXPECT_TRUE(GearSignature::IsGenericDeviceName("Telescope ASCOM"));
    EXPECT_TRUE(GearSignature::IsGenericDeviceName("Main-Camera"));
    EXPECT_FALSE(GearSignature::IsGenericDeviceName("CCD Simulator ASCOM 2"));
    EXPECT_FALSE(GearSignature::IsGenericDeviceName("ASCOM Telescope"));
    // ASCOM or a number alone is no placeholder, since no device word is left beside it. Empty
    // text is not generic either; SameName accepts an empty side all the same.
    EXPECT_FALSE(GearSignature::IsGenericDeviceName("ASCOM"));
    EXPECT_FALSE(GearSignature::IsGenericDeviceName("2"));
    EXPECT_FALSE(GearSignature::IsGenericDeviceName(""));
    EXPECT_EQ(GearSignature::NormalizeName("ZWO ASI 2600 MM Pro"), "zwoasi2600mmpro");
    // Accented letters are dropped, not turned into their base letters: neither a z nor an e
    // remains of the first letter and the É.
    EXPECT_EQ(GearSignature::NormalizeName(QString::fromUtf8("Żuraw-ÉQ6 R")), "urawq6r");
}

// ---- same rig ----

struct RigCase {
    const char* name;
    GearSignature s;
    GearSignature o;
    bool same;
};

void PrintTo(const RigCase& c, std::ostream* os) {
    *os << c.name;
}

class SameRigTest : public ::testing::TestWithParam<RigCase> {};

TEST_P(SameRigTest, ComparesNamesFocalLengthAndPitch) {
    EXPECT_EQ(GetParam().s.SameRig(GetParam().o), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameRigTest,
    ::testing::Values(RigCase{"FocalWithinTwoPercent", Rig("", "", 550, 0), Rig("", "", 561, 0), true},
                      RigCase{"FocalBeyondTwoPercentOfTheArgument", Rig("", "", 550, 0), Rig("", "", 562, 0), false},
                      RigCase{"ZeroFocalSkipsTheTest", Rig("", "", 0, 0), Rig("", "", 2000, 0), true},
                      RigCase{"BinnedPitchPairs", Rig("", "", 0, 7.52, 2), Rig("", "", 0, 3.76, 1), true},
                      RigCase{"PitchBeyondOnePercent", Rig("", "", 0, 3.76), Rig("", "", 0, 3.8), false},
                      RigCase{"NoPixelSizeOnOneSide", Rig("", "", 0, 0), Rig("", "", 0, 3.8), true},
                      RigCase{"CameraNamesDiffer", Rig("", "ASI294MC", 0, 0), Rig("", "ASI2600MM", 0, 0), false},
                      RigCase{"TelescopeNamesDiffer", Rig("Esprit", "", 0, 0), Rig("RedCat", "", 0, 0), false},
                      RigCase{"GenericCameraAgreesOnNumbers", Rig("", "Camera 1", 550, 3.76),
                              Rig("", "ASI2600MM", 552, 3.76), true},
                      RigCase{"NoRigKeysIsEveryRig", Rig("", "", 0, 0), Rig("Esprit", "ASI2600MM", 550, 3.76), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GearSignature, ToleranceHelpers) {
    // A reference of zero matches nothing, even with a tolerance of 100 percent.
    EXPECT_FALSE(GearSignature::Within(1, 0, 1));
    // The limit itself still counts: the gap of 2 is exactly two percent of 100.
    EXPECT_TRUE(GearSignature::Within(102, 100, 0.02));
    EXPECT_FALSE(GearSignature::Within(103, 100, 0.02));
    EXPECT_TRUE(GearSignature::MatchesAny({50, 101}, 100, 0.02));
    EXPECT_FALSE(GearSignature::MatchesAny({}, 100, 0.02));
    // An empty list means no data here and counts as agreement, unlike in MatchesAny above, where
    // nothing can match. A list holding just a zero is not empty and fails.
    EXPECT_TRUE(GearSignature::CloseEnoughAny({}, {3}, 0.01));
    EXPECT_FALSE(GearSignature::CloseEnoughAny({3}, {0}, 0.01));
    // One matching pair is enough: 6 and 6.05 differ by 0.05, within one percent of 6.05.
    EXPECT_TRUE(GearSignature::CloseEnoughAny({3, 6}, {0, 6.05}, 0.01));
}

// ---- texts ----

TEST(GearSignature, DescribesKnownParts) {
    EXPECT_EQ(Rig("Newton", "Cam", 549.6, 0).Describe(), "Newton 550mm Cam");
    EXPECT_EQ(Rig("unknown", "Cam", 0, 0).Describe(), "Cam");
    // A tie goes to the even number, so 2400.5 gives 2400 and not 2401.
    EXPECT_EQ(Rig("", "", 2400.5, 0).Describe(), "2400mm");
    // The pixel size alone makes a signature Known(), as checked below, yet it has no place in
    // this text.
    EXPECT_EQ(Rig("", "", 0, 3.76).Describe(), "unknown gear");
    EXPECT_EQ(Rig("", "", 0, 0, 1).DescribeBinning(), "");
    EXPECT_EQ(Rig("", "", 0, 0, 2).DescribeBinning(), " (bin 2)");
    EXPECT_TRUE(Rig("", "", 0, 3.76).Known());
    EXPECT_FALSE(Rig("Unknown", "", 0, 0).Known());
}

struct IdentityCase {
    const char* name;
    QLocale culture;
    GearSignature signature;
    const char16_t* expected;
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

class GearIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(GearIdentityTest, UsesTheCurrentCulture) {
    // Has to stay alive across the GearIdentity() call, which formats its numbers with the default
    // locale of that moment.
    CultureScope culture(GetParam().culture);
    EXPECT_EQ(GetParam().signature.GearIdentity(), QStringView(GetParam().expected).toString());
}

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kGerman(QLocale::German, QLocale::Germany);

// Five parts in fixed order, joined by U+001F: telescope, camera, focal length, pixel size,
// binning. A missing name leaves its place empty, so the later parts do not shift. Names are
// normalised and the two lengths get two decimals, 550.126 giving 550.13. The decimal sign follows
// the culture, so the same rig yields different text under English and German; group separators
// are left out in both, as 1234,50 shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, GearIdentityTest,
    ::testing::Values(IdentityCase{"NoRigKeys", kEnglish, GearSignature::FromHeader(HeaderDictionary()),
                                   u"\u001F\u001F0.00\u001F0.00\u001F1"},
                      IdentityCase{"NoRigKeysGerman", kGerman, GearSignature::FromHeader(HeaderDictionary()),
                                   u"\u001F\u001F0,00\u001F0,00\u001F1"},
                      IdentityCase{"FullRig", kEnglish, Rig("Esprit 100ED", "ZWO ASI2600MM Pro", 550.126, 3.756, 2),
                                   u"esprit100ed\u001Fzwoasi2600mmpro\u001F550.13\u001F3.76\u001F2"},
                      IdentityCase{"NoGroupSeparator", kGerman, Rig("", "", 1234.5, 0.126, 1),
                                   u"\u001F\u001F1234,50\u001F0,13\u001F1"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
