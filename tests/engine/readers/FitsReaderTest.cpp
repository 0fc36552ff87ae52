/*
 * Builds small FITS files from header cards and big-endian samples, runs them through FitsReader,
 * and compares sizes, pixels, header values and failure texts with values worked out
 * independently. File tests write into a fresh TempFolder and call Read, ReadHeaderOnly or
 * PeekPixelCount on the path, so one test's files cannot affect another's. The card and pixel
 * tests skip the disk and hand a MemoryStream to ReadHeader or ReadPixels. Rules with many
 * variants sit in tables of named cases, and the name of each case becomes part of the test's
 * name. FrameBuffers::Shared() is the one state that outlives a test, so the pooled test compares
 * counts relative to one it takes itself.
 */
#include "engine/readers/FitsReader.h"
#include "engine/readers/FrameLayout.h"

#include "common/Errors.h"
#include "engine/readers/ByteStream.h"
#include "engine/readers/FrameBuffers.h"
#include "tests/support/FailureText.h"
#include "tests/support/FitsFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

// A header value, or "<absent>".
std::string ValueOf(const HeaderDictionary& header, std::string_view key) {
    // Find gives null for a missing key. Returning a marker turns that into a readable comparison
    // failure instead of a null dereference, and keeps it distinct from a key that is present with
    // an empty value.
    const std::string* value = header.Find(key);
    return value ? *value : "<absent>";
}

// Copies the characters into a vector of its own and moves that into the stream, so the argument
// may be a temporary, such as the result of BigEndian or a concatenation.
MemoryStream StreamOf(const std::string& bytes) {
    std::vector<std::byte> data(bytes.size());
    std::memcpy(data.data(), bytes.data(), bytes.size());
    return MemoryStream(std::move(data));
}

// ----------------------------------------------------------------------------------------------------------------
// Every BITPIX: raw values converted as raw x BSCALE + BZERO.

struct BitpixCase {
    std::string Name;
    int Bitpix;
    // Holds one instantiation of EncodeAs behind a common signature, so cases with different
    // sample types fit in one table.
    std::function<std::string(const std::vector<double>&)> Encode;
    // Must hold exactly six values, because the test declares a 3 x 2 image and indexes 0 to 5. A
    // double holds every 32-bit integer exactly, so one element type serves all the sample types.
    std::vector<double> Raw;
    // GoogleTest finds this overload by argument-dependent lookup and prints the case's name
    // instead of a dump of its bytes.
    friend void PrintTo(const BitpixCase& value, std::ostream* out) { *out << value.Name; }
};

// Each value must lie within the range of T: converting an out-of-range double to an integer type
// is undefined, so a new table row has to respect the limits of its sample type.
template <typename T>
std::string EncodeAs(const std::vector<double>& raw) {
    std::vector<T> samples;
    for (double value : raw)
        samples.push_back(static_cast<T>(value));
    return BigEndian(samples);
}

class FitsReaderBitpix : public ::testing::TestWithParam<BitpixCase> {};

