/*
 * Checks the values that frame results, plate solutions and FITS headers derive from their plain
 * fields. The tests set public fields directly and query the object, without measuring an image.
 * Much of it concerns what counts as missing: an absent optional, a zero or negative measure, an
 * empty header value. Such inputs lead to a fallback, to an absent result or to a default,
 * depending on the query.
 */
#include "engine/FrameResult.h"
#include "engine/FitsImage.h"
#include "engine/PlateSolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>

using namespace vantorel;

namespace {

TEST(FrameResult, FailedFrameKeepsTheDefaults) {
    const FrameResult result = FrameResult::Failed("/data/x.fits", "InvalidDataException: Truncated FITS header");
    EXPECT_EQ(result.Path, "/data/x.fits");
    EXPECT_EQ(result.Error, "InvalidDataException: Truncated FITS header");
    EXPECT_FALSE(result.Measured);
    EXPECT_EQ(result.NStars, 0);
    EXPECT_EQ(result.Verdict, "unknown");
    EXPECT_EQ(result.AnalysisBin, 1);
    EXPECT_FALSE(result.ImageType);
    EXPECT_FALSE(result.Object);
    // With no image type recorded, a frame counts as a light frame, even one that failed.
    EXPECT_TRUE(result.IsLightFrame());
}

struct FwhmCase {
    std::string name;
    double medianFwhm;
    std::optional<double> psfFwhm;
    std::optional<double> pixelScale;
    double starFwhm;
    std::optional<double> arcsec;
    // Defined as a friend inside the struct, it is still found by argument-dependent lookup when
    // GoogleTest prints a case.
    friend void PrintTo(const FwhmCase& c, std::ostream* os) { *os << c.name; }
};

class FrameResultFwhmTest : public ::testing::TestWithParam<FwhmCase> {};

TEST_P(FrameResultFwhmTest, StarFwhmAndArcseconds) {
    const auto& c = GetParam();
    FrameResult result;
    result.MedianFwhm = c.medianFwhm;
    result.PsfFwhm = c.psfFwhm;
    result.PixelScale = c.pixelScale;
    EXPECT_EQ(result.StarFwhm(), c.starFwhm);
    EXPECT_EQ(result.FwhmArcsec(), c.arcsec);
}

// The PSF width is used only when it is above 0; otherwise the median takes over. Arcseconds are
// width times pixel scale, so 3.2 * 1.5 gives 4.8, and they are absent when the scale or the width
// is missing or not positive. The exact comparison works because the product is rounded: 2.5 *
// 1.0025 = 2.50625 is expected as 2.51.
INSTANTIATE_TEST_SUITE_P(Cases, FrameResultFwhmTest,
                         ::testing::Values(FwhmCase{"PsfWins", 4.0, 3.2, 1.5, 3.2, 4.8},
                                           FwhmCase{"NoPsf", 4.0, std::nullopt, 1.5, 4.0, 6.0},
                                           FwhmCase{"PsfZeroFallsBack", 4.0, 0.0, 1.5, 4.0, 6.0},
                                           FwhmCase{"PsfNegativeFallsBack", 4.0, -1.0, 1.5, 4.0, 6.0},
                                           FwhmCase{"NoScale", 4.0, 3.0, std::nullopt, 3.0, std::nullopt},
                                           FwhmCase{"ZeroScale", 4.0, 3.0, 0.0, 3.0, std::nullopt},
                                           FwhmCase{"NegativeScale", 4.0, 3.0, -1.0, 3.0, std::nullopt},
                                           FwhmCase{"NoFwhm", 0.0, std::nullopt, 1.5, 0.0, std::nullopt},
                                           FwhmCase{"RoundedHalfToEven", 1.0, 2.5, 1.0025, 2.5, 2.51}),
                         [](const auto& info) { return info.param.name; });

TEST(FrameResult, SkyBrightnessTakesTheLargerRatio) {
    FrameResult result;
    EXPECT_FALSE(result.SkyBrightness());
    result.SkyNoiseRatio = -0.5;
    // A negative ratio is raised to 0 and still gives a value; only when both ratios are absent is
    // there no result.
    EXPECT_EQ(result.SkyBrightness(), 0.0);
    // The noise ratio is still -0.5 here, as the fields carry over from step to step, so the
    // larger 1.25 wins until the noise ratio rises to 2.0.
    result.SkyRatio = 1.25;
    EXPECT_EQ(result.SkyBrightness(), 1.25);
    result.SkyNoiseRatio = 2.0;
    EXPECT_EQ(result.SkyBrightness(), 2.0);
}

struct LightCase {
    std::string name;
    std::optional<std::string> imageType;
    std::optional<std::string> object;
    bool light;
    friend void PrintTo(const LightCase& c, std::ostream* os) { *os << c.name; }
};

class FrameResultLightTest : public ::testing::TestWithParam<LightCase> {};

TEST_P(FrameResultLightTest, TellsLightFrames) {
    const auto& c = GetParam();
    FrameResult result;
    result.ImageType = c.imageType;
    result.Object = c.object;
    EXPECT_EQ(result.IsLightFrame(), c.light);
}

// An absent or empty type passes, as does one beginning with light in any letter case; Lig is too
// short for that. The object name can overrule the type: exactly snapshot, in any case, rules the
// frame out even if its type is Light, whereas Snapshot 2 is taken as an ordinary object.
INSTANTIATE_TEST_SUITE_P(Cases, FrameResultLightTest,
                         ::testing::Values(LightCase{"Absent", std::nullopt, std::nullopt, true},
                                           LightCase{"Empty", "", "M31", true},
                                           LightCase{"CapitalsAndMore", "LIGHTFRAME", std::nullopt, true},
                                           LightCase{"LightFrameWithBlank", "Light Frame", std::nullopt, true},
                                           LightCase{"ThreeLetters", "Lig", std::nullopt, false},
                                           LightCase{"Dark", "Dark", std::nullopt, false},
                                           LightCase{"SnapshotLowerCase", "Light", "snapshot", false},
                                           LightCase{"SnapshotUpperCase", "", "SNAPSHOT", false},
                                           LightCase{"SnapshotPrefixIsAnObject", "", "Snapshot 2", true}),
                         [](const auto& info) { return info.param.name; });

TEST(PlateSolution, HasWcsNeedsASensorAndACdElement) {
    PlateSolution plate;
    plate.SensorWidth = 6000;
    EXPECT_FALSE(plate.HasWcs()) << "all CD elements 0";
    plate.CdXY = 1e-4;
    EXPECT_TRUE(plate.HasWcs());
    // The CD element set above stays in place, so the width alone decides this check.
    plate.SensorWidth = 0;
    EXPECT_FALSE(plate.HasWcs()) << "no sensor width";
    plate.SensorWidth = 1;
    plate.CdXY = 0;
    // NaN compares unequal to 0, so a test for a non-zero element accepts it. Callers can
    // therefore get true here with a matrix they cannot compute with.
    plate.CdYY = std::nan("");
    EXPECT_TRUE(plate.HasWcs()) << "a NaN element is not 0";
}

TEST(FitsImage, GetPassesOverEmptyValuesAndGetDoubleDoesNotLookFurther) {
    // A new image already owns a header to write into; nothing has to be attached first.
    FitsImage image;
    image.Header->Set("EXPTIME", "");
    image.Header->Set("EXPOSURE", "120");
    image.Header->Set("GAIN", "high");
    image.Header->Set("OFFSET", "30");
    EXPECT_EQ(image.Get({"EXPTIME", "EXPOSURE"}), "120");
    // The key exists, but its value is empty and no other key is offered, so the result is the
    // same as for a missing key.
    EXPECT_EQ(image.Get({"exptime"}), std::nullopt);
    EXPECT_EQ(image.Get({"exposure"}), "120") << "keys ignore letter case";
    EXPECT_EQ(image.GetDouble({"EXPTIME", "EXPOSURE"}), 120.0);
    // The first non-empty value is final: GAIN holds text that is no number, and the usable 30
    // under OFFSET is not tried. A key that is missing altogether is passed over, as the next
    // check shows.
    EXPECT_EQ(image.GetDouble({"GAIN", "OFFSET"}), std::nullopt) << "an unparsable first value decides";
    EXPECT_EQ(image.GetDouble({"MISSING", "OFFSET"}), 30.0);
}

} // namespace
