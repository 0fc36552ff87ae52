/*
 * Checks the rules that decide from a header how a frame's plane is treated: parsing integer keys,
 * spotting a Bayer mark, and choosing whether to bin the mosaic 2 x 2. The binning arithmetic is
 * checked for exact float results. A table of headers drives BinsMosaic and, for ordinary image
 * keys, AnalysisBin, which must agree with it.
 */
#include "engine/readers/FrameLayout.h"

#include "tests/support/FailureText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace vantorel;

namespace {

TEST(FrameLayout, IntKeyParsesInvariantIntegers) {
    HeaderDictionary header;
    header.Set("A", " +12 ");
    header.Set("B", "-7");
    header.Set("C", "1e3");
    header.Set("D", "2147483648");
    header.Set("E", "");
    // The key was set as "A" and is found as "a", so letter case does not matter. Surrounding
    // blanks and a plus sign are accepted in the value.
    EXPECT_EQ(FrameLayout::IntKey(header, "a"), 12);
    EXPECT_EQ(FrameLayout::IntKey(header, "B"), -7);
    // Three present but unusable values fail as malformed numbers: an exponent, 2147483648 (one
    // past the 32-bit maximum) and empty text. The absent key F fails differently, so callers can
    // tell the two apart.
    EXPECT_EQ(vantorel::testing::FailureTypeOf([&] { FrameLayout::IntKey(header, "C"); }), "FormatException");
    EXPECT_EQ(vantorel::testing::FailureTypeOf([&] { FrameLayout::IntKey(header, "D"); }), "FormatException");
    EXPECT_EQ(vantorel::testing::FailureTypeOf([&] { FrameLayout::IntKey(header, "E"); }), "FormatException");
    EXPECT_EQ(vantorel::testing::FailureTypeOf([&] { FrameLayout::IntKey(header, "F"); }), "KeyNotFoundException");
}

TEST(FrameLayout, IsBayerLooksAtKeysNotValues) {
    HeaderDictionary header;
    EXPECT_FALSE(FrameLayout::IsBayer(header));
    // The key's presence is enough, even with an empty value. COLORTYP below counts as a mark
    // although it says RGB.
    header.Set("bayerpat", "");
    EXPECT_TRUE(FrameLayout::IsBayer(header));
    HeaderDictionary colour;
    colour.Set("COLORTYP", "RGB");
    EXPECT_TRUE(FrameLayout::IsBayer(colour));
}

TEST(FrameLayout, Bin2x2AddsInSinglePrecisionInBlockOrder) {
    // Values whose float sum depends on the order of the additions.
    const FloatArray plane{1e8f, 1.0f, 7.0f, -1e8f, 3, 3, 0.5f, 0.5f, 3, 3, 9, 9};
    // The plane is 4 wide and 3 high. The third row has no partner and is left out, which gives 2
    // x 1 blocks.
    const FrameLayout::Binned binned = FrameLayout::Bin2x2(plane, 4, 3);
    EXPECT_EQ(binned.Width, 2);
    EXPECT_EQ(binned.Height, 1);
    ASSERT_EQ(binned.Plane.size(), 2u);
    const float expected = (((1e8f + 1.0f) + 0.5f) + 0.5f) * 0.25f;
    EXPECT_EQ(binned.Plane[0], expected);
    EXPECT_EQ(binned.Plane[1], (((7.0f + -1e8f) + 3.0f) + 3.0f) * 0.25f);
}

// ----------------------------------------------------------------------------------------------------------------
// Which headers bin their mosaic: one plane and a Bayer mark.

struct BinsCase {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Keys;
    // Names the key that holds the axis count; the depth is looked up under the same name followed
    // by 3, as in ZNAXIS3.
    std::string AxisKey;
    bool Bins;
};

class FrameLayoutBins : public ::testing::TestWithParam<BinsCase> {};

TEST_P(FrameLayoutBins, BinsOnlyOnePlaneWithABayerMark) {
    HeaderDictionary header;
    for (const auto& [key, value] : GetParam().Keys)
        header.Set(key, value);
    EXPECT_EQ(FrameLayout::BinsMosaic(header, GetParam().AxisKey), GetParam().Bins);
    // AnalysisBin takes no axis key, so it is compared only for cases that use NAXIS. It gives the
    // bin factor: 2 where the mosaic is binned, otherwise 1.
    if (GetParam().AxisKey == "NAXIS") {
        FitsImage image;
        *image.Header = header;
        EXPECT_EQ(FrameLayout::AnalysisBin(image), GetParam().Bins ? 2 : 1);
    }
}

// A cube counts as one plane only when its depth key says 1; a missing depth or an unreadable axis
// count gives false instead of a failure. In the tile cases NAXIS = 2 describes the table, so
// ZNAXIS and ZNAXIS3 must decide.
INSTANTIATE_TEST_SUITE_P(
    Headers, FrameLayoutBins,
    ::testing::Values(BinsCase{"TwoAxes", {{"NAXIS", "2"}, {"BAYERPAT", "RGGB"}}, "NAXIS", true},
                      BinsCase{"ColourTypeMark", {{"NAXIS", "2"}, {"COLORTYP", "RGGB"}}, "NAXIS", true},
                      BinsCase{"NoMark", {{"NAXIS", "2"}}, "NAXIS", false},
                      BinsCase{"OnePlaneCube", {{"NAXIS", "3"}, {"NAXIS3", "1"}, {"BAYERPAT", "RGGB"}}, "NAXIS", true},
                      BinsCase{"ThreePlanes", {{"NAXIS", "3"}, {"NAXIS3", "3"}, {"BAYERPAT", "RGGB"}}, "NAXIS", false},
                      BinsCase{"CubeWithoutDepth", {{"NAXIS", "3"}, {"BAYERPAT", "RGGB"}}, "NAXIS", false},
                      BinsCase{"Line", {{"NAXIS", "1"}, {"BAYERPAT", "RGGB"}}, "NAXIS", false},
                      BinsCase{"UnreadableAxes", {{"NAXIS", "two"}, {"BAYERPAT", "RGGB"}}, "NAXIS", false},
                      BinsCase{"TileImageKeys",
                               {{"NAXIS", "2"}, {"ZNAXIS", "3"}, {"ZNAXIS3", "1"}, {"BAYERPAT", "GRBG"}},
                               "ZNAXIS",
                               true},
                      BinsCase{"TileImageOfThreePlanes",
                               {{"NAXIS", "2"}, {"ZNAXIS", "3"}, {"ZNAXIS3", "3"}, {"BAYERPAT", "GRBG"}},
                               "ZNAXIS",
                               false}),
    [](const ::testing::TestParamInfo<BinsCase>& info) { return info.param.Name; });

} // namespace