TEST_P(FitsReaderBitpix, ConvertsRawTimesScalePlusZero) {
    const auto& param = GetParam();
    // A fractional scale, the usual whole offsets of unsigned data at unit scale (whole-number conversion), and
    // offsets past what whole-number arithmetic may take.
    const std::vector<std::pair<std::string, std::string>> scalings{
        {"2.5", "-10"}, {"1", "32768"}, {"1", "-8388608"}, {"1", "8388608.5"}, {"1", "1E10"}, {"1.0", "-2147483648"}};
    for (const auto& [scale, zero] : scalings) {
        // All the scalings run inside one test, so the trace is what tells a failing pair apart in
        // the output.
        SCOPED_TRACE("BSCALE " + scale + ", BZERO " + zero);
        TempFolder folder;
        const std::string path = folder.File("frame.fits");
        auto cards = ImageCards(param.Bitpix, {3, 2});
        cards.push_back(Card("BSCALE", scale));
        cards.push_back(Card("BZERO", zero));
        WriteFile(path, Header(cards) + param.Encode(param.Raw));

        const FitsImage image = FitsReader::Read(path);
        ASSERT_EQ(image.Width, 3);
        ASSERT_EQ(image.Height, 2);
        // An ASSERT, because the loop below indexes six pixels and would run past the end of a
        // shorter array.
        ASSERT_EQ(image.Pixels.size(), 6u);
        // The expected value is computed in double and rounded to float once, and equality is
        // exact. For raw 1 with BZERO 8388608.5 the sum 8388609.5 rounds to 8388610; float
        // arithmetic would first turn the offset into 8388608 and end at 8388609. In the Float32
        // case, 3.0e38 times 2.5 exceeds the float range, so infinity is expected there.
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(image.Pixels[i], static_cast<float>(param.Raw[i] * std::stod(scale) + std::stod(zero)))
                << "sample " << i;
        // One plane, no Bayer card and no pooling requested: none of the optional parts may be
        // filled in.
        EXPECT_FALSE(image.Mosaic);
        EXPECT_FALSE(image.ColourPlanes);
        EXPECT_FALSE(image.Release);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, FitsReaderBitpix,
    ::testing::Values(
        BitpixCase{"Unsigned8", 8, EncodeAs<std::uint8_t>, {0, 1, 127, 128, 200, 255}},
        BitpixCase{"Signed16", 16, EncodeAs<std::int16_t>, {-32768, -1, 0, 1, 1234, 32767}},
        BitpixCase{"Signed32", 32, EncodeAs<std::int32_t>, {-2147483648.0, -70000, 0, 1, 70000, 2147483647.0}},
        BitpixCase{"Float32", -32, EncodeAs<float>, {-1.5, 0, 0.25, 1048576.5, -0.0078125, 3.0e38}},
        BitpixCase{"Float64", -64, EncodeAs<double>, {-1e300 / 1e290, 0, 1.0 / 3.0, 2.0e-5, 99999.125, 1e7}}),
    [](const auto& info) { return info.param.Name; });

// The signed range is shifted onto 0 to 65535: -32768 + 32768 = 0 and 32767 + 32768 = 65535. BZERO
// comes before BSCALE here, the reverse of the test above, so the card order must not matter.
TEST(FitsReader, UnsignedSixteenBitThroughBzero) {
    TempFolder folder;
    const std::string path = folder.File("u16.fits");
    auto cards = ImageCards(16, {2, 1});
    cards.push_back(Card("BZERO", "32768"));
    cards.push_back(Card("BSCALE", "1"));
    WriteImage<std::int16_t>(path, cards, {-32768, 32767});
    const FitsImage image = FitsReader::Read(path);
    ASSERT_EQ(image.Pixels.size(), 2u);
    EXPECT_EQ(image.Pixels[0], 0.0f);
    EXPECT_EQ(image.Pixels[1], 65535.0f);
}

// Scaling that is not a number must not fail the read. It counts as scale 1 and offset 0, so -5
// and 7 come back unchanged.
TEST(FitsReader, UnparsableScalingFallsBackToIdentity) {
    TempFolder folder;
    const std::string path = folder.File("scaling.fits");
    auto cards = ImageCards(16, {2, 1});
    cards.push_back(Card("BZERO", Quoted("abc")));
    cards.push_back(Card("BSCALE", Quoted("")));
    WriteImage<std::int16_t>(path, cards, {-5, 7});
    const FitsImage image = FitsReader::Read(path);
    EXPECT_EQ(image.Pixels[0], -5.0f);
    EXPECT_EQ(image.Pixels[1], 7.0f);
}

// ----------------------------------------------------------------------------------------------------------------
// Planes.

TEST(FitsReader, ThreePlanesGiveColourPlanesAndLuminance) {
    TempFolder folder;
    const std::string path = folder.File("rgb.fits");
    // The planes follow one another and are not interleaved: sample i of plane c is at c * 4 + i,
    // so the second value of the middle plane is samples[5], 200.
    const std::vector<std::int16_t> samples{10, 20, 30, 40, 100, 200, 300, 400, 1000, 2000, 3000, 4001};
    WriteImage(path, ImageCards(16, {2, 2, 3}), samples);
    const FitsImage image = FitsReader::Read(path);
    ASSERT_EQ(image.Width, 2);
    ASSERT_EQ(image.Height, 2);
    ASSERT_TRUE(image.ColourPlanes);
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ((*image.ColourPlanes)[c][i], samples[c * 4 + i]);
    ASSERT_EQ(image.Pixels.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // Pixels holds a weighted sum of the three planes, again worked out in double and rounded
        // once. For i = 0 that is 2.126 + 71.52 + 72.2 = 145.846.
        const double luma = 0.2126 * samples[i] + 0.7152 * samples[4 + i] + 0.0722 * samples[8 + i];
        EXPECT_EQ(image.Pixels[i], static_cast<float>(luma)) << i;
    }
    EXPECT_FALSE(image.Mosaic);
}

// Two planes are not treated as colour: the first plane, 1, 2, 3, becomes the picture, and 7, 8, 9
// appear nowhere in the result.
TEST(FitsReader, TwoPlanesGiveTheFirstPlane) {
    TempFolder folder;
    const std::string path = folder.File("two.fits");
    WriteImage<std::int16_t>(path, ImageCards(16, {3, 1, 2}), {1, 2, 3, 7, 8, 9});
    const FitsImage image = FitsReader::Read(path);
    EXPECT_EQ(image.Pixels, (FloatArray{1, 2, 3}));
    EXPECT_FALSE(image.ColourPlanes);
    EXPECT_EQ(image.Width, 3);
    EXPECT_EQ(image.Height, 1);
}

// With NAXIS1 alone, Read takes the height as 1. ReadHeaderOnly differs and reports height 0 for
// such a file, as the OneAxisBayer case below expects.
TEST(FitsReader, OneAxisIsOneRow) {
    TempFolder folder;
    const std::string path = folder.File("line.fits");
    WriteImage<std::int16_t>(path, ImageCards(16, {4}), {4, 3, 2, 1});
    const FitsImage image = FitsReader::Read(path);
    EXPECT_EQ(image.Width, 4);
    EXPECT_EQ(image.Height, 1);
    EXPECT_EQ(image.Pixels, (FloatArray{4, 3, 2, 1}));
}

TEST(FitsReader, EmptyPrimaryWithImageExtension) {
    TempFolder folder;
    const std::string path = folder.File("ext.fits");
    // NAXIS 0 together with EXTEND sends the reader on to the next header. BZERO is set to 1000
    // here so that it would show in the pixels if it won over the extension's own value.
    const std::string primary = Header({Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "0"),
                                        Card("EXTEND", "T"), Card("OBJECT", Quoted("M 42")), Card("BZERO", "1000")});
    const std::string extension =
        Header({Card("XTENSION", Quoted("IMAGE")), Card("BITPIX", "16"), Card("NAXIS", "2"), Card("NAXIS1", "2"),
                Card("NAXIS2", "2"), Card("BZERO", "100"), Card("BSCALE", "2")});
    // The primary part has no data, so the extension's header follows it directly, and the samples
    // follow that header.
    WriteFile(path, primary + extension + BigEndian<std::int16_t>({1, 2, 3, 4}));

    const FitsImage image = FitsReader::Read(path);
    EXPECT_EQ(image.Width, 2);
    EXPECT_EQ(image.Height, 2);
    // Raw 1 gives 1 x 2 + 100 = 102. With the primary's offset it would be 1002.
    EXPECT_EQ(image.Pixels, (FloatArray{102, 104, 106, 108}));
    // The two headers are merged: OBJECT, present only in the primary, survives, while BITPIX,
    // present in both, takes the extension's 16 over the primary's 8.
    EXPECT_EQ(image.Get({"OBJECT"}).value_or("<absent>"), "M 42");
    EXPECT_EQ(image.Get({"BITPIX"}).value_or("<absent>"), "16");
    EXPECT_EQ(image.Get({"XTENSION"}).value_or("<absent>"), "IMAGE");

    const FitsImage header = FitsReader::ReadHeaderOnly(path);
    EXPECT_EQ(header.Width, 2);
    EXPECT_EQ(header.Height, 2);
    EXPECT_EQ(FitsReader::PeekPixelCount(path), 4);
}

