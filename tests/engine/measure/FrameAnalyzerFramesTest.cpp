// Analysis of real frames from public sources (the sample frames folder). Registered only when that folder is
// configured.
#include "engine/measure/FrameAnalyzer.h"

#include "engine/measure/Stats.h"
#include "engine/readers/FrameFile.h"

#include "tests/support/ThreadCounts.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

using namespace vantorel;

namespace {

std::string Frame(const std::string& relative) {
    return std::string(VANTOREL_FRAMES_DIR) + "/" + relative;
}

std::uint64_t Bits(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

// An INDI simulator frame: every common acquisition key, a faint simulated star field.
TEST(AnalyzeRealFrames, IndiSimulatorFrameIsDescribedAndMeasured) {
    const std::string path = Frame("fits/stellarsolver/randomsky.fits");
    const FitsImage image = FrameFile::Read(path);
    const FrameResult result = FrameAnalyzer::Analyze(image, path);
    EXPECT_EQ(result.FileSize, 2629440);
    EXPECT_EQ(result.Width, 1280);
    EXPECT_EQ(result.Height, 1024);
    EXPECT_EQ(result.BitDepth, 16);
    EXPECT_EQ(result.Instrument, "CCD Simulator");
    EXPECT_EQ(result.Filter, "Red");
    EXPECT_EQ(result.ExpTime, "1.000000E+00");
    EXPECT_EQ(result.DateObs, "2020-02-24T19:29:25.632");
    EXPECT_EQ(result.ImageType, "") << "FRAME is not a frame-type key";
    // PIXSIZE1 5.2 um at 400 mm (the header's own SCALE, 2.6819, uses a slightly different constant).
    EXPECT_EQ(result.PixelScale, 2.6814);

    // The altitude from RA/DEC in degrees, the site and DATE-OBS; checked against the USNO sidereal time.
    const double days = 2458904.0 + (19 + 29 / 60.0 + 25.632 / 3600) / 24 - 0.5 - 2451545.0; // JD 2020-02-24
    const double lst = std::fmod((18.697374558 + 24.06570982441908 * days) * 15 - 75.547, 360.0);
    const double h = (lst - 21.642) * std::numbers::pi / 180;
    const double dec = 69.25256 * std::numbers::pi / 180;
    const double lat = 39.7458 * std::numbers::pi / 180;
    const double altitude =
        std::asin(std::sin(dec) * std::sin(lat) + std::cos(h) * std::cos(dec) * std::cos(lat)) * 180 / std::numbers::pi;
    ASSERT_TRUE(result.Altitude);
    EXPECT_NEAR(*result.Altitude, altitude, 0.1);
    ASSERT_TRUE(result.Airmass);
    EXPECT_NEAR(*result.Airmass, 1 / std::sin(*result.Altitude * std::numbers::pi / 180), 0.01);

    EXPECT_TRUE(result.Measured);
    EXPECT_GT(result.NStars, 10);
    EXPECT_NEAR(result.SkyLevel, 15, 1) << "the manifest gives a median of 15";
    EXPECT_GT(result.MedianHfr, 0.5);
    EXPECT_LT(result.MedianHfr, 5);
}

// A 1992 NTT frame with SExtractor's own background and noise maps beside it: an independent estimate of the
// sky level and the per-pixel noise.
TEST(AnalyzeRealFrames, SkyAndNoiseAgreeWithSExtractorsMaps) {
    const std::string path = Frame("fits/sep/image.fits");
    const FitsImage image = FrameFile::Read(path);
    const FrameResult result = FrameAnalyzer::Analyze(image, path);
    const FitsImage back = FrameFile::Read(Frame("fits/sep/back.fits"));
    const FitsImage rms = FrameFile::Read(Frame("fits/sep/rms.fits"));
    const double sextractorSky = Stats::Median(back.Pixels);
    const double sextractorNoise = Stats::Median(rms.Pixels);
    EXPECT_NEAR(result.SkyLevel, sextractorSky, 0.01 * sextractorSky);
    EXPECT_NEAR(result.SkyNoise, sextractorNoise, 0.15 * sextractorNoise);
    EXPECT_NEAR(result.BackgroundNoise, sextractorNoise, 0.15 * sextractorNoise);
    EXPECT_GT(result.NStars, 5);
    EXPECT_EQ(result.Object, "NA36Rc50   sum of 3 frames");
}

TEST(AnalyzeRealFrames, FaintMaxImFrameKeepsItsTextsAndRefusesANegativePedestal) {
    const std::string path = Frame("fits/astropy-data/M13_blue_0001.fits");
    const FitsImage image = FrameFile::Read(path);
    const FrameResult result = FrameAnalyzer::Analyze(image, path);
    EXPECT_EQ(result.ImageType, "Light Frame");
    EXPECT_TRUE(result.IsLightFrame());
    EXPECT_EQ(result.ExpTime, "5.0000000000000000");
    EXPECT_FALSE(result.Pedestal) << "PEDESTAL -500";
    EXPECT_FALSE(result.PixelScale) << "no FOCALLEN";
    // A 5 s blue exposure: the sky of about 510 has a noise of about 25, and the few pixels above five sigma form
    // no blob of five pixels after the opening. Sky and noise are measured all the same.
    EXPECT_TRUE(result.Measured);
    EXPECT_EQ(result.NStars, 0);
    EXPECT_EQ(result.MedianFwhm, 0);
    EXPECT_NEAR(result.SkyLevel, 510, 5);
    EXPECT_GT(result.SkyNoise, 20);
    EXPECT_LT(result.SkyNoise, 35);
}

// A dense photographic star field measured with one and with sixteen threads.
TEST(AnalyzeRealFrames, DenseFieldIsIdenticalForOneAndSixteenThreads) {
    const std::string path = Frame("fits/astropy-data/M6707HH.fits");
    const FitsImage image = FrameFile::Read(path);
    const auto [one, sixteen] =
        vantorel::testing::OnOneAndSixteenThreads([&] { return FrameAnalyzer::Analyze(image, path); });
    ASSERT_GT(one.NStars, 100);
    ASSERT_EQ(one.Stars.size(), sixteen.Stars.size());
    for (std::size_t i = 0; i < one.Stars.size(); ++i) {
        const Star& a = one.Stars[i];
        const Star& b = sixteen.Stars[i];
        ASSERT_EQ(Bits(a.X), Bits(b.X)) << i;
        ASSERT_EQ(Bits(a.Flux), Bits(b.Flux)) << i;
        ASSERT_EQ(Bits(a.ApertureFlux), Bits(b.ApertureFlux)) << i;
        ASSERT_EQ(Bits(a.PsfFwhm), Bits(b.PsfFwhm)) << i;
        ASSERT_EQ(Bits(a.WeightedEllip), Bits(b.WeightedEllip)) << i;
    }
    for (auto [a, b] : {std::pair{one.MedianFwhm, sixteen.MedianFwhm},
                        {one.MedianHfr, sixteen.MedianHfr},
                        {one.HfrStDev, sixteen.HfrStDev},
                        {one.SkyLevel, sixteen.SkyLevel},
                        {one.SkyNoise, sixteen.SkyNoise},
                        {one.BackgroundNoise, sixteen.BackgroundNoise},
                        {one.CoherentEllip, sixteen.CoherentEllip},
                        {one.TrailAngle, sixteen.TrailAngle},
                        {one.WEllipMedian, sixteen.WEllipMedian}})
        EXPECT_EQ(Bits(a), Bits(b));
    EXPECT_EQ(one.PsfFwhm, sixteen.PsfFwhm);
    EXPECT_EQ(one.MoffatFwhm, sixteen.MoffatFwhm);
    EXPECT_EQ(one.HaloSpread, sixteen.HaloSpread);
    EXPECT_EQ(one.GhostStrength, sixteen.GhostStrength);
    EXPECT_EQ(one.FieldRotation, sixteen.FieldRotation);
}

} // namespace
