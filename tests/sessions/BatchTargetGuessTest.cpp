/*
 * Checks how a target name is worked out from a frame's OBJECT text and file path, first end to
 * end through ObjectOrGuess and then through the helpers it can be traced to. The path is cut into
 * components starting at the file, each component gets a score, and the best one names the target.
 * The later tests pin the pieces behind a score: device-specific names, panel suffixes, dates and
 * word lists. All inputs are plain strings, so no file has to exist and the tests share no state.
 */
#include "sessions/BatchTargetGuess.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantorel;
using namespace vantorel::BatchTargetGuess;

namespace {

struct GuessCase {
    const char* name;
    // Used as it stands, apart from outer spaces, unless it is empty, a form of "unknown" or just
    // a panel label; in those cases the path decides.
    const char* object;
    const char* path;
    // An empty string means that neither the object nor any part of the path gave a name.
    const char* expected;
};

// Prints object and path, the two inputs needed to repeat a failing guess. It must stay in the
// same namespace as the struct for GoogleTest to find it.
void PrintTo(const GuessCase& c, std::ostream* os) {
    *os << '"' << c.object << "\" " << c.path;
}

class ObjectOrGuessTest : public ::testing::TestWithParam<GuessCase> {};

TEST_P(ObjectOrGuessTest, GivesTheTarget) {
    EXPECT_EQ(ObjectOrGuess(QString::fromUtf8(GetParam().object), QString::fromUtf8(GetParam().path)),
              QString::fromUtf8(GetParam().expected));
}

// A designation (100 points) beats a phrase (60) wherever it stands, so the M31 folder wins over
// Andromeda in the file name. Between equal scores the component nearer to the file wins:
// /data/M42/M31 gives M31. Text behind a date counts only if it is a designation or a known
// nebula, so "Comet Hunt" is dropped there. A panel folder without a designation above it takes
// the phrase above as a prefix, as in "Heart Nebula Panel2".
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectOrGuessTest,
    ::testing::Values(
        GuessCase{"ObjectKeptAsWritten", " Sh2-155 ", "/data/M31/img.fits", "Sh2-155"},
        GuessCase{"UnknownObjectIsReplaced", "Unknown", "/data/M31/img.fits", "M31"},
        GuessCase{"LowerUnknownObjectIsReplaced", "unknown", "/data/M31/img.fits", "M31"},
        GuessCase{"PanelObjectIsReplaced", "Panel 3", "/data/NGC 7000/img.fits", "NGC 7000"},
        GuessCase{"CaptureFileName", "", "/data/night/Light_M 31_300.00s_Bin1_0042.fits", "M31"},
        GuessCase{"CaptureFileNamePhrase", "", "/data/night/Light_Andromeda_120s_Bin2_L.fits", "Andromeda"},
        GuessCase{"DesignationFolderBeatsCapturePhrase", "", "/data/M31/Light_Andromeda_120s_Bin2_L.fits", "M31"},
        GuessCase{"CapturedPanelName", "", "/data/x/Light_NGC7000_1-3_120s_Bin1_0001.fits", "NGC 7000_1-3"},
        GuessCase{"DateStrippedBeforeTheDesignation", "", "/data/2024-01-15 M31/Lights/frame_0001.fits", "M31"},
        GuessCase{"PhraseFolderAboveDateAndFilter", "", "/data/Heart Nebula/2024-01-15/L/img.fits", "Heart Nebula"},
        GuessCase{"DatedKnownNebula", "", "/data/2024-01-15 Heart Nebula/img.fits", "Heart Nebula"},
        GuessCase{"DatedUnknownPhrase", "", "/data/2024-01-15 Comet Hunt/img.fits", ""},
        GuessCase{"NearerOfEqualScoresWins", "", "/data/M42/M31/img.fits", "M31"},
        GuessCase{"DwarfFolder", "", "/data/DWARF_RAW_TELE_M 42_EXP_15_GAIN_80_2024-01-15-20-30-00-123/img_0001.fits",
                  "M42"},
        GuessCase{"DwarfFileWithUnknownTarget", "", "/data/Backup/Unknown_15s80_Astro_20240115-203000123_-5C.fits", ""},
        GuessCase{"DwarfPhraseTargetKeptAsWritten", "",
                  "/data/Backup/Orion Belt Area_15s80_Astro_20240115-203000123_-5C.fits", "Orion Belt Area"},
        GuessCase{"DwarfLowScoreTargetStillCounts", "", "/data/Backup/Orion_15s80_Astro_20240115-203000123_-5C.fits",
                  "Orion"},
        GuessCase{"OnlyHousekeepingAndGear", "", "/data/Backup/2024-01-15/ZWO ASI2600/Ha/Lights/img_0001.fits", ""},
        GuessCase{"PanelFolderNamedAfterTarget", "", "/data/Heart Nebula/Panel2/Lights/img_0001.fits",
                  "Heart Nebula Panel2"},
        GuessCase{"ShortPanelFolderNamedAfterTarget", "", "/data/Cave Nebula/Pan 2/img_0001.fits", "Cave Nebula Pan 2"},
        // A panel folder wins over an equal phrase above it and is named after it; a designation above wins outright.
        GuessCase{"DesignationAbovePanelFolder", "", "/data/NGC 7000/Panel2/img_0001.fits", "NGC 7000"},
        // "panel" alone is a processing word, so a folder "Panel 2" scores nothing.
        GuessCase{"PanelWordFolder", "", "/data/NGC 7000/Panel 2/img_0001.fits", "NGC 7000"},
        GuessCase{"PanelFolderWithoutTarget", "", "/data/Backup/Panel2/img_0001.fits", "Panel2"},
        GuessCase{"WalkStopsAtRootFolderName", "", "/Users/M31/img_0001.fits", "M31"},
        GuessCase{"NothingAboveARootFolderName", "", "/M31/Users/img_0001.fits", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchTargetGuess, PathComponentsStopAtRootsAndAfterTenFolders) {
    // Only the last extension is removed, and the list runs from the file upwards. It ends before
    // "home", which is a root name, while "ann" below it is still included.
    EXPECT_EQ(PathComponents("/home/ann/M31/Lights/img.0001.fits"), (QStringList{"img.0001", "Lights", "M31", "ann"}));
    EXPECT_EQ(PathComponents("/Volumes/Disk/M31/img.fits"), (QStringList{"img", "M31", "Disk"}));
    EXPECT_EQ(PathComponents("M31//img.fits"), (QStringList{"img", "M31"}));
    // The file name is followed by ten folders at most, here l up to c, so b and a are cut off.
    EXPECT_EQ(PathComponents("/a/b/c/d/e/f/g/h/i/j/k2/l/img.fits"),
              (QStringList{"img", "l", "k2", "j", "i", "h", "g", "f", "e", "d", "c"}));
    // A trailing slash leaves an empty file name in the first place, so callers can rely on the
    // first entry being the file.
    EXPECT_EQ(PathComponents("/data/M31/"), (QStringList{"", "M31", "data"}));
}

struct ScoreCase {
    const char* name;
    const char* component;
    // Empty in every case that scores 0; otherwise it is the cleaned name, with designations
    // rewritten, such as "ngc7000" to "NGC 7000".
    const char* expectedName;
    int expectedScore;
};

void PrintTo(const ScoreCase& c, std::ostream* os) {
    *os << '"' << c.component << '"';
}

class ScoreTargetComponentTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreTargetComponentTest, Scores) {
    const Score score = ScoreTargetComponent(QString::fromUtf8(GetParam().component));
    EXPECT_EQ(score.Value, GetParam().expectedScore);
    EXPECT_EQ(score.Name, QString::fromUtf8(GetParam().expectedName));
}

// Three results occur: 100 for a designation, 60 for a phrase and 0 for everything that describes
// something other than a target, such as dates, gear, filters, places or constellations. A leading
// date is removed before scoring, but then a phrase has to be a known name: "2024-01-15 Veil"
// keeps its 60 points, "2024-01-15 Comet Hunt" gets 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreTargetComponentTest,
    ::testing::Values(ScoreCase{"Designation", "ngc7000", "NGC 7000", 100},
                      ScoreCase{"DatedDesignation", "2024-01-15 m 31", "M31", 100},
                      ScoreCase{"Phrase", "Heart Nebula", "Heart Nebula", 60},
                      ScoreCase{"SingleWord", "Andromeda Galaxy", "Andromeda Galaxy", 60},
                      ScoreCase{"ShortWord", "Abc", "", 0}, ScoreCase{"Date", "2024-01-15", "", 0},
                      ScoreCase{"ProcessingWord", "Lights", "", 0}, ScoreCase{"CalibrationWithNumber", "flats2", "", 0},
                      ScoreCase{"Location", "Backyard", "", 0}, ScoreCase{"PolishLocation", "Krak\xC3\xB3w", "", 0},
                      ScoreCase{"Gear", "RedCat 51", "", 0}, ScoreCase{"Filter", "OIII", "", 0},
                      ScoreCase{"FilterWord", "Ha 3nm", "", 0}, ScoreCase{"Constellation", "Cygnus", "", 0},
                      ScoreCase{"Housekeeping", "Archive", "", 0}, ScoreCase{"DerivedImage", "Veil stacked", "", 0},
                      ScoreCase{"FrameIndex", "Heart_0001", "", 0}, ScoreCase{"NoLetters", "12345", "", 0},
                      ScoreCase{"DatedKnownNebula", "2024-01-15 Veil", "Veil", 60},
                      ScoreCase{"DatedOtherPhrase", "2024-01-15 Comet Hunt", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchTargetGuess, DwarfNames) {
    // The target is returned as written, with its space; turning "M 42" into "M42" happens later
    // in ObjectOrGuess.
    EXPECT_EQ(DwarfTarget("M 42_15s80_Astro_20240115-203000123_-5C"), QString("M 42"));
    EXPECT_EQ(DwarfTarget("DWARF_RAW_WIDE_ Rosette _EXP_0.5_GAIN_60_2024-01-15"), QString("Rosette"));
    // An empty string and no value mean different things: the name has the expected form but its
    // target is unknown, whereas the checks below get no value because the form itself does not
    // fit.
    EXPECT_EQ(DwarfTarget("unknown_15s80_Astro_20240115-203000123_12C"), QString(""));
    EXPECT_FALSE(DwarfTarget("M42_15s80"));
    // The gain has to be a number, so "x" rejects the whole name.
    EXPECT_FALSE(DwarfTarget("DWARF_RAW_TELE_M42_EXP_15_GAIN_x_2024"));
}

TEST(BatchTargetGuess, PanelNames) {
    // Needs text before the underscore and a panel number after it, either single or as a range
    // like 1-3.
    EXPECT_TRUE(IsPanelFolder("M31_2"));
    EXPECT_TRUE(IsPanelFolder("NGC7000_1-3"));
    EXPECT_FALSE(IsPanelFolder("_2"));
    EXPECT_FALSE(IsPanelFolder("M31_"));
    EXPECT_FALSE(IsPanelFolder("M31_a"));
    EXPECT_FALSE(IsPanelFolder(""));
    EXPECT_EQ(NormalisePanelName("m31_2"), "M31_2");
    // Only a designation in front of the suffix is rewritten; other names pass through unchanged,
    // including their case.
    EXPECT_EQ(NormalisePanelName("Rosette_2"), "Rosette_2");
    EXPECT_EQ(NormalisePanelName("_m31"), "_m31");
    // A panel suffix does not stop a name from being a designation, provided the part before it is
    // one.
    EXPECT_TRUE(IsDesignation("m31_2"));
    EXPECT_TRUE(IsDesignation("Sh2-155"));
    EXPECT_FALSE(IsDesignation("Rosette_2"));
    EXPECT_TRUE(PanelPattern().match("Panel 2").hasMatch());
    EXPECT_TRUE(PanelPattern().match("PAN_1-2").hasMatch());
    // The word must end before the number part, so the plural does not count as a panel label.
    EXPECT_FALSE(PanelPattern().match("Panels 2").hasMatch());
}

struct DateCase {
    const char* name;
    const char* text;
    bool isDate;
};

void PrintTo(const DateCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class DateTokenTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTokenTest, RecognisesDates) {
    EXPECT_EQ(IsDateToken(GetParam().text), GetParam().isDate);
}

// A date has three parts of digits split by "-", "_" or "/". At most one part may have four
// digits, in any position, and the others have one or two. So 24/01/15 passes without a full year,
// while 2024-2024-01 and 2024-101-15 fail. Outer spaces are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTokenTest,
    ::testing::Values(DateCase{"Iso", "2024-01-15", true}, DateCase{"DayFirst", "15_1_2024", true},
                      DateCase{"ShortYear", "24/01/15", true}, DateCase{"YearInTheMiddle", "15-2024-01", true},
                      DateCase{"TwoYears", "2024-2024-01", false}, DateCase{"ThreeDigitPart", "2024-101-15", false},
                      DateCase{"EmptyPart", "2024--15", false}, DateCase{"TwoParts", "2024-01", false},
                      DateCase{"Letters", "2024-Jan-15", false}, DateCase{"Padded", " 2024-01-15 ", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchTargetGuess, LeadingDates) {
    EXPECT_EQ(LeadingDateToken("2024-01-15 M31"), "2024-01-15");
    // Only a date at the very start counts; one further back gives an empty string.
    EXPECT_EQ(LeadingDateToken("M31 2024-01-15"), "");
    EXPECT_TRUE(IsDateFolderName(" 2024-01-15"));
    EXPECT_FALSE(IsDateFolderName("   "));
    // Separators left between date and name, here " - ", are removed along with the date.
    EXPECT_EQ(StripLeadingDate("2024-01-15 - M31 "), QString("M31"));
    EXPECT_EQ(StripLeadingDate("2024_01_15  ,Veil"), QString("Veil"));
    // There is no value when nothing remains after the date, and also when the text does not begin
    // with one, so callers can tell both from a usable name.
    EXPECT_FALSE(StripLeadingDate("2024-01-15"));
    EXPECT_FALSE(StripLeadingDate("M31 2024-01-15"));
}

TEST(BatchTargetGuess, WordTables) {
    EXPECT_TRUE(IsProcessingFileName("Light_M31_300s"));
    EXPECT_TRUE(IsProcessingFileName("MasterDark"));
    EXPECT_TRUE(IsProcessingFileName("m31 stacked"));
    EXPECT_FALSE(IsProcessingFileName("M31_0001"));
    EXPECT_TRUE(IsCalibrationType("flats2"));
    // A number directly after the word is accepted, as in "flats2", but not one behind an
    // underscore.
    EXPECT_FALSE(IsCalibrationType("darks_10"));
    EXPECT_TRUE(IsLocationName("warszawa-praga"));
    EXPECT_TRUE(IsGearName("asi2600mm"));
    EXPECT_TRUE(IsGearName("my eq6 mount"));
    EXPECT_FALSE(IsGearName("rosette"));
    EXPECT_TRUE(IsCameraName("asi4"));
    EXPECT_TRUE(IsFilterName("oiii 3nm"));
    EXPECT_FALSE(IsFilterName("rosette"));
    EXPECT_TRUE(IsConstellation("ursa major"));
    // The literal is split because a hex escape takes in every hex digit that follows, and "b"
    // would be read as part of \xB3.
    EXPECT_TRUE(IsGenericJunk("pr\xC3\xB3"
                              "by"));
    EXPECT_TRUE(IsPathRoot("Users"));
    // Root names are compared with their exact case, so a folder called "users" does not end the
    // walk up the path.
    EXPECT_FALSE(IsPathRoot("users"));
    EXPECT_TRUE(IsKnownDeepSkyName("  The North America Nebula "));
    EXPECT_TRUE(IsDerivedImageName("2024-01-15_21-30-00_slot3"));
    // Three digits after a dot mark a derived image, while two digits after an underscore do not.
    EXPECT_TRUE(IsDerivedImageName("frame.123"));
    EXPECT_FALSE(IsDerivedImageName("frame_12"));
    // The same words score 0 behind a date, because there a known name is required and not just a
    // plausible phrase.
    EXPECT_TRUE(IsDeepSkyPhrase("Comet Hunt"));
    EXPECT_TRUE(IsDeepSkyPhrase("Rosette"));
    EXPECT_FALSE(IsDeepSkyPhrase("Abc"));
    EXPECT_FALSE(IsDeepSkyPhrase("1234"));
    // A processing word spoils the phrase even though it contains a designation.
    EXPECT_FALSE(IsDeepSkyPhrase("M31 integrated"));
}

} // namespace