// Without EXTEND the reader does not look for a second header, so the failure is about the missing
// first axis and not a truncated header, as in the ExtensionMissing case. ReadHeaderOnly accepts
// the same file and reports 0 x 0.
TEST(FitsReader, EmptyPrimaryWithoutExtendIsReadAlone) {
    TempFolder folder;
    const std::string path = folder.File("noextend.fits");
    WriteFile(path, Header({Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "0")}));
    EXPECT_EQ(FailureTypeOf([&] { FitsReader::Read(path); }), "IndexOutOfRangeException");
    const FitsImage header = FitsReader::ReadHeaderOnly(path);
    EXPECT_EQ(header.Width, 0);
    EXPECT_EQ(header.Height, 0);
}

// ----------------------------------------------------------------------------------------------------------------
// Bayer mosaics: one binning rule in Read, AnalysisBin, ReadHeaderOnly and PeekPixelCount.

TEST(FitsReader, BayerOddWidthIsBinnedAndKeepsTheMosaic) {
    TempFolder folder;
    const std::string path = folder.File("bayer.fits");
    // Both sizes are odd, so halving drops the last column and the last row: 4145 / 2 = 2072 and 3
    // / 2 = 1. Only the binned plane loses them; the mosaic keeps every sample.
    const int width = 4145;
    const int height = 3;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(width * height));
    // The pattern makes neighbouring samples differ, so averaging the wrong four would show, and
    // the remainder keeps the values within 16 bits.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((i * 37) % 1000);
    auto cards = ImageCards(16, {width, height});
    cards.push_back(Card("BAYERPAT", Quoted("RGGB")));
    WriteImage(path, cards, samples);

    const FitsImage image = FitsReader::Read(path);
    EXPECT_EQ(image.Width, 2072);
    EXPECT_EQ(image.Height, 1);
    // Width now describes the binned plane, so the row length needed to index the mosaic is kept
    // separately.
    EXPECT_EQ(image.MosaicWidth, 4145);
    ASSERT_TRUE(image.Mosaic);
    ASSERT_EQ(image.Mosaic->size(), samples.size());
    // Index 4144 is the last sample of the first row, the odd column that binning leaves out.
    EXPECT_EQ((*image.Mosaic)[4144], samples[4144]);
    ASSERT_EQ(image.Pixels.size(), 2072u);
    for (int x = 0; x < 2072; ++x) {
        // Each output pixel is the mean of a 2 x 2 block, two samples from row 0 and two from row
        // 1. For x = 0 these are 0, 37, 365 and 402, which gives 804 / 4 = 201.
        const float a = samples[2 * x], b = samples[2 * x + 1], c = samples[width + 2 * x],
                    d = samples[width + 2 * x + 1];
        EXPECT_EQ(image.Pixels[x], (a + b + c + d) * 0.25f) << x;
    }
    EXPECT_EQ(FrameLayout::AnalysisBin(image), 2);
}

struct BinCase {
    std::string Name;
    std::vector<long long> Axes;
    bool Bayer;
    // Expected AnalysisBin: 2 if the frame is halved in both directions, otherwise 1.
    int Bin;
    // Expected PeekPixelCount, counted after binning and for one plane only: 6 x 4 x 3 gives 24,
    // not 72.
    std::int64_t Peek;
    // The size ReadHeaderOnly reports, also after binning. For a single axis the height is 0.
    int HeaderWidth;
    int HeaderHeight;
    friend void PrintTo(const BinCase& value, std::ostream* out) { *out << value.Name; }
};

class FitsReaderBinRule : public ::testing::TestWithParam<BinCase> {};

TEST_P(FitsReaderBinRule, AllFourPlacesAgree) {
    const auto& param = GetParam();
    TempFolder folder;
    const std::string path = folder.File("frame.fits");
    auto cards = ImageCards(8, param.Axes);
    if (param.Bayer)
        cards.push_back(Card("COLORTYP", Quoted("")));
    // The file has to hold the samples of all planes, even those that Read does not return. Their
    // value does not matter, since this test looks only at sizes.
    std::size_t count = 1;
    for (long long axis : param.Axes)
        count *= static_cast<std::size_t>(axis);
    WriteImage(path, cards, std::vector<std::uint8_t>(count, 4));

    const FitsImage image = FitsReader::Read(path);
    const FitsImage header = FitsReader::ReadHeaderOnly(path);
    EXPECT_EQ(FrameLayout::AnalysisBin(image), param.Bin);
    EXPECT_EQ(FrameLayout::AnalysisBin(header), param.Bin);
    // A MosaicWidth other than zero marks a frame that Read has binned, so it must go together
    // with a bin of 2.
    EXPECT_EQ(image.MosaicWidth != 0, param.Bin == 2);
    EXPECT_EQ(header.Width, param.HeaderWidth);
    EXPECT_EQ(header.Height, param.HeaderHeight);
    // The one-axis case is left out, because there Read gives height 1 and ReadHeaderOnly gives 0.
    if (param.Axes.size() >= 2) {
        EXPECT_EQ(image.Width, header.Width);
        EXPECT_EQ(image.Height, header.Height);
    }
    EXPECT_EQ(FitsReader::PeekPixelCount(path), param.Peek);
    // No mosaic is loaded here, so MosaicWidth stays 0 even if the bin is 2. AnalysisBin therefore
    // cannot rely on that field alone.
    EXPECT_EQ(header.MosaicWidth, 0);
    EXPECT_TRUE(header.Pixels.empty());
}

