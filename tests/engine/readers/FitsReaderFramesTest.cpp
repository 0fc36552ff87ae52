// The FITS reader on real frames from public sources (registered only when the sample frames folder is known).
#include "engine/readers/FitsReader.h"
#include "engine/readers/FrameLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace vantorel;

namespace {

std::string Frame(const std::string& relative) {
    return std::string(VANTOREL_FRAMES_DIR) + "/" + relative;
}

// Width, height and physical pixel values as an independent reader (astropy) gives them.
struct RealFrame {
    std::string Name;
    std::string File;
    int Width;
    int Height;
    double Min;
    double Max;
    double Sum;
    double First;
    double Tolerance; // of the values; the sum's is relative (float storage of scaled values)
    friend void PrintTo(const RealFrame& value, std::ostream* out) { *out << value.Name; }
};

class FitsReaderRealFrame : public ::testing::TestWithParam<RealFrame> {};

TEST_P(FitsReaderRealFrame, MatchesTheReferenceValues) {
    const RealFrame& frame = GetParam();
    const std::string path = Frame(frame.File);
    const FitsImage image = FitsReader::Read(path);
    ASSERT_EQ(image.Width, frame.Width);
    ASSERT_EQ(image.Height, frame.Height);
    ASSERT_EQ(image.Pixels.size(), static_cast<std::size_t>(frame.Width) * frame.Height);
    const auto [low, high] = std::minmax_element(image.Pixels.begin(), image.Pixels.end());
    double sum = 0;
    for (float value : image.Pixels)
        sum += value;
    EXPECT_NEAR(*low, frame.Min, frame.Tolerance);
    EXPECT_NEAR(*high, frame.Max, frame.Tolerance);
    EXPECT_NEAR(image.Pixels[0], frame.First, frame.Tolerance);
    if (frame.Tolerance == 0)
        EXPECT_EQ(sum, frame.Sum);
    else
        EXPECT_NEAR(sum, frame.Sum, std::abs(frame.Sum) * 1e-6);

    const FitsImage header = FitsReader::ReadHeaderOnly(path);
    EXPECT_EQ(header.Width, frame.Width);
    EXPECT_EQ(header.Height, frame.Height);
    EXPECT_EQ(FitsReader::PeekPixelCount(path), std::int64_t{frame.Width} * frame.Height);
    EXPECT_EQ(FrameLayout::AnalysisBin(image), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, FitsReaderRealFrame,
    ::testing::Values(
        // BZERO written in floating-point form by MaxIm DL.
        RealFrame{"MaximDl", "fits/astropy-data/M13_blue_0001.fits", 1392, 1040, 0, 701, 738998175, 489, 0},
        RealFrame{"MaximDlNext", "fits/astropy-data/M13_blue_0002.fits", 1392, 1040, 0, 1010, 737949111, 494, 0},
        RealFrame{"PlateScan", "fits/astropy-data/M6707HH.fits", 1059, 1059, 2331, 13374, 4473129377, 3326, 0},
        // An ASCII table extension follows the image.
        RealFrame{"ImageThenTable", "fits/astropy-data/HorseHead.fits", 891, 893, 3759, 22918, 7822546205, 7201, 0},
        // Non-trivial BSCALE and BZERO.
        RealFrame{"Scaled", "fits/sep/image.fits", 256, 256, 6566.259561, 98214.566161, 451363818.83, 7010.515791,
                  0.01},
        RealFrame{"Float32", "fits/sep/back.fits", 256, 256, 6840.044921875, 6867.9296875, 448987897.37,
                  6859.3076171875, 1e-9},
        RealFrame{"Float32Rms", "fits/sep/rms.fits", 256, 256, 61.98696136, 67.97720337, 4286889.39, 67.97720337, 1e-6},
        RealFrame{"IndiUnsigned", "fits/stellarsolver/randomsky.fits", 1280, 1024, 10, 73, 19047163, 18, 0}),
    [](const auto& info) { return info.param.Name; });

TEST(FitsReaderRealFrame, DuplicateKeysKeepTheLastCard) {
    const FitsImage image = FitsReader::ReadHeaderOnly(Frame("fits/sep/image.fits"));
    EXPECT_EQ(image.Get({"RA"}).value_or("<absent>"), "5.648169994354E+00");
    EXPECT_EQ(image.Get({"DEC"}).value_or("<absent>"), "-3.018300056458E+01");
    EXPECT_EQ(image.Get({"BSCALE"}).value_or("<absent>"), "2.92273835509");
}

TEST(FitsReaderRealFrame, TileCompressedPeekUsesTheImageSize) {
    // A RICE_1 table of 300 rows of 8 bytes holding a 440 x 300 image.
    EXPECT_EQ(FitsReader::PeekPixelCount(Frame("fz/astropy/comp.fits")), 440 * 300);
}

} // namespace
