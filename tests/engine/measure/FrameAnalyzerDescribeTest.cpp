/*
 * Checks what FrameAnalyzer derives without looking at pixel data: facts from header cards, the
 * size of the file on disk, and a frame type guessed from the path. Most tests turn a list of
 * cards into an image with HeaderOnly, call one static function and compare the result exactly, so
 * the expected numbers carry the rounding of the code under test. The table-driven suites pair a
 * case struct with a fixture, one TEST_P body and a list of named cases. Computed altitudes are
 * checked against pointings built here from an independent sidereal time, so that the right answer
 * is known in advance from geometry.
 */
#include "engine/measure/FrameAnalyzer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace vantorel;

namespace {

using Cards = std::vector<std::pair<std::string, std::string>>;

// Sets only the size and the cards and supplies no pixels, so it suits only functions that work
// from the header and dimensions. The cards go into the Header the new image already owns.
FitsImage HeaderOnly(const Cards& cards, int width = 100, int height = 80) {
    FitsImage image;
    image.Width = width;
    image.Height = height;
    for (const auto& [key, value] : cards)
        image.Header->Set(key, value);
    return image;
}

// ---- Describe and the header facts ----

TEST(Describe, TakesPathSizeHeaderAndBitDepth) {
    // Describe takes the file size from disk but the header from the image, so a real file is
    // needed here although its content is just blanks.
    const vantorel::testing::TempFolder dir;
    const std::string path = dir.File("frame.fits");
    {
        // The inner scope closes the stream, which flushes the bytes before Describe asks for the
        // size. Without it the size could be read too early and come out short.
        std::ofstream out(path, std::ios::binary);
        out << std::string(5760, ' ');
    }
    // The blanks around 16 check that padding does not stop the parse. Width and height differ
    // from each other and from HeaderOnly's defaults, so a swap would show.
    const FitsImage image = HeaderOnly({{"BITPIX", " 16 "}, {"INSTRUME", "ZWO ASI2600MM Pro"}}, 3124, 2088);
    const FrameResult result = FrameAnalyzer::Describe(image, path);
    EXPECT_EQ(result.Path, path);
    EXPECT_EQ(result.FileSize, 5760);
    EXPECT_EQ(result.Header, image.Header) << "shared, not copied";
    EXPECT_EQ(result.Width, 3124);
    EXPECT_EQ(result.Height, 2088);
    EXPECT_EQ(result.BitDepth, 16);
    EXPECT_EQ(result.Instrument, "ZWO ASI2600MM Pro");
    EXPECT_FALSE(result.Measured);
}

// A file that cannot be found gives size 0 rather than an error. Neither the file name nor the
// folders here name a calibration type, so the image type stays empty too.
TEST(Describe, MissingFileAndHeaderLeaveDefaults) {
    const FrameResult result = FrameAnalyzer::Describe(HeaderOnly({}), "/no/such/folder/light.fits");
    EXPECT_EQ(result.FileSize, 0);
    EXPECT_FALSE(result.BitDepth);
    // Missing texts and missing numbers are reported differently: a text is present but empty,
    // while a number has no value. The ASSERT must come before the second dereference, which needs
    // a value to be there.
    for (const auto* text : {&result.Instrument, &result.Object, &result.Filter, &result.ExpTime, &result.DateObs,
                             &result.PierSide, &result.ImageType}) {
        ASSERT_TRUE(*text);
        EXPECT_EQ(**text, "");
    }
    EXPECT_FALSE(result.Altitude);
    EXPECT_FALSE(result.Airmass);
    EXPECT_FALSE(result.PixelScale);
    EXPECT_FALSE(result.Pedestal);
    EXPECT_EQ(result.AnalysisBin, 1);
}

// An absent bitpix leaves the card out altogether, while an empty string stores a card with no
// text. Both must end without a bit depth, but they reach that result from different headers.
struct BitDepthCase {
    // Becomes the suffix of the test's name through the lambda at the end of the suite, so it must
    // be unique within the suite and free of spaces and punctuation.
    std::string name;
    std::optional<std::string> bitpix;
    std::optional<int> expected;
    // GoogleTest finds this friend through the argument's type and prints the case name in its
    // output instead of a dump of the object's bytes.
    friend void PrintTo(const BitDepthCase& c, std::ostream* os) { *os << c.name; }
};

class DescribeBitDepthTest : public ::testing::TestWithParam<BitDepthCase> {};

TEST_P(DescribeBitDepthTest, ParsesBitpixAsAnInteger) {
    const auto& c = GetParam();
    Cards cards;
    if (c.bitpix)
        cards.emplace_back("BITPIX", *c.bitpix);
    EXPECT_EQ(FrameAnalyzer::Describe(HeaderOnly(cards), "x.fits").BitDepth, c.expected);
}

// The whole text must be an integer that fits: "16.0" is refused rather than cut to 16, and
// 4294967296, which is 2 to the power 32, must give nothing rather than wrap to 0. A sign is
// accepted, since negative BITPIX values mark floating-point data.
INSTANTIATE_TEST_SUITE_P(Cases, DescribeBitDepthTest,
                         ::testing::Values(BitDepthCase{"Float", "-32", -32}, BitDepthCase{"Padded", "  8 ", 8},
                                           BitDepthCase{"PlusSign", "+16", 16}, BitDepthCase{"Empty", "", std::nullopt},
                                           BitDepthCase{"NotANumber", "sixteen", std::nullopt},
                                           BitDepthCase{"Fraction", "16.0", std::nullopt},
                                           BitDepthCase{"TooLarge", "4294967296", std::nullopt},
                                           BitDepthCase{"Missing", std::nullopt, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

// An empty card counts as absent, so EXPTIME gives way to EXPOSURE. With no DATE-OBS at all, the
// date comes from DATE-LOC.
TEST(ReadHeaderInfo, EmptyExposureFallsBackToTheNextKey) {
    const FrameResult result = FrameAnalyzer::Describe(
        HeaderOnly({{"EXPTIME", ""}, {"EXPOSURE", "120"}, {"DATE-LOC", "2024-01-05T22:00:00"}}), "x.fits");
    EXPECT_EQ(result.ExpTime, "120");
    EXPECT_EQ(result.DateObs, "2024-01-05T22:00:00");
}

// Texts pass through unchanged, so "300.0" is not turned into a number and back. DATE-OBS takes
// precedence over DATE-LOC, and the path would say DARK if it were consulted.
TEST(ReadHeaderInfo, TakesTheTextsAsStored) {
    const FrameResult result = FrameAnalyzer::Describe(HeaderOnly({{"OBJECT", "NGC 7000"},
                                                                   {"FILTER", "Ha"},
                                                                   {"EXPTIME", "300.0"},
                                                                   {"DATE-OBS", "2024-08-01T23:01:02"},
                                                                   {"DATE-LOC", "2024-08-02T01:01:02"},
                                                                   {"PIERSIDE", "WEST"},
                                                                   {"IMAGETYP", "LIGHT"},
                                                                   {"FRAMETYP", "Dark"}}),
                                                       "/data/Darks/dark_300s.fits");
    EXPECT_EQ(result.Object, "NGC 7000");
    EXPECT_EQ(result.Filter, "Ha");
    EXPECT_EQ(result.ExpTime, "300.0");
    EXPECT_EQ(result.DateObs, "2024-08-01T23:01:02");
    EXPECT_EQ(result.PierSide, "WEST");
    EXPECT_EQ(result.ImageType, "LIGHT") << "the header wins over FRAMETYP and the path";
}

// The source decides the spelling: a FRAMETYP card keeps its own case, while a guess from the path
// is one of the fixed upper-case words. An empty IMAGETYP does not block the guess.
TEST(ReadHeaderInfo, FrameTypeThenPath) {
    EXPECT_EQ(FrameAnalyzer::Describe(HeaderOnly({{"FRAMETYP", "Flat"}}), "/x/y.fits").ImageType, "Flat");
    EXPECT_EQ(FrameAnalyzer::Describe(HeaderOnly({{"IMAGETYP", ""}}), "/x/Bias/y.fits").ImageType, "BIAS");
}

struct PedestalCase {
    std::string name;
    Cards cards;
    std::optional<double> expected;
    friend void PrintTo(const PedestalCase& c, std::ostream* os) { *os << c.name; }
};

class ReadHeaderInfoPedestalTest : public ::testing::TestWithParam<PedestalCase> {};

TEST_P(ReadHeaderInfoPedestalTest, TakesANonNegativeNumber) {
    const auto& c = GetParam();
    EXPECT_EQ(FrameAnalyzer::Describe(HeaderOnly(c.cards), "x.fits").Pedestal, c.expected);
}

// The key is chosen before its value is parsed. An empty BLKLEVEL is passed over in favour of
// PEDESTAL, but "n/a" is chosen, fails to parse and ends the search with no pedestal, even though
// PEDESTAL holds 20. Zero is a real pedestal and differs from having none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadHeaderInfoPedestalTest,
    ::testing::Values(PedestalCase{"BlackLevel", {{"BLKLEVEL", "256"}}, 256.0},
                      PedestalCase{"Pedestal", {{"PEDESTAL", "100.5"}}, 100.5},
                      PedestalCase{"Zero", {{"BLKLEVEL", "0"}}, 0.0},
                      PedestalCase{"Negative", {{"BLKLEVEL", "-1"}}, std::nullopt},
                      PedestalCase{"BlackLevelWins", {{"BLKLEVEL", "10"}, {"PEDESTAL", "20"}}, 10.0},
                      PedestalCase{
                          "UnparsableBlackLevelDecides", {{"BLKLEVEL", "n/a"}, {"PEDESTAL", "20"}}, std::nullopt},
                      PedestalCase{"EmptyBlackLevelPassedOver", {{"BLKLEVEL", ""}, {"PEDESTAL", "20"}}, 20.0},
                      PedestalCase{"NaN", {{"BLKLEVEL", "NaN"}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct BinCase {
    std::string name;
    Cards cards;
    int expected;
    friend void PrintTo(const BinCase& c, std::ostream* os) { *os << c.name; }
};

class ReadHeaderInfoBinTest : public ::testing::TestWithParam<BinCase> {};

TEST_P(ReadHeaderInfoBinTest, BinsOnePlaneBayerFrames) {
    const auto& c = GetParam();
    EXPECT_EQ(FrameAnalyzer::Describe(HeaderOnly(c.cards), "x.fits").AnalysisBin, c.expected);
}

// A bin of 2 needs both a single plane and a sign of a colour mosaic. The plane may be NAXIS 2, or
// NAXIS 3 with NAXIS3 equal to 1. For COLORTYP the mere presence of the card is enough, so even an
// empty one gives 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadHeaderInfoBinTest,
    ::testing::Values(BinCase{"Mono", {{"NAXIS", "2"}}, 1}, BinCase{"Bayer", {{"NAXIS", "2"}, {"BAYERPAT", "RGGB"}}, 2},
                      BinCase{"ColourTypeWhateverItsValue", {{"NAXIS", "2"}, {"COLORTYP", ""}}, 2},
                      BinCase{"OnePlaneCube", {{"NAXIS", "3"}, {"NAXIS3", "1"}, {"BAYERPAT", "RGGB"}}, 2},
                      BinCase{"ThreePlanes", {{"NAXIS", "3"}, {"NAXIS3", "3"}, {"BAYERPAT", "RGGB"}}, 1},
                      BinCase{"Line", {{"NAXIS", "1"}, {"BAYERPAT", "RGGB"}}, 1}),
    [](const auto& info) { return info.param.name; });

// ---- Pixel scale ----

struct ScaleCase {
    std::string name;
    Cards cards;
    std::optional<double> expected;
    friend void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }
};

class PixelScaleTest : public ::testing::TestWithParam<ScaleCase> {};

// Exact comparison of doubles works because the scale is rounded to four decimals, which gives the
// same double as the literal in the table.
TEST_P(PixelScaleTest, GivesArcsecondsPerAnalysisPixel) {
    const auto& c = GetParam();
    EXPECT_EQ(FrameAnalyzer::PixelScale(HeaderOnly(c.cards)), c.expected);
}

// The scale is 206.265 * pixel size in microns / focal length in millimetres: 206.265 * 3.76 / 530
// = 1.46331, kept as 1.4633. Camera binning of 2 or the analysis bin of a Bayer frame doubles it
// to 2.9266. Unlike the pedestal, an unparsable XPIXSZ does fall through to PIXSIZE1. A missing
// XBINNING counts as 1, as zero does.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelScaleTest,
    ::testing::Values(
        ScaleCase{"Plain", {{"FOCALLEN", "530"}, {"XPIXSZ", "3.76"}, {"XBINNING", "1"}}, 1.4633},
        ScaleCase{"BinnedForAnalysis",
                  {{"NAXIS", "2"}, {"BAYERPAT", "RGGB"}, {"FOCALLEN", "530"}, {"XPIXSZ", "3.76"}},
                  2.9266},
        ScaleCase{"CameraBinning", {{"FOCALLEN", "530"}, {"XPIXSZ", "3.76"}, {"XBINNING", "2"}}, 2.9266},
        ScaleCase{"BinningZeroCountsAsOne", {{"FOCALLEN", "530"}, {"XPIXSZ", "3.76"}, {"XBINNING", "0"}}, 1.4633},
        ScaleCase{"PixelSizeFallback", {{"FOCALLEN", "530"}, {"XPIXSZ", "n/a"}, {"PIXSIZE1", "3.76"}}, 1.4633},
        ScaleCase{"NoPixelSize", {{"FOCALLEN", "530"}}, std::nullopt},
        ScaleCase{"NoFocalLength", {{"XPIXSZ", "3.76"}}, std::nullopt},
        ScaleCase{"ZeroFocalLength", {{"FOCALLEN", "0"}, {"XPIXSZ", "3.76"}}, std::nullopt},
        ScaleCase{"NegativePixelSize", {{"FOCALLEN", "530"}, {"XPIXSZ", "-3.76"}}, std::nullopt},
        ScaleCase{"NaNFocalLength", {{"FOCALLEN", "NaN"}, {"XPIXSZ", "3.76"}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// ---- Altitude and airmass ----

struct AltitudeCase {
    std::string name;
    Cards cards;
    std::optional<double> altitude;
    std::optional<double> airmass;
    friend void PrintTo(const AltitudeCase& c, std::ostream* os) { *os << c.name; }
};

class AltitudeTest : public ::testing::TestWithParam<AltitudeCase> {};

// The two halves of the pair are independent: a header can give an airmass without an altitude,
// and a low altitude comes without an airmass.
TEST_P(AltitudeTest, GivesAltitudeAndAirmass) {
    const auto& c = GetParam();
    const auto [altitude, airmass] = FrameAnalyzer::Altitude(HeaderOnly(c.cards));
    EXPECT_EQ(altitude, c.altitude);
    EXPECT_EQ(airmass, c.airmass);
}

// Has all that a computed altitude needs except the date, so the cases below can show that a
// missing or unreadable date gives no result.
const Cards kPointing = {{"RA", "10.68"}, {"DEC", "41.27"}, {"SITELAT", "48.1"}, {"SITELONG", "11.6"}};

// Takes the first list by value, so the shared kPointing is left untouched. It appends only and
// does not replace a key that is already there.
Cards With(Cards cards, const Cards& more) {
    cards.insert(cards.end(), more.begin(), more.end());
    return cards;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AltitudeTest,
    ::testing::Values(
        AltitudeCase{
            "HeaderAltitudeAndAirmassUnrounded", {{"CENTALT", "45.26"}, {"AIRMASS", "1.2345678"}}, 45.3, 1.2345678},
        AltitudeCase{"AirmassFromHeaderAltitude", {{"CENTALT", "30"}}, 30.0, 2.0},
        AltitudeCase{"AirmassFromTheUnroundedAltitude", {{"OBJCTALT", "30.04"}}, 30.0, 1.998},
        AltitudeCase{"ThreeDegreesGiveNoAirmass", {{"ALTITUDE", "3"}}, 3.0, std::nullopt},
        AltitudeCase{"JustAboveThreeDegrees", {{"ALT-OBJ", "3.1"}}, 3.1, 18.492},
        AltitudeCase{"FirstNonEmptyKey", {{"CENTALT", ""}, {"OBJCTALT", "60"}, {"ALTITUDE", "10"}}, 60.0, 1.155},
        AltitudeCase{"UnparsableHeaderAltitudeWithoutPointing", {{"CENTALT", "high"}}, std::nullopt, std::nullopt},
        AltitudeCase{"AirmassAlone", {{"AIRMASS", "1.5"}}, std::nullopt, 1.5},
        AltitudeCase{"PointingWithoutDate", kPointing, std::nullopt, std::nullopt},
        AltitudeCase{"PointingWithUnparsableDate", With(kPointing, {{"DATE-OBS", "yesterday"}}), std::nullopt,
                     std::nullopt},
        AltitudeCase{"DateWithoutLongitude",
                     {{"RA", "10.68"}, {"DEC", "41.27"}, {"SITELAT", "48.1"}, {"DATE-OBS", "2024-03-05T21:14:07"}},
                     std::nullopt,
                     std::nullopt},
        AltitudeCase{"SexagesimalRaIsNoNumber",
                     {{"RA", "00 42 44"},
                      {"DEC", "41.27"},
                      {"SITELAT", "48.1"},
                      {"SITELONG", "11.6"},
                      {"DATE-OBS", "2024-03-05T21:14:07"}},
                     std::nullopt,
                     std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Julian date by Meeus' formula for 1901-2099, independent of the code under test.
double JulianDate(int y, int m, int d, double hours) {
    // The floors stand in for integer division and carry the leap-day logic. For 2024-03-05 at 0
    // hours: 742808 - 3543 + 91 + 5 + 1721013.5 = 2460374.5.
    return 367.0 * y - std::floor(7.0 * (y + std::floor((m + 9) / 12.0)) / 4.0) + std::floor(275.0 * m / 9.0) + d +
           1721013.5 + hours / 24.0;
}

// A pointing on the meridian 30 degrees below the zenith: the altitude is 60 whatever the date.
Cards MeridianPointing(int y, int m, int d, double hours, const std::string& date) {
    const double latitude = 48.1;
    const double longitude = 11.6;
    // Days since J2000.0, the epoch the sidereal formula counts from; 2024-03-05 at 0 hours gives
    // 8829.5.
    const double days = JulianDate(y, m, d, hours) - 2451545.0;
    const double gmstHours = 18.697374558 + 24.06570982441908 * days; // USNO approximation
    // Fifteen degrees per hour turns sidereal time into an angle, and adding the east-positive
    // longitude makes it local. Using this angle as the right ascension puts the star at hour
    // angle zero, on the meridian.
    double lst = std::fmod(gmstHours * 15 + longitude, 360.0);
    // fmod keeps the sign of its dividend, so dates well before 2000 would otherwise give a
    // negative right ascension.
    if (lst < 0)
        lst += 360;
    // The order matters to callers: one test replaces the declination by index 1 and another the
    // date through back(). The date text must name the same instant as the numeric arguments,
    // which nothing here checks. The declination is 48.1 - 30 = 18.1, so the altitude at
    // culmination is 90 - 30 = 60.
    return {{"RA", std::to_string(lst)},
            {"DEC", std::to_string(latitude - 30)},
            {"SITELAT", std::to_string(latitude)},
            {"SITELONG", std::to_string(longitude)},
            {"DATE-OBS", date}};
}

// At culmination the altitude hardly changes with time, so small differences between two sidereal
// formulas vanish in the rounding to 60.0. The airmass is 1 / sin(60) = 1.1547, rounded to 1.155.
TEST(Altitude, ComputesTheAltitudeFromPointingSiteAndTime) {
    const double hours = 21 + 14 / 60.0 + 7.125 / 3600;
    const auto [altitude, airmass] =
        FrameAnalyzer::Altitude(HeaderOnly(MeridianPointing(2024, 3, 5, hours, "2024-03-05T21:14:07.125")));
    EXPECT_EQ(altitude, 60.0);
    EXPECT_EQ(airmass, 1.155);
}

TEST(Altitude, DateWithAZoneIsTakenAsUtc) {
    const double hours = 21 + 14 / 60.0 + 7.125 / 3600;
    const Cards pointing = MeridianPointing(2024, 3, 5, hours, "2024-03-05T21:14:07.125");
    const auto base = FrameAnalyzer::Altitude(HeaderOnly(pointing));
    // All four spell the same instant: 23:14 at +02:00 and 16:44 at -04:30 are both 21:14 UTC.
    // Ignoring the +02:00 would move the star about 30 degrees off the meridian and lower it to
    // roughly 51 degrees, so the comparison would fail.
    for (const char* date : {"2024-03-05T21:14:07.125Z", "2024-03-05T23:14:07.125+02:00", "2024-03-05 21:14:07.125",
                             "2024-03-05T16:44:07.125-04:30"}) {
        Cards cards = pointing;
        cards.back().second = date;
        EXPECT_EQ(FrameAnalyzer::Altitude(HeaderOnly(cards)), base) << date;
    }
    // Six hours later the star is far from the meridian.
    Cards later = pointing;
    // Guards against a result that ignores the time: a quarter turn past the meridian leaves this
    // star at about 13 degrees.
    later.back().second = "2024-03-06T03:14:07.125";
    EXPECT_LT(*FrameAnalyzer::Altitude(HeaderOnly(later)).first, 40);
}

TEST(Altitude, BelowTheHorizonHasNoAirmass) {
    Cards cards = MeridianPointing(2024, 3, 5, 21, "2024-03-05T21:00:00");
    // Index 1 is the DEC card of MeridianPointing. The new declination is -71.9, giving an
    // altitude of 90 - 120 = -30 on the meridian.
    cards[1].second = std::to_string(48.1 - 120); // 30 degrees below the horizon in the south
    const auto [altitude, airmass] = FrameAnalyzer::Altitude(HeaderOnly(cards));
    ASSERT_TRUE(altitude);
    EXPECT_NEAR(*altitude, -30, 0.05);
    EXPECT_FALSE(airmass);
}

// ---- Frame type from names ----

struct PathCase {
    std::string name;
    std::string path;
    std::optional<std::string> expected;
    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

// Holds no state; the path alone decides the result, and the files named in the cases need not
// exist.
class ImageTypeFromPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ImageTypeFromPathTest, GuessesCalibrationTypes) {
    const auto& c = GetParam();
    EXPECT_EQ(FrameAnalyzer::ImageTypeFromPath(c.path), c.expected) << c.path;
}

// The file name is tried first, then up to three folders from the nearest outwards. In a file name
// the type must be the first token and be followed by a capture parameter, so Flat_001 counts but
// plain dark does not. A folder counts only as a single token: "dark flats" is skipped, while
// darkflats gives DARKFLAT. A folder that says nothing, such as 2024-01-05, does not end the
// search. Light frames give no guess.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageTypeFromPathTest,
    ::testing::Values(PathCase{"Empty", "", std::nullopt},
                      PathCase{"DarkWithExposure", "/data/dark_300s_0001.fits", "DARK"},
                      PathCase{"SingleTokenFileName", "/data/x/y/Lights/dark.fits", std::nullopt},
                      PathCase{"FlatWithNumber", "/data/session1/Flat_001.fit", "FLAT"},
                      PathCase{"GrandparentFolder", "/data/Flats/2024-01-05/M31_L_001.fits", "FLAT"},
                      PathCase{"TwoTokenFolderSkipped", "/data/dark flats/frame.fits", std::nullopt},
                      PathCase{"DarkFlatsFolder", "/data/darkflats/frame.fits", "DARKFLAT"},
                      PathCase{"FlatDarkFile", "/data/FlatDark_exp_1.fits", "DARKFLAT"},
                      PathCase{"BiasFolder", "/data/Bias/frame.fits", "BIAS"},
                      PathCase{"OffsetsFolder", "/data/Offsets/frame.fits", "BIAS"},
                      PathCase{"MasterDark", "/x/Dark_master.xisf", "DARK"},
                      PathCase{"GainIsACaptureParameter", "/x/bias-gain-100.fits", "BIAS"},
                      PathCase{"GainWithValueIsNot", "/x/bias_gain100.fits", std::nullopt},
                      PathCase{"FileNameBeforeFolders", "/Darks/Flat_1.fits", "FLAT"},
                      PathCase{"NearestFolderFirst", "/Darks/Flats/frame.fits", "FLAT"},
                      PathCase{"ThreeFoldersAtMost", "/Darks/a/b/c/frame.fits", std::nullopt},
                      PathCase{"ThirdFolderCounts", "/Darks/b/c/frame.fits", "DARK"},
                      PathCase{"RelativePath", "Flats/frame.fits", "FLAT"},
                      PathCase{"NoFolder", "frame.fits", std::nullopt},
                      PathCase{"RepeatedSlash", "/data/Darks//frame.fits", "DARK"},
                      PathCase{"LightFrame", "/data/M31/Light_M31_300s_0001.fits", std::nullopt},
                      PathCase{"OnlyTheFirstTokenCounts", "/x/M31_300_dark.fits", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The token is passed exactly as written, without the splitting and case handling that a whole
// path goes through.
struct TokenCase {
    std::string name;
    std::string token;
    bool expected;
    friend void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }
};

class IsCaptureParameterTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(IsCaptureParameterTest, KnowsCaptureWordsAndNumbers) {
    const auto& c = GetParam();
    EXPECT_EQ(FrameAnalyzer::IsCaptureParameter(c.token), c.expected);
}

// Words must match in full and in lower case, so a caller has to lower the token first. Otherwise
// a leading decimal digit decides: 300s passes, and so do digits of other scripts, but superscript
// two is not a decimal digit. This is why bias-gain-100 is recognised in the path cases while
// bias_gain100 is not: gain100 is neither a known word nor starts with a digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsCaptureParameterTest,
    ::testing::Values(TokenCase{"Exp", "exp", true}, TokenCase{"Exposure", "exposure", true},
                      TokenCase{"Gain", "gain", true}, TokenCase{"Bin", "bin", true}, TokenCase{"Stack", "stack", true},
                      TokenCase{"Master", "master", true}, TokenCase{"Digits", "300s", true},
                      TokenCase{"Zero", "0", true}, TokenCase{"ArabicIndicDigit", "\u0663x", true},
                      TokenCase{"FullwidthDigit", "\uFF11", true}, TokenCase{"Filter", "l", false},
                      TokenCase{"Empty", "", false}, TokenCase{"UpperCaseIsNotLowered", "Gain", false},
                      TokenCase{"Prefix", "expo", false}, TokenCase{"Superscript", "\u00B2", false}),
    [](const auto& info) { return info.param.name; });

} // namespace