// Binning needs a Bayer card, at least two axes and a single plane. A 6 x 4 mosaic becomes 3 x 2,
// as does 7 x 5 by rounding down; with two or three planes the card has no effect and the size
// stays 6 x 4.
INSTANTIATE_TEST_SUITE_P(Cases, FitsReaderBinRule,
                         ::testing::Values(BinCase{"TwoAxesBayer", {6, 4}, true, 2, 6, 3, 2},
                                           BinCase{"TwoAxesMono", {6, 4}, false, 1, 24, 6, 4},
                                           BinCase{"OnePlaneCubeBayer", {6, 4, 1}, true, 2, 6, 3, 2},
                                           BinCase{"OnePlaneCubeMono", {6, 4, 1}, false, 1, 24, 6, 4},
                                           BinCase{"ThreePlanesBayer", {6, 4, 3}, true, 1, 24, 6, 4},
                                           BinCase{"TwoPlanesBayer", {6, 4, 2}, true, 1, 24, 6, 4},
                                           BinCase{"OneAxisBayer", {6}, true, 1, 0, 6, 0},
                                           BinCase{"OddSizesBayer", {7, 5}, true, 2, 6, 3, 2}),
                         [](const auto& info) { return info.param.Name; });

TEST(FitsReader, PeekOfLargeBayerFrameNeedsOnlyTheHeader) {
    TempFolder folder;
    const std::string path = folder.File("big.fits");
    auto cards = ImageCards(16, {6248, 4176});
    cards.push_back(Card("BAYERPAT", Quoted("RGGB")));
    // No samples are written, though the header promises about 52 MB of them. The count must come
    // from the cards alone: 6248 / 2 = 3124 and 4176 / 2 = 2088.
    WriteFile(path, Header(cards));
    EXPECT_EQ(FitsReader::PeekPixelCount(path), 3124LL * 2088);
}

struct CompressedPeekCase {
    std::string Name;
    // Appended after the table's own cards. A later card replaces an earlier one with the same
    // key, which is how OneAxis turns ZNAXIS 2 into 1.
    std::vector<std::string> ExtraCards;
    std::int64_t Expected;
    friend void PrintTo(const CompressedPeekCase& value, std::ostream* out) { *out << value.Name; }
};

class FitsReaderCompressedPeek : public ::testing::TestWithParam<CompressedPeekCase> {};

// The table itself is 8 x 4000, which would give 32,000. The picture inside it is 6000 x 4000, so
// the answer is 24,000,000, or 3000 x 2000 = 6,000,000 with a Bayer card.
TEST_P(FitsReaderCompressedPeek, UsesTheImageSizeNotTheTable) {
    TempFolder folder;
    const std::string path = folder.File("frame.fits.fz");
    const std::string primary =
        Header({Card("SIMPLE", "T"), Card("BITPIX", "16"), Card("NAXIS", "0"), Card("EXTEND", "T")});
    std::vector<std::string> table{Card("XTENSION", Quoted("BINTABLE")),
                                   Card("BITPIX", "8"),
                                   Card("NAXIS", "2"),
                                   Card("NAXIS1", "8"),
                                   Card("NAXIS2", "4000"),
                                   Card("PCOUNT", "123456"),
                                   Card("ZIMAGE", "T"),
                                   Card("ZBITPIX", "16"),
                                   Card("ZNAXIS", "2"),
                                   Card("ZNAXIS1", "6000"),
                                   Card("ZNAXIS2", "4000"),
                                   Card("ZCMPTYPE", Quoted("RICE_1"))};
    for (const auto& card : GetParam().ExtraCards)
        table.push_back(card);
    WriteFile(path, primary + Header(table));
    EXPECT_EQ(FitsReader::PeekPixelCount(path), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FitsReaderCompressedPeek,
                         ::testing::Values(CompressedPeekCase{"Mono", {}, 24'000'000},
                                           CompressedPeekCase{"Bayer", {Card("BAYERPAT", Quoted("RGGB"))}, 6'000'000},
                                           CompressedPeekCase{"OneAxis", {Card("ZNAXIS", "1")}, 0}),
                         [](const auto& info) { return info.param.Name; });

// PeekPixelCount answers 0 where the other entry points throw: for a file shorter than one header
// block, a missing file, a negative axis and an absent NAXIS. A caller has to treat 0 as unknown.
TEST(FitsReader, PeekGivesZeroForWhatItCannotTell) {
    TempFolder folder;
    const std::string damaged = folder.File("damaged.fits");
    WriteFile(damaged, std::string(1000, 'x'));
    EXPECT_EQ(FitsReader::PeekPixelCount(damaged), 0);
    EXPECT_EQ(FitsReader::PeekPixelCount(folder.File("missing.fits")), 0);
    const std::string negative = folder.File("negative.fits");
    WriteFile(negative, Header(ImageCards(16, {-6000, 4000})));
    EXPECT_EQ(FitsReader::PeekPixelCount(negative), 0);
    const std::string noNaxis = folder.File("nonaxis.fits");
    WriteFile(noNaxis, Header({Card("SIMPLE", "T"), Card("BITPIX", "16")}));
    EXPECT_EQ(FitsReader::PeekPixelCount(noNaxis), 0);
}

// Read fails on a header without NAXIS, as the NaxisMissing case shows, but ReadHeaderOnly still
// returns the other values with a size of 0 x 0.
TEST(FitsReader, ReadHeaderOnlyWithoutNaxisHasNoSize) {
    TempFolder folder;
    const std::string path = folder.File("nonaxis.fits");
    WriteFile(path, Header({Card("SIMPLE", "T"), Card("BITPIX", "16"), Card("OBJECT", Quoted("x"))}));
    const FitsImage image = FitsReader::ReadHeaderOnly(path);
    EXPECT_EQ(image.Width, 0);
    EXPECT_EQ(image.Height, 0);
    // Asked for in lower case although the card says OBJECT: key lookup ignores case.
    EXPECT_EQ(image.Get({"object"}).value_or("<absent>"), "x");
}

TEST(FitsReader, ReadHeaderOnlyNeverReadsTheData) {
    TempFolder folder;
    const std::string path = folder.File("headeronly.fits");
    // The file ends with its header, while 4000 x 3000 samples of 16 bits would take 24,000,000
    // bytes. Any attempt to read them would end in a truncated-data failure.
    WriteFile(path, Header(ImageCards(16, {4000, 3000})));
    const FitsImage image = FitsReader::ReadHeaderOnly(path);
    EXPECT_EQ(image.Width, 4000);
    EXPECT_EQ(image.Height, 3000);
    EXPECT_TRUE(image.Pixels.empty());
    EXPECT_FALSE(image.Mosaic);
    EXPECT_FALSE(image.ColourPlanes);
    EXPECT_FALSE(image.Release);
}

// ----------------------------------------------------------------------------------------------------------------
// Damaged and hostile files.

struct FailureCase {
    std::string Name;
    // A function, so the table holds only the recipe and the file's content is built when the test
    // of that case runs.
    std::function<std::string()> Bytes;
    std::string Expected; // "TypeName: message", or only "TypeName" to check the type alone
    friend void PrintTo(const FailureCase& value, std::ostream* out) { *out << value.Name; }
};

class FitsReaderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FitsReaderFailure, Read) {
    TempFolder folder;
    const std::string path = folder.File("bad.fits");
    WriteFile(path, GetParam().Bytes());
    const std::string failure = FailureOf([&] { FitsReader::Read(path); });
    // Without a colon in Expected only the type is compared, so the text before the failure's
    // first colon is cut out. The full failure is still printed when the types differ.
    if (GetParam().Expected.find(':') == std::string::npos)
        EXPECT_EQ(failure.substr(0, failure.find(':')), GetParam().Expected) << failure;
    else
        EXPECT_EQ(failure, GetParam().Expected);
}

// The number of data bytes is independent of the axes in the cards, so a header can promise far
// more than the file holds.
std::string WithData(std::vector<std::string> cards, std::size_t dataBytes) {
    return Header(cards) + std::string(dataBytes, '\0');
}

// Must stay above the INSTANTIATE line that reads it, since globals in one source file are
// initialised in order of definition. The full messages also fix which check wins when a file has
// several faults.
const std::vector<FailureCase> FailureCases{
    FailureCase{"ShorterThanABlock", [] { return std::string(2000, ' '); },
                "InvalidDataException: Truncated FITS header"},
    FailureCase{"NoEndCard",
                [] {
                    // The false argument leaves out the END card, so the search for it runs past
                    // the end of the file.
                    return Header(ImageCards(16, {2, 2}), false);
                },
                "InvalidDataException: Truncated FITS header"},
    FailureCase{"ExtensionMissing",
                [] {
                    // EXTEND with NAXIS 0 makes the reader look for a second header, and the file
                    // ends where that should begin.
                    return Header({Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "0"), Card("EXTEND", "T")});
                },
                "InvalidDataException: Truncated FITS header"},
    FailureCase{"DataShort",
                [] {
                    // 100 x 100 samples of two bytes need 20,000 bytes; one is missing.
                    return Header(ImageCards(16, {100, 100})) + std::string(19'999, '\0');
                },
                "InvalidDataException: Truncated FITS data"},
    FailureCase{"HugeAxesTinyFile",
                [] {
                    // 46000 x 46000 = 2,116,000,000 is still below the limit of 2,147,483,647
                    // samples, so it is the short file that is reported.
                    return WithData(ImageCards(16, {46000, 46000}), 100);
                },
                "InvalidDataException: Truncated FITS data"},
    FailureCase{"HugeCubeTinyFile",
                [] {
                    return WithData(ImageCards(8, {1000, 1000, 2000}), 100);
                },
                "InvalidDataException: Truncated FITS data"},
    FailureCase{"BeyondTwoBillionSamples",
                [] {
                    // Both faults are present, an excessive size and missing data. The size limit
                    // is reported, so it has to be checked first.
                    return WithData(ImageCards(8, {2147483647, 2147483647}), 10);
                },
                "NotSupportedException: Frame too large"},
    FailureCase{"PlanesBeyondTwoBillion",
                [] {
                    // One plane has 2^31 samples, already one past the limit, and two planes have
                    // 2^32, which would wrap to 0 in 32-bit arithmetic.
                    return WithData(ImageCards(8, {65536, 32768, 2}), 10);
                },
                "NotSupportedException: Frame too large"},
    FailureCase{"NegativeWidth",
                [] {
                    return WithData(ImageCards(16, {-4, 4}), 64);
                },
                "InvalidDataException: Negative FITS axis length NAXIS1 = -4"},
    FailureCase{"NegativeHeight",
                [] {
                    return WithData(ImageCards(16, {4, -2147483647}), 64);
                },
                "InvalidDataException: Negative FITS axis length NAXIS2 = -2147483647"},
    FailureCase{"NegativeHeightAndPlanes",
                [] {
                    // 4 x -4 x -4 is +64, so testing only the sign of the product would let this
                    // through. Each axis is checked, and the first negative one is named.
                    return WithData(ImageCards(16, {4, -4, -4}), 64);
                },
                "InvalidDataException: Negative FITS axis length NAXIS2 = -4"},
    FailureCase{"ZeroPlanes",
                [] {
                    return WithData(ImageCards(16, {4, 4, 0}), 64);
                },
                "InvalidDataException"},
    FailureCase{"Bitpix64",
                [] {
                    return WithData(ImageCards(64, {2, 2}), 64);
                },
                "NotSupportedException: BITPIX 64"},
    FailureCase{"BitpixZero",
                [] {
                    return WithData(ImageCards(0, {2, 2}), 64);
                },
                "NotSupportedException: BITPIX 0"},
    FailureCase{"NaxisZero", [] { return WithData(ImageCards(16, {}), 0); }, "IndexOutOfRangeException"},
    FailureCase{"NaxisNegative",
                [] {
                    // Handled like NAXIS 0: there is no first axis to take a width from.
                    return Header({Card("SIMPLE", "T"), Card("BITPIX", "16"), Card("NAXIS", "-3")});
                },
                "IndexOutOfRangeException"},
    FailureCase{"BitpixMissing",
                [] {
                    return WithData({Card("SIMPLE", "T"), Card("NAXIS", "1"), Card("NAXIS1", "2")}, 4);
                },
                "KeyNotFoundException"},
    FailureCase{"NaxisMissing",
                [] {
                    return WithData({Card("SIMPLE", "T"), Card("BITPIX", "16")}, 4);
                },
                "KeyNotFoundException"},
    FailureCase{"Naxis2Missing",
                [] {
                    return WithData({Card("BITPIX", "16"), Card("NAXIS", "2"), Card("NAXIS1", "2")}, 4);
                },
                "KeyNotFoundException"},
    FailureCase{"NaxisNotANumber",
                [] {
                    return WithData({Card("BITPIX", "16"), Card("NAXIS", Quoted("two"))}, 4);
                },
                "FormatException"},
    FailureCase{"AxisBeyond32Bits",
                [] {
                    // 4294967296 is 2^32 and would become 0 if cut to 32 bits. It must be refused
                    // as a number instead.
                    return WithData(ImageCards(16, {4294967296LL, 1}), 4);
                },
                "FormatException"},
    FailureCase{"AxisWithDecimals",
                [] {
                    // Axis lengths are parsed strictly as integers, so even a whole value written
                    // with a decimal point is refused.
                    return WithData({Card("BITPIX", "16"), Card("NAXIS", "1"), Card("NAXIS1", "2.0")}, 4);
                },
                "FormatException"},
    FailureCase{"CompressedWithoutImageKeys",
                [] {
                    // ZIMAGE selects the compressed route, which needs its own Z keys. The
                    // ordinary size keys are present, and so is enough data for them, but they
                    // must not be used as a substitute.
                    return Header({Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "2"), Card("NAXIS1", "8"),
                                   Card("NAXIS2", "1"), Card("ZIMAGE", "T")}) +
                           std::string(2880, '\0');
                },
                "KeyNotFoundException"}};

INSTANTIATE_TEST_SUITE_P(Cases, FitsReaderFailure, ::testing::ValuesIn(FailureCases),
                         [](const auto& info) { return info.param.Name; });

TEST(FitsReader, HostileHeaderValuesOnlyGiveOwnFailures) {
    // Random combinations of awkward values for the keys that size the data, on a file of a few blocks: every
    // outcome is either a frame or one of the reader's own failures (never an allocation failure or a crash).
    const std::vector<std::string> values{"-2147483648", "-1",         "0",           "1",     "2",   "3",
                                          "4",           "8",          "16",          "-32",   "-64", "999",
                                          "65536",       "2147483647", "99999999999", "'abc'", "''",  "1.5"};
    // The seed is fixed and std::mt19937 yields the same sequence on every platform, so the seed
    // and round in a failure message are enough to replay it. Taking remainders keeps this true;
    // the standard distributions may differ between libraries.
    const unsigned seed = 20241217;
    std::mt19937 random(seed);
    TempFolder folder;
    const std::string path = folder.File("hostile.fits");
    auto pick = [&] { return values[random() % values.size()]; };
    for (int round = 0; round < 600; ++round) {
        // A braced list is evaluated from left to right, so the picks always reach the same keys
        // in the same order. Adding or moving a pick changes all later rounds.
        std::vector<std::string> cards{Card("SIMPLE", "T"),    Card("BITPIX", pick()), Card("NAXIS", pick()),
                                       Card("NAXIS1", pick()), Card("NAXIS2", pick()), Card("NAXIS3", pick())};
        if (random() % 2)
            cards.push_back(Card("BAYERPAT", Quoted("RGGB")));
        if (random() % 3 == 0)
            cards.push_back(Card("EXTEND", "T"));
        if (random() % 4 == 0) {
            // A tile-compressed image description with equally awkward sizes.
            for (const char* key : {"ZBITPIX", "ZNAXIS", "ZNAXIS1", "ZNAXIS2", "ZTILE1", "ZTILE2", "TFIELDS", "PCOUNT"})
                cards.push_back(Card(key, pick()));
            cards.push_back(Card("ZIMAGE", "T"));
            cards.push_back(Card("ZCMPTYPE", Quoted("RICE_1")));
            cards.push_back(Card("TTYPE1", Quoted("COMPRESSED_DATA")));
            // The P and Q forms describe variable-length data with 32-bit and 64-bit fields, so
            // both descriptor widths are tried.
            cards.push_back(Card("TFORM1", Quoted(random() % 2 ? "1PB" : "1QB")));
        }
        // Zero, one or two data blocks follow. The filler is not zero, so size fields read from it
        // are large: four such bytes make 16,843,009.
        WriteFile(path, Header(cards) + std::string(2880 * (random() % 3), '\1'));
        // The unary plus turns each lambda into a plain function pointer. Without it the three
        // would have different types and could not share one braced list.
        for (auto read : {+[](const std::string& p) { (void)FitsReader::Read(p); },
                          +[](const std::string& p) { (void)FitsReader::Read(p, true); },
                          +[](const std::string& p) { (void)FitsReader::ReadHeaderOnly(p); }}) {
            // The reader's own failures are accepted silently and must be caught first. Anything
            // else derived from std::exception, such as std::bad_alloc, ends the test.
            try {
                read(path);
            } catch (const VantorelError&) {
            } catch (const std::exception& error) {
                FAIL() << "seed " << seed << " round " << round << ": " << FailureText(error);
            }
        }
        // Outside the try block, so an exception from PeekPixelCount fails the test as well: it
        // has to return a count for every header.
        EXPECT_GE(FitsReader::PeekPixelCount(path), 0);
    }
}

// Negative axes give the same message as in Read, although no data is touched. Only PeekPixelCount
// answers them with 0.
TEST(FitsReader, HeaderOnlyRefusesNegativeAxes) {
    TempFolder folder;
    const std::string path = folder.File("negative.fits");
    WriteFile(path, Header(ImageCards(16, {100, -100})));
    EXPECT_EQ(FailureOf([&] { FitsReader::ReadHeaderOnly(path); }),
              "InvalidDataException: Negative FITS axis length NAXIS2 = -100");
}

TEST(FitsReader, MissingFileIsAnInputOutputFailure) {
    TempFolder folder;
    EXPECT_EQ(FailureTypeOf([&] { FitsReader::Read(folder.File("nothing.fits")); }), "IOException");
    EXPECT_EQ(FailureTypeOf([&] { FitsReader::ReadHeaderOnly(folder.File("nothing.fits")); }), "IOException");
    // The path here is the folder itself, which exists but cannot be read as a file; it must give
    // the same failure type as a missing file.
    EXPECT_EQ(FailureTypeOf([&] { FitsReader::Read(folder.Path().string()); }), "IOException");
}

// ----------------------------------------------------------------------------------------------------------------
// Header cards and values.

struct CleanCase {
    std::string Name;
    std::string Text;
    std::string Expected;
    friend void PrintTo(const CleanCase& value, std::ostream* out) { *out << value.Name; }
};

class FitsReaderCleanValue : public ::testing::TestWithParam<CleanCase> {};

TEST_P(FitsReaderCleanValue, Cleans) {
    EXPECT_EQ(FitsReader::CleanValue(GetParam().Text), GetParam().Expected);
}

// Quoted text runs to the next quote, so a slash inside it is kept and a doubled quote ends it
// after the O. Without a closing quote it runs to the end of the text. Unquoted text is cut at the
// first slash. Both kinds lose their padding, and a value with nothing left is empty, not a
// failure.
INSTANTIATE_TEST_SUITE_P(Cases, FitsReaderCleanValue,
                         ::testing::Values(CleanCase{"NumberWithComment", "                   2 / number of axes", "2"},
                                           CleanCase{"QuotedWithSlash", "'2024/01/05'   / date", "2024/01/05"},
                                           CleanCase{"QuotedPadded", "'Light Frame       '", "Light Frame"},
                                           CleanCase{"DoubledQuoteEnds", "'O''Neil' / observer", "O"},
                                           CleanCase{"UnterminatedQuote", "'open ended  ", "open ended"},
                                           CleanCase{"EmptyQuoted", "''", ""}, CleanCase{"Blank", "      ", ""},
                                           CleanCase{"OnlyComment", "  / just a comment", ""},
                                           CleanCase{"Logical", "  T", "T"},
                                           CleanCase{"TabsTrimmed", "\t 5.5 \t", "5.5"}),
                         [](const auto& info) { return info.param.Name; });

TEST(FitsReader, HeaderCardRules) {
    const std::string bytes = Header({
        Card("SIMPLE", "T"),
        Card("GAIN", "100 / e-/ADU"),
        RawCard("OFFSET  =10"),   // '=' in column 9, value from column 11 on
        RawCard("NOEQUAL = 5"),   // normal
        RawCard("SHIFTED   = 7"), // '=' in column 10: not a value card
        RawCard("COMMENT this = is not a value"),
        RawCard("HISTORY = neither is this"), // a value indicator makes HISTORY an ordinary key here
        Card("object", Quoted("first")),
        Card("OBJECT", Quoted("second")),
        RawCard(std::string("CAM\xC3\xA9   = 'x'")), // bytes above 127 read as '?'
        RawCard("        = 'blank key'"),
    });
    // The text after the header must be left alone. Eleven cards and END take 12 x 80 = 960 bytes,
    // and the header is filled up to a full block, so the data starts at 2880.
    MemoryStream stream = StreamOf(bytes + "trailing data");
    const FitsReader::HeaderRead read = FitsReader::ReadHeader(stream);
    const HeaderDictionary& header = read.Header;
    EXPECT_EQ(read.DataStart, 2880);
    // Cut at the first of the two slashes.
    EXPECT_EQ(ValueOf(header, "GAIN"), "100");
    // The digit 1 stands in column 10, which is skipped, so only the 0 in column 11 is left.
    EXPECT_EQ(ValueOf(header, "OFFSET"), "0");
    EXPECT_EQ(ValueOf(header, "NOEQUAL"), "5");
    EXPECT_FALSE(header.Contains("SHIFTED"));
    EXPECT_FALSE(header.Contains("COMMENT"));
    EXPECT_EQ(ValueOf(header, "HISTORY"), "neither is this");
    // Keys that differ only in case are one entry, and the later card replaces the earlier, so
    // both spellings give the same value.
    EXPECT_EQ(ValueOf(header, "object"), "second");
    EXPECT_EQ(ValueOf(header, "OBJECT"), "second");
    // The accented letter is two bytes in UTF-8, and each becomes its own question mark.
    EXPECT_EQ(ValueOf(header, "CAM??"), "x");
    EXPECT_FALSE(header.Contains(""));
    EXPECT_EQ(header.begin()->first, "SIMPLE");
}

TEST(FitsReader, EndCardMustBeUpperCase) {
    // "end" is not the END card: the header runs on into the next block.
    const std::string first = Header({Card("SIMPLE", "T"), RawCard("end")}, false);
    const std::string second = Header({Card("AFTER", "1")});
    MemoryStream stream = StreamOf(first + second);
    const FitsReader::HeaderRead read = FitsReader::ReadHeader(stream);
    // Two blocks of 2880 bytes: a lower-case end neither stops the search nor counts as a failure.
    EXPECT_EQ(read.DataStart, 5760);
    EXPECT_EQ(ValueOf(read.Header, "AFTER"), "1");
}

// ----------------------------------------------------------------------------------------------------------------
// Pixels.

TEST(FitsReader, ReadPixelsAcrossManyChunks) {
    // 1.5 MiB of doubles and 1.2 MiB of shorts: several 1 MiB chunks, the last one partial.
    std::vector<double> doubles(196'608 + 17);
    // The 17 extra values make the total 136 bytes more than 1.5 MiB, so the last chunk does not
    // end on a round size.
    for (std::size_t i = 0; i < doubles.size(); ++i)
        doubles[i] = std::sin(static_cast<double>(i)) * 1e4;
    MemoryStream doubleStream = StreamOf(BigEndian(doubles, false));
    // The offset comes before the scale in the argument list: 3.0 is added and 0.5 multiplies, as
    // the check below spells out.
    const FloatArray fromDoubles =
        FitsReader::ReadPixels(doubleStream, -64, static_cast<std::int64_t>(doubles.size()), 3.0, 0.5, false);
    ASSERT_EQ(fromDoubles.size(), doubles.size());
    // ASSERT stops at the first wrong sample; EXPECT could print a failure for nearly 200,000 of
    // them.
    for (std::size_t i = 0; i < doubles.size(); ++i)
        ASSERT_EQ(fromDoubles[i], static_cast<float>(doubles[i] * 0.5 + 3.0)) << i;

    std::vector<std::int16_t> shorts(629'145);
    // The product is cut to 16 bits and wraps, for example 5 x 7919 = 39595 becomes -25941. The
    // factor is odd, so the sequence passes through all 65,536 sample values before repeating.
    for (std::size_t i = 0; i < shorts.size(); ++i)
        shorts[i] = static_cast<std::int16_t>(i * 7919);
    MemoryStream shortStream = StreamOf(BigEndian(shorts, false));
    const FloatArray fromShorts =
        FitsReader::ReadPixels(shortStream, 16, static_cast<std::int64_t>(shorts.size()), 32768.0, 1.0, false);
    for (std::size_t i = 0; i < shorts.size(); ++i)
        ASSERT_EQ(fromShorts[i], static_cast<float>(shorts[i] + 32768.0)) << i;
}

TEST(FitsReader, ReadPixelsChecksTheStreamBeforeAllocating) {
    MemoryStream stream = StreamOf(std::string(100, '\0'));
    // Two billion doubles would take 16 GB, so the length of the stream has to be compared before
    // memory is requested.
    EXPECT_EQ(FailureOf([&] { FitsReader::ReadPixels(stream, -64, 2'000'000'000, 0, 1, false); }),
              "InvalidDataException: Truncated FITS data");
    // 2,147,483,648 is one more than the largest count allowed, and it is refused for its size
    // although the stream is also too short.
    EXPECT_EQ(FailureOf([&] { FitsReader::ReadPixels(stream, 16, 2'147'483'648LL, 0, 1, false); }),
              "NotSupportedException: Frame too large");
    EXPECT_EQ(FailureOf([&] { FitsReader::ReadPixels(stream, 24, 1, 0, 1, false); }),
              "NotSupportedException: BITPIX 24");
    // The same stream still delivers all of its 100 bytes, so the refused calls above must not
    // have consumed any.
    EXPECT_EQ(FitsReader::ReadPixels(stream, 8, 100, 0, 1, false).size(), 100u);
}

TEST(FitsReader, PooledReadGivesTheMosaicBack) {
    TempFolder folder;
    const std::string path = folder.File("pooled.fits");
    const int width = 2048, height = 1024; // 2 Mi samples: long enough for the pool
    auto cards = ImageCards(16, {width, height});
    cards.push_back(Card("BAYERPAT", Quoted("RGGB")));
    WriteImage(path, cards, std::vector<std::int16_t>(static_cast<std::size_t>(width) * height, 5));

    FitsImage image = FitsReader::Read(path, true);
    ASSERT_TRUE(image.Release);
    ASSERT_TRUE(image.Mosaic);
    // Remembered before the release, to recognise the array when it comes back. The pointer is
    // only compared, not read through.
    const float* mosaicData = image.Mosaic->data();
    // Taken immediately before the release, because other tests may have left arrays in the shared
    // pool. Only the change in the count means anything.
    const std::int32_t before = FrameBuffers::Shared().Count();
    image.Release(image);
    EXPECT_EQ(FrameBuffers::Shared().Count(), before + 1);
    // The optional keeps a value, but the array inside has been handed over. After a release, code
    // must check for an empty mosaic and not only for a missing one.
    EXPECT_TRUE(image.Mosaic->empty());
    EXPECT_EQ(image.Pixels.size(), 1024u * 512u); // the binned plane stays

    // The next read of an equal frame reuses that array.
    FitsImage again = FitsReader::Read(path, true);
    // An equal address shows that the pooled array was reused and not a new one allocated, and the
    // count falls back by one because it has left the pool.
    EXPECT_EQ(again.Mosaic->data(), mosaicData);
    EXPECT_EQ(FrameBuffers::Shared().Count(), before);
    EXPECT_EQ((*again.Mosaic)[12345], 5.0f);
}

// Asking for pooling is not enough: a three-plane frame has no mosaic to give back, so Release
// stays empty. Callers must test it before calling it.
TEST(FitsReader, UnpooledAndMultiPlaneReadsHaveNoRelease) {
    TempFolder folder;
    const std::string path = folder.File("rgb.fits");
    WriteImage<std::uint8_t>(path, ImageCards(8, {2, 2, 3}), std::vector<std::uint8_t>(12, 1));
    EXPECT_FALSE(FitsReader::Read(path, true).Release);
    EXPECT_FALSE(FitsReader::Read(path, false).Release);
}

} // namespace
